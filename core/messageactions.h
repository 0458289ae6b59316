#pragma once

#include "core/chatstore.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

namespace vellicor {

// What the user does to the messages of the shown chat: have the last reply written again, or
// change one of their own messages and send it again, which drops every later message. Both
// take the same road as sending: the file is written with the new state, the reply job runs,
// and Stop ends it.
class MessageActions : public QObject {
    Q_OBJECT
    Q_PROPERTY(vellicor::ChatStore* store READ store WRITE setStore NOTIFY storeChanged FINAL)
    // A new reply could start now: none is running and the model can be used.
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged FINAL)

public:
    explicit MessageActions(QObject* parent = nullptr);

    [[nodiscard]] ChatStore* store() const { return m_store; }
    void setStore(ChatStore* store);
    [[nodiscard]] bool ready() const { return canReply(); }

    // The message is the shown chat's last one, a reply, and a new reply can start now.
    Q_INVOKABLE [[nodiscard]] bool canRegenerate(const QString& messageID) const;
    // Drops that reply and asks for a new one to the same question.
    Q_INVOKABLE void regenerate(const QString& messageID);

    // Regenerates the shown chat's last message when it is a reply.
    Q_INVOKABLE void regenerateLast();

    // The message is one of the user's in the shown chat, short enough to open in an editor
    // (a long pasted text is not: its layout would hold the window).
    Q_INVOKABLE [[nodiscard]] bool isEditable(const QString& messageID) const;
    // The message is editable, and a new reply can start now.
    Q_INVOKABLE [[nodiscard]] bool canEdit(const QString& messageID) const;
    // Replaces the message by one with the new text (its image kept), drops every later
    // message, and asks for a reply. A text of only white space without an image does nothing.
    Q_INVOKABLE void editAndResend(const QString& messageID, const QString& text);

Q_SIGNALS:
    void storeChanged();
    void readyChanged();

private:
    [[nodiscard]] bool canReply() const;
    // The shown chat's message with the id and its position, or -1.
    [[nodiscard]] int shownIndex(const QUuid& id) const;
    // Decodes all of the shown chat's messages, which a change needs; false when they cannot be
    // read (the store says so).
    [[nodiscard]] bool loadShown() const;

    QPointer<ChatStore> m_store;
};

} // namespace vellicor
