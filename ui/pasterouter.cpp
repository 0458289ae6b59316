/*
 * Weighs a text's length against PastedTexts::chipThreshold and either appends it to the target or
 * leaves it to the editor. Clipboard and selection both go through takeFrom into takeLongText. A
 * true result means the text has been dealt with and must not be pasted as well, and the event
 * filter turns it into a swallowed middle click.
 */
#include "ui/pasterouter.h"

#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>

namespace vellicor {

void PasteRouter::setEditor(QQuickItem* editor) {
    if (m_editor == editor) return;
    // Without this the old editor would still send its events here.
    if (m_editor) m_editor->removeEventFilter(this);
    m_editor = editor;
    if (m_editor) m_editor->installEventFilter(this);
    Q_EMIT editorChanged();
}

void PasteRouter::setTarget(PastedTexts* target) {
    if (m_target == target) return;
    m_target = target;
    Q_EMIT targetChanged();
}

bool PasteRouter::takeLongText(const QString& text) {
    // A text of exactly chipThreshold UTF-16 units already counts as long.
    if (text.size() < PastedTexts::chipThreshold) return false;
    if (!m_target) {
        Q_EMIT refused();
        return true;
    }
    m_target->append(text);
    Q_EMIT taken();
    return true;
}

bool PasteRouter::takeFrom(QClipboard::Mode mode) {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (mode == QClipboard::Selection && !clipboard->supportsSelection()) return false;
    const QMimeData* data = clipboard->mimeData(mode);
    if (!data || !data->hasText()) return false;
    return takeLongText(data->text());
}

void PasteRouter::copy(int row) const {
    // A row out of range, or no target, leaves the clipboard as it was.
    if (m_target && row >= 0 && row < m_target->count())
        QGuiApplication::clipboard()->setText(m_target->text(row));
}

bool PasteRouter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_editor) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // The editor pastes the selection where the middle button is pressed.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::MiddleButton || m_editor->property("readOnly").toBool()) return false;
        if (!takeFrom(QClipboard::Selection)) return false;
        // The editor never saw this press, so the matching release is kept from it too. The
        // releases of other middle clicks still pass.
        m_swallowRelease = true;
        event->accept();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::MiddleButton || !m_swallowRelease) return false;
        m_swallowRelease = false;
        event->accept();
        return true;
    }
    default:
        return false;
    }
}

} // namespace vellicor
