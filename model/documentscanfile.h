#pragma once

#include "platform/text/textsearch.h"

#include <QString>
#include <QStringList>

#include <string>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

// The scan stage's reading of one stored text file. Plain ASCII text is searched as bytes, which
// gives what the Unicode path would: ASCII holds nothing that collation ignores, folds or joins.
// Any other text goes through the Unicode path (TextScan) in pieces.
namespace vellicor::scan {

using Matchers = std::vector<std::unique_ptr<text::LocalizedMatcher>>;

// The byte search of a query: each term and each anchor word as lower-case ASCII, when every
// term allows a plain search.
class AsciiQuery {
public:
    // Nothing when some term needs the collator even in plain ASCII text (a term that is not
    // ASCII, or a locale that joins ASCII letters).
    [[nodiscard]] static std::optional<AsciiQuery> make(const Matchers& matchers, const QStringList& anchors);

    struct Answer {
        bool containsTerm = false;
        std::optional<qsizetype> anchor; // as TextScan::anchor
    };
    // The answer for text given whole as its UTF-8 bytes, or nothing when they are not all plain
    // ASCII (only the Unicode path can answer then).
    [[nodiscard]] std::optional<Answer> scan(const char* data, std::size_t size) const;

    // Whether some term occurs in a plain ASCII name (nothing when the name is not plain ASCII).
    [[nodiscard]] std::optional<bool> nameMatches(const QString& name) const;

private:
    friend class AsciiScan;
    // The distinct words searched for; the terms and the anchor words point into it.
    std::vector<text::AsciiWordFinder> m_needles;
    std::vector<std::size_t> m_terms;
    std::vector<std::optional<std::size_t>> m_anchors; // none for a word that cannot occur in ASCII
};

// AsciiQuery::scan over bytes that arrive in pieces, cut anywhere.
class AsciiScan {
public:
    explicit AsciiScan(const AsciiQuery& query);

    // The next bytes. Returns false once they were not all plain ASCII: then there is no answer.
    bool feed(const char* data, std::size_t size);
    // The answer for the bytes fed so far, unless they were not all plain ASCII.
    [[nodiscard]] std::optional<AsciiQuery::Answer> answer() const;

private:
    const AsciiQuery& m_query;
    std::vector<std::optional<std::size_t>> m_first; // per needle, its first occurrence
    std::string m_tail; // the last bytes fed, as many as the longest needle less one
    std::size_t m_seen = 0;
    std::size_t m_longest = 0;
    bool m_plain = true;
};

// The excerpt of plain ASCII text for an anchor (or none), as excerpt() cuts it from the whole text.
[[nodiscard]] QString asciiExcerpt(const char* data, std::size_t size, std::optional<qsizetype> anchor);

// Reads the stored text file at path and gives the excerpt when the document matches, that is
// when nameMatches or some term occurs in its text; nothing otherwise. A file that cannot be read
// or is not UTF-8 has the empty text. ascii, when given, is tried first.
[[nodiscard]] std::optional<QString> scanTextFile(const QString& path, bool nameMatches,
                                                  const Matchers& matchers, const QStringList& anchors,
                                                  const AsciiQuery* ascii);

} // namespace vellicor::scan
