#pragma once

#include "platform/text/textsearch.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// The scan stage of the document search over a text that arrives in pieces, so that a large
// stored document is read through without being held whole. The answers are those the whole
// text would give.
namespace vellicor::scan {

// Whether any term occurs in the text, and where the first anchor word occurs: the first word,
// in the order given, that occurs anywhere, at the offset of its first occurrence.
class TextScan {
public:
    // matchers test containment under the user's locale; anchorWords are searched for without
    // locale. Either may be empty, when only the other answer is wanted. Both must outlive the
    // scan.
    TextScan(const std::vector<std::unique_ptr<text::LocalizedMatcher>>& matchers,
             const QStringList& anchorWords);

    // The next piece of the text; pieces may cut the text anywhere but inside a code point.
    // Returns false once more text can change neither answer (a term occurred or there are none,
    // and the first anchor word occurred or there are none).
    bool feed(QStringView piece);
    // The end of the text.
    void finish();

    [[nodiscard]] bool containsTerm() const { return m_contains; }
    // The code-unit offset in the whole text, or nothing when no anchor word occurs.
    [[nodiscard]] std::optional<qsizetype> anchor() const;

private:
    [[nodiscard]] bool settled() const;
    [[nodiscard]] qsizetype tailStart(QStringView window) const;
    void process(QStringView complete);

    const std::vector<std::unique_ptr<text::LocalizedMatcher>>& m_matchers;
    const QStringList& m_words;
    std::vector<std::optional<qsizetype>> m_firstOccurrence;
    qsizetype m_overlap = 0; // characters of the text seen before that each window repeats
    QString m_tail;          // the end of the text already searched, from a cluster boundary
    QString m_carry;         // a last cluster that the next piece may still continue
    qsizetype m_processed = 0;
    bool m_contains = false;
};

// The excerpt of the text for an anchor (or for none), collected from pieces of the text:
// the 1000 user-perceived characters from 200 before the anchor, as excerpt() of the search
// tool cuts them from the whole text.
class ExcerptCut {
public:
    explicit ExcerptCut(std::optional<qsizetype> anchor);

    // The next piece; returns false once the excerpt is complete and no more text is needed.
    bool feed(QStringView piece);
    [[nodiscard]] QString excerpt() const;

private:
    [[nodiscard]] bool complete() const;

    std::optional<qsizetype> m_anchor;
    QString m_before; // the text just before the anchor, at most a bounded amount of it
    QString m_after;  // the text from the anchor (from the start without one)
    qsizetype m_seen = 0;
};

} // namespace vellicor::scan
