/*
 * Cuts the shown chat back to a chosen message and has the store produce a new reply from there.
 * Both actions run in the same order: check that a reply may start, decode the whole chat, note
 * what is needed from the old messages, remove them, then start the reply. Nothing is kept here
 * but the store pointer, so each check reads the store's current state.
 */
#include "core/messageactions.h"

#include "core/chatstore.h"

namespace vellicor {

namespace {
// The text send stores for an image sent without words; the words typed were none.
const QString imageOnlyText = QStringLiteral("Describe this image.");

// Both conditions are needed: without an image the same sentence is the user's own words and is
// returned unchanged.
QString typedTextOf(const ChatMessage& user) {
    return user.imageFilename && user.text == imageOnlyText ? QString() : user.text;
}
} // namespace

MessageActions::MessageActions(QObject* parent)
    : QObject(parent) {}

void MessageActions::setStore(ChatStore* store) {
    if (m_store == store) return;
    if (m_store) m_store->disconnect(this);
    m_store = store;
    if (store) {
        // canReply depends on these three: a running reply, the model's availability and the
        // selected chat.
        connect(store, &ChatStore::isGeneratingChanged, this, &MessageActions::readyChanged);
        connect(store, &ChatStore::modelAvailabilityChanged, this, &MessageActions::readyChanged);
        connect(store, &ChatStore::selectedIDChanged, this, &MessageActions::readyChanged);
    }
    Q_EMIT storeChanged();
    Q_EMIT readyChanged();
}

// An availability message that is set means the model cannot be used now.
bool MessageActions::canReply() const {
    return m_store && !m_store->isGenerating() && !m_store->availabilityMessageValue() &&
           m_store->selectedConversationPtr();
}

int MessageActions::shownIndex(const QUuid& id) const {
    return m_store ? m_store->shownMessageRow(id) : -1;
}

bool MessageActions::canRegenerate(const QString& messageID) const {
    if (!canReply()) return false;
    const int at = shownIndex(QUuid::fromString(messageID));
    const ChatMessage* message = at >= 0 ? m_store->shownMessage(at) : nullptr;
    return message && at == m_store->shownMessageCount() - 1 && message->role == Role::Assistant;
}

// Uses m_store unchecked, so callers must have passed canReply first.
bool MessageActions::loadShown() const {
    const Conversation* shown = m_store->selectedConversationPtr();
    return shown && m_store->loadMessages(m_store->conversationIndex(shown->id));
}

void MessageActions::regenerate(const QString& messageID) {
    if (!canRegenerate(messageID) || !loadShown()) return;
    const Conversation& shown = *m_store->selectedConversationPtr();
    // Copied, because the removal below changes the conversation that shown refers to.
    const QUuid conversationID = shown.id;
    // The question is the user's message before the reply; a chat may begin with a reply only
    // when its file was edited by hand, and then no words chose the tools.
    QString typed;
    // Starts just before the reply at the end: with a question and its reply, size 2, the first
    // row looked at is 0.
    for (int i = int(shown.messages.size()) - 2; i >= 0; --i) {
        if (shown.messages[i].role == Role::User) {
            typed = typedTextOf(shown.messages[i]);
            break;
        }
    }
    m_store->removeMessagesFrom(conversationID, QUuid::fromString(messageID));
    m_store->startReply(conversationID, typed);
}

// Without a store or messages, last is -1 and nothing happens. A last message from the user is
// turned down by canRegenerate.
void MessageActions::regenerateLast() {
    const int last = m_store ? m_store->shownMessageCount() - 1 : -1;
    const ChatMessage* message = last >= 0 ? m_store->shownMessage(last) : nullptr;
    if (message) regenerate(message->id.toString());
}

bool MessageActions::isEditable(const QString& messageID) const {
    const int at = shownIndex(QUuid::fromString(messageID));
    const ChatMessage* message = at >= 0 ? m_store->shownMessage(at) : nullptr;
    // The size is in UTF-16 code units: 49,999 can be edited, 50,000 cannot.
    return message && message->role == Role::User && message->text.size() < PastedTexts::chipThreshold;
}

bool MessageActions::canEdit(const QString& messageID) const {
    return canReply() && isEditable(messageID);
}

void MessageActions::editAndResend(const QString& messageID, const QString& text) {
    if (!canEdit(messageID) || !loadShown()) return;
    const Conversation& shown = *m_store->selectedConversationPtr();
    const QUuid conversationID = shown.id;
    const ChatMessage& old = shown.messages[shownIndex(QUuid::fromString(messageID))];
    const QUuid oldID = old.id;
    const QString typed = text.trimmed();
    // Blank text with an image goes on: the message stores imageOnlyText, while startReply gets
    // the empty typed text.
    if (typed.isEmpty() && !old.imageFilename) return;

    // The new message gets its own id and date from the defaults of ChatMessage.
    ChatMessage edited;
    edited.role = Role::User;
    edited.text = typed.isEmpty() ? imageOnlyText : typed;
    edited.imageFilename = old.imageFilename;
    // Removal comes first, since it drops everything from the old message on and would take the
    // new one too.
    m_store->removeMessagesFrom(conversationID, oldID);
    m_store->appendMessage(edited, conversationID);
    m_store->startReply(conversationID, typed);
}

} // namespace vellicor
