#include "ui/messagedocument.h"

#include "core/messagelistmodel.h"

#include <QAbstractItemModel>
#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>

namespace vellicor {

QVariant BoxList::data(const QModelIndex& index, int role) const {
    if (role != Qt::UserRole || !index.isValid() || index.row() >= m_rows.size()) return {};
    return m_rows[index.row()];
}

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
    m_settle.setSingleShot(true);
    m_settle.setInterval(1000);
    connect(&m_settle, &QTimer::timeout, this, &MessageDocument::settle);
}

// A TextEdit takes any change to its document as a change to all of it: it rebuilds every text
// node, which makes each streamed token cost the whole reply. The document's own change signal
// already names the range that changed, and the TextEdit redraws just that range from it; so the
// whole-document handling is unhooked here and done once the text has stopped changing for a
// while (see settle()). Where the TextEdit is not built as expected, it is left as it is.
void MessageDocument::attachView() {
    m_view = nullptr;
    QObject* edit = m_target ? m_target->parent() : nullptr;
    if (!edit || edit->metaObject()->indexOfSlot("updateSize()") < 0 ||
        edit->metaObject()->indexOfSlot("q_textChanged()") < 0)
        return;
    for (QObject* child : edit->children())
        if (child->inherits("QQuickTextControl") &&
            QObject::disconnect(child, SIGNAL(textChanged()), edit, SLOT(q_textChanged()))) {
            m_view = edit;
            return;
        }
}

void MessageDocument::setTarget(QQuickTextDocument* target) {
    if (m_target == target) return;
    if (QTextDocument* old = document()) old->disconnect(this);
    m_target = target;
    attachView();
    if (QTextDocument* doc = document()) {
        doc->setUndoRedoEnabled(false);
        // The boxes move when the text is laid out at another width; a change to the text moves
        // only those after it (see render()).
        connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
            if (QTextDocument* d = document(); d && d->textWidth() != m_boxesWidth) updateBoxes();
        });
    }
    Q_EMIT targetChanged();
    scheduleRebuild();
}

