/*
 * Loads an image in two steps: reload reads the header and sets the implicit size, then a worker
 * decodes the pixels and the watcher's handler stores them for paint. A new source or box starts
 * this over, while a new radius only repaints. m_generation ties each result to the reload that
 * asked for it.
 */
#include "ui/roundedimage.h"

#include "vision/visionimage.h"

#include <QFutureWatcher>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QtConcurrent/QtConcurrentRun>

namespace vellicor {

RoundedImage::RoundedImage(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void RoundedImage::setSource(const QUrl& source) {
    if (m_source == source) return;
    m_source = source;
    Q_EMIT sourceChanged();
    reload();
}

void RoundedImage::setMaximumWidth(int width) {
    if (m_maximumWidth == width) return;
    m_maximumWidth = width;
    Q_EMIT boxChanged();
    reload();
}

void RoundedImage::setMaximumHeight(int height) {
    if (m_maximumHeight == height) return;
    m_maximumHeight = height;
    Q_EMIT boxChanged();
    reload();
}

void RoundedImage::setRadius(qreal radius) {
    if (qFuzzyCompare(m_radius, radius)) return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

// In a box of 260x170, 4000x3000 becomes 226x170. A strip of 4000x10 would scale to 260x0, so each
// side is raised to at least 1. An empty size or box gives an invalid size, which reload treats as
// nothing to show.
QSize RoundedImage::fitted(QSize size, QSize box) {
    if (size.isEmpty() || box.isEmpty()) return {};
    if (size.width() <= box.width() && size.height() <= box.height()) return size;
    return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

void RoundedImage::setState(bool available, bool loading) {
    if (available != m_available) {
        m_available = available;
        Q_EMIT availableChanged();
    }
    if (loading != m_loading) {
        m_loading = loading;
        Q_EMIT loadingChanged();
    }
}

void RoundedImage::reload() {
    const quint64 generation = ++m_generation;
    m_image = QImage();
    QSize shown;
    QSize decoded;
    const QString path = m_source.isLocalFile() ? m_source.toLocalFile() : QString();
    if (!path.isEmpty()) {
        // The header alone, so that the layout has the final size before the pixels come.
        QImageReader reader(path);
        reader.setAutoTransform(true);
        QSize size = reader.size();
        // The reader reports the size as stored, before rotation. The flag is also set for 270
        // degrees, so a 4000x3000 photo lying on its side is laid out as 3000x4000.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
        shown = fitted(size, QSize(m_maximumWidth, m_maximumHeight));
        // Outside a window the ratio is unknown and 2 is assumed: 226x170 is then decoded at
        // 452x340.
        const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 2.0;
        // Decode no more pixels than the screen shows.
        decoded = (QSizeF(shown) * std::max<qreal>(ratio, 1.0)).toSize().boundedTo(size);
    }
    setImplicitSize(shown.width(), shown.height());
    setState(false, !shown.isEmpty());
    update();
    // The generation has already moved on, so an older decode still running is dropped here too.
    if (shown.isEmpty()) return;

    // The watcher hands the pixels over through the event loop, also when the decode is done
    // before it is watched.
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // Checked after deleteLater, so that the watcher of an outdated decode is freed as well.
        if (generation != m_generation) return;
        m_image = watcher->result();
        setState(!m_image.isNull(), false);
        // The header was readable but the pixels were not, so the space reserved for them is given
        // back.
        if (m_image.isNull()) setImplicitSize(0, 0);
        update();
    });
    // The task holds only copies and never touches the item, which may be destroyed while it runs.
    watcher->setFuture(QtConcurrent::run(
        [path, decoded] { return vision::decodeImage(path, [decoded](QSize) { return decoded; }).image; }));
}

void RoundedImage::paint(QPainter* painter) {
    if (m_image.isNull()) return;
    const QRectF target(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(target, m_radius, m_radius);
    painter->setClipPath(clip);
    painter->drawImage(target, m_image);
}

} // namespace vellicor
