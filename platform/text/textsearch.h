#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>

#include <memory>
#include <optional>

// Word runs and case-insensitive matching of user text (ICU).
namespace vellicor::text {

// The maximal runs of letters and numbers in s, in order. A user-perceived character belongs to a
// run when its first code point is a letter or a number (general category L* or N*).
[[nodiscard]] QStringList letterNumberRuns(QStringView s);

// Full Unicode case folding without locale (so "ß" becomes "ss").
[[nodiscard]] QString foldCase(QStringView s);

// Where word first occurs in text, comparing case-folded forms without any locale: the code-unit
// offset in text, or nothing.
[[nodiscard]] std::optional<qsizetype> findCaseInsensitive(QStringView text, QStringView word);

// Case-insensitive containment of one term under a locale's collation rules. Both sides are case
// folded first; the collator then compares at secondary strength, so accents still count. Build
// one per term and reuse it for many texts; one matcher belongs to one thread.
class LocalizedMatcher {
public:
    // localeID is an ICU locale id; empty means the user's collation locale.
    explicit LocalizedMatcher(QStringView term, const QByteArray& localeID = {});
    ~LocalizedMatcher();
    LocalizedMatcher(const LocalizedMatcher&) = delete;
    LocalizedMatcher& operator=(const LocalizedMatcher&) = delete;

    // Whether the term occurs in a text that was already passed through foldCase.
    [[nodiscard]] bool isContainedInFolded(QStringView foldedText) const;
    [[nodiscard]] bool isContainedIn(QStringView text) const { return isContainedInFolded(foldCase(text)); }
    // The length of the folded term, in code units.
    [[nodiscard]] qsizetype termLength() const;
    // The folded term, when it is plain ASCII and a plain search decides containment in plain
    // ASCII text under this locale (no contractions among ASCII letters); else nothing.
    [[nodiscard]] std::optional<QByteArray> plainAsciiTerm() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Whether every byte is plain ASCII: a printable character or a white-space control (tab to
// carriage return). Such bytes are valid UTF-8, and no character among them is ignorable,
// decomposes or folds to anything but its lower-case letter.
[[nodiscard]] bool isPlainAscii(const char* data, std::size_t size);

// Finds a word of lower-case ASCII letters and digits in bytes, taking A-Z as a-z: the byte
// search behind case-insensitive matching of plain ASCII text.
class AsciiWordFinder {
public:
    explicit AsciiWordFinder(QByteArray lowerWord);

    // The offset of the first occurrence in data, or nothing.
    [[nodiscard]] std::optional<std::size_t> find(const char* data, std::size_t size) const;
    [[nodiscard]] std::size_t length() const { return std::size_t(m_word.size()); }
    [[nodiscard]] const QByteArray& word() const { return m_word; }

private:
    QByteArray m_word;
    bool m_wide = false;
};

} // namespace vellicor::text
