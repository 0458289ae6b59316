#include "model/documentscan.h"

#include "platform/text/graphemes.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace vellicor::scan {

namespace {

constexpr qsizetype kExcerptLength = 1000;
constexpr qsizetype kExcerptLead = 200;
// Text kept before an anchor: far more than 200 characters need, unless they are made of
// endless combining marks.
constexpr qsizetype kLeadContext = qsizetype(1) << 16;

// The most a window repeats of the one before, in code units, however many ignorable
// characters it spans.
constexpr qsizetype kMaxTail = qsizetype(1) << 20;

// Characters that collation passes over entirely (controls, format characters, the default
// ignorable ones): a match may have any number of them inside it.
bool ignorable(char32_t c) {
    const int8_t type = u_charType(UChar32(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR ||
           u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// The start of the user-perceived character that holds s[pos], judged from the text just
// before it, so that the cost does not grow with s. A character longer than that context (a
// pathological run of combining marks) is cut at the context's start.
qsizetype clusterStart(QStringView s, qsizetype pos) {
    const qsizetype from = std::max<qsizetype>(0, pos - 64);
    const qsizetype to = std::min(s.size(), pos + 1);
    return from + text::graphemeOffsetBefore(s.sliced(from, to - from), pos - from, 0);
}

} // namespace

TextScan::TextScan(const std::vector<std::unique_ptr<text::LocalizedMatcher>>& matchers,
                   const QStringList& anchorWords)
    : m_matchers(matchers)
    , m_words(anchorWords)
    , m_firstOccurrence(std::size_t(anchorWords.size())) {
    qsizetype longest = 0;
    for (const auto& m : matchers)
        longest = std::max(longest, m->termLength());
    for (const QString& w : anchorWords)
        longest = std::max(longest, w.size());
    // Each window repeats this much of the text before it, so that an occurrence cut by a piece
    // boundary is whole in the next window. Folding and ignorable characters can make a match
    // longer than its term; four times and a margin leaves room for that.
    m_overlap = 4 * longest + 64;
}

bool TextScan::settled() const {
    const bool containsSettled = m_contains || m_matchers.empty();
    const bool anchorSettled = m_firstOccurrence.empty() || m_firstOccurrence.front().has_value();
    return containsSettled && anchorSettled;
}

bool TextScan::feed(QStringView piece) {
    if (settled()) return false;
    if (piece.isEmpty()) return true;
    // A window ends where a user-perceived character ends: the last cluster waits for the next
    // piece, which may add combining marks to it.
    QString joined;
    QStringView buffer = piece;
    if (!m_carry.isEmpty()) {
        joined = m_carry + piece.toString();
        buffer = joined;
    }
    const qsizetype lastCluster = clusterStart(buffer, buffer.size() - 1);
    process(buffer.first(lastCluster));
    m_carry = buffer.sliced(lastCluster).toString();
    return !settled();
}

void TextScan::finish() {
    if (!settled()) process(m_carry);
    m_carry.clear();
}

void TextScan::process(QStringView complete) {
    if (complete.isEmpty()) return;
    // Each window repeats the end of the one before; the first one is the text itself.
    QString joined;
    QStringView window = complete;
    if (!m_tail.isEmpty()) {
        joined = m_tail + complete.toString();
        window = joined;
    }
    const qsizetype windowStart = m_processed - m_tail.size();
    if (!m_contains && !m_matchers.empty()) {
        const QString folded = text::foldCase(window);
        m_contains = std::any_of(m_matchers.begin(), m_matchers.end(),
                                 [&](const auto& m) { return m->isContainedInFolded(folded); });
    }
    for (std::size_t i = 0; i < m_firstOccurrence.size(); ++i) {
        if (m_firstOccurrence[i]) continue;
        if (const std::optional<qsizetype> at = text::findCaseInsensitive(window, m_words[qsizetype(i)]))
            m_firstOccurrence[i] = windowStart + *at;
    }
    m_processed += complete.size();
    m_tail = window.sliced(tailStart(window)).toString();
}

qsizetype TextScan::tailStart(QStringView window) const {
    // Back far enough to hold m_overlap characters that collation does not pass over.
    const qsizetype limit = std::max<qsizetype>(0, window.size() - kMaxTail);
    qsizetype at = window.size();
    for (qsizetype counted = 0; at > limit && counted < m_overlap;) {
        --at;
        char32_t c = window[at].unicode();
        if (QChar::isLowSurrogate(c) && at > limit && window[at - 1].isHighSurrogate())
            c = QChar::surrogateToUcs4(window[--at].unicode(), char16_t(c));
        if (!ignorable(c)) ++counted;
    }
    return at == 0 ? 0 : clusterStart(window, at);
}

std::optional<qsizetype> TextScan::anchor() const {
    for (const std::optional<qsizetype>& at : m_firstOccurrence)
        if (at) return at;
    return std::nullopt;
}

ExcerptCut::ExcerptCut(std::optional<qsizetype> anchor)
    : m_anchor(anchor) {}

bool ExcerptCut::feed(QStringView piece) {
    const qsizetype start = m_seen;
    m_seen += piece.size();
    if (!m_anchor) {
        m_after.append(piece);
        return !complete();
    }
    const qsizetype anchor = *m_anchor;
    if (start < anchor) {
        m_before.append(piece.first(std::min(piece.size(), anchor - start)));
        if (m_before.size() > 2 * kLeadContext) m_before = m_before.right(kLeadContext);
    }
    if (m_seen > anchor) m_after.append(piece.sliced(std::max<qsizetype>(0, anchor - start)));
    return !complete();
}

bool ExcerptCut::complete() const {
    // One cluster past the length proves the last one kept is whole.
    return m_after.size() > kExcerptLength &&
           (m_after.size() >= kExcerptLength * 64 || text::graphemeCount(m_after) > kExcerptLength);
}

QString ExcerptCut::excerpt() const {
    if (!m_anchor) return text::firstGraphemes(m_after, kExcerptLength);
    const QString slice = m_before + m_after;
    const qsizetype start = text::graphemeOffsetBefore(slice, m_before.size(), kExcerptLead);
    return text::firstGraphemes(QStringView(slice).sliced(start), kExcerptLength);
}

} // namespace vellicor::scan
