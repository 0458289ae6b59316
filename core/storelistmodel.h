#pragma once

#include <QAbstractListModel>

namespace vellicor {

class ChatStore;

// A list model over part of the chat store. The store announces each change through these, just
// around the change itself, so that views hear of exactly the rows that changed.
class StoreListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit StoreListModel(const ChatStore* store, QObject* parent = nullptr)
        : QAbstractListModel(parent)
        , m_store(store) {}

protected:
    const ChatStore* m_store;

private:
    friend class ChatStore;
    void beginInsert(int row) { beginInsertRows({}, row, row); }
    void endInsert() { endInsertRows(); }
    void beginRemove(int row) { beginRemoveRows({}, row, row); }
    void endRemove() { endRemoveRows(); }
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    void rowChanged(int row, const QList<int>& roles) { Q_EMIT dataChanged(index(row), index(row), roles); }
};

} // namespace vellicor
