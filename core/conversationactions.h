#pragma once

#include "core/chatstore.h"

#include "core/records.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace vellicor {

// What the user does to whole chats besides choosing one: renaming, and deleting with a way
// back. The last deleted chat is kept until it is restored, another one is deleted, or it is
// let go.
class ConversationActions : public QObject {
    Q_OBJECT
    Q_PROPERTY(vellicor::ChatStore* store READ store WRITE setStore NOTIFY storeChanged FINAL)
    Q_PROPERTY(bool canUndoDelete READ canUndoDelete NOTIFY deletedChanged FINAL)
    Q_PROPERTY(QString deletedTitle READ deletedTitle NOTIFY deletedChanged FINAL)

public:
    explicit ConversationActions(QObject* parent = nullptr);

    [[nodiscard]] ChatStore* store() const { return m_store; }
    void setStore(ChatStore* store);
    [[nodiscard]] bool canUndoDelete() const { return m_deleted.has_value(); }
    [[nodiscard]] QString deletedTitle() const {
        return m_deleted ? m_deleted->conversation.title : QString();
    }

    // The user's title for the chat; white space alone is refused.
    Q_INVOKABLE void rename(const QString& id, const QString& title);
    // Deletes the chat and keeps it for undoDelete.
    Q_INVOKABLE void remove(const QString& id);
    // Puts the last deleted chat back where it was, selected again if it was selected.
    Q_INVOKABLE void undoDelete();
    // The chance to undo has passed.
    Q_INVOKABLE void forgetDeleted();

Q_SIGNALS:
    void storeChanged();
    void deletedChanged();

private:
    struct Deleted {
        Conversation conversation;
        int row = 0;
        bool wasSelected = false;
    };
    QPointer<ChatStore> m_store;
    std::optional<Deleted> m_deleted;
};

} // namespace vellicor
