#include "vision/readbarcodestool.h"

#include "model/modelerror.h"
#include "vision/visionimage.h"

#include <ZXing/ReadBarcode.h>

namespace vellicor::vision {

GenerationSchema ReadBarcodesTool::parameters() const {
    return {QStringLiteral("Arguments"), std::nullopt, {}};
}

QList<ReadBarcodesTool::Code> ReadBarcodesTool::read(const QString& imagePath) {
    const ImageFile file = loadGrayImage(imagePath);
    if (file.image.isNull()) throw ModelError(ModelError::Kind::Tool, file.failure);
    const QImage* image = &file.image;
    const ZXing::ImageView view(image->constBits(), image->width(), image->height(), ZXing::ImageFormat::Lum,
                                int(image->bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Any);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    QList<Code> codes;
    for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) {
        if (!r.isValid()) continue;
        const std::string text = r.text();
        codes.append({QString::fromUtf8(ZXing::ToString(r.format())),
                      QString::fromUtf8(text.data(), qsizetype(text.size()))});
    }
    return codes;
}

QString ReadBarcodesTool::call(const GeneratedContent&) const {
    QList<Code> codes;
    try {
        codes = read(m_imagePath);
    } catch (const ModelError& e) {
        return e.localizedDescription();
    }
    if (codes.isEmpty()) return QStringLiteral("No barcodes or QR codes were found in the attached image.");
    QStringList lines;
    for (const Code& c : codes)
        lines.append(c.format + QStringLiteral(": ") + c.content);
    return lines.join(QLatin1Char('\n'));
}

} // namespace vellicor::vision
