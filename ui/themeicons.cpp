#include "ui/themeicons.h"

#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QScreen>
#include <QtMath>
#include <QtGui/private/qiconloader_p.h>

namespace vellicor {

namespace {

struct Store {
    QMutex mutex; // also keeps the icon theme to one thread at a time here
    QHash<QString, QImage> prepared;
    QStringList unprepared;
};

Store& store() {
    static Store instance;
    return instance;
}

QString keyOf(const QString& name, const QSize& size) {
    return name + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
}

// As the controls choose an icon by name: the theme's entry for the size in device pixels and
// the screen's scale, drawn at that size. An icon the theme does not have is left empty, as
// theirs are.
QImage read(const QString& name, const QSize& size, int scale) {
    QImage image;
    const QThemeIconInfo info = QIconLoader::instance()->loadIcon(name);
    if (const QIconLoaderEngineEntry* entry = QIconLoaderEngine::entryForSize(info, size, scale)) {
        QImageReader reader(entry->filename);
        reader.setScaledSize(size);
        image = reader.read();
    }
    if (image.isNull()) {
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    return image;
}

} // namespace

ThemeIconProvider::ThemeIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage ThemeIconProvider::requestImage(const QString& name, QSize* size, const QSize& requestedSize) {
    const QSize wanted = requestedSize.isEmpty() ? QSize(16, 16) : requestedSize;
    const QString key = keyOf(name, wanted);
    QMutexLocker lock(&store().mutex);
    // The views' image cache keeps it from here on.
    QImage image = store().prepared.take(key);
    if (image.isNull()) {
        if (!store().unprepared.contains(key)) store().unprepared.append(key);
        // The main screen's scale: the one the window opens on.
        const QScreen* screen = QGuiApplication::primaryScreen();
        image = read(name, wanted, qCeil(screen ? screen->devicePixelRatio() : 1.0));
    }
    if (size) *size = image.size();
    return image;
}

void ThemeIconProvider::prepare(const QList<std::pair<QString, QSize>>& icons, qreal devicePixelRatio) {
    for (const auto& [name, size] : icons) {
        const QSize pixels = size * devicePixelRatio;
        QMutexLocker lock(&store().mutex);
        store().prepared.insert(keyOf(name, pixels), read(name, pixels, qCeil(devicePixelRatio)));
    }
}

QStringList ThemeIconProvider::unprepared() {
    QMutexLocker lock(&store().mutex);
    return store().unprepared;
}

} // namespace vellicor
