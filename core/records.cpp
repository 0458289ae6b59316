/*
 * Turns the record enums into text, lists the reply styles and decides when two conversations are
 * the same record.
 */
#include "core/records.h"

namespace vellicor {

QString roleText(Role role) {
    return role == Role::User ? QStringLiteral("user") : QStringLiteral("assistant");
}

QString replyStyleText(ReplyStyle style) {
    return style == ReplyStyle::Chat ? QStringLiteral("Chat") : QStringLiteral("Structured");
}

bool Conversation::operator==(const Conversation& other) const {
    if (id != other.id || title != other.title || updatedAt != other.updatedAt || renamed != other.renamed)
        return false;
    // Whoever changes the messages drops stored, so a shared location means equal messages without
    // loading them.
    if (stored && stored == other.stored) return true;
    return messagesLoaded && other.messagesLoaded && messages == other.messages;
}

QList<ReplyStyle> allReplyStyles() {
    return {ReplyStyle::Chat, ReplyStyle::Structured};
}

} // namespace vellicor
