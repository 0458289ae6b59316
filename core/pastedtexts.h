#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace vellicor {

// Long texts pasted into the composer. They are kept out of the message editor, whose layout of
// a long text would hold the window for seconds or minutes, and shown as chips instead; sending
// puts them after the typed text. Like the draft, they belong to the conversation being written
// in and go when another is chosen.
class PastedTexts : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
public:
    enum Roles {
        FirstLineRole = Qt::UserRole + 1, // QString: the first line with text, shortened
        CharactersRole,                   // qint64: UTF-16 code units
        LinesRole,                        // qint64
        SizeRole,                         // QString: its size in UTF-8, as the locale writes it
    };
    Q_ENUM(Roles)

    // A paste of at least this many characters becomes a chip. The editor takes this much text
    // in about 50 ms, and a keystroke after it in about 20 ms; at four times as much each
    // keystroke costs about 80 ms, and at a million characters half a second (bench_paste).
    static constexpr qsizetype chipThreshold = 50'000;
    // How much of a pasted text its preview shows.
    static constexpr qsizetype previewLimit = 20'000;
    // How the typed text and the pasted texts join into the message's text.
    static const QString separator;

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int count() const { return int(m_items.size()); }
    [[nodiscard]] bool isEmpty() const { return m_items.isEmpty(); }
    [[nodiscard]] const QString& text(int row) const { return m_items.at(row).text; }

    void append(QString text);
    Q_INVOKABLE void remove(int row);
    void clear();
    // The typed text followed by every pasted text, each after a blank line; the pasted texts as
    // they were, the typed text trimmed of white space at both ends (it may be empty).
    [[nodiscard]] QString joinedWith(const QString& typedText) const;

    // The start of a pasted text, cut at a line end near previewLimit where there is one.
    Q_INVOKABLE [[nodiscard]] QString preview(int row) const;
    Q_INVOKABLE [[nodiscard]] bool previewIsCut(int row) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    struct Item {
        QString text;
        QString firstLine;
        qint64 lines = 0;
        qint64 utf8Bytes = 0;
    };
    [[nodiscard]] qsizetype previewSize(int row) const;

    QList<Item> m_items;
};

} // namespace vellicor
