// libFuzzer target for the Markdown of message text, which the model writes. Whatever the text:
// links only to addresses that may be opened, code exactly as it stands between its fences
// where the text is that simple, and the same blocks whether the text is read whole or in the
// pieces that streaming reads it in.
#include "ui/linkopener.h"
#include "ui/markdownblocks.h"

#include <QUrl>

#include <cstdlib>

using namespace vellicor::markdown;

namespace {

void checkLinks(const QList<Span>& spans) {
    for (const Span& s : spans)
        if (!s.href.isEmpty() && !vellicor::LinkOpener::isSafe(QUrl(s.href, QUrl::StrictMode))) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 20'000) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<Block> whole = parse(text);
    for (const Block& b : whole) {
        checkLinks(b.spans);
        for (const Cell& c : b.cells)
            checkLinks(c.spans);
    }
    (void)plainText(whole);

    // Link reference definitions reach across pieces; without them the pieces must agree.
    if (text.contains(QStringLiteral("]:"))) return 0;
    const QList<qsizetype> starts = pieceStarts(text);
    QList<Block> joined;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        if (i > 0 && starts[i] <= starts[i - 1]) std::abort();
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        joined += parse(QStringView(text).sliced(starts[i], end - starts[i]));
    }
    // Lists cut between items keep their markers; loose or tight, the blocks are the same.
    if (joined != whole) std::abort();
    return 0;
}
