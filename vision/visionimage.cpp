#include "vision/visionimage.h"

#include <QImageReader>

namespace vellicor::vision {

std::optional<QImage> loadGrayImage(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    if (image.hasAlphaChannel()) {
        // Transparent parts read as white, as they would show on a light background.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < argb.height(); ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            auto* dst = reinterpret_cast<QRgb*>(flat.scanLine(y));
            for (int x = 0; x < argb.width(); ++x) {
                const QRgb p = src[x];
                const int a = qAlpha(p);
                dst[x] = qRgb(qRed(p) + 255 - a, qGreen(p) + 255 - a, qBlue(p) + 255 - a);
            }
        }
        image = flat;
    }
    return image.convertToFormat(QImage::Format_Grayscale8);
}

QString unreadableImageText() {
    return QStringLiteral("The attached image could not be read.");
}

} // namespace vellicor::vision
