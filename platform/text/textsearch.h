#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vellicor::text
