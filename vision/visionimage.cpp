/*
 * Decodes image files into upright pixels of a bounded size, or into a sentence saying why not.
 * decodeImage() reads the size from the header first, so the caller's fit function and the memory
 * limit are applied before pixels are decoded. loadGrayImage() builds on it with a fit that caps
 * the pixel count, then lays transparent parts over white and converts to grey.
 */
#include "vision/visionimage.h"

#include <QFile>
#include <QImageReader>

#include <cmath>
#include <mutex>

namespace vellicor::vision {

namespace {

QString unreadable(const QString& reason) {
    return QStringLiteral("The attached image could not be read: %1.").arg(reason);
}

QString tooLarge(QSize size) {
    return QStringLiteral("The attached image is too large to read (%1 × %2 pixels).")
        .arg(size.width())
        .arg(size.height());
}

// Qt refuses images over 128 MB by default; ours are bounded by maxDecodedBytes instead.
void allowLargeImages() {
    static std::once_flag once;
    // The limit is given in megabytes, so the shift turns 2^30 bytes into 1024. It is global to
    // QImageReader, hence set just once.
    std::call_once(once, [] { QImageReader::setAllocationLimit(int(maxDecodedBytes >> 20)); });
}

} // namespace

ImageFile decodeImage(const QString& path, const std::function<QSize(QSize)>& fit) {
    allowLargeImages();
    QFile file(path);
    if (!file.exists()) return {{}, unreadable(QStringLiteral("the file is missing"))};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, unreadable(QStringLiteral("the file cannot be opened (%1)").arg(file.errorString()))};
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QSize stored = reader.size(); // from the header alone
    // The quarter-turn bit is also part of the 270 degree and mirrored quarter-turn values, so
    // this one test finds every case where width and height swap.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize upright = turned ? stored.transposed() : stored;
    // Counts four bytes a pixel, so 16384 × 16384 just fits. The 64-bit product keeps large sides
    // from overflowing.
    const bool fitsInMemory = qint64(stored.width()) * stored.height() * 4 <= maxDecodedBytes;
    QSize wanted;
    if (stored.isValid()) {
        wanted = fit ? fit(upright).boundedTo(upright) : QSize();
        if (!wanted.isValid() || wanted == upright) {
            if (!fitsInMemory) return {{}, tooLarge(upright)};
            wanted = QSize();
        } else if (reader.format() == "jpeg") {
            // JPEG decodes scaled at little cost. Other formats' scaled reading still goes
            // through every pixel, slower than a whole decode and a scale.
            reader.setScaledSize(turned ? wanted.transposed() : wanted);
            // An invalid wanted tells the step after read() that no scaling is left to do. The
            // scaled size above is in stored orientation, since the reader turns the image after
            // scaling.
            wanted = QSize();
        } else if (!fitsInMemory) {
            return {{}, tooLarge(upright)};
        }
    }
    QImage image = reader.read();
    if (!image.isNull()) {
        if (wanted.isValid() && image.size() != wanted)
            image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return {std::move(image), {}};
    }
    // An oversized JPEG may get this far because it is decoded scaled down; if that fails, its
    // size is the reason given.
    if (stored.isValid() && !fitsInMemory) return {{}, tooLarge(upright)};
    switch (reader.error()) {
    case QImageReader::UnsupportedFormatError:
        return {{}, unreadable(QStringLiteral("its format is not one this computer can decode"))};
    case QImageReader::DeviceError:
        return {{}, unreadable(QStringLiteral("the file cannot be read"))};
    default:
        return {{}, unreadable(QStringLiteral("the file is damaged or not a complete image"))};
    }
}

ImageFile loadGrayImage(const QString& path) {
    ImageFile file = decodeImage(path, [](QSize size) {
        const qint64 pixels = qint64(size.width()) * size.height();
        if (pixels <= maxReadPixels) return QSize();
        // The root spreads the reduction over both sides: 10000 × 10000 is four times the limit,
        // so the scale is 0.5 and the result 5000 × 5000. A very thin image keeps at least one
        // pixel a side.
        const double scale = std::sqrt(double(maxReadPixels) / double(pixels));
        return QSize(std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale)));
    });
    if (file.image.isNull()) return file;
    QImage image = std::move(file.image);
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
                // Premultiplied colours already carry their alpha, so adding 255 - a puts white
                // behind them. Black at alpha 128 becomes 127, and no sum passes 255 because a
                // channel never exceeds its alpha.
                dst[x] = qRgb(qRed(p) + 255 - a, qGreen(p) + 255 - a, qBlue(p) + 255 - a);
            }
        }
        image = flat;
    }
    return {image.convertToFormat(QImage::Format_Grayscale8), {}};
}

} // namespace vellicor::vision
