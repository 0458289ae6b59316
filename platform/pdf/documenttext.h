#pragma once

#include <QString>

#include <functional>

#include <optional>

// The text of a stored document: a PDF's text layer by Poppler, any other file as strict UTF-8.
// The kind is chosen by the lower-case file extension alone. Blocking; safe on any thread.
namespace vellicor::doctext {

struct TextResult {
    QString text;
    std::optional<QString> error; // a description of why a text file could not be read
};

// The text of all pages of a PDF; empty when the file cannot be opened (missing, corrupt,
// encrypted) or has no text layer. Never fails.
[[nodiscard]] QString pdfText(const QString& path);

// Whether path names a PDF by its extension.
[[nodiscard]] bool isPdfPath(const QString& path);

// The whole text of the file.
[[nodiscard]] TextResult readText(const QString& path);

// What indexing a document needs without holding all of a large file: the first maxGraphemes
// user-perceived characters and whether the whole text has anything but white space. A text file
// is still read and checked to its end, in pieces, so invalid UTF-8 anywhere is an error.
struct TextPrefix {
    QString text;
    bool blank = true;
    std::optional<QString> error;
};
// displayName, when given, is the name a failure's description uses for the file.
[[nodiscard]] TextPrefix readTextPrefix(const QString& path, qsizetype maxGraphemes,
                                        const QString& displayName = {});

// Reads a text file (not a PDF) as strict UTF-8 in pieces of about a MiB, calling onPiece with
// each (a piece never splits a code point) until it returns false. Returns why the file could not
// be read or is not UTF-8; a fault after the point where onPiece stopped the reading is not seen.
std::optional<QString> forEachTextPiece(const QString& path, const std::function<bool(QStringView)>& onPiece,
                                        const QString& displayName = {});

// Whether s has a character that is not Unicode white space.
[[nodiscard]] bool hasVisibleText(QStringView s);

} // namespace vellicor::doctext
