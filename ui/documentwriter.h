#pragma once

#include "ui/markdownblocks.h"

#include <QColor>
#include <QFont>
#include <QTextCursor>

class QTextFrame;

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

// Appends Markdown blocks to a text document at a cursor, as paragraphs, frames and tables. All
// text goes in as plain characters with formats: nothing the message holds is read as markup.
class DocumentWriter {
public:
    // Writes at the cursor. fresh: the cursor's block is empty and may take the first block
    // (the document's first block, or the one after a frame) instead of a new one.
    DocumentWriter(const QTextCursor& cursor, bool fresh, const DocumentStyle& style);

    // The frame a code block was drawn in, else null.
    QTextFrame* write(const markdown::Block& block);

    [[nodiscard]] int position() const { return m_cursor.position(); }
    [[nodiscard]] bool fresh() const { return m_fresh; }

private:
    void beginBlock(const QTextBlockFormat& format, const QTextCharFormat& charFormat);
    void insertSpans(QTextCursor& cursor, const QList<markdown::Span>& spans, const QTextCharFormat& base);
    [[nodiscard]] QTextCharFormat baseFormat(const markdown::Block& block) const;
    [[nodiscard]] qreal leftMargin(const markdown::Block& block) const;
    [[nodiscard]] QTextBlockFormat paragraphFormat(const markdown::Block& block) const;
    void leaveFrame(QTextFrame* frame);
    void writeText(const markdown::Block& block);
    QTextFrame* writeCode(const markdown::Block& block);
    void writeRule(const markdown::Block& block);
    void writeTable(const markdown::Block& block);

    QTextCursor m_cursor;
    bool m_fresh;
    const DocumentStyle& m_style;
};

} // namespace vellicor
