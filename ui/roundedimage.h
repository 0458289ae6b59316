#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace vellicor {

// An image file scaled to fit a box with its aspect ratio kept (never enlarged), drawn with
// rounded corners. Decoded from the file whenever the source or the box changes, away from the
// GUI thread (a photo of many megapixels takes a second); its size is known from the file's
// header at once. Nothing is cached between items.
class RoundedImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged FINAL)
    Q_PROPERTY(int maximumWidth READ maximumWidth WRITE setMaximumWidth NOTIFY boxChanged FINAL)
    Q_PROPERTY(int maximumHeight READ maximumHeight WRITE setMaximumHeight NOTIFY boxChanged FINAL)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged FINAL)
    // False when the file is missing, unreadable or not an image this system can decode.
    Q_PROPERTY(bool available READ available NOTIFY availableChanged FINAL)
    // True while the pixels are being decoded; the item already has its size then.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged FINAL)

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
    [[nodiscard]] bool loading() const { return m_loading; }

    void paint(QPainter* painter) override;

    // The size that fits size into the box with its aspect ratio kept, never larger than size.
    [[nodiscard]] static QSize fitted(QSize size, QSize box);

Q_SIGNALS:
    void sourceChanged();
    void boxChanged();
    void radiusChanged();
    void availableChanged();
    void loadingChanged();

private:
    void reload();
    void setState(bool available, bool loading);

    QUrl m_source;
    int m_maximumWidth = 260;
    int m_maximumHeight = 170;
    qreal m_radius = 0;
    bool m_available = false;
    bool m_loading = false;
    quint64 m_generation = 0; // a decode that finishes after a newer one began is dropped
    QImage m_image;
};

} // namespace vellicor
