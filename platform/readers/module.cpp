// The readers module: the only code that uses Tesseract, ZXing-cpp and Poppler.
#include "platform/readers/readers.h"

#include <ZXing/ReadBarcode.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <tesseract/baseapi.h>

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

Q_LOGGING_CATEGORY(lcReaders, "vellicor.documents", QtInfoMsg)

namespace vellicor::readers {

namespace {

// Tesseract hands out its text as a new[] array that the caller must free with delete[].
struct TextDeleter {
    void operator()(char* p) const { delete[] p; }
};

QStringList textLanguages() {
    tesseract::TessBaseAPI api;
    QStringList names;
    // The languages are listed from the data folder that Init has settled on, so Init comes first.
    if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0) {
        std::vector<std::string> available;
        api.GetAvailableLanguagesAsVector(&available);
        for (const std::string& name : available)
            names.append(QString::fromStdString(name));
    }
    api.End();
    return names;
}

std::optional<QString> recognizeText(const char* languages, const uchar* bits, int width, int height,
                                     int bytesPerLine) {
    tesseract::TessBaseAPI api;
    // The language data from the system's default place.
    if (api.Init(nullptr, languages, tesseract::OEM_LSTM_ONLY) != 0) return std::nullopt;
    api.SetPageSegMode(tesseract::PSM_AUTO);
    // One byte per pixel; bytesPerLine lets rows carry padding at their end. The resolution below
    // must follow this call, because it applies to the image set here.
    api.SetImage(bits, width, height, 1, bytesPerLine);
    // Screens are about 96 dots per inch; without a figure Tesseract guesses and complains.
    api.SetSourceResolution(96);
    const std::unique_ptr<char, TextDeleter> text(api.GetUTF8Text());
    api.End();
    // Null text gives an empty result, kept apart from nullopt, which means the language data did
    // not load.
    return text ? QString::fromUtf8(text.get()) : QString();
}

QList<Barcode> readBarcodes(const uchar* bits, int width, int height, int bytesPerLine) {
    const ZXing::ImageView view(bits, width, height, ZXing::ImageFormat::Lum, bytesPerLine);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Any);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    QList<Barcode> codes;
    for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) {
        if (!r.isValid()) continue;
        // The size is passed on below, so a NUL byte inside the content does not end the string.
        const std::string text = r.text();
        codes.append({QString::fromUtf8(ZXing::ToString(r.format())),
                      QString::fromUtf8(text.data(), qsizetype(text.size()))});
    }
    return codes;
}

// Poppler reports damaged files on stderr; route that to our log at debug level instead.
void quietPoppler() {
    // The error function is global to Poppler in this process, so one call serves each document
    // and concurrent readers do not set it twice.
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function(
            [](const std::string& message, void*) { qCDebug(lcReaders) << "Poppler:" << message.c_str(); },
            nullptr);
    });
}

QString fromUstring(const poppler::ustring& s) {
    // Poppler's ustring holds UTF-16 units; the cast below relies on them having the size of a
    // QChar.
    static_assert(sizeof(poppler::ustring::value_type) == sizeof(char16_t));
    return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

void pdfPages(const QString& path, const std::function<bool(int, const QString&)>& onPage) {
    quietPoppler();
    const QByteArray name = QFile::encodeName(path);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(name.toStdString()));
    if (!doc || doc->is_locked()) return;
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        // A page Poppler cannot create is skipped without a call, and the later pages keep their
        // own indexes.
        if (!page) continue;
        // The reading-order layout, as pdftotext gives by default.
        const QString text =
            fromUstring(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
        if (!onPage(i, text)) return;
    }
}

// The order must match the fields of Functions, as the initialisers are positional.
constexpr Functions kFunctions{textLanguages, recognizeText, readBarcodes, pdfPages};

} // namespace

} // namespace vellicor::readers

// C linkage keeps the name unmangled for dlsym, and default visibility exports it. The table is a
// constant of the module, so the pointer is valid while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const vellicor::readers::Functions*
vellicor_readers_functions() {
    return &vellicor::readers::kFunctions;
}
