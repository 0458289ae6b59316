/*
 * Shows one message of a model as a column of text items made from a QML component, with itself as
 * the document chain the renderer draws into. Setters and model changes only mark work and ask for
 * a polish; update then cuts and paces the text, and render draws it, stacks the items and
 * refreshes their box lists. While text streams in, the items get small updates, and settle
 * catches up on the costly handling and the plain text after a pause. Selecting and copying go
 * through the items in order, so that they act as one text.
 */
#include "ui/messagedocument.h"

#include "core/messagelistmodel.h"

#include <QAbstractItemModel>
#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlContext>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <limits>

namespace vellicor {

QVariant BoxList::data(const QModelIndex& index, int role) const {
    if (role != Qt::UserRole || !index.isValid() || index.row() >= m_rows.size()) return {};
    return m_rows[index.row()];
}

// Brings the rows to the new list with the smallest signals, so views keep the delegates of rows
// that did not change. Rows before from are taken as equal without a look. Going from 3 rows to 5
// compares rows 0 to 2 and then inserts 3 and 4.
void BoxList::assign(const QList<QVariantMap>& rows, qsizetype from) {
    const qsizetype shared = std::min(rows.size(), m_rows.size());
    for (qsizetype i = std::min(from, shared); i < shared; ++i)
        if (rows[i] != m_rows[i]) {
            m_rows[i] = rows[i];
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
    if (rows.size() > m_rows.size()) {
        beginInsertRows({}, int(m_rows.size()), int(rows.size() - 1));
        m_rows.append(rows.sliced(shared));
        endInsertRows();
    } else if (rows.size() < m_rows.size()) {
        beginRemoveRows({}, int(rows.size()), int(m_rows.size() - 1));
        m_rows.resize(rows.size());
        endRemoveRows();
    }
}

MessageDocument::MessageDocument(QQuickItem* parent)
    : QQuickItem(parent) {
    // Each partial render starts the timer again, so it fires one second after the last of them
    // and not during a steady stream.
    m_settle.setSingleShot(true);
    m_settle.setInterval(1000);
    connect(&m_settle, &QTimer::timeout, this, &MessageDocument::settle);
}

// QObject would drop these connections too, but only once this class's members are gone; an item
// that changed its height in between would run layOut on them.
MessageDocument::~MessageDocument() {
    for (Chunk& c : m_chunks)
        if (c.item) c.item->disconnect(this);
}

// A TextEdit takes any change to its document as a change to all of it: it rebuilds every text
// node, which makes each streamed token cost the whole text. The document's own change signal
// already names the range that changed, and the TextEdit redraws just that range from it; so the
// whole-document handling is unhooked here and done once the text has stopped changing for a
// while (see settle()). Where the TextEdit is not built as expected, it is left as it is.
QObject* MessageDocument::attachView(QQuickItem* edit) {
    // The slots are internal to Qt Quick and are therefore looked up by name. The result is null
    // when a name or the connection is not found; render then settles at once after each change
    // instead of waiting.
    if (!edit || edit->metaObject()->indexOfSlot("updateSize()") < 0 ||
        edit->metaObject()->indexOfSlot("q_textChanged()") < 0)
        return nullptr;
    for (QObject* child : edit->children())
        if (child->inherits("QQuickTextControl") &&
            QObject::disconnect(child, SIGNAL(textChanged()), edit, SLOT(q_textChanged())))
            return edit;
    return nullptr;
}

// The items on show came from the old component, so they go before it is replaced.
void MessageDocument::setChunk(QQmlComponent* chunk) {
    if (m_chunk == chunk) return;
    dropChunks();
    m_chunk = chunk;
    Q_EMIT chunkChanged();
    scheduleRebuild();
}

void MessageDocument::setContainer(QQuickItem* container) {
    if (m_container == container) return;
    dropChunks();
    m_container = container;
    Q_EMIT containerChanged();
    scheduleRebuild();
}

void MessageDocument::setChunkCapacity(int capacity) {
    // An empty QTextDocument already counts one character, so a capacity below 1 would call it
    // full before its first piece.
    if (capacity < 1 || capacity == m_capacity) return;
    m_capacity = capacity;
    Q_EMIT chunkChanged();
    scheduleRebuild();
}

// Gives an existing document, or makes the next one when index equals the count; a larger index,
// or a state in which nothing can be drawn, gives null. The item is created in two steps, so that
// its parent and box lists are set before it completes and its completion handlers can use them.
QTextDocument* MessageDocument::document(int index) {
    if (index < int(m_chunks.size())) return m_chunks[size_t(index)].document;
    if (index != int(m_chunks.size()) || !canDraw()) return nullptr;
    // The context the component was declared in lets its bindings find the ids around it; this
    // item's own context stands in where there is none.
    QQmlContext* context = m_chunk->creationContext() ? m_chunk->creationContext() : qmlContext(this);
    QObject* object = m_chunk->beginCreate(context);
    auto* item = qobject_cast<QQuickItem*>(object);
    auto* text = item ? item->property("textDocument").value<QQuickTextDocument*>() : nullptr;
    if (!text || !text->textDocument()) {
        // A creation once begun has to be completed, even for an object that is deleted right
        // after.
        m_chunk->completeCreate();
        delete object;
        qWarning("MessageDocument: the chunk component must make a TextEdit");
        return nullptr;
    }
    Chunk c;
    c.item = item;
    c.document = text->textDocument();
    // Both lists are children of the item and are destroyed with it.
    c.boxes = new BoxList(item);
    c.codeBlocks = new BoxList(item);
    item->setParentItem(m_container);
    item->setProperty("boxes", QVariant::fromValue(static_cast<QObject*>(c.boxes)));
    item->setProperty("codeBlocks", QVariant::fromValue(static_cast<QObject*>(c.codeBlocks)));
    m_chunk->completeCreate();
    // Without this, the document would record each streamed change for undoing.
    c.document->setUndoRedoEnabled(false);
    c.view = attachView(item);
    // The boxes move when the text is laid out at another width; a change to the text moves only
    // those after it (see render()).
    QTextDocument* doc = c.document;
    // The chunk is searched for by its document on each signal, because its index is not fixed. A
    // dropped item lives on until its deferred deletion, and a signal from its layout then finds
    // no match.
    connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this, doc] {
        for (size_t i = 0; i < m_chunks.size(); ++i)
            if (m_chunks[i].document == doc && doc->textWidth() != m_chunks[i].boxesWidth)
                updateBoxes(int(i), int(i) + 1);
    });
    connect(item, &QQuickItem::heightChanged, this, &MessageDocument::layOut);
    connect(item, SIGNAL(selectedTextChanged()), this, SIGNAL(selectionChanged()));
    m_chunks.push_back(c);
    layOut();
    return doc;
}

