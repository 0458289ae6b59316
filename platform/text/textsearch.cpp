#include "textsearch.h"

#include "userlocale.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <cstring>
#include <map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <memory>

namespace vellicor::text {

namespace {

const UChar* uchars(QStringView s) {
    return reinterpret_cast<const UChar*>(s.utf16());
}

bool isLetterOrNumber(char32_t c) {
    return (U_GET_GC_MASK(UChar32(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isAsciiAlnum(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

char32_t codePointAt(QStringView s, qsizetype i) {
    const char16_t c = s[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode()))
        return QChar::surrogateToUcs4(c, s[i + 1].unicode());
    return c;
}

icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<icu::BreakIterator>(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    }();
    return it.get();
}

// Folded length of the code point at i, in UTF-16 units, and the code units it takes in s.
std::pair<qsizetype, qsizetype> foldedLengthAt(QStringView s, qsizetype i) {
    const char16_t c = s[i].unicode();
    if (c < 0x80) return {1, 1};
    const qsizetype units =
        (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) ? 2 : 1;
    UChar out[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        u_strFoldCase(out, 8, uchars(s.sliced(i)), int32_t(units), U_FOLD_CASE_DEFAULT, &status);
    return {U_SUCCESS(status) ? n : units, units};
}

} // namespace

QStringList letterNumberRuns(QStringView s) {
    QStringList runs;
    qsizetype start = -1;
    auto close = [&](qsizetype end) {
        if (start >= 0 && end > start) runs.append(s.sliced(start, end - start).toString());
        start = -1;
    };
    // ASCII letters and digits are whole clusters unless a combining mark follows; take the
    // cluster walk only for text that needs it.
    bool simple = true;
    for (QChar c : s) {
        if (c.unicode() >= 0x7F || c.unicode() == u'\r') {
            simple = false;
            break;
        }
    }
    if (simple) {
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (isAsciiAlnum(s[i].unicode())) {
                if (start < 0) start = i;
            } else {
                close(i);
            }
        }
        close(s.size());
        return runs;
    }
    icu::BreakIterator* it = characterIterator();
    UText ut = UTEXT_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    utext_openUChars(&ut, uchars(s), s.size(), &status);
    if (!it || U_FAILURE(status)) {
        utext_close(&ut);
        return runs;
    }
    it->setText(&ut, status);
    int32_t begin = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; begin = end, end = it->next()) {
        if (isLetterOrNumber(codePointAt(s, begin))) {
            if (start < 0) start = begin;
        } else {
            close(begin);
        }
    }
    close(s.size());
    utext_close(&ut);
    return runs;
}

QString foldCase(QStringView s) {
    if (s.isEmpty()) return QString();
    QString out(s.size() + s.size() / 8 + 8, Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), uchars(s),
                                        int32_t(s.size()), U_FOLD_CASE_DEFAULT, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(n);
            continue;
        }
        if (U_FAILURE(status)) return s.toString();
        out.resize(n);
        return out;
    }
    return s.toString();
}

std::optional<qsizetype> findCaseInsensitive(QStringView text, QStringView word) {
    if (word.isEmpty()) return 0;
    const QString foldedWord = foldCase(word);
    const QString foldedText = foldCase(text);
    const qsizetype at = foldedText.indexOf(foldedWord);
    if (at < 0) return std::nullopt;
    if (foldedText.size() == text.size()) {
        // Folding changed no lengths, but it may still have swapped a one-unit form for a
        // two-unit one and back; only an all-ASCII prefix proves the offsets line up.
        bool ascii = true;
        for (qsizetype i = 0; i < at && ascii; ++i)
            ascii = text[i].unicode() < 0x80;
        if (ascii) return at;
    }
    // Map the folded offset back by walking the original text one code point at a time.
    qsizetype folded = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const auto [foldedLength, units] = foldedLengthAt(text, i);
        if (folded + foldedLength > at) return i;
        folded += foldedLength;
        i += units;
    }
    return text.size();
}

namespace {

// Plain ASCII: letters, digits, punctuation, space and the white-space controls. None of these
// is ignorable or decomposes, so without contractions among them, collation at secondary strength
// of case-folded text matches exactly where a plain search does.
bool isPlainAscii(QStringView s) {
    for (QChar ch : s) {
        const char16_t c = ch.unicode();
        if (c >= 0x7F || (c < 0x20 && (c < 0x09 || c > 0x0D))) return false;
    }
    return true;
}

// Whether the locale's collation joins some ASCII letters into one unit (as "ch" in Czech or "aa"
// in Danish); then even plain text must go through the collator.
bool hasAsciiContractions(icu::RuleBasedCollator& collator) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet contractions;
    ucol_getContractionsAndExpansions(collator.toUCollator(), contractions.toUSet(), nullptr, false, &status);
    if (U_FAILURE(status)) return true;
    icu::UnicodeSetIterator it(contractions);
    while (it.next()) {
        if (!it.isString()) continue;
        const icu::UnicodeString& str = it.getString();
        bool ascii = true;
        for (int32_t i = 0; i < str.length() && ascii; ++i)
            ascii = str.charAt(i) < 0x80;
        if (ascii) return true;
    }
    return false;
}

} // namespace

struct LocalizedMatcher::Private {
    QString term;
    std::unique_ptr<icu::RuleBasedCollator> collator;
    bool asciiContractions = false;
    bool plainShortcut = false; // a plain search decides for plain ASCII text
};

