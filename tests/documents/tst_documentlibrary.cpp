#include "documents/documentlibrary.h"

#include "testsupport.h"

using namespace vellicor;

namespace {
const QByteArray docA =
    R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Notes.md","filename":"7C9E6679-7425-40DE-944B-E07FC1F90AE7.md","addedAt":5.5})";
const QByteArray docB =
    R"({"addedAt":7,"filename":"16FD2706-8BAF-433B-82EB-8C7FADA847DA.pdf","name":"Report.PDF","id":"9a1f5c9e-9a3c-4b5d-8e1f-2a3b4c5d6e7f","extra":{"x":1}})";
} // namespace

class DocumentLibraryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsEmptyWithoutList() {
        TempDataFolder folder;
        DocumentLibrary library(folder.appFolder());
        QVERIFY(library.documents().isEmpty());
        QVERIFY(library.errorMessage().isEmpty());
        QCOMPARE(library.documentsDirectory(),
                 std::optional(folder.appFolder() + QStringLiteral("/Documents")));
        QCOMPARE(library.domain, QStringLiteral("app.vellicor.Vellicor.documents"));
        QVERIFY(!QFileInfo::exists(*library.documentsDirectory())); // construction creates nothing
    }

    void loadsInFileOrderIgnoringExtraMembers() {
        TempDataFolder folder;
        folder.write(QStringLiteral("Documents/documents.json"), "[" + docA + "," + docB + "]");
        DocumentLibrary library(folder.appFolder());
        QCOMPARE(library.documents().size(), 2);
        const ImportedDocument& a = library.documents()[0];
        QCOMPARE(a.name, QStringLiteral("Notes.md"));
        QCOMPARE(a.filename, QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7.md"));
        QCOMPARE(a.addedAt.secondsSinceReferenceDate, 5.5);
        QCOMPARE(library.documents()[1].id,
                 QUuid::fromString(QStringLiteral("9A1F5C9E-9A3C-4B5D-8E1F-2A3B4C5D6E7F")));
    }

    void savesTheListCompactlyInOrder() {
        TempDataFolder folder;
        folder.write(QStringLiteral("Documents/documents.json"), "[" + docA + "," + docB + "]");
        DocumentLibrary library(folder.appFolder());
        library.save();
        QCOMPARE(folder.read(QStringLiteral("Documents/documents.json")),
                 "[" + docA +
                     R"(,{"id":"9A1F5C9E-9A3C-4B5D-8E1F-2A3B4C5D6E7F","name":"Report.PDF",)"
                     R"("filename":"16FD2706-8BAF-433B-82EB-8C7FADA847DA.pdf","addedAt":7}])");
    }

    void undecodableListStartsEmptyAndIsKeptAside_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("one element lacks addedAt")
            << "[" + docA + R"(,{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n","filename":"f"}])";
        QTest::newRow("not JSON") << QByteArray("[{");
        QTest::newRow("object at top") << docA;
        QTest::newRow("bad id") << QByteArray(R"([{"id":"x","name":"n","filename":"f","addedAt":1}])");
        QTest::newRow("invalid UTF-8 in a name")
            << QByteArray(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"caf)"
                          "\xfe"
                          R"(.md","filename":"7C9E6679-7425-40DE-944B-E07FC1F90AE7.md","addedAt":1}])");
    }

    void undecodableListStartsEmptyAndIsKeptAside() {
        QFETCH(QByteArray, bytes);
        TempDataFolder folder;
        folder.write(QStringLiteral("Documents/documents.json"), bytes);
        DocumentLibrary library(folder.appFolder());
        QVERIFY(library.documents().isEmpty());
        QVERIFY(library.errorMessage().isEmpty());
        library.save();
        const QStringList entries = folder.entries(QStringLiteral("Documents"));
        QCOMPARE(entries.size(), 2);
        QCOMPARE(folder.read(QStringLiteral("Documents/documents.json")), QByteArray("[]"));
        const QString aside =
            entries.first() == QStringLiteral("documents.json") ? entries.last() : entries.first();
        QVERIFY(aside.startsWith(QStringLiteral("documents.unreadable-")));
        QCOMPARE(folder.read(QStringLiteral("Documents/") + aside), bytes);
    }

    void saveWithoutFolderCreatesNothing() {
        TempDataFolder folder;
        DocumentLibrary library(folder.appFolder());
        library.save(); // the folder is made by the first import, not here
        QVERIFY(!QFileInfo::exists(*library.documentsDirectory()));
        DocumentLibrary nowhere{QString()};
        QVERIFY(!nowhere.documentsDirectory());
        nowhere.save();
    }
};

VELLICOR_TEST_MAIN(QCoreApplication, DocumentLibraryTest)
#include "tst_documentlibrary.moc"
