#include "ui/roundedimage.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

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

QSize RoundedImage::fitted(QSize size, QSize box) {
    if (size.isEmpty() || box.isEmpty()) return {};
    if (size.width() <= box.width() && size.height() <= box.height()) return size;
    return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

void RoundedImage::reload() {
    QImage image;
    QSize shown;
    if (m_source.isLocalFile()) {
        QImageReader reader(m_source.toLocalFile());
        reader.setAutoTransform(true);
        QSize size = reader.size();
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
        shown = fitted(size, QSize(m_maximumWidth, m_maximumHeight));
        const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 2.0;
        if (!shown.isEmpty()) {
            // Decode no more pixels than the screen shows.
            QSize decoded = (QSizeF(shown) * std::max<qreal>(ratio, 1.0)).toSize().boundedTo(size);
            if (reader.transformation() & QImageIOHandler::TransformationRotate90) decoded.transpose();
            reader.setScaledSize(decoded);
        }
        image = reader.read();
        if (!image.isNull() && shown.isEmpty())
            shown = fitted(image.size(), QSize(m_maximumWidth, m_maximumHeight));
    }
    m_image = image;
    const bool available = !m_image.isNull() && !shown.isEmpty();
    setImplicitSize(available ? shown.width() : 0, available ? shown.height() : 0);
    if (available != m_available) {
        m_available = available;
        Q_EMIT availableChanged();
    }
    update();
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
