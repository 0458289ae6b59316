#pragma once

#include "ui/markdownrenderer.h"

#include <QColor>
#include <QFont>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QVariantList>

#include <vector>

class QAbstractItemModel;
class QTextDocument;
class QTextFrame;

namespace vellicor {

// Draws one message's Markdown into a TextEdit's document and keeps it up to date as the text
// streams in. It reads the text from the model itself (the text never passes through QML),
// takes at most one change per frame, and re-renders only the pieces of the text that changed,
// so the cost of a streamed snapshot does not grow with the reply. Text beyond shownLimit is not
// drawn; the whole stays available to copy.
class MessageDocument : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QAbstractItemModel* model READ model WRITE setModel NOTIFY sourceChanged)
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY sourceChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY styleChanged)
    Q_PROPERTY(QColor foreground MEMBER m_foreground WRITE setForeground NOTIFY styleChanged)
    Q_PROPERTY(QColor secondary MEMBER m_secondary WRITE setSecondary NOTIFY styleChanged)
    Q_PROPERTY(QColor linkColor MEMBER m_linkColor WRITE setLinkColor NOTIFY styleChanged)
    Q_PROPERTY(QColor codeBackground MEMBER m_codeBackground WRITE setCodeBackground NOTIFY styleChanged)
    Q_PROPERTY(QColor lineColor MEMBER m_lineColor WRITE setLineColor NOTIFY styleChanged)
    Q_PROPERTY(bool empty READ isEmpty NOTIFY emptyChanged)
    Q_PROPERTY(bool cut READ isCut NOTIFY cutChanged)
    Q_PROPERTY(qsizetype fullLength READ fullLength NOTIFY cutChanged)
    Q_PROPERTY(qsizetype shownLength READ shownLength NOTIFY cutChanged)
    Q_PROPERTY(QVariantList codeBlocks READ codeBlocks NOTIFY codeBlocksChanged)
    Q_PROPERTY(int codeHeaderHeight READ codeHeaderHeight CONSTANT)
public:
    // Longer texts are drawn up to about this many characters.
    static constexpr qsizetype shownLimit = 100'000;

    explicit MessageDocument(QQuickItem* parent = nullptr);

    [[nodiscard]] QQuickTextDocument* target() const { return m_target; }
    void setTarget(QQuickTextDocument* target);
    [[nodiscard]] QAbstractItemModel* model() const { return m_model; }
    void setModel(QAbstractItemModel* model);
    [[nodiscard]] int row() const { return m_row; }
    void setRow(int row);
    [[nodiscard]] QFont font() const { return m_font; }
    void setFont(const QFont& font);
    void setForeground(const QColor& c);
    void setSecondary(const QColor& c);
    void setLinkColor(const QColor& c);
    void setCodeBackground(const QColor& c);
    void setLineColor(const QColor& c);

    [[nodiscard]] bool isEmpty() const { return m_fullLength == 0; }
    [[nodiscard]] bool isCut() const { return m_shown.size() < m_fullLength; }
    [[nodiscard]] qsizetype fullLength() const { return m_fullLength; }
    [[nodiscard]] qsizetype shownLength() const { return m_shown.size(); }
    // Each code block: {x, y, width, language, index}, in the document's coordinates.
    [[nodiscard]] QVariantList codeBlocks() const { return m_codeBlockList; }
    [[nodiscard]] int codeHeaderHeight() const { return 22; }

    // The message's Markdown as written.
    Q_INVOKABLE void copySource() const;
    // The message as plain text: no Markdown syntax, code as written.
    Q_INVOKABLE void copyPlainText() const;
    // One code block's code, exactly.
    Q_INVOKABLE void copyCode(int index) const;
    [[nodiscard]] Q_INVOKABLE QString code(int index) const;
    // Any text, such as the plain text of a selection.
    Q_INVOKABLE void copyText(const QString& text) const;
    // Brings the document up to date now rather than at the next frame.
    Q_INVOKABLE void refresh();

    // Where a text is cut for showing: at most shownLimit, at a line end where one is near.
    [[nodiscard]] static qsizetype shownSize(QStringView text);

Q_SIGNALS:
    void targetChanged();
    void sourceChanged();
    void styleChanged();
    void emptyChanged();
    void cutChanged();
    void codeBlocksChanged();
    // After each change to the drawn document.
    void updated();

protected:
    void updatePolish() override;

private:
    [[nodiscard]] QString currentText() const;
    void scheduleUpdate();
    void scheduleRebuild();
    void update(const QString& text);
    void render(const QString& shown);
    void updateCodeBlocks();
    [[nodiscard]] QTextDocument* document() const;

    QPointer<QQuickTextDocument> m_target;
    QPointer<QAbstractItemModel> m_model;
    QMetaObject::Connection m_modelConnection;
    int m_row = -1;
    QFont m_font;
    QColor m_foreground{Qt::black};
    QColor m_secondary{Qt::darkGray};
    QColor m_linkColor{Qt::blue};
    QColor m_codeBackground{Qt::lightGray};
    QColor m_lineColor{Qt::gray};

    bool m_dirty = false;
    bool m_rebuild = true;
    QString m_shown;
    qsizetype m_fullLength = 0;
    MarkdownRenderer m_renderer;
    QVariantList m_codeBlockList;
};

} // namespace vellicor
