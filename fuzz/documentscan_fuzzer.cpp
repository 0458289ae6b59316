// Differential libFuzzer target for the document scan that reads a text in pieces: for any text,
// query and cut, it must find the terms and cut the excerpt exactly as the whole text does.
#include "model/documentscan.h"
#include "model/documentsearchtool.h"
#include "platform/text/graphemes.h"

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

    std::vector<std::unique_ptr<text::LocalizedMatcher>> matchers;
    for (const QString& t : searchTerms(query.toLower())) matchers.push_back(std::make_unique<text::LocalizedMatcher>(t));
    QStringList anchors = searchTerms(query);
    anchors.removeIf([](const QString& w) { return text::graphemeCount(w) < 3; });
    const bool contains =
        std::any_of(matchers.begin(), matchers.end(), [&](const auto& m) { return m->isContainedIn(text); });

    auto pieces = [&](const std::function<bool(QStringView)>& take) {
        for (qsizetype at = 0; at < text.size();) {
            qsizetype len = std::min(piece, text.size() - at);
            if (text[at + len - 1].isHighSurrogate() && at + len < text.size()) ++len;
            if (!take(QStringView(text).sliced(at, len))) return;
            at += len;
        }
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
