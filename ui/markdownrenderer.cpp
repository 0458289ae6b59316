/*
 * Draws Markdown into a chain of text documents and, when the text changes, replaces only the tail
 * that came out differently. Each render compares the new text with the last one, re-reads the
 * pieces from the first doubtful one, and skips those that parse as before. It then cuts the
 * documents at the first changed piece and writes the rest from there. The positions and flags
 * stored with each piece are what let the next call cut at the same place, so the documents must
 * not be edited by others between calls.
 */
#include "ui/markdownrenderer.h"

#include <QTextDocument>

#include <algorithm>
#include <limits>
#include <optional>

namespace vellicor {

namespace {

// While text is being appended, the shorter string usually matches whole, so that is tested in one
// comparison before going character by character.
qsizetype commonPrefix(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    if (n > 0 && a.first(n) == b.first(n)) return n;
    qsizetype i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

} // namespace

namespace {

// One document that takes everything.
class SingleDocument : public DocumentChain {
public:
    // The document stays the caller's. Its capacity is never exceeded, so render does not ask for
    // a second one, and truncate has nothing to drop.
    explicit SingleDocument(QTextDocument* doc)
        : m_doc(doc) {}
    QTextDocument* document(int index) override { return index == 0 ? m_doc : nullptr; }
    void truncate(int) override {}
    [[nodiscard]] qsizetype capacity() const override { return std::numeric_limits<qsizetype>::max(); }

private:
    QTextDocument* m_doc;
};

} // namespace

void MarkdownRenderer::prepare(QTextDocument* doc) {
    QTextOption option = doc->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc->setDefaultTextOption(option);
    doc->setDocumentMargin(0);
}

// The records go first, so they are empty even when the chain has no document to give. Asking for
// document 0 makes one if the chain was empty.
void MarkdownRenderer::reset(DocumentChain& chain) {
    m_pieces.clear();
    m_shown.clear();
    m_endsInFreshBlock = true;
    chain.truncate(1);
    QTextDocument* doc = chain.document(0);
    if (!doc) return;
    doc->clear();
    prepare(doc);
}

void MarkdownRenderer::reset(QTextDocument* doc) {
    SingleDocument chain(doc);
    reset(chain);
}

size_t MarkdownRenderer::render(QTextDocument* doc, const QString& shown) {
    SingleDocument chain(doc);
    return render(chain, shown).keptBoxes;
}

MarkdownRenderer::Outcome MarkdownRenderer::render(DocumentChain& chain, const QString& shown) {
    // A piece is unchanged when the line after it is still there in full (that line decides
    // where the piece ends), except the last piece, which later text may still continue.
    const qsizetype shared = commonPrefix(m_shown, shown);
    // Counts only whole shared lines. When "a\n\nb\nc" grows to "a\n\nb\ncd", 6 characters are
    // shared but only 5 lie in full lines; a first piece ending at 3 is kept, and reading starts
    // again at the second.
    const qsizetype sharedLines = shared > 0 ? QStringView(shown).first(shared).lastIndexOf(u'\n') + 1 : 0;
    size_t keep = 0;
    while (keep + 1 < m_pieces.size() && m_pieces[keep].end < sharedLines)
        ++keep;
    const qsizetype from = keep < m_pieces.size() ? m_pieces[keep].start : 0;

    std::vector<Piece> fresh;
    const QList<qsizetype> starts = markdown::pieceStarts(shown, from);
    for (qsizetype i = 0; i < starts.size(); ++i) {
        Piece p;
        p.start = starts[i];
        p.end = i + 1 < starts.size() ? starts[i + 1] : shown.size();
        p.blocks = markdown::parse(QStringView(shown).sliced(p.start, p.end - p.start));
        fresh.push_back(std::move(p));
    }
    // An empty text has no pieces, whatever starts were returned for it.
    if (shown.isEmpty()) fresh.clear();

    // Of the re-read pieces, those that came out as before stay drawn too.
    size_t same = 0;
    // The offsets must match as well as the blocks, because the old records stay in use and later
    // calls compare against their start and end.
    while (same < fresh.size() && keep + same < m_pieces.size() &&
           fresh[same].start == m_pieces[keep + same].start && fresh[same].end == m_pieces[keep + same].end &&
           fresh[same].blocks == m_pieces[keep + same].blocks)
        ++same;
    const size_t firstChanged = keep + same;

    // One edit block per document: each lays itself out, and tells its view, once for the whole
    // change.
    std::vector<QTextCursor> editing;
    // The edit block is counted in the document, not in the cursor, so the copy kept in editing
    // can close at the end what was opened here.
    const auto edit = [&](int index) {
        QTextCursor cursor(chain.document(index));
        cursor.beginEditBlock();
        editing.push_back(cursor);
        return cursor;
    };
    int document = 0;
    bool freshBlock = true;
    QTextCursor cursor;
    // Three places to write from: the start of the first changed piece, with all after it in that
    // document removed; the end of the last document, when the old pieces all stand; or document
    // 0, when nothing is drawn yet.
    if (firstChanged < m_pieces.size()) {
        const Piece& old = m_pieces[firstChanged];
        document = old.document;
        cursor = edit(document);
        cursor.setPosition(old.docStart);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        freshBlock = old.startsInFreshBlock;
    } else if (!m_pieces.empty()) {
        document = m_pieces.back().document;
        cursor = edit(document);
        cursor.movePosition(QTextCursor::End);
        freshBlock = m_endsInFreshBlock;
    } else {
        cursor = edit(0);
    }
    // Pieces fill the documents in order, so the documents after this one hold nothing but pieces
    // that are to be redrawn.
    chain.truncate(document + 1);
    const int firstDocument = document;
    m_pieces.resize(firstChanged);
    size_t keptBoxes = 0;
    for (const Piece& p : m_pieces)
        keptBoxes += p.boxes.size();

    std::optional<DocumentWriter> writer;
    writer.emplace(cursor, freshBlock, m_style, document > 0);
    for (size_t i = same; i < fresh.size(); ++i) {
        Piece& p = fresh[i];
        // Tested only between pieces, so a piece is never split: at a capacity of 8000, a document
        // with 8000 characters still takes the next piece whole, and one with 8001 sends it on to
        // a new document.
        if (chain.document(document)->characterCount() > chain.capacity()) {
            QTextDocument* next = chain.document(++document);
            prepare(next);
            writer.emplace(edit(document), true, m_style, true);
        }
        p.document = document;
        p.docStart = writer->position();
        p.startsInFreshBlock = writer->fresh();
        // Quote ids are counted anew in each parse, so the list must not outlive the piece. It
        // holds indexes and not pointers, as the boxes may move in memory while more are added.
        std::vector<std::pair<int, size_t>> quoteBars; // each quote's id and its box
        for (const markdown::Block& b : p.blocks) {
            const std::optional<DocumentBox> box = writer->write(b);
            // Each quote's bar, begun at its first block and stretched to each later one. A
            // quote's blocks follow each other, so its bar is among the last ones begun.
            if (writer->firstWritten() >= 0) {
                for (qsizetype depth = 0; depth < b.quotes.size(); ++depth) {
                    const markdown::Quote& q = b.quotes[depth];
                    auto bar = std::find_if(quoteBars.rbegin(), quoteBars.rend(),
                                            [&](const std::pair<int, size_t>& o) { return o.first == q.id; });
                    if (bar != quoteBars.rend()) {
                        p.boxes[bar->second].box.last = writer->lastWritten();
                    } else {
                        quoteBars.emplace_back(q.id, p.boxes.size());
                        p.boxes.push_back(
                            {DocumentWriter::quoteBar(int(depth), q.indent, writer->firstWritten(),
                                                      writer->lastWritten()),
                             {},
                             {},
                             document});
                    }
                }
            }
            if (box) p.boxes.push_back({*box, b.language, b.code, document});
        }
        m_pieces.push_back(std::move(p));
    }
    m_endsInFreshBlock = writer->fresh();
    for (QTextCursor& c : editing)
        c.endEditBlock();
    m_shown = shown;
    return {keptBoxes, firstDocument};
}

// The pointers lead into the stored pieces and hold only until the next render or reset.
std::vector<const MarkdownRenderer::Box*> MarkdownRenderer::boxes() const {
    std::vector<const Box*> out;
    for (const Piece& p : m_pieces)
        for (const Box& b : p.boxes)
            out.push_back(&b);
    return out;
}

std::vector<const MarkdownRenderer::Box*> MarkdownRenderer::codeBlocks() const {
    std::vector<const Box*> out;
    for (const Piece& p : m_pieces)
        for (const Box& b : p.boxes)
            if (b.box.kind == DocumentBox::Kind::Code) out.push_back(&b);
    return out;
}

// The index counts code blocks alone, across all the documents; one out of range gives an empty
// string.
QString MarkdownRenderer::code(int index) const {
    const std::vector<const Box*> all = codeBlocks();
    return index >= 0 && size_t(index) < all.size() ? all[size_t(index)]->code : QString();
}

} // namespace vellicor