// Drops the items from count on. Each is disconnected before it is hidden, so its last signals do
// not come back here, and deleteLater keeps it valid for a handler of its own that may still be
// running. As its selection signal is cut off too, selectionChanged is emitted by hand, after the
// list has shrunk, so that listeners read only what is left.
void MessageDocument::truncate(int count) {
    if (count >= int(m_chunks.size())) return;
    bool hadSelection = false;
    for (size_t i = size_t(std::max(count, 0)); i < m_chunks.size(); ++i) {
        Chunk& c = m_chunks[i];
        if (!c.item) continue;
        hadSelection = hadSelection || !c.item->property("selectedText").toString().isEmpty();
        c.item->disconnect(this);
        c.item->setVisible(false);
        c.item->setParentItem(nullptr);
        c.item->deleteLater();
    }
    m_chunks.resize(size_t(std::max(count, 0)));
    layOut();
    if (hadSelection) Q_EMIT selectionChanged();
}

// The renderer still has records of the dropped documents; the rebuild flag has render reset it
// before it draws again.
void MessageDocument::dropChunks() {
    truncate(0);
    m_rebuild = true;
}

// The items one below the other, as tall as their text. A document leaves out the margins at its
// edges, and puts the larger of two margins that meet between two blocks: so do the items.
void MessageDocument::layOut() {
    qreal y = 0;
    for (size_t i = 0; i < m_chunks.size(); ++i) {
        Chunk& c = m_chunks[i];
        if (!c.item) continue;
        // With a bottom margin of 12 meeting a top margin of 16, the gap is 16 and not 28. The
        // first item starts at 0.
        if (i > 0)
            y += std::max(m_chunks[i - 1].document->lastBlock().blockFormat().bottomMargin(),
                          c.document->firstBlock().blockFormat().topMargin());
        c.item->setY(y);
        y += c.item->height();
    }
    if (y != m_contentHeight) {
        m_contentHeight = y;
        Q_EMIT contentHeightChanged();
    }
}

