#pragma once

#include "platform/timestamp.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

// The records of the chat history. Plain values: copied, compared field by field, and changed
// only by the chat store on the GUI thread.
namespace vellicor {

namespace RecordEnums {
Q_NAMESPACE
// Who wrote a message.
enum class Role { User, Assistant };
Q_ENUM_NS(Role)
// How the next reply is produced: streamed text, or an answer card.
enum class ReplyStyle { Chat, Structured };
Q_ENUM_NS(ReplyStyle)
} // namespace RecordEnums
using RecordEnums::ReplyStyle;
using RecordEnums::Role;

[[nodiscard]] QString roleText(Role role);              // "user" / "assistant"
[[nodiscard]] QString replyStyleText(ReplyStyle style); // "Chat" / "Structured"
[[nodiscard]] QList<ReplyStyle> allReplyStyles();

// One tool call shown under a reply.
struct ToolEvent {
    QString id;     // the identifier the model gave the call
    QString name;   // the tool's name
    QString status; // "Running" or "Completed"

    bool operator==(const ToolEvent&) const = default;
};

// The stored form of a structured answer.
struct AnswerCard {
    QString title;
    QString summary;
    QStringList keyPoints;
    QStringList nextSteps;

    bool operator==(const AnswerCard&) const = default;
};

struct ChatMessage {
    QUuid id = QUuid::createUuid();
    Role role = Role::User;
    QString text;
    Timestamp date = Timestamp::now();
    std::optional<QString> imageFilename; // bare name of a copy in the Images folder
    std::optional<AnswerCard> card;
    std::optional<QList<ToolEvent>> toolEvents;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;

    bool operator==(const ChatMessage&) const = default;
};

namespace chatfile {
class Source;
}

// Where a conversation's messages are in a chat file that is kept open: the messages array,
// brackets included, spelt exactly as the writer spells those messages.
struct StoredMessages {
    std::shared_ptr<const chatfile::Source> source;
    qint64 offset = 0;
    qint64 size = 0;
    qsizetype count = 0;
};

struct Conversation {
    QUuid id = QUuid::createUuid();
    QString title = QStringLiteral("New Chat");
    QList<ChatMessage> messages; // oldest first; empty while they are not loaded
    Timestamp updatedAt = Timestamp::now();
    // The user named it: the title no longer comes from the first message. Kept in the chat
    // file as an optional key that readers without it pass over.
    bool renamed = false;

    // For a conversation whose messages did not change since they were read from the chat file
    // or last saved to it: where they are in that file. Whoever changes the messages drops it.
    std::shared_ptr<const StoredMessages> stored;
    // False while the messages are only in the file (stored says where); they are decoded
    // when needed.
    bool messagesLoaded = true;

    [[nodiscard]] qsizetype messageCount() const {
        return messagesLoaded || !stored ? messages.size() : stored->count;
    }
    // The same record: equal fields, and the same messages (compared as stored when either side
    // is not loaded).
    bool operator==(const Conversation& other) const;
};

} // namespace vellicor
