#pragma once

#include "ui/markdownrenderer.h"

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTimer>
#include <QVariantList>

#include <vector>

class QAbstractItemModel;
class QTextDocument;
class QTextFrame;

namespace vellicor {

// A list of boxes for a Repeater, changed row by row, so that a box added at the end of a
// streaming reply builds one delegate rather than all of them again. Each row's one role, "box",
// is a map of the box's values.
class BoxList : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override { return {{Qt::UserRole, "box"}}; }
    // Brings the rows to rows: the unchanged ones stay, the changed ones are updated in place.
    // Rows before from are known to be unchanged.
    void assign(const QList<QVariantMap>& rows, qsizetype from = 0);

private:
    QList<QVariantMap> m_rows;
};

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
    Q_PROPERTY(QAbstractItemModel* codeBlocks READ codeBlocks CONSTANT)
    Q_PROPERTY(QAbstractItemModel* boxes READ boxes CONSTANT)
    Q_PROPERTY(QString plainText READ plainText NOTIFY plainTextChanged)
    Q_PROPERTY(int codeHeaderHeight READ codeHeaderHeight CONSTANT)
public:
    // Longer texts are drawn up to about this many characters.
    static constexpr qsizetype shownLimit = 100'000;
    // At most this many characters more are drawn in one frame.
    static constexpr qsizetype paceLimit = 4000;
    // Above this many characters a TextEdit can build only the lines in view (Qt's own threshold).
    static constexpr int largeTextSize = 10'000;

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
    [[nodiscard]] bool isCut() const { return m_shownGoal < m_fullLength; }
    [[nodiscard]] qsizetype fullLength() const { return m_fullLength; }
    [[nodiscard]] qsizetype shownLength() const { return m_shownGoal; }
    // Each code block: {x, y, width, language, index}, in the document's coordinates.
    [[nodiscard]] QAbstractItemModel* codeBlocks() { return &m_codeBlocks; }
    // What to draw behind the text: each {kind ("code", "rule", "table", "quote": a quote's
    // bar), x, y, width, height, rows, columns}; a table's rows are the heights where a row line
    // goes, its columns the x of each column line, both from the box's corner.
    [[nodiscard]] QAbstractItemModel* boxes() { return &m_boxes; }
    // The text as shown, without its marks. While a text streams in it follows within a second.
    [[nodiscard]] QString plainText() const { return m_plainText; }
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
    void plainTextChanged();
    // After each change to the drawn document.
    void updated();

protected:
    void updatePolish() override;

private:
    [[nodiscard]] QString currentText() const;
    void scheduleUpdate();
    void scheduleRebuild();
    // paced: draw at most paceLimit more characters of a growing text now, the rest in later frames.
    void update(const QString& text, bool paced);
    void render(const QString& shown);
    // Recomputes the boxes from the from-th on; the earlier ones are where they were.
    void updateBoxes(size_t from = 0);
    void attachView();
    void observeViewport();
    void settle();
    void setPlainText(const QString& text);
    [[nodiscard]] QTextDocument* document() const;

    QPointer<QQuickTextDocument> m_target;
    // The TextEdit showing the document, when it can be told of a change to the end alone.
    QPointer<QObject> m_view;
    QTimer m_settle;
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
    qsizetype m_shownGoal = 0; // how much of the text is to be shown, once drawn in full
    MarkdownRenderer m_renderer;
    BoxList m_codeBlocks;
    BoxList m_boxes;
    QList<QVariantMap> m_boxRows;
    QList<QVariantMap> m_codeRows;
    qreal m_boxesWidth = -1;
    QString m_plainText;
};

} // namespace vellicor