LocalizedMatcher::LocalizedMatcher(QStringView term, const QByteArray& localeID)
    : d(std::make_unique<Private>()) {
    d->term = foldCase(term);
    const QByteArray id = localeID.isEmpty() ? userLocaleID("LC_COLLATE") : localeID;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale(id.constData()), status));
    if (U_SUCCESS(status) && c) {
        c->setStrength(icu::Collator::SECONDARY);
        d->collator.reset(dynamic_cast<icu::RuleBasedCollator*>(c.release()));
    }
    if (d->collator) {
        // Listing a locale's contractions is slow; it is done once per locale and thread.
        thread_local std::map<QByteArray, bool> known;
        auto it = known.find(id);
        if (it == known.end()) it = known.emplace(id, hasAsciiContractions(*d->collator)).first;
        d->asciiContractions = it->second;
    }
    d->plainShortcut = d->collator && !d->asciiContractions && isPlainAscii(d->term);
}

LocalizedMatcher::~LocalizedMatcher() = default;

qsizetype LocalizedMatcher::termLength() const {
    return d->term.size();
}

std::optional<QByteArray> LocalizedMatcher::plainAsciiTerm() const {
    if (!d->plainShortcut) return std::nullopt;
    return d->term.toLatin1();
}

bool LocalizedMatcher::isContainedInFolded(QStringView foldedText) const {
    if (d->term.isEmpty()) return true;
    if (foldedText.isEmpty()) return false;
    if (d->plainShortcut && isPlainAscii(foldedText)) return foldedText.contains(d->term);
    // An exact match of the folded forms is a collation match too, unless it ends inside a
    // combining sequence; that, and every non-identical equivalence, is the collator's call.
    const qsizetype at = d->asciiContractions ? -1 : foldedText.indexOf(d->term);
    if (at >= 0) {
        const qsizetype end = at + d->term.size();
        if (end >= foldedText.size() || !(U_GET_GC_MASK(UChar32(codePointAt(foldedText, end))) & U_GC_M_MASK))
            return true;
    }
    if (!d->collator) return at >= 0;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern(false, uchars(d->term), int32_t(d->term.size()));
    const icu::UnicodeString target(false, uchars(foldedText), int32_t(foldedText.size()));
    icu::StringSearch search(pattern, target, d->collator.get(), nullptr, status);
    if (U_FAILURE(status)) return at >= 0;
    const int32_t pos = search.first(status);
    return U_SUCCESS(status) && pos != USEARCH_DONE;
}

namespace {

constexpr bool plainByte(unsigned char b) {
    return (b >= 0x20 && b < 0x7F) || (b >= 0x09 && b <= 0x0D);
}

constexpr char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c | 0x20) : c;
}

} // namespace

bool isPlainAscii(const char* data, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Two ranges by unsigned comparison: b - 0x20 <= 0x5E, or b - 0x09 <= 0x04.
    const __m128i lowPrintable = _mm_set1_epi8(0x20), spanPrintable = _mm_set1_epi8(0x5E);
    const __m128i lowSpace = _mm_set1_epi8(0x09), spanSpace = _mm_set1_epi8(0x04);
    for (; i + 64 <= size; i += 64) {
        __m128i bad = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16 * k));
            const __m128i p = _mm_sub_epi8(b, lowPrintable);
            const __m128i s = _mm_sub_epi8(b, lowSpace);
            const __m128i okPrintable = _mm_cmpeq_epi8(_mm_max_epu8(p, spanPrintable), spanPrintable);
            const __m128i okSpace = _mm_cmpeq_epi8(_mm_max_epu8(s, spanSpace), spanSpace);
            bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_or_si128(okPrintable, okSpace), _mm_set1_epi8(-1)));
        }
        if (_mm_movemask_epi8(bad) != 0) return false;
    }
#endif
    for (; i < size; ++i)
        if (!plainByte(static_cast<unsigned char>(data[i]))) return false;
    return true;
}

AsciiWordFinder::AsciiWordFinder(QByteArray lowerWord)
    : m_word(std::move(lowerWord)) {
    // The sixteen-at-a-time search compares bytes with their 0x20 bit set: it holds only for words
    // whose first and last bytes have it, as lower-case letters and digits do.
    m_wide = !m_word.isEmpty() && (m_word.front() & 0x20) && (m_word.back() & 0x20);
    for (char c : m_word)
        if (c >= 'A' && c <= 'Z') m_wide = false;
}

std::optional<std::size_t> AsciiWordFinder::find(const char* data, std::size_t size) const {
    const std::size_t n = std::size_t(m_word.size());
    if (n == 0) return 0;
    if (size < n) return std::nullopt;
    const char* w = m_word.constData();
    auto matchesAt = [&](std::size_t at) {
        for (std::size_t k = 0; k < n; ++k)
            if (lowerAscii(data[at + k]) != w[k]) return false;
        return true;
    };
    const std::size_t last = size - n; // the last possible start
    std::size_t i = 0;
#if defined(__SSE2__)
    if (m_wide) {
        // Candidates are the starts whose first and last bytes fit, in sixteen starts at a time; a
        // set 0x20 bit lowers A-Z (and makes a few other bytes look alike, which the check rules out).
        const __m128i first = _mm_set1_epi8(w[0]);
        const __m128i lastByte = _mm_set1_epi8(w[n - 1]);
        const __m128i lowerBit = _mm_set1_epi8(0x20);
        for (; i + 16 <= last + 1; i += 16) {
            const __m128i a =
                _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), lowerBit);
            const __m128i b =
                _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1)), lowerBit);
            unsigned mask = unsigned(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, lastByte))));
            while (mask != 0) {
                const std::size_t at = i + std::size_t(__builtin_ctz(mask));
                if (matchesAt(at)) return at;
                mask &= mask - 1;
            }
        }
    }
#endif
    for (; i <= last; ++i)
        if (lowerAscii(data[i]) == w[0] && matchesAt(i)) return i;
    return std::nullopt;
}

} // namespace vellicor::text
