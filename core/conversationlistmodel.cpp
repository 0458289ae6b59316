/*
 * Answers views straight from the store's conversation list and keeps no copy, so a model row is
 * the index into conversations().
 */
#include "core/conversationlistmodel.h"

#include "core/chatstore.h"
#include "platform/json/jsonwriter.h"

namespace vellicor {

int ConversationListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_store->conversations().size());
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const {
    // Also turns away rows past the end: with 3 chats, row 3 gives an empty QVariant instead of
    // reading beyond the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Conversation& c = m_store->conversations()[index.row()];
    switch (role) {
    case IdRole:
        return json::uuidText(c.id);
    // Views that ask only for the display role get the title.
    case Qt::DisplayRole:
    case TitleRole:
        return c.title;
    case UpdatedAtRole:
        return c.updatedAt.toDateTime();
    case MessageCountRole:
        return int(c.messageCount());
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationListModel::roleNames() const {
    return {{IdRole, "id"},
            {TitleRole, "title"},
            {UpdatedAtRole, "updatedAt"},
            {MessageCountRole, "messageCount"}};
}

} // namespace vellicor
