#pragma once

#include <QAbstractListModel>

namespace vellicor {

class ChatStore;

// The messages of the selected conversation, oldest first. A streamed snapshot changes one row.
class MessageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1, // QString: upper-case UUID
        RoleRole,                  // int: vellicor::Role
        TextRole,                  // QString
        DateRole,                  // QDateTime
        ImageURLRole,              // QUrl of the image copy; empty when none or not a safe name
        HasImageRole,              // bool: the message names an image (shown or "Image unavailable")
        CardRole,                  // QVariantMap {title, summary, keyPoints, nextSteps}; empty when none
        ToolEventsRole,            // QVariantList of {id, name, status}; empty when none
        InputTokensRole,           // QVariant: qint64 or null
        OutputTokensRole,          // QVariant: qint64 or null
    };
    Q_ENUM(Roles)

    explicit MessageListModel(const ChatStore* store, QObject* parent = nullptr);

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
