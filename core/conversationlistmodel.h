#pragma once

#include <QAbstractListModel>

namespace vellicor {

class ChatStore;

// The store's conversations, one row each, in list order. The store tells it about every change
// so that views hear of exactly the rows that changed.
class ConversationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1, // QString: upper-case UUID
        TitleRole,                 // QString
        UpdatedAtRole,             // QDateTime
        MessageCountRole,          // int
    };
    Q_ENUM(Roles)

    explicit ConversationListModel(const ChatStore* store, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    friend class ChatStore;
    void beginInsert(int row) { beginInsertRows({}, row, row); }
    void endInsert() { endInsertRows(); }
    void beginRemove(int row) { beginRemoveRows({}, row, row); }
    void endRemove() { endRemoveRows(); }
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    void rowChanged(int row, const QList<int>& roles) { Q_EMIT dataChanged(index(row), index(row), roles); }

    const ChatStore* m_store;
};

} // namespace vellicor