// Only the latest model's connection is kept, so the one before can no longer cause updates.
void MessageDocument::setModel(QAbstractItemModel* model) {
    if (m_model == model) return;
    disconnect(m_modelConnection);
    m_model = model;
    if (m_model) {
        m_modelConnection =
            connect(m_model, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                        if (m_row < from.row() || m_row > to.row()) return;
                        // By Qt's convention, an empty role list means that any role may have
                        // changed.
                        if (!roles.isEmpty() && !roles.contains(MessageListModel::TextRole)) return;
                        scheduleUpdate();
                    });
    }
    Q_EMIT sourceChanged();
    scheduleUpdate();
}

void MessageDocument::setRow(int row) {
    if (m_row == row) return;
    m_row = row;
    Q_EMIT sourceChanged();
    scheduleUpdate();
}

// The renderer compares text and blocks, not style, so a plain update would leave the old pieces
// in the old font. The colour setters below rebuild for the same reason.
void MessageDocument::setFont(const QFont& font) {
    if (m_font == font) return;
    m_font = font;
    Q_EMIT styleChanged();
    scheduleRebuild();
}

#define VELLICOR_COLOUR_SETTER(name, member)                                                                 \
    void MessageDocument::name(const QColor& c) {                                                            \
        if (member == c) return;                                                                             \
        member = c;                                                                                          \
        Q_EMIT styleChanged();                                                                               \
        scheduleRebuild();                                                                                   \
    }
VELLICOR_COLOUR_SETTER(setForeground, m_foreground)
VELLICOR_COLOUR_SETTER(setSecondary, m_secondary)
VELLICOR_COLOUR_SETTER(setLinkColor, m_linkColor)
VELLICOR_COLOUR_SETTER(setCodeBackground, m_codeBackground)
VELLICOR_COLOUR_SETTER(setLineColor, m_lineColor)
#undef VELLICOR_COLOUR_SETTER

QString MessageDocument::currentText() const {
    // With no model, or a row outside it, the message counts as empty.
    if (!m_model || m_row < 0 || m_row >= m_model->rowCount()) return {};
    return m_model->data(m_model->index(m_row, 0), MessageListModel::TextRole).toString();
}

// Polishing happens once before the next frame, so several changes made in one frame cost a single
// update.
void MessageDocument::scheduleUpdate() {
    m_dirty = true;
    polish();
}

void MessageDocument::scheduleRebuild() {
    m_rebuild = true;
    scheduleUpdate();
}

void MessageDocument::updatePolish() {
    if (!m_dirty) return;
    m_dirty = false;
    update(currentText(), true);
}

// Draws at once and without pacing. Clearing the flag makes a polish that is still pending do
// nothing.
void MessageDocument::refresh() {
    m_dirty = false;
    update(currentText(), false);
}

// Prefers to cut at a line break, if one lies in the last 4000 characters before the limit. Were
// the limit 100000, a break at 98000 would be the cut, while one at 90000 would be too far back
// and the text would end at the limit, or one unit earlier if that would split a surrogate pair.
qsizetype MessageDocument::shownSize(QStringView text) {
    if (text.size() <= shownLimit) return text.size();
    qsizetype cut = shownLimit;
    const qsizetype lineEnd = text.first(shownLimit).lastIndexOf(u'\n');
    if (lineEnd > shownLimit - 4000)
        cut = lineEnd;
    else if (text[cut - 1].isHighSurrogate())
        --cut;
    return cut;
}

