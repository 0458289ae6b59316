// Differential libFuzzer target for the document scan:
//  - the scan that reads a text in pieces must find the terms and cut the excerpt exactly as the
//    whole text does;
//  - the byte search of plain ASCII text must answer as the Unicode path over the same text,
//    however its bytes are cut, and so must its matching of names.
#include "model/documentscan.h"
#include "model/documentscanfile.h"
#include "model/documentsearchtool.h"
#include "textpieces.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Plain ASCII for the byte search: printable characters and the white-space controls, with
// letters and CR LF frequent enough to make words, clusters and matches.
std::string plainAscii(const char* begin, const char* end) {
    static const std::string alphabet = "abcdeABCDE xyzXYZ\r\n\t.\v\f-_0123456789qQ";
    std::string out;
    for (const char* p = begin; p != end; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        out += b < 0x80 && b >= 0x20 && b != 0x7F ? char(b) : alphabet[b % alphabet.size()];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vellicor;
    if (size < 2) return 0;
    const qsizetype piece = 1 + data[0] % 16;
    const bool asciiDocument = (data[0] & 0x80) != 0;
    // The query comes first, up to a NUL; the rest is the document.
    const auto* begin = reinterpret_cast<const char*>(data + 1);
    const auto* end = reinterpret_cast<const char*>(data + size);
    const char* nul = std::find(begin, end, '\0');
    const QString query = QString::fromUtf8(begin, qsizetype(nul - begin)).left(64);
    const std::string bytes = nul == end      ? std::string()
                              : asciiDocument ? plainAscii(nul + 1, end)
                                              : std::string(nul + 1, end);
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));

    const auto matchers = scanMatchers(query);
    const QStringList anchors = anchorWords(query);
    const bool contains =
        std::any_of(matchers.begin(), matchers.end(), [&](const auto& m) { return m->isContainedIn(text); });
    const QString expected = excerpt(text, query);

    auto pieces = [&](const std::function<bool(QStringView)>& take) {
        testing::forEachPiece(text, piece, take);
    };
    scan::TextScan scanned(matchers, anchors);
    pieces([&](QStringView p) {
        scanned.feed(p);
        return true;
    });
    scanned.finish();
    if (scanned.containsTerm() != contains) std::abort();
    scan::ExcerptCut cut(scanned.anchor());
    pieces([&](QStringView p) { return cut.feed(p); });
    if (cut.excerpt() != expected) std::abort();

    // The byte search, where the query allows it and the bytes are plain ASCII.
    const std::optional<scan::AsciiQuery> ascii = scan::AsciiQuery::make(matchers, anchors);
    if (!ascii) return 0;
    scan::AsciiScan byteScan(*ascii);
    for (std::size_t at = 0; at < bytes.size(); at += std::size_t(piece))
        byteScan.feed(bytes.data() + at, std::min(std::size_t(piece), bytes.size() - at));
    const std::optional<scan::AsciiQuery::Answer> answer = byteScan.answer();
    if (!answer) {
        if (asciiDocument) std::abort(); // plain ASCII by construction
        return 0;
    }
    if (answer->containsTerm != contains || answer->anchor != scanned.anchor()) std::abort();
    if (scan::asciiExcerpt(bytes.data(), bytes.size(), answer->anchor) != expected) std::abort();
    if (ascii->nameMatches(text) != std::optional<bool>(contains)) std::abort();
    return 0;
}
