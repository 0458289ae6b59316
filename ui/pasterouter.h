#pragma once

#include "core/pastedtexts.h"

#include <QClipboard>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace vellicor {

// Sends a long pasted or dropped text to the composer's pasted texts instead of the message
// editor, whose layout of it would hold the window; a short one is left to the editor. Keys and
// menus ask pasteLongText before the editor pastes, drops ask takeLongText; a middle-button paste
// of the selection is caught on the editor itself.
class PasteRouter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* editor READ editor WRITE setEditor NOTIFY editorChanged FINAL)
    Q_PROPERTY(vellicor::PastedTexts* target READ target WRITE setTarget NOTIFY targetChanged FINAL)
public:
    using QObject::QObject;

    [[nodiscard]] QQuickItem* editor() const { return m_editor; }
    void setEditor(QQuickItem* editor);
    [[nodiscard]] PastedTexts* target() const { return m_target; }
    void setTarget(PastedTexts* target);

    // Takes a long text on the clipboard; false when there is none and the editor is to paste
    // as usual.
    Q_INVOKABLE bool pasteLongText() { return takeFrom(QClipboard::Clipboard); }
    // Takes text when it is long; false when it is short enough for the editor. Without a
    // target, a long text is refused (refused is emitted) and the editor gets nothing.
    Q_INVOKABLE bool takeLongText(const QString& text);
    // Puts one pasted text on the clipboard, whole.
    Q_INVOKABLE void copy(int row) const;

Q_SIGNALS:
    void editorChanged();
    void targetChanged();
    // A long text was taken.
    void taken();
    // A long text was kept out of an editor that has no pasted texts.
    void refused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool takeFrom(QClipboard::Mode mode);

    QPointer<QQuickItem> m_editor;
    QPointer<PastedTexts> m_target;
    bool m_swallowRelease = false;
};

} // namespace vellicor
