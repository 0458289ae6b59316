#include "vision/recognizetexttool.h"

#include "model/modelerror.h"
#include "vision/visionimage.h"

#include <tesseract/baseapi.h>

#include <memory>
#include <string>
#include <vector>

namespace vellicor::vision {

namespace {

struct TextDeleter {
    void operator()(char* p) const { delete[] p; }
};

// The installed languages, looked up once: each tesseract-ocr-* package adds one.
const std::string& installedLanguages() {
    static const std::string setting = [] {
        tesseract::TessBaseAPI api;
        QStringList names;
        if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0) {
            std::vector<std::string> available;
            api.GetAvailableLanguagesAsVector(&available);
            for (const std::string& name : available)
                names.append(QString::fromStdString(name));
        }
        api.End();
        return RecognizeTextTool::languageSetting(names).toStdString();
    }();
    return setting;
}

} // namespace

QString RecognizeTextTool::languageSetting(const QStringList& installed) {
    QStringList languages{QStringLiteral("eng")};
    for (const QString& name : installed) {
        if (name == u"eng" || name == u"osd" || name == u"equ" || languages.contains(name)) continue;
        languages.append(name);
    }
    return languages.join(u'+');
}

GenerationSchema RecognizeTextTool::parameters() const {
    return {QStringLiteral("Arguments"), std::nullopt, {}};
}

QStringList RecognizeTextTool::recognize(const QString& imagePath) {
    const ImageFile file = loadGrayImage(imagePath);
    if (file.image.isNull()) throw ModelError(ModelError::Kind::Tool, file.failure);
    const QImage* image = &file.image;
    tesseract::TessBaseAPI api;
    // The language data from the system's default place.
    if (api.Init(nullptr, installedLanguages().c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        throw ModelError(
            ModelError::Kind::Tool,
            QStringLiteral("Text recognition is not available: Tesseract's English data is missing."));
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(image->constBits(), image->width(), image->height(), 1, int(image->bytesPerLine()));
    // Screens are about 96 dots per inch; without a figure Tesseract guesses and complains.
    api.SetSourceResolution(96);
    const std::unique_ptr<char, TextDeleter> text(api.GetUTF8Text());
    api.End();
    QStringList lines;
    if (!text) return lines;
    for (const QString& line : QString::fromUtf8(text.get()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines.append(trimmed);
    }
    return lines;
}

QString RecognizeTextTool::call(const GeneratedContent&) const {
    QStringList lines;
    try {
        lines = recognize(m_imagePath);
    } catch (const ModelError& e) {
        return e.localizedDescription();
    }
    if (lines.isEmpty()) return QStringLiteral("No text was found in the attached image.");
    return lines.join(QLatin1Char('\n'));
}

} // namespace vellicor::vision
