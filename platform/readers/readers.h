#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The readers of images and PDFs (Tesseract, ZXing-cpp, Poppler) live in a module of their own,
// loaded the first time one is used: linked into the program, they and the libraries they bring
// would be loaded and relocated at every start, before the window can show.
namespace vellicor::readers {

struct Barcode {
    QString format; // ZXing's name of the symbology
    QString content;
};

// What the module offers; both sides are built together, so Qt types cross the boundary.
struct Functions {
    // The languages of the installed Tesseract data (empty when English is missing).
    QStringList (*textLanguages)();
    // The text Tesseract reads in an 8-bit grey image with these languages ("eng+deu"), or
    // nothing when the language data could not be loaded.
    std::optional<QString> (*recognizeText)(const char* languages, const uchar* bits, int width, int height,
                                            int bytesPerLine);
    // The valid barcodes and QR codes in an 8-bit grey image.
    QList<Barcode> (*readBarcodes)(const uchar* bits, int width, int height, int bytesPerLine);
    // Calls onPage with the text of each page of the PDF in order until it returns false; nothing
    // when the file cannot be opened or is locked.
    void (*pdfPages)(const QString& path, const std::function<bool(int, const QString&)>& onPage);
};

// The module's functions, loaded on the first call (from any thread); null when the module
// could not be loaded, with the reason in *error.
[[nodiscard]] const Functions* functions(QString* error = nullptr);

} // namespace vellicor::readers

// The module's one entry point.
extern "C" const vellicor::readers::Functions* vellicor_readers_functions();
