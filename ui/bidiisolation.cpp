/*
 * Balances Unicode direction controls with a stack of the openers still in force. Text is fed
 * through one character at a time: openers are pushed, closers pop what they match or are dropped,
 * and a line break first empties the stack into closers. The stack outlives a call to feed, so a
 * caller must finish with endLine.
 */
#include "ui/bidiisolation.h"

namespace vellicor::bidi {

namespace {

constexpr char16_t LRE = 0x202A, RLE = 0x202B, PDF = 0x202C, LRO = 0x202D, RLO = 0x202E;
constexpr char16_t LRI = 0x2066, RLI = 0x2067, FSI = 0x2068, PDI = 0x2069;

bool isEmbedding(char16_t c) {
    return c == LRE || c == RLE || c == LRO || c == RLO;
}
bool isIsolate(char16_t c) {
    return c == LRI || c == RLI || c == FSI;
}
bool isLineBreak(char16_t c) {
    return c == u'\n' || c == 0x2028 || c == 0x2029;
}

} // namespace

QString LineCloser::feed(QStringView piece) {
    QString out;
    out.reserve(piece.size());
    for (QChar qc : piece) {
        const char16_t c = qc.unicode();
        if (isEmbedding(c) || isIsolate(c)) {
            m_open.push_back(c);
        } else if (c == PDF) {
            // closes the innermost embedding, but never reaches past an open isolate
            if (m_open.empty() || !isEmbedding(m_open.back())) continue;
            m_open.pop_back();
        } else if (c == PDI) {
            // closes the innermost isolate and every embedding opened inside it
            auto it = m_open.rbegin();
            while (it != m_open.rend() && !isIsolate(*it))
                ++it;
            if (it == m_open.rend()) continue;
            // With RLE, LRI, LRE open, the search stops at LRI and keep is 1: LRE and LRI are
            // closed together and RLE stays open.
            const size_t keep = size_t(m_open.rend() - it) - 1;
            m_open.resize(keep);
        } else if (isLineBreak(c)) {
            out += endLine();
        }
        out += qc;
    }
    return out;
}

QString LineCloser::endLine() {
    QString out;
    // Innermost first, as the controls must nest: RLE then LRI gives PDI then PDF.
    for (auto it = m_open.rbegin(); it != m_open.rend(); ++it)
        out += QChar(isIsolate(*it) ? PDI : PDF);
    m_open.clear();
    return out;
}

bool hasDirectionControls(QStringView text) {
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (isEmbedding(c) || isIsolate(c) || c == PDF || c == PDI) return true;
    }
    return false;
}

QString isolated(QStringView text) {
    if (!hasDirectionControls(text)) return text.toString();
    LineCloser closer;
    QString out{QChar(FSI)};
    out += closer.feed(text);
    // Without these closers, an isolate left open in the text would take the PDI below as its own.
    out += closer.endLine();
    out += QChar(PDI);
    return out;
}

} // namespace vellicor::bidi
