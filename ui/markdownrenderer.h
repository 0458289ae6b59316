#pragma once

#include "ui/documentwriter.h"
#include "ui/markdownblocks.h"

#include <QString>

#include <vector>

class QTextDocument;

namespace vellicor {

// The documents a text is drawn into, one after another: a long text goes into several, so
// that a change at its end touches a document of bounded size.
class DocumentChain {
public:
    virtual ~DocumentChain() = default;
    // The index-th document, made when index is the count.
    virtual QTextDocument* document(int index) = 0;
    // Drops the documents from the count-th on.
    virtual void truncate(int count) = 0;
    // Once a document holds more characters than this, the next piece goes into a new one.
    [[nodiscard]] virtual qsizetype capacity() const = 0;
};

// Keeps text documents in step with a growing Markdown text. The text is cut into pieces that
// parse alone (see markdown::pieceStarts); a change re-reads from the first piece it may touch
// and redraws only the pieces that came out differently, so appending a token costs the piece
// it lands in, not the whole text. A piece lies in one document; pieces fill a document up to
// the chain's capacity, and then the next one.
class MarkdownRenderer {
public:
    // A code block, a rule or a table as drawn; language and code for code blocks; the document
    // it is in.
    struct Box {
        DocumentBox box;
        QString language;
        QString code;
        int document = 0;
    };

    struct Outcome {
        size_t keptBoxes = 0; // boxes (from the start) left as they were
        int firstChanged = 0; // the first document that changed
    };

    void setStyle(const DocumentStyle& style) { m_style = style; }
    // Forgets what was drawn and leaves one empty document.
    void reset(DocumentChain& chain);
    // Brings the documents to show text; they hold what the last call drew.
    Outcome render(DocumentChain& chain, const QString& text);
    // The same with all of the text in one document.
    void reset(QTextDocument* doc);
    size_t render(QTextDocument* doc, const QString& text);
    // Readies a new document to be drawn into.
    static void prepare(QTextDocument* doc);

    // The boxes, and of them the code blocks, in text order.
    [[nodiscard]] std::vector<const Box*> boxes() const;
    [[nodiscard]] std::vector<const Box*> codeBlocks() const;
    [[nodiscard]] QString code(int index) const;

private:
    struct Piece {
        qsizetype start = 0;
        qsizetype end = 0;
        QList<markdown::Block> blocks;
        int document = 0;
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
