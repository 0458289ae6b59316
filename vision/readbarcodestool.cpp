/*
 * Turns an image file into a text answer listing its barcodes. call() hands the stored path to
 * read(), which loads the picture as grey pixels and passes them to the loaded readers module.
 * Failures travel as ModelError up to call(), which makes them the answer.
 */
#include "vision/readbarcodestool.h"

#include "model/modelerror.h"
#include "vision/visionimage.h"

#include "platform/readers/readers.h"

namespace vellicor::vision {

GenerationSchema ReadBarcodesTool::parameters() const {
    return {QStringLiteral("Arguments"), std::nullopt, {}};
}

QList<ReadBarcodesTool::Code> ReadBarcodesTool::read(const QString& imagePath) {
    const ImageFile file = loadGrayImage(imagePath);
    if (file.image.isNull()) throw ModelError(ModelError::Kind::Tool, file.failure);
    const QImage* image = &file.image;
    QString error;
    const readers::Functions* read = readers::functions(&error);
    if (!read)
        throw ModelError(ModelError::Kind::Tool,
                         QStringLiteral("Barcode reading is not available: %1.").arg(error));
    QList<Code> codes;
    // The row stride is passed apart from the width because QImage pads rows to four bytes: 101
    // grey pixels take 104.
    for (const readers::Barcode& code :
         read->readBarcodes(image->constBits(), image->width(), image->height(), int(image->bytesPerLine())))
        codes.append({code.format, code.content});
    return codes;
}

QString ReadBarcodesTool::call(const GeneratedContent&) const {
    QList<Code> codes;
    try {
        codes = read(m_imagePath);
    } catch (const ModelError& e) {
        // The failure's sentence becomes the answer, so this error does not reach the caller as an
        // exception.
        return e.localizedDescription();
    }
    if (codes.isEmpty()) return QStringLiteral("No barcodes or QR codes were found in the attached image.");
    QStringList lines;
    for (const Code& c : codes)
        lines.append(c.format + QStringLiteral(": ") + c.content);
    return lines.join(QLatin1Char('\n'));
}

} // namespace vellicor::vision
