#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace vellicor::markdown {

// A run of inline text with one style. Text is plain (never markup); a link carries its target
// only when LinkOpener may open it.
struct Span {
    enum Style : quint8 { Bold = 1, Italic = 2, Strike = 4, Code = 8 };
    QString text; // '\n' marks a line break inside the block
    quint8 style = 0;
    QString href;
    bool operator==(const Span&) const = default;
};

struct Cell {
    enum class Align : quint8 { Default, Left, Center, Right };
    QList<Span> spans;
    Align align = Align::Default;
    bool operator==(const Cell&) const = default;
};

// A block quote around a block.
struct Quote {
    int id = 0;     // the same for all the blocks of one quote: quotes counted in text order
    int indent = 0; // the list nesting depth the quote begins at
    bool operator==(const Quote&) const = default;
};

// One block of a message as the window shows it: a paragraph (also a list item's text), a
// heading, a code block, a rule or a table, with the list and quote nesting it sits in.
struct Block {
    enum class Kind : quint8 { Paragraph, Heading, Code, Rule, Table };
    Kind kind = Kind::Paragraph;
    int level = 0;       // heading level, 1 to 6
    int indent = 0;      // list nesting depth
    QList<Quote> quotes; // the block quotes it sits in, outermost first
    QString marker;      // the list marker ("•", "3.") on an item's first block
    QList<Span> spans;
    QString language; // code: the first word of the fence's info string
    QString code;     // code: exactly as written, without the last line break
    int columns = 0;  // table: cells row by row, the first row the header
    QList<Cell> cells;
    bool operator==(const Block&) const = default;
};

// The blocks of Markdown text: CommonMark with tables, strikethrough, task lists and bare web
// addresses. Raw HTML is text; images show their description and are never loaded.
[[nodiscard]] QList<Block> parse(QStringView text);

// Where text can be cut into pieces that parse alone to the same blocks as the whole: the start
// of each top-level block that no earlier text can reach into (after a blank line or
// a fence, outside code). Returns from (a piece start) and every later start.
[[nodiscard]] QList<qsizetype> pieceStarts(QStringView text, qsizetype from = 0);

// The blocks as plain text: markers kept, styling and link targets dropped, code as written.
[[nodiscard]] QString plainText(const QList<Block>& blocks);

} // namespace vellicor::markdown
