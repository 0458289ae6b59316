/*
 * Renames and deletes chats by their id as text, and holds the last deleted one in a single slot
 * that undoDelete empties back into the store. The store does the actual changes. Here the chat is
 * copied out with its row and selection before it goes, and deletedChanged follows each change of
 * the slot.
 */
#include "core/conversationactions.h"

#include "core/chatstore.h"

namespace vellicor {

ConversationActions::ConversationActions(QObject* parent)
    : QObject(parent) {}

void ConversationActions::setStore(ChatStore* store) {
    if (m_store == store) return;
    m_store = store;
    // The kept chat and its row belong to the previous store's list, so they must not be restored
    // into the new one.
    forgetDeleted();
    Q_EMIT storeChanged();
}

void ConversationActions::rename(const QString& id, const QString& title) {
    if (m_store) m_store->renameConversation(QUuid::fromString(id), title);
}

void ConversationActions::remove(const QString& id) {
    if (!m_store) return;
    const QUuid uuid = QUuid::fromString(id);
    const int row = m_store->conversationIndex(uuid);
    if (row < 0) return;
    // Taken after the store stopped a running reply, so that what comes back is what was saved.
    const bool wasSelected = m_store->selectedID() == uuid;
    if (wasSelected) m_store->stopGeneration();
    Deleted deleted{*m_store->conversation(uuid), row, wasSelected};
    m_store->deleteConversation(uuid);
    m_deleted = std::move(deleted);
    Q_EMIT deletedChanged();
}

void ConversationActions::undoDelete() {
    if (!m_store || !m_deleted) return;
    const Deleted deleted = std::move(*m_deleted);
    // Emptied before the store is called, so canUndoDelete is already false for whatever reacts to
    // the restore.
    m_deleted.reset();
    const QUuid id = deleted.conversation.id;
    m_store->restoreConversation(deleted.conversation, deleted.row);
    if (deleted.wasSelected) m_store->selectConversation(id);
    Q_EMIT deletedChanged();
}

void ConversationActions::forgetDeleted() {
    if (!m_deleted) return;
    m_deleted.reset();
    Q_EMIT deletedChanged();
}

} // namespace vellicor