void MessageDocument::update(const QString& text, bool paced) {
    // Read before the members change, so that the signals at the end go out only when the state
    // really differs.
    const bool wasEmpty = isEmpty();
    const bool wasCut = isCut();
    const qsizetype oldFull = m_fullLength;
    m_fullLength = text.size();
    QString shown = text.size() > shownLimit ? text.first(shownSize(text)) : text;
    m_shownGoal = shown.size();
    // Text that comes faster than the window draws (an engine far ahead of it) is drawn a few
    // thousand characters a frame, so that no frame waits for all of it.
    if (paced && m_partial && !m_rebuild && !m_shown.isEmpty() && shown.size() - m_shown.size() > paceLimit &&
        shown.startsWith(m_shown)) {
        // With 10000 characters drawn, a paceLimit of 3000 and 20000 to show, this frame draws up
        // to 13000 and the next ones go on from there.
        qsizetype n = m_shown.size() + paceLimit;
        if (shown[n - 1].isHighSurrogate()) --n;
        shown.truncate(n);
        // A polish asked for while polishing could be served in the same frame, so the request
        // goes through the event queue.
        QMetaObject::invokeMethod(this, &MessageDocument::scheduleUpdate, Qt::QueuedConnection);
    }
    // When drawing is not possible yet, the text is only remembered; setting the component or the
    // container later schedules the rebuild that draws it.
    if (canDraw() && (m_rebuild || shown != m_shown)) render(shown);
    m_shown = shown;
    if (wasEmpty != isEmpty()) Q_EMIT emptyChanged();
    if (wasCut != isCut() || (isCut() && oldFull != m_fullLength)) Q_EMIT cutChanged();
}

// Relies on m_shown still holding the text drawn before: update stores the new one only after this
// returns.
void MessageDocument::render(const QString& shown) {
    // A change to a drawn text reaches the views as the range that changed; a new text as a whole.
    const bool partial = m_partial && !m_rebuild && !m_shown.isEmpty();
    if (m_rebuild) {
        m_renderer.reset(static_cast<DocumentChain&>(*this));
        m_rebuild = false;
    }
    m_renderer.setStyle(
        {m_font, m_foreground, m_secondary, m_linkColor, m_codeBackground, m_lineColor, codeHeaderHeight()});
    // The renderer calls back into document() and truncate(), so m_chunks may grow or shrink
    // during this call.
    const MarkdownRenderer::Outcome outcome = m_renderer.render(static_cast<DocumentChain&>(*this), shown);
    // Keeps the lowest document changed since the last settle: after renders that changed
    // documents from 3 and then from 2, settle starts at 2.
    m_unsettled = std::min(m_unsettled, outcome.firstChanged);
    // One item without an attached view is enough to turn partial updates off for the whole
    // message.
    m_partial = !m_chunks.empty() &&
                std::all_of(m_chunks.begin(), m_chunks.end(), [](const Chunk& c) { return c.view; });
    // A TextEdit builds scene nodes only for the lines in view once its text is long, but it
    // decides so only when its text property is set, which a document drawn here never does.
    for (size_t i = size_t(outcome.firstChanged); i < m_chunks.size(); ++i)
        if (Chunk& c = m_chunks[i]; c.item)
            c.item->setFlag(QQuickItem::ItemObservesViewport, c.document->characterCount() > largeTextSize);
    if (partial && m_partial) {
        for (size_t i = size_t(outcome.firstChanged); i < m_chunks.size(); ++i)
            QMetaObject::invokeMethod(m_chunks[i].view, "updateSize");
        m_settle.start();
    } else {
        settle();
    }
    layOut();
    updateBoxes(outcome.firstChanged);
    Q_EMIT updated();
}

// Runs from the timer or straight from render; stopping the timer first keeps a pending one from
// repeating the work. Since the plain text is set only here, it lags behind the drawn text while
// partial updates go on.
void MessageDocument::settle() {
    m_settle.stop();
    // Only the items changed since the last time: the others were told then.
    for (size_t i = size_t(std::max(m_unsettled, 0)); i < m_chunks.size(); ++i)
        if (m_chunks[i].view) QMetaObject::invokeMethod(m_chunks[i].view, "q_textChanged");
    m_unsettled = std::numeric_limits<int>::max();
    setPlainText(shownText());
}

// Two documents meet where a new block begins, so a line break joins them as it does blocks within
// one document.
QString MessageDocument::shownText() const {
    QStringList parts;
    for (const Chunk& c : m_chunks)
        parts.append(c.document->toPlainText());
    return parts.join(u'\n');
}

QList<QQuickItem*> MessageDocument::chunkItems() const {
    QList<QQuickItem*> out;
    for (const Chunk& c : m_chunks)
        if (c.item) out.append(c.item);
    return out;
}

