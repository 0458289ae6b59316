/*
 * Turns an image file into its lines of text through the loaded readers module. call() runs
 * recognize(), which loads the picture as grey pixels, gets the module, picks the languages and
 * tidies the raw result. Each failing step throws a ModelError, and call() answers with its
 * sentence instead.
 */
#include "vision/recognizetexttool.h"

#include "model/modelerror.h"
#include "vision/visionimage.h"

#include "platform/readers/readers.h"

#include <string>

namespace vellicor::vision {

namespace {

// The module with Tesseract in it, loaded on first use.
const readers::Functions& reader() {
    QString error;
    const readers::Functions* functions = readers::functions(&error);
    if (!functions)
        throw ModelError(ModelError::Kind::Tool,
                         QStringLiteral("Text recognition is not available: %1.").arg(error));
    return *functions;
}

// The installed languages, looked up once: each tesseract-ocr-* package adds one.
const std::string& installedLanguages(const readers::Functions& read) {
    // The static is set from the first call and then kept, so language data installed later is not
    // seen until the program restarts. It also keeps the c_str() pointer used in recognize()
    // valid.
    static const std::string setting = RecognizeTextTool::languageSetting(read.textLanguages()).toStdString();
    return setting;
}

} // namespace

QString RecognizeTextTool::languageSetting(const QStringList& installed) {
    QStringList languages{QStringLiteral("eng")};
    for (const QString& name : installed) {
        // English is already in front, so it is skipped here along with repeats. For example, deu,
        // eng, osd, fra gives "eng+deu+fra", and an empty list gives "eng".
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
    const readers::Functions& read = reader();
    const std::optional<QString> text =
        read.recognizeText(installedLanguages(read).c_str(), image->constBits(), image->width(),
                           image->height(), int(image->bytesPerLine()));
    // No value means recognition could not run, while an empty string is a valid result that ends
    // as an empty list.
    if (!text)
        throw ModelError(
            ModelError::Kind::Tool,
            QStringLiteral("Text recognition is not available: Tesseract's English data is missing."));
    QStringList lines;
    for (const QString& line : text->split(QLatin1Char('\n'))) {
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
