#pragma once

#include "ui/documentwriter.h"
#include "ui/markdownblocks.h"

#include <QString>

#include <vector>

class QTextDocument;

namespace vellicor {

// Keeps a text document in step with a growing Markdown text. The text is cut into pieces that
// parse alone (see markdown::pieceStarts); a change re-reads from the first piece it may touch
// and redraws only the pieces that came out differently, so appending a token costs the piece
// it lands in, not the whole text.
class MarkdownRenderer {
public:
    // A code block, a rule or a table as drawn; language and code for code blocks.
    struct Box {
        DocumentBox box;
        QString language;
        QString code;
    };

    void setStyle(const DocumentStyle& style) { m_style = style; }
    // Forgets what was drawn and empties the document.
    void reset(QTextDocument* doc);
    // Brings the document to show text; the document holds what the last call drew. Returns how
    // many boxes (from the start) were left as they were.
    size_t render(QTextDocument* doc, const QString& text);

    // The boxes, and of them the code blocks, in text order.
    [[nodiscard]] std::vector<const Box*> boxes() const;
    [[nodiscard]] std::vector<const Box*> codeBlocks() const;
    [[nodiscard]] QString code(int index) const;

private:
    struct Piece {
        qsizetype start = 0;
        qsizetype end = 0;
        QList<markdown::Block> blocks;
        int docStart = 0;
        bool startsInFreshBlock = false;
        std::vector<Box> boxes;
    };

    DocumentStyle m_style;
    QString m_shown;
    std::vector<Piece> m_pieces;
    bool m_endsInFreshBlock = true;
};

} // namespace vellicor