void MessageDocument::setPlainText(const QString& text) {
    if (text == m_plainText) return;
    m_plainText = text;
    Q_EMIT plainTextChanged();
}

// Goes through a document fragment because its plain text has ordinary line breaks, where a
// cursor's selected text has Unicode paragraph separators.
QString MessageDocument::selectedText() const {
    QStringList parts;
    for (const Chunk& c : m_chunks) {
        if (!c.item) continue;
        const int start = c.item->property("selectionStart").toInt();
        const int end = c.item->property("selectionEnd").toInt();
        if (end <= start) continue;
        QTextCursor cursor(c.document);
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        parts.append(cursor.selection().toPlainText());
    }
    return parts.join(u'\n');
}

// Returns false and leaves the clipboard alone when nothing is selected. A selection in one item
// is left to that item's own copy; one that spans several is joined as plain text.
bool MessageDocument::copySelection() const {
    QList<QQuickItem*> selecting;
    for (const Chunk& c : m_chunks)
        if (c.item && c.item->property("selectionEnd").toInt() > c.item->property("selectionStart").toInt())
            selecting.append(c.item);
    if (selecting.isEmpty()) return false;
    if (selecting.size() == 1)
        QMetaObject::invokeMethod(selecting.first(), "copy");
    else
        copyText(selectedText());
    return true;
}

// Each item keeps a selection of its own, so the others are cleared when a new one starts in this
// item.
void MessageDocument::beginSelection(QQuickItem* item) {
    for (Chunk& c : m_chunks)
        if (c.item && c.item != item) QMetaObject::invokeMethod(c.item, "deselect");
}

void MessageDocument::deselectAll() {
    for (Chunk& c : m_chunks)
        if (c.item) QMetaObject::invokeMethod(c.item, "deselect");
}

void MessageDocument::selectAll() {
    for (Chunk& c : m_chunks)
        if (c.item) QMetaObject::invokeMethod(c.item, "selectAll");
}

// Stretches a selection begun in one item to the pointer. With the anchor at 1 and the pointer
// over 3 of five items, item 2 is selected whole, item 3 from its start to the pointer, and 0 and
// 4 are cleared. With the pointer over item 0 instead, that one is selected from the pointer to
// its end. The anchor's own selection is not touched here.
void MessageDocument::extendSelection(QQuickItem* item, QPointF scenePosition) {
    qsizetype anchor = -1;
    for (size_t i = 0; i < m_chunks.size(); ++i)
        if (m_chunks[i].item == item) anchor = qsizetype(i);
    if (anchor < 0 || !m_container) return;
    // The item under the pointer: the first, above them all; the last, below them all.
    const QPointF at = m_container->mapFromScene(scenePosition);
    // Stays at the last item when the pointer is below them all.
    qsizetype under = qsizetype(m_chunks.size()) - 1;
    for (size_t i = 0; i < m_chunks.size(); ++i)
        if (m_chunks[i].item && at.y() < m_chunks[i].item->y() + m_chunks[i].item->height()) {
            under = qsizetype(i);
            break;
        }
    for (qsizetype i = 0; i < qsizetype(m_chunks.size()); ++i) {
        QQuickItem* chunkItem = m_chunks[size_t(i)].item;
        if (!chunkItem || i == anchor) continue;
        const int length = chunkItem->property("length").toInt();
        if ((i > anchor && i < under) || (i < anchor && i > under)) {
            QMetaObject::invokeMethod(chunkItem, "select", Q_ARG(int, 0), Q_ARG(int, length));
        } else if (i == under) {
            // positionAt takes coordinates of the item itself, while the search above used the
            // container's.
            const QPointF local = chunkItem->mapFromItem(m_container, at);
            int position = 0;
            QMetaObject::invokeMethod(chunkItem, "positionAt", Q_RETURN_ARG(int, position),
                                      Q_ARG(qreal, local.x()), Q_ARG(qreal, local.y()));
            if (i > anchor)
                QMetaObject::invokeMethod(chunkItem, "select", Q_ARG(int, 0), Q_ARG(int, position));
            else
                QMetaObject::invokeMethod(chunkItem, "select", Q_ARG(int, position), Q_ARG(int, length));
        } else {
            QMetaObject::invokeMethod(chunkItem, "deselect");
        }
    }
}

