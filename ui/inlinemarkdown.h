#pragma once

#include <QString>
#include <QStringView>

namespace vellicor {

// Message text as rich text for a text view: the inline rules of CommonMark (emphasis, strong
// emphasis, code spans, links, autolinks, backslash escapes, entities) plus strikethrough with
// one or two tildes. Block syntax (headings, list markers, quotes, fences) stays as typed, and
// every line break and space is kept. Everything the user wrote is escaped, so raw HTML in a
// message shows as text. Links get a target only for schemes that LinkOpener opens; any other
// link shows its text alone.
class InlineMarkdown {
public:
    [[nodiscard]] static QString toHtml(QStringView text);
};

} // namespace vellicor