void MessageDocument::setModel(QAbstractItemModel* model) {
    if (m_model == model) return;
    disconnect(m_modelConnection);
    m_model = model;
    if (m_model) {
        m_modelConnection =
            connect(m_model, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                        if (m_row < from.row() || m_row > to.row()) return;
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

QTextDocument* MessageDocument::document() const {
    return m_target ? m_target->textDocument() : nullptr;
}

QString MessageDocument::currentText() const {
    if (!m_model || m_row < 0 || m_row >= m_model->rowCount()) return {};
    return m_model->data(m_model->index(m_row, 0), MessageListModel::TextRole).toString();
}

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

void MessageDocument::refresh() {
    m_dirty = false;
    update(currentText(), false);
}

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
    const bool wasEmpty = isEmpty();
    const bool wasCut = isCut();
    const qsizetype oldFull = m_fullLength;
    m_fullLength = text.size();
    QString shown = text.size() > shownLimit ? text.first(shownSize(text)) : text;
    m_shownGoal = shown.size();
    // Text that comes faster than the window draws (an engine far ahead of it) is drawn a few
    // thousand characters a frame, so that no frame waits for all of it.
    if (paced && m_view && !m_rebuild && !m_shown.isEmpty() && shown.size() - m_shown.size() > paceLimit &&
        shown.startsWith(m_shown)) {
        qsizetype n = m_shown.size() + paceLimit;
        if (shown[n - 1].isHighSurrogate()) --n;
        shown.truncate(n);
        QMetaObject::invokeMethod(this, &MessageDocument::scheduleUpdate, Qt::QueuedConnection);
    }
    if (document() && (m_rebuild || shown != m_shown)) render(shown);
    m_shown = shown;
    if (wasEmpty != isEmpty()) Q_EMIT emptyChanged();
    if (wasCut != isCut() || (isCut() && oldFull != m_fullLength)) Q_EMIT cutChanged();
}

void MessageDocument::render(const QString& shown) {
    // A change to a drawn text reaches the view as the range that changed; a new text as a whole.
    const bool partial = m_view && !m_rebuild && !m_shown.isEmpty();
    if (m_rebuild) {
        m_renderer.reset(document());
        m_rebuild = false;
    }
    m_renderer.setStyle(
        {m_font, m_foreground, m_secondary, m_linkColor, m_codeBackground, m_lineColor, codeHeaderHeight()});
    const size_t kept = m_renderer.render(document(), shown);
    observeViewport();
    if (partial) {
        QMetaObject::invokeMethod(m_view, "updateSize");
        m_settle.start();
    } else {
        settle();
    }
    updateBoxes(kept);
    Q_EMIT updated();
}

// A TextEdit builds scene nodes only for the lines in view once its text is long, but it decides
// so only when its text property is set, which a document drawn here never does. Without this,
// every frame of a long streaming reply rebuilds and walks the nodes of the whole reply.
void MessageDocument::observeViewport() {
    auto* edit = qobject_cast<QQuickItem*>(m_target ? m_target->parent() : nullptr);
    QTextDocument* doc = document();
    if (edit && doc) edit->setFlag(QQuickItem::ItemObservesViewport, doc->characterCount() > largeTextSize);
}

void MessageDocument::settle() {
    m_settle.stop();
    if (m_view) QMetaObject::invokeMethod(m_view, "q_textChanged");
    QTextDocument* doc = document();
    setPlainText(doc ? doc->toPlainText() : QString());
}

void MessageDocument::setPlainText(const QString& text) {
    if (text == m_plainText) return;
    m_plainText = text;
    Q_EMIT plainTextChanged();
}

void MessageDocument::updateBoxes(size_t from) {
    QTextDocument* doc = document();
    const std::vector<const MarkdownRenderer::Box*> all = m_renderer.boxes();
    from = std::min({from, all.size(), size_t(m_boxRows.size())});
    m_boxRows.resize(qsizetype(from));
    const qsizetype codeKept =
        std::count_if(all.begin(), all.begin() + qsizetype(from),
                      [](const MarkdownRenderer::Box* b) { return b->box.kind == DocumentBox::Kind::Code; });
    m_codeRows.resize(codeKept);
    if (doc) {
        QAbstractTextDocumentLayout* layout = doc->documentLayout();
        m_boxesWidth = doc->textWidth();
        const qreal full = doc->textWidth() > 0 ? doc->textWidth() : layout->documentSize().width();
        const auto rect = [&](int position) { return layout->blockBoundingRect(doc->findBlock(position)); };
        static const QString kinds[] = {QStringLiteral("code"), QStringLiteral("rule"),
                                        QStringLiteral("table"), QStringLiteral("quote")};
        for (size_t i = from; i < all.size(); ++i) {
            const DocumentBox& box = all[i]->box;
            const qreal y = rect(box.first).top() - box.padding;
            const qreal bottom = rect(box.last).bottom() + box.padding;
            const qreal width = box.width < 0 ? full - box.left : std::min(box.width, full - box.left);
            QVariantList rows, columns;
            for (int row : box.rows)
                rows.append(rect(row).top() - box.padding - y);
            // A table wider than the text wraps its rows; its columns no longer line up then.
            if (box.width <= width)
                for (qreal column : box.columns)
                    columns.append(column);
            m_boxRows.append(QVariantMap{{QStringLiteral("kind"), kinds[int(box.kind)]},
                                         {QStringLiteral("x"), box.left},
                                         {QStringLiteral("y"), y},
                                         {QStringLiteral("width"), width},
                                         {QStringLiteral("height"), std::max<qreal>(1, bottom - y)},
                                         {QStringLiteral("rows"), rows},
                                         {QStringLiteral("columns"), columns}});
            if (box.kind == DocumentBox::Kind::Code)
                m_codeRows.append(QVariantMap{{QStringLiteral("x"), box.left},
                                              {QStringLiteral("y"), y},
                                              {QStringLiteral("width"), width},
                                              {QStringLiteral("language"), all[i]->language},
                                              {QStringLiteral("index"), int(m_codeRows.size())}});
        }
    } else {
        m_boxRows.clear();
        m_codeRows.clear();
    }
    m_boxes.assign(m_boxRows, qsizetype(from));
    m_codeBlocks.assign(m_codeRows, codeKept);
}

QString MessageDocument::code(int index) const {
    return m_renderer.code(index);
}

void MessageDocument::copySource() const {
    QGuiApplication::clipboard()->setText(currentText());
}

void MessageDocument::copyPlainText() const {
    QGuiApplication::clipboard()->setText(markdown::plainText(markdown::parse(currentText())));
}

void MessageDocument::copyText(const QString& text) const {
    QGuiApplication::clipboard()->setText(text);
}

void MessageDocument::copyCode(int index) const {
    QGuiApplication::clipboard()->setText(code(index));
}

} // namespace vellicor
