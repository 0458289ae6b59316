#include "ui/messagedocument.h"

#include "core/messagelistmodel.h"

#include <QAbstractItemModel>
#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QTextDocument>
#include <QTextFrame>

namespace vellicor {

MessageDocument::MessageDocument(QQuickItem* parent)
    : QQuickItem(parent) {}

void MessageDocument::setTarget(QQuickTextDocument* target) {
    if (m_target == target) return;
    if (QTextDocument* old = document()) old->disconnect(this);
    m_target = target;
    if (QTextDocument* doc = document()) {
        doc->setUndoRedoEnabled(false);
        connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                &MessageDocument::updateCodeBlocks);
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
    if (m_dirty) refresh();
}

void MessageDocument::refresh() {
    m_dirty = false;
    update(currentText());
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

void MessageDocument::update(const QString& text) {
    const bool wasEmpty = isEmpty();
    const bool wasCut = isCut();
    const qsizetype oldFull = m_fullLength;
    m_fullLength = text.size();
    const QString shown = text.size() > shownLimit ? text.first(shownSize(text)) : text;
    if (document() && (m_rebuild || shown != m_shown)) render(shown);
    m_shown = shown;
    if (wasEmpty != isEmpty()) Q_EMIT emptyChanged();
    if (wasCut != isCut() || (isCut() && oldFull != m_fullLength)) Q_EMIT cutChanged();
}

void MessageDocument::render(const QString& shown) {
    if (m_rebuild) {
        m_renderer.reset(document());
        m_rebuild = false;
    }
    m_renderer.setStyle(
        {m_font, m_foreground, m_secondary, m_linkColor, m_codeBackground, m_lineColor, codeHeaderHeight()});
    m_renderer.render(document(), shown);
    updateCodeBlocks();
    Q_EMIT updated();
}

void MessageDocument::updateCodeBlocks() {
    QTextDocument* doc = document();
    QVariantList list;
    int index = 0;
    for (const MarkdownRenderer::CodeBlock* c : m_renderer.codeBlocks()) {
        if (c->frame && doc) {
            const QRectF r = doc->documentLayout()->frameBoundingRect(c->frame);
            list.append(QVariantMap{{QStringLiteral("x"), r.x()},
                                    {QStringLiteral("y"), r.y()},
                                    {QStringLiteral("width"), r.width()},
                                    {QStringLiteral("language"), c->language},
                                    {QStringLiteral("index"), index}});
        }
        ++index;
    }
    if (list == m_codeBlockList) return;
    m_codeBlockList = list;
    Q_EMIT codeBlocksChanged();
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
