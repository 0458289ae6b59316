#pragma once

#include "model/tool.h"

namespace vellicor::vision {

// Reads the text in the reply's attached image with Tesseract, in English and every other
// language whose data is installed. Takes no arguments; answers with the lines found, or a
// sentence when there are none.
class RecognizeTextTool : public Tool {
public:
    explicit RecognizeTextTool(QString imagePath)
        : m_imagePath(std::move(imagePath)) {}

    [[nodiscard]] QString name() const override { return QStringLiteral("recognizeText"); }
    [[nodiscard]] QString description() const override {
        return QStringLiteral("Read the text in the attached image.");
    }
    [[nodiscard]] GenerationSchema parameters() const override;
    QString call(const GeneratedContent& arguments) const override;

    // The text of an image file: its non-empty lines, trimmed.
    [[nodiscard]] static QStringList recognize(const QString& imagePath); // throws ModelError (tool)

    // The language setting for Tesseract out of the installed data: English first, then the
    // others in order, without the script detection ("osd") and equation ("equ") data.
    [[nodiscard]] static QString languageSetting(const QStringList& installed);

private:
    QString m_imagePath;
};

} // namespace vellicor::vision
