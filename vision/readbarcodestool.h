#pragma once

#include "model/tool.h"

namespace vellicor::vision {

// Reads the barcodes and QR codes in the reply's attached image with ZXing. Takes no
// arguments; answers with one line per code, "<format>: <content>", or a sentence when there
// are none.
class ReadBarcodesTool : public Tool {
public:
    explicit ReadBarcodesTool(QString imagePath)
        : m_imagePath(std::move(imagePath)) {}

    [[nodiscard]] QString name() const override { return QStringLiteral("readBarcodes"); }
    [[nodiscard]] QString description() const override {
        return QStringLiteral("Read the barcodes and QR codes in the attached image.");
    }
    [[nodiscard]] GenerationSchema parameters() const override;
    QString call(const GeneratedContent& arguments) const override;

    struct Code {
        QString format; // ZXing's name of the symbology, e.g. "QRCode", "EAN-13"
        QString content;
        bool operator==(const Code&) const = default;
    };
    // The codes in an image file, in the order found.
    [[nodiscard]] static QList<Code> read(const QString& imagePath); // throws ModelError (tool)

private:
    QString m_imagePath;
};

} // namespace vellicor::vision
