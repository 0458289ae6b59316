// What a reply's session is given: the replayed conversation, its image and its tools.
#include "core/chatstore.h"

#include "model/currentdatetool.h"
#include "model/documentsearchtool.h"
#include "platform/text/casing.h"
#include "platform/text/graphemes.h"

namespace vellicor {

namespace {

constexpr qsizetype maxCharactersPerMessage = 8000;

// Needles must be lower case, because the comparison is case-sensitive and chooseTools passes
// lowercased text. They also match inside longer words: "profile" contains "file".
bool containsAny(const QString& text, std::initializer_list<const char16_t*> needles) {
    for (const char16_t* n : needles)
        if (text.contains(QStringView(n))) return true;
    return false;
}

} // namespace

// The same text serves every reply, so it speaks of tools conditionally: chooseTools may offer
// none of them.
const QString ChatStore::instructions =
    QStringLiteral("You are a helpful desktop assistant. Answer the latest user message directly. If an OCR "
                   "or barcode tool is "
                   "available, call it before answering about text or codes in the attached image. If a "
                   "document search tool is "
                   "available, call it before answering from documents and cite the document title. Use the "
                   "date tool for current "
                   "date or time. You have no internet access. Keep answers clear and concise.");

// The newest message apart from the excluded one becomes the latest user message, and older ones
// go before it as history while the budget lasts. beginReply has already appended the empty reply,
// so its ID is passed here to keep it out of the prompt.
QString ChatStore::buildPrompt(const QUuid& conversationID, const QUuid& excludedMessageID,
                               int maxCharacters) const {
    const int row = conversationRow(conversationID);
    if (row < 0) return QString();
    const QList<ChatMessage> messages = messagesOf(m_conversations[row]).value_or(QList<ChatMessage>());

    // Walk from the end: the cost depends on the budget, not on the length of the conversation.
    qsizetype i = messages.size() - 1;
    auto previous = [&] {
        while (i >= 0 && messages[i].id == excludedMessageID)
            --i;
        // Hands out the message and steps past it, so each call returns an older one and the
        // latest is never repeated in the history.
        return i >= 0 ? &messages[i--] : nullptr;
    };
    const ChatMessage* latest = previous();
    if (!latest) return QString();

    QStringList taken; // newest first
    qsizetype budget = maxCharacters;
    while (const ChatMessage* m = previous()) {
        QString line = (m->role == Role::User ? QStringLiteral("User: ") : QStringLiteral("Assistant: ")) +
                       text::lastGraphemes(m->text, maxCharactersPerMessage);
        if (m->imageFilename) line += QStringLiteral(" [Image attached]");
        // The budget covers only these history lines, with their label and image note. The
        // headings, blank lines and latest message come on top.
        const qsizetype length = text::graphemeCount(line);
        // The first message that does not fit ends the walk, even if an older one is short enough,
        // so the history has no gaps. From 9000, a line of 7006 leaves 1994, and a next line of
        // 3000 stops it.
        if (budget < length) break;
        budget -= length;
        taken.append(std::move(line));
    }

    QString prompt;
    if (!taken.isEmpty()) {
        prompt = QStringLiteral("Previous conversation:\n\n");
        // Read backwards, the list gives the history oldest first.
        for (qsizetype k = taken.size() - 1; k >= 0; --k) {
            prompt += taken[k];
            prompt += QStringLiteral("\n\n");
        }
    }
    prompt += QStringLiteral("Latest user message:\n");
    // At a budget of 9000 the limit of 8000 applies; at 4500 only the last 4500 characters of the
    // latest message remain.
    prompt += text::lastGraphemes(latest->text, std::min<qsizetype>(maxCharacters, maxCharactersPerMessage));
    prompt += QStringLiteral("\n\nRespond to the latest user message.");
    return prompt;
}

std::optional<QString> ChatStore::latestImageURL(const QUuid& conversationID) const {
    const int row = conversationRow(conversationID);
    if (row < 0 || !imagesDirectoryURL()) return std::nullopt;
    const QList<ChatMessage> messages = messagesOf(m_conversations[row]).value_or(QList<ChatMessage>());
    // The search goes back through the whole conversation, so an image from an earlier turn goes
    // along with later replies too.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        // The newest message with an image decides. A name that is not a bare file name (it could
        // point outside Images) sends no image at all rather than an older one.
        if (messages[i].imageFilename) return imagePath(messages[i].imageFilename);
    }
    return std::nullopt;
}

QList<ToolPtr> ChatStore::chooseTools(const QString& typedText,
                                      const std::optional<QString>& imageLocation) const {
    const QString lower = text::lowercased(typedText);
    QList<ToolPtr> tools;
    if (containsAny(lower, {u"today", u"current date", u"current time", u"what time"}))
        tools.append(std::make_shared<CurrentDateTool>());
    if (imageLocation) {
        // Barcode words are tested first: "read the barcode" also contains "read" but offers only
        // the barcode reader.
        if (containsAny(lower, {u"barcode", u"qr code", u"qr-code"})) {
            if (m_imageTools.readBarcodes) tools.append(m_imageTools.readBarcodes(*imageLocation));
        } else if (containsAny(lower, {u"read", u"text", u"ocr", u"word"})) {
            if (m_imageTools.recognizeText) tools.append(m_imageTools.recognizeText(*imageLocation));
        }
    }
    if (std::shared_ptr<const DocumentSearchTool> search = m_library->makeSearchTool()) {
        bool wanted = containsAny(lower, {u"document", u"file", u"pdf", u"notes"});
        // Without one of the general words, naming a document is enough. Both sides are
        // lowercased, so case does not matter.
        for (qsizetype i = 0; !wanted && i < search->documents().size(); ++i)
            wanted = lower.contains(text::lowercased(search->documents()[i].name));
        if (wanted) tools.append(std::move(search));
    }
    return tools;
}

} // namespace vellicor
