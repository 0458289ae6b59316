#include "core/records.h"

namespace vellicor {

QString roleText(Role role) {
    return role == Role::User ? QStringLiteral("user") : QStringLiteral("assistant");
}

QString replyStyleText(ReplyStyle style) {
    return style == ReplyStyle::Chat ? QStringLiteral("Chat") : QStringLiteral("Structured");
}

QList<ReplyStyle> allReplyStyles() {
    return {ReplyStyle::Chat, ReplyStyle::Structured};
}

} // namespace vellicor
