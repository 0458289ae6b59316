#pragma once

#include <QString>
#include <QStringView>

#include <algorithm>
#include <functional>

namespace vellicor::testing {

// Hands text to take in pieces of about n code units, never splitting a surrogate pair, until
// take returns false.
inline void forEachPiece(QStringView text, qsizetype n, const std::function<bool(QStringView)>& take) {
    for (qsizetype at = 0; at < text.size();) {
        qsizetype len = std::min(n, text.size() - at);
        if (text[at + len - 1].isHighSurrogate() && at + len < text.size()) ++len;
        if (!take(text.sliced(at, len))) return;
        at += len;
    }
}

} // namespace vellicor::testing
