/*
 * Counts and cuts text by grapheme cluster, giving offsets in UTF-16 code units. Text in which
 * each unit is its own cluster is answered by plain arithmetic; other text goes to a break
 * iterator that the thread's calls share, so each call sets its own text before it moves. If ICU
 * cannot supply the iterator, one code unit counts as one cluster.
 */
#include "graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace vellicor::text {

namespace {

// One character break iterator per thread; creating one costs far more than using it.
icu::BreakIterator* iteratorFor(QStringView s, UText* ut) {
    // The result of this one attempt is kept for the thread's life, so a failed creation is not
    // retried.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<icu::BreakIterator>(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    }();
    if (!it) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    utext_openUChars(ut, reinterpret_cast<const UChar*>(s.utf16()), s.size(), &status);
    // Setting the text also puts the iterator at 0, so the caller's first next() gives the end of
    // the first cluster.
    it->setText(ut, status);
    return U_SUCCESS(status) ? it.get() : nullptr;
}

// Whether each code unit is a cluster of its own. Below U+0300 nothing extends or joins a
// cluster (combining marks, joiners, variation selectors and prepend marks all lie higher), so
// only the pair CR LF forms a longer one.
bool isSimple(QStringView s) {
    char16_t previous = 0;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u >= 0x300 || (u == u'\n' && previous == u'\r')) return false;
        previous = u;
    }
    return true;
}

} // namespace

qsizetype graphemeCount(QStringView s) {
    if (isSimple(s)) return s.size();
    UText ut = UTEXT_INITIALIZER;
    icu::BreakIterator* it = iteratorFor(s, &ut);
    qsizetype n = 0;
    if (it) {
        for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next())
            ++n;
    } else {
        n = s.size();
    }
    utext_close(&ut);
    return n;
}

qsizetype graphemeOffset(QStringView s, qsizetype n) {
    if (n <= 0) return 0;
    if (isSimple(s)) return std::min(n, s.size());
    UText ut = UTEXT_INITIALIZER;
    icu::BreakIterator* it = iteratorFor(s, &ut);
    qsizetype offset = s.size();
    if (it) {
        qsizetype i = 0;
        // For "e", U+0301, "x" the boundaries are 2 and 3, so n = 1 gives 2; with n = 5 the loop
        // runs out and offset stays s.size().
        for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
            if (++i == n) {
                offset = p;
                break;
            }
        }
    } else {
        offset = std::min(n, s.size());
    }
    utext_close(&ut);
    return offset;
}

qsizetype graphemeOffsetBefore(QStringView s, qsizetype pos, qsizetype n) {
    pos = std::clamp<qsizetype>(pos, 0, s.size());
    // The unit at pos counts too: a combining mark there would belong to the cluster before it.
    if (isSimple(s.first(pos)) && (pos == s.size() || s[pos].unicode() < 0x300))
        return std::max<qsizetype>(0, pos - n);
    UText ut = UTEXT_INITIALIZER;
    icu::BreakIterator* it = iteratorFor(s, &ut);
    qsizetype offset = std::max<qsizetype>(0, pos - n);
    if (it) {
        // A pos inside a cluster moves back to its start: in "a", "e", U+0301, pos 2 gives 1. Each
        // branch leaves the iterator at p, where previous() goes on from.
        int32_t p = pos == s.size()                ? it->last()
                    : it->isBoundary(int32_t(pos)) ? int32_t(pos)
                                                   : it->preceding(int32_t(pos));
        for (qsizetype i = 0; i < n && p > 0; ++i)
            p = it->previous();
        offset = std::max(0, p);
    }
    utext_close(&ut);
    return offset;
}

QString firstGraphemes(QStringView s, qsizetype n) {
    return s.first(graphemeOffset(s, n)).toString();
}

QString lastGraphemes(QStringView s, qsizetype n) {
    if (n <= 0) return QString();
    if (isSimple(s)) return s.last(std::min(n, s.size())).toString();
    UText ut = UTEXT_INITIALIZER;
    icu::BreakIterator* it = iteratorFor(s, &ut);
    qsizetype offset = 0;
    if (it) {
        int32_t p = it->last();
        for (qsizetype i = 0; i < n; ++i) {
            const int32_t q = it->previous();
            // With fewer than n clusters, p keeps the last real boundary, 0, and the whole text is
            // returned.
            if (q == icu::BreakIterator::DONE) break;
            p = q;
        }
        offset = p;
    } else {
        offset = std::max<qsizetype>(0, s.size() - n);
    }
    utext_close(&ut);
    return s.sliced(offset).toString();
}

} // namespace vellicor::text
