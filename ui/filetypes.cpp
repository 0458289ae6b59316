#include "ui/filetypes.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>

namespace vellicor {

namespace {

QUrl existingFolder(QStandardPaths::StandardLocation location) {
    const QString folder = QStandardPaths::writableLocation(location);
    return QUrl::fromLocalFile(!folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath());
}

} // namespace

QUrl FileTypes::picturesFolder() {
    return existingFolder(QStandardPaths::PicturesLocation);
}

QUrl FileTypes::documentsFolder() {
    return existingFolder(QStandardPaths::DocumentsLocation);
}

QUrl FileTypes::downloadsFolder() {
    return existingFolder(QStandardPaths::DownloadLocation);
}

QStringList FileTypes::modelFilters() {
    return {QStringLiteral("GGUF model files (*.gguf *.GGUF *.Gguf)"), QStringLiteral("All files (*)")};
}

QStringList FileTypes::imageFilters() {
    QStringList patterns;
    for (const QByteArray& suffix : QImageReader::supportedImageFormats()) {
        const QString pattern = QStringLiteral("*.") + QString::fromLatin1(suffix).toLower();
        if (!patterns.contains(pattern)) patterns.append(pattern);
    }
    return {QStringLiteral("Images (%1)").arg(patterns.join(u' '))};
}

QStringList FileTypes::documentFilters() {
    return {QStringLiteral("Text, PDF or Markdown (*.txt *.text *.pdf *.md)"),
            QStringLiteral("Plain text (*.txt *.text)"), QStringLiteral("PDF (*.pdf)"),
            QStringLiteral("Markdown (*.md)")};
}

} // namespace vellicor
