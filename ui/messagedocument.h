#pragma once

#include "ui/markdownrenderer.h"

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTimer>
#include <QVariantList>

#include <limits>
#include <vector>

class QAbstractItemModel;
class QTextDocument;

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

// Draws one message's Markdown into text items and keeps them up to date as the text streams in.
// It reads the text from the model itself (the text never passes through QML), takes at most one
// change per frame, and re-renders only the pieces of the text that changed. A long text is
// drawn into several text items one below the other (each made from the chunk component in the
// container, and holding about chunkCapacity characters), so that a change at the end touches a
// text of bounded size and the cost of a streamed snapshot does not grow with the reply; the
// items select and copy as one text. Text beyond shownLimit is not drawn; the whole stays
// available to copy.
class MessageDocument : public QQuickItem, private DocumentChain {
    Q_OBJECT
    QML_ELEMENT
    // Makes one text item: a TextEdit, with the properties "boxes" and "codeBlocks" (models).
    Q_PROPERTY(QQmlComponent* chunk READ chunk WRITE setChunk NOTIFY chunkChanged FINAL)
    // Where the text items go, from its top down; its width is theirs.
    Q_PROPERTY(QQuickItem* container READ container WRITE setContainer NOTIFY containerChanged FINAL)
    Q_PROPERTY(int chunkCapacity READ capacity WRITE setChunkCapacity NOTIFY chunkChanged FINAL)
    Q_PROPERTY(QAbstractItemModel* model READ model WRITE setModel NOTIFY sourceChanged FINAL)
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY sourceChanged FINAL)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY styleChanged FINAL)
    Q_PROPERTY(QColor foreground MEMBER m_foreground WRITE setForeground NOTIFY styleChanged FINAL)
    Q_PROPERTY(QColor secondary MEMBER m_secondary WRITE setSecondary NOTIFY styleChanged FINAL)
    Q_PROPERTY(QColor linkColor MEMBER m_linkColor WRITE setLinkColor NOTIFY styleChanged FINAL)
    Q_PROPERTY(
        QColor codeBackground MEMBER m_codeBackground WRITE setCodeBackground NOTIFY styleChanged FINAL)
    Q_PROPERTY(QColor lineColor MEMBER m_lineColor WRITE setLineColor NOTIFY styleChanged FINAL)
    Q_PROPERTY(bool empty READ isEmpty NOTIFY emptyChanged FINAL)
    Q_PROPERTY(bool cut READ isCut NOTIFY cutChanged FINAL)
    Q_PROPERTY(qsizetype fullLength READ fullLength NOTIFY cutChanged FINAL)
    Q_PROPERTY(qsizetype shownLength READ shownLength NOTIFY cutChanged FINAL)
    // The text items' height together.
    Q_PROPERTY(qreal contentHeight READ contentHeight NOTIFY contentHeightChanged FINAL)
    Q_PROPERTY(QString plainText READ plainText NOTIFY plainTextChanged FINAL)
    // The selected text across the text items, as plain text.
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged FINAL)
    Q_PROPERTY(int codeHeaderHeight READ codeHeaderHeight CONSTANT FINAL)
public:
    // Longer texts are drawn up to about this many characters.
    static constexpr qsizetype shownLimit = 100'000;
    // At most this many characters more are drawn in one frame.
    static constexpr qsizetype paceLimit = 4000;
    // Above this many characters a TextEdit can build only the lines in view (Qt's own threshold).
    static constexpr int largeTextSize = 10'000;

    explicit MessageDocument(QQuickItem* parent = nullptr);
    ~MessageDocument() override;

    [[nodiscard]] QQmlComponent* chunk() const { return m_chunk; }
    void setChunk(QQmlComponent* chunk);
    [[nodiscard]] QQuickItem* container() const { return m_container; }
    void setContainer(QQuickItem* container);
    void setChunkCapacity(int capacity);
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
    [[nodiscard]] qreal contentHeight() const { return m_contentHeight; }
    // The text as shown, without its marks. While a text streams in it follows within a second.
    [[nodiscard]] QString plainText() const { return m_plainText; }
    [[nodiscard]] QString selectedText() const;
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
    // Copies what is selected (as the text item copies it, when it is within one); false when
    // nothing is.
    Q_INVOKABLE bool copySelection() const;
    // Brings the document up to date now rather than at the next frame.
    Q_INVOKABLE void refresh();
    // The text as drawn now, without its marks.
    [[nodiscard]] Q_INVOKABLE QString shownText() const;
    // The text items, top to bottom.
    [[nodiscard]] Q_INVOKABLE QList<QQuickItem*> chunkItems() const;

    // A press in a text item starts a selection there: the others let theirs go.
    Q_INVOKABLE void beginSelection(QQuickItem* item);
    // The pointer pressed in item is at scenePosition: the items between select all of their
    // text, the one under the pointer up to it. (The pressed item selects its own part itself.)
    Q_INVOKABLE void extendSelection(QQuickItem* item, QPointF scenePosition);
    Q_INVOKABLE void deselectAll();
    // Selects the whole message.
    Q_INVOKABLE void selectAll();

    // Where a text is cut for showing: at most shownLimit, at a line end where one is near.
    [[nodiscard]] static qsizetype shownSize(QStringView text);

Q_SIGNALS:
    void chunkChanged();
    void containerChanged();
    void sourceChanged();
    void styleChanged();
    void emptyChanged();
    void cutChanged();
    void plainTextChanged();
    void selectionChanged();
    void contentHeightChanged();
    // After each change to the drawn documents.
    void updated();

protected:
    void updatePolish() override;

private:
    // One text item and what is drawn behind and above it.
    struct Chunk {
        QPointer<QQuickItem> item;
        QTextDocument* document = nullptr;
        // The item, when it can be told of a change to the end alone (see attachView).
        QPointer<QObject> view;
        BoxList* boxes = nullptr;      // owned by the item
        BoxList* codeBlocks = nullptr; // owned by the item
        qreal boxesWidth = -1;
    };

    // DocumentChain
    QTextDocument* document(int index) override;
    void truncate(int count) override;
    [[nodiscard]] qsizetype capacity() const override { return m_capacity; }

    [[nodiscard]] QString currentText() const;
    [[nodiscard]] bool canDraw() const { return m_chunk && m_container; }
    void scheduleUpdate();
    void scheduleRebuild();
    // paced: draw at most paceLimit more characters of a growing text now, the rest in later frames.
    void update(const QString& text, bool paced);
    void render(const QString& shown);
    // Recomputes the boxes of the text items from the from-th up to the to-th.
    void updateBoxes(int from = 0, int to = std::numeric_limits<int>::max());
    void layOut();
    void dropChunks();
    void settle();
    void setPlainText(const QString& text);
    static QObject* attachView(QQuickItem* edit);

    QPointer<QQmlComponent> m_chunk;
    QPointer<QQuickItem> m_container;
    qsizetype m_capacity = 3000;
    std::vector<Chunk> m_chunks;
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
    bool m_partial = false; // every text item takes changes to its end alone
    // The first text item changed since its view was last told of a whole change.
    int m_unsettled = std::numeric_limits<int>::max();
    QString m_shown;
    qsizetype m_fullLength = 0;
    qsizetype m_shownGoal = 0; // how much of the text is to be shown, once drawn in full
    qreal m_contentHeight = 0;
    MarkdownRenderer m_renderer;
    QString m_plainText;
};

} // namespace vellicor
