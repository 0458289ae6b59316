/*
 * Sorts files into images, documents and others by extension, and builds the name filters and
 * start folders for the file dialogs. The image formats come from QImageReader, both in kindOf and
 * in imageFilters, while the document extensions are written out here. The image and document
 * filters go through anyCasePattern, so case does not matter in them.
 */
#include "ui/filetypes.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>

namespace vellicor {

namespace {

QUrl existingFolder(QStandardPaths::StandardLocation location) {
    const QString folder = QStandardPaths::writableLocation(location);
    // An empty path, a missing folder or a plain file in its place all lead to the home folder.
    return QUrl::fromLocalFile(!folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath());
}

} // namespace

QString FileTypes::anyCasePattern(const QString& suffix) {
    QString pattern = QStringLiteral("*.");
    for (const QChar c : suffix) {
        const QChar lower = c.toLower();
        const QChar upper = c.toUpper();
        // Digits and other characters without case go in bare: jp2 becomes *.[jJ][pP]2.
        if (lower == upper)
            pattern.append(c);
        else
            pattern.append(u'[').append(lower).append(upper).append(u']');
    }
    return pattern;
}

FileTypes::Kind FileTypes::kindOf(const QUrl& file) {
    if (!file.isLocalFile()) return Other;
    // suffix() takes what follows the last dot, so notes.tar.PDF gives pdf; the file itself is not
    // opened.
    const QString suffix = QFileInfo(file.toLocalFile()).suffix().toLower();
    if (suffix.isEmpty()) return Other;
    static const QStringList documents{QStringLiteral("txt"), QStringLiteral("text"), QStringLiteral("md"),
                                       QStringLiteral("pdf")};
    // Documents come first, so pdf stays a Document even where an image plugin lists it as a
    // format too.
    if (documents.contains(suffix)) return Document;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        if (QString::fromLatin1(format).toLower() == suffix) return Image;
    return Other;
}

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
        // Lower-casing first makes a format listed as both PNG and png yield one pattern, which
        // the check below then adds once.
        const QString pattern = anyCasePattern(QString::fromLatin1(suffix).toLower());
        if (!patterns.contains(pattern)) patterns.append(pattern);
    }
    return {QStringLiteral("Images (%1)").arg(patterns.join(u' '))};
}

// The dialogs match patterns case-sensitively, and files from cameras and other systems often
// carry upper-case extensions (IMG_0001.JPG, Report.PDF), so each pattern takes any case.
QStringList FileTypes::documentFilters() {
    const auto filter = [](const QString& title, std::initializer_list<const char*> suffixes) {
        QStringList patterns;
        for (const char* suffix : suffixes)
            patterns.append(anyCasePattern(QString::fromLatin1(suffix)));
        return QStringLiteral("%1 (%2)").arg(title, patterns.join(u' '));
    };
    return {filter(QStringLiteral("Text, PDF or Markdown"), {"txt", "text", "pdf", "md"}),
            filter(QStringLiteral("Plain text"), {"txt", "text"}), filter(QStringLiteral("PDF"), {"pdf"}),
            filter(QStringLiteral("Markdown"), {"md"})};
}

} // namespace vellicor
