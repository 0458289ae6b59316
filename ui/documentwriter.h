#pragma once

#include "ui/markdownblocks.h"

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextCursor>

#include <optional>

namespace vellicor {

// How the blocks of a message look in its document.
struct DocumentStyle {
    QFont font;
    QColor foreground;
    QColor secondary;
    QColor link;
    QColor codeBackground;
    QColor line;
    int codeHeader = 22; // room above a code block's first line for its label and Copy button
};

// Where a code block, a rule or a table lies in the document, for the view to draw its
// background, line or grid behind the text. Positions are those of the blocks it spans.
struct DocumentBox {
    enum class Kind : quint8 { Code, Rule, Table, Quote };
    Kind kind = Kind::Code;
    int first = 0;        // its first block
    int last = 0;         // its last block
    qreal left = 0;       // from the text's left edge
    qreal width = -1;     // -1: to the right edge
    qreal padding = 0;    // around the blocks' text, above and below
    QList<int> rows;      // table: the first block of each row after the first
    QList<qreal> columns; // table: where each column after the first starts, from left
};

// Appends Markdown blocks to a text document at a cursor, all as blocks of the document's root
// frame (no nested frames or tables: a view can then redraw just the blocks that changed). All
// text goes in as plain characters with formats: nothing the message holds is read as markup.
class DocumentWriter {
public:
    // Writes at the cursor. fresh: the cursor's block is empty and may take the first block
    // (the document's first block) instead of a new one. continued: the document goes on from
    // another one above it, so that its start is not the text's start.
    DocumentWriter(const QTextCursor& cursor, bool fresh, const DocumentStyle& style, bool continued = false);

    // The box of a code block, a rule or a table, else nothing.
    std::optional<DocumentBox> write(const markdown::Block& block);

    [[nodiscard]] int position() const { return m_cursor.position(); }
    [[nodiscard]] bool fresh() const { return m_fresh; }
    // The first and the last block the last write drew (a list item's marker may come first, in
    // a block of its own); -1 when it drew nothing.
    [[nodiscard]] int firstWritten() const { return m_first; }
    [[nodiscard]] int lastWritten() const { return m_last; }

    // The bar of a quote at a depth (0: outermost) that began at a list depth: a box of its own
    // from the quote's first block to its last, left of the quote's text.
    [[nodiscard]] static DocumentBox quoteBar(int depth, int listDepth, int first, int last);

private:
    void beginBlock(const QTextBlockFormat& format, const QTextCharFormat& charFormat);
    void insertSpans(QTextCursor& cursor, const QList<markdown::Span>& spans, const QTextCharFormat& base);
    [[nodiscard]] QTextCharFormat baseFormat(const markdown::Block& block) const;
    [[nodiscard]] qreal leftMargin(const markdown::Block& block) const;
    [[nodiscard]] QTextBlockFormat paragraphFormat(const markdown::Block& block) const;
    [[nodiscard]] int blockPosition() const { return m_cursor.block().position(); }
    void wrote(int position);
    void writeText(const markdown::Block& block);
    DocumentBox writeCode(const markdown::Block& block);
    DocumentBox writeRule(const markdown::Block& block);
    std::optional<DocumentBox> writeTable(const markdown::Block& block);

    QTextCursor m_cursor;
    bool m_fresh;
    bool m_continued;
    const DocumentStyle& m_style;
    int m_first = -1;
    int m_last = -1;
};

} // namespace vellicor
