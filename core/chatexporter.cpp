/*
 * Turns a stored conversation into Markdown text and writes it to a local file. Control runs
 * through exportChat: it finds the conversation in the store, rejects targets it cannot write,
 * fetches messages that are not in memory, has markdown build the text, and hands the bytes to
 * filestore. A store must be set first; without one each export fails as if the chat were gone.
 * Failures end up in one message property, which a successful export empties.
 */
#include "core/chatexporter.h"

#include "core/chatstore.h"
#include "platform/storage/filestore.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace vellicor {

namespace {

const QString prefix = QStringLiteral("Could not export chat: ");

void appendList(QString& out, const QString& header, const QStringList& lines) {
    // An empty list leaves no trace, not even its header.
    if (lines.isEmpty()) return;
    out += QStringLiteral("*%1*\n\n").arg(header);
    for (const QString& line : lines)
        out += QStringLiteral("- %1\n").arg(line);
    // The blank line ends the list, so that the next paragraph is not read as part of its last
    // item.
    out += u'\n';
}

} // namespace

ChatExporter::ChatExporter(QObject* parent)
    : QObject(parent) {}

void ChatExporter::setStore(ChatStore* store) {
    if (m_store == store) return;
    m_store = store;
    Q_EMIT storeChanged();
}

void ChatExporter::setErrorMessage(const QString& message) {
    // The same failure twice in a row emits no second signal.
    if (m_errorMessage == message) return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

QString ChatExporter::markdown(const Conversation& conversation, const QString& imagesFolder) {
    QString out = QStringLiteral("# %1\n\n").arg(conversation.title);
    for (const ChatMessage& m : conversation.messages) {
        out += m.role == Role::User ? QStringLiteral("## You\n\n") : QStringLiteral("## On-device model\n\n");
        if (!m.text.isEmpty()) out += m.text + QStringLiteral("\n\n");
        if (m.card) {
            out += QStringLiteral("**%1**\n\n").arg(m.card->title);
            if (!m.card->summary.isEmpty()) out += m.card->summary + QStringLiteral("\n\n");
            appendList(out, QStringLiteral("Key points"), m.card->keyPoints);
            appendList(out, QStringLiteral("Next steps"), m.card->nextSteps);
        }
        if (m.toolEvents && !m.toolEvents->isEmpty()) {
            QStringList tools;
            // Both values go into one arg call, so a "%2" inside a tool's name is not replaced by
            // the status.
            for (const ToolEvent& e : *m.toolEvents)
                tools.append(QStringLiteral("%1 · %2").arg(e.name, e.status));
            appendList(out, QStringLiteral("Tools"), tools);
        }
        // A message with just one of the two counts gets no token line.
        if (m.inputTokens && m.outputTokens)
            out +=
                QStringLiteral("*%1 input · %2 output tokens*\n\n").arg(*m.inputTokens).arg(*m.outputTokens);
        // Angle brackets let the link contain spaces; a name with a slash is left out, as images
        // are looked up directly in the folder.
        if (m.imageFilename && !imagesFolder.isEmpty() && !m.imageFilename->contains(u'/'))
            out += QStringLiteral("![Attached image](<%1>)\n\n")
                       .arg(QUrl::fromLocalFile(QDir(imagesFolder).filePath(*m.imageFilename)).toString());
    }
    return out.trimmed() + u'\n';
}

// A title "a/b: c" gives "a b c.md"; one of only refused characters or dots gives "Chat.md".
QString ChatExporter::suggestedFileName(const QString& conversationID) const {
    const Conversation* c = m_store ? m_store->conversation(QUuid::fromString(conversationID)) : nullptr;
    QString name = c ? c->title : QString();
    static const QRegularExpression unsafe(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]+"));
    name.replace(unsafe, QStringLiteral(" "));
    name = name.simplified();
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    if (name.isEmpty()) name = QStringLiteral("Chat");
    return name + QStringLiteral(".md");
}

bool ChatExporter::exportChat(const QString& conversationID, const QUrl& file) {
    const Conversation* c = m_store ? m_store->conversation(QUuid::fromString(conversationID)) : nullptr;
    if (!c) {
        setErrorMessage(prefix + QStringLiteral("The chat is no longer there."));
        return false;
    }
    if (!file.isLocalFile()) {
        setErrorMessage(prefix + QStringLiteral("Only files on this computer can be written."));
        return false;
    }
    const QString path = file.toLocalFile();
    if (QFileInfo(path).isDir()) {
        setErrorMessage(prefix + QStringLiteral("%1 is a folder.").arg(path));
        return false;
    }
    // Messages are loaded into this copy, so the store's own record stays unloaded.
    Conversation shown = *c;
    if (!shown.messagesLoaded) {
        std::optional<QList<ChatMessage>> messages = m_store->messagesOf(shown);
        if (!messages) {
            setErrorMessage(prefix +
                            QStringLiteral("The chat’s messages could not be read from the chat file."));
            return false;
        }
        shown.messages = std::move(*messages);
        shown.messagesLoaded = true;
    }
    const QByteArray bytes = markdown(shown, m_store->imagesDirectoryURL().value_or(QString())).toUtf8();
    if (const std::optional<QString> failure = filestore::writeAtomically(path, bytes)) {
        setErrorMessage(prefix + *failure);
        return false;
    }
    setErrorMessage(QString());
    return true;
}

} // namespace vellicor
