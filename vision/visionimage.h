#pragma once

#include <QImage>
#include <QString>

#include <functional>

namespace vellicor::vision {

// What reading an image file gave: its pixels, or the sentence saying why there are none.
struct ImageFile {
    QImage image;    // null when the file could not be read
    QString failure; // empty when image holds the pixels
};

// The most pixels the text and barcode readers look at: a larger image is read scaled down.
inline constexpr qint64 maxReadPixels = 25'000'000;
// Files whose decoded pixels would take more than this are refused, not read.
inline constexpr qint64 maxDecodedBytes = qint64(1) << 30;

// Decodes the file upright, as its orientation tag says, at the size fit gives for its upright
// size (never larger than the file holds; an invalid size means the file's own). Safe to call
// on any thread.
[[nodiscard]] ImageFile decodeImage(const QString& path, const std::function<QSize(QSize)>& fit);

// The image as 8-bit grey for the readers, transparent parts white, at most maxReadPixels.
[[nodiscard]] ImageFile loadGrayImage(const QString& path);

} // namespace vellicor::vision
