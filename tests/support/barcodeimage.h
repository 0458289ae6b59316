#pragma once

#include <QImage>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <string>

namespace vellicor::testing {

// A code of the format holding content, drawn black on white with a quiet zone, about w by h.
inline QImage barcodeImage(ZXing::BarcodeFormat format, const std::string& content, int w, int h) {
    const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(format).setMargin(10).encode(content, w, h);
    QImage img(bits.width(), bits.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < bits.height(); ++y)
        for (int x = 0; x < bits.width(); ++x)
            img.scanLine(y)[x] = bits.get(x, y) ? 0 : 255;
    return img;
}

} // namespace vellicor::testing
