// The platform services behind the document library: the search index and document text.
#include <QCoreApplication>

int runSearchIndexTests(int argc, char** argv);
int runDocumentTextTests(int argc, char** argv);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return runDocumentTextTests(argc, argv) | runSearchIndexTests(argc, argv);
}
