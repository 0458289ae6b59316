#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace vellicor {

// An image file scaled to fit a box with its aspect ratio kept (never enlarged), drawn with
// rounded corners. Decoded from the file whenever the source or the box changes; nothing is
// cached between items.
class RoundedImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int maximumWidth READ maximumWidth WRITE setMaximumWidth NOTIFY boxChanged)
    Q_PROPERTY(int maximumHeight READ maximumHeight WRITE setMaximumHeight NOTIFY boxChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    // False when the file is missing, unreadable or not an image this system can decode.
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)

public:
    explicit RoundedImage(QQuickItem* parent = nullptr);

    [[nodiscard]] QUrl source() const { return m_source; }
    void setSource(const QUrl& source);
    [[nodiscard]] int maximumWidth() const { return m_maximumWidth; }
    void setMaximumWidth(int width);
    [[nodiscard]] int maximumHeight() const { return m_maximumHeight; }
    void setMaximumHeight(int height);
    [[nodiscard]] qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    [[nodiscard]] bool available() const { return m_available; }

    void paint(QPainter* painter) override;

    // The size that fits size into the box with its aspect ratio kept, never larger than size.
    [[nodiscard]] static QSize fitted(QSize size, QSize box);

Q_SIGNALS:
    void sourceChanged();
    void boxChanged();
    void radiusChanged();
    void availableChanged();

private:
    void reload();

    QUrl m_source;
    int m_maximumWidth = 260;
    int m_maximumHeight = 170;
    qreal m_radius = 0;
    bool m_available = false;
    QImage m_image;
};

} // namespace vellicor