// Recomputes the boxes of the documents from from up to, but not including, to. One pass over the
// list is enough because the boxes come in document order.
void MessageDocument::updateBoxes(int from, int to) {
    from = std::max(from, 0);
    to = std::min(to, int(m_chunks.size()));
    const std::vector<const MarkdownRenderer::Box*> all = m_renderer.boxes();
    int codeIndex = 0;
    auto box = all.begin();
    // Code blocks in the skipped documents still count, since code() numbers them through the
    // whole message: with two of them before from, the first one found here gets index 2.
    for (; box != all.end() && (*box)->document < from; ++box)
        codeIndex += (*box)->box.kind == DocumentBox::Kind::Code ? 1 : 0;
    // Indexed by the value of DocumentBox::Kind, so the order must follow that enum.
    static const QString kinds[] = {QStringLiteral("code"), QStringLiteral("rule"), QStringLiteral("table"),
                                    QStringLiteral("quote")};
    for (size_t index = size_t(from); index < size_t(std::max(to, from)); ++index) {
        Chunk& c = m_chunks[index];
        QTextDocument* doc = c.document;
        QAbstractTextDocumentLayout* layout = doc->documentLayout();
        // Remembered so that the layout's size signal recomputes the boxes only when the width
        // differs from this one.
        c.boxesWidth = doc->textWidth();
        // A document with no text width set is measured by its laid-out width.
        const qreal full = doc->textWidth() > 0 ? doc->textWidth() : layout->documentSize().width();
        const auto rect = [&](int position) { return layout->blockBoundingRect(doc->findBlock(position)); };
        QList<QVariantMap> rows, codeRows;
        for (; box != all.end() && (*box)->document == int(index); ++box) {
            const DocumentBox& b = (*box)->box;
            const qreal y = rect(b.first).top() - b.padding;
            const qreal bottom = rect(b.last).bottom() + b.padding;
            // A negative width means all the room right of the box's left edge, and a larger one
            // is cut to it: with full 600 and left 20, both -1 and 700 give 580, while 200 stays
            // 200.
            const qreal width = b.width < 0 ? full - b.left : std::min(b.width, full - b.left);
            QVariantList tableRows, columns;
            // Row positions are relative to the top of the box, so a row that begins at the box's
            // first block gives 0.
            for (int row : b.rows)
                tableRows.append(rect(row).top() - b.padding - y);
            // A table wider than the text wraps its rows; its columns no longer line up then.
            if (b.width <= width)
                for (qreal column : b.columns)
                    columns.append(column);
            rows.append(QVariantMap{{QStringLiteral("kind"), kinds[int(b.kind)]},
                                    {QStringLiteral("x"), b.left},
                                    {QStringLiteral("y"), y},
                                    {QStringLiteral("width"), width},
                                    {QStringLiteral("height"), std::max<qreal>(1, bottom - y)},
                                    {QStringLiteral("rows"), tableRows},
                                    {QStringLiteral("columns"), columns}});
            if (b.kind == DocumentBox::Kind::Code)
                codeRows.append(QVariantMap{{QStringLiteral("x"), b.left},
                                            {QStringLiteral("y"), y},
                                            {QStringLiteral("width"), width},
                                            {QStringLiteral("language"), (*box)->language},
                                            {QStringLiteral("index"), codeIndex++}});
        }
        c.boxes->assign(rows);
        c.codeBlocks->assign(codeRows);
    }
}

QString MessageDocument::code(int index) const {
    return m_renderer.code(index);
}

// Takes the text from the model, so it includes what was cut off at the limit or is not drawn yet.
void MessageDocument::copySource() const {
    QGuiApplication::clipboard()->setText(currentText());
}

// Parses the whole message again instead of using the drawn blocks, which may cover only a part of
// it.
void MessageDocument::copyPlainText() const {
    QGuiApplication::clipboard()->setText(markdown::plainText(markdown::parse(currentText())));
}

void MessageDocument::copyText(const QString& text) const {
    QGuiApplication::clipboard()->setText(text);
}

// The index is the one given to the box rows. An index without a code block puts an empty text on
// the clipboard.
void MessageDocument::copyCode(int index) const {
    QGuiApplication::clipboard()->setText(code(index));
}

} // namespace vellicor
