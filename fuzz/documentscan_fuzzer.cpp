// Differential libFuzzer target for the document scan that reads a text in pieces: for any text,
// query and cut, it must find the terms and cut the excerpt exactly as the whole text does.
#include "model/documentscan.h"
#include "model/documentsearchtool.h"
#include "textpieces.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vellicor;
    if (size < 2) return 0;
    const qsizetype piece = 1 + data[0] % 16;
    // The query comes first, up to a NUL; the rest is the document.
    const auto* begin = reinterpret_cast<const char*>(data + 1);
    const auto* end = reinterpret_cast<const char*>(data + size);
    const char* nul = std::find(begin, end, '\0');
    const QString query = QString::fromUtf8(begin, qsizetype(nul - begin)).left(64);
    const QString text = nul == end ? QString() : QString::fromUtf8(nul + 1, qsizetype(end - nul - 1));

    const auto matchers = scanMatchers(query);
    const QStringList anchors = anchorWords(query);
    const bool contains =
        std::any_of(matchers.begin(), matchers.end(), [&](const auto& m) { return m->isContainedIn(text); });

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
    if (cut.excerpt() != excerpt(text, query)) std::abort();
    return 0;
}
