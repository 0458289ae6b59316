/*
 * Turns what is on the clipboard into an attachment of the store. A copied image file is preferred
 * and attached by its own path; otherwise the clipboard's picture is saved as a PNG first.
 */
#include "ui/clipboardimage.h"

#include "ui/filetypes.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

namespace vellicor {

namespace {

QUrl copiedImageFile() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasUrls()) return {};
    // With several files copied, the first local image counts and the rest are ignored.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && FileTypes::kindOf(url) == FileTypes::Image) return url;
    return {};
}

} // namespace

bool ClipboardImage::available() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && (data->hasImage() || !copiedImageFile().isEmpty());
}

QString ClipboardImage::attachTo(ChatStore* store) const {
    if (!store) return {};
    if (const QUrl file = copiedImageFile(); !file.isEmpty()) {
        store->attachImage(file);
        return QFileInfo(file.toLocalFile()).fileName();
    }
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull()) return {};
    // The store copies a file; the picture goes through a private temporary one.
    QTemporaryDir dir;
    // The folder is deleted when this function returns, so the file is there only for the duration
    // of attachImage.
    const QString path = dir.filePath(QStringLiteral("pasted.png"));
    if (!dir.isValid() || !image.save(path, "PNG")) return {};
    store->attachImage(path);
    return tr("Pasted image");
}

} // namespace vellicor
