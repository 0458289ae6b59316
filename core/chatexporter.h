#pragma once

#include "core/chatstore.h"

#include "core/records.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

namespace vellicor {

// Writes one chat as a Markdown file the user chose: the title as a heading, then each message
// under its sender with its text as written, answer cards, tools, token counts and images.
class ChatExporter : public QObject {
    Q_OBJECT
    Q_PROPERTY(vellicor::ChatStore* store READ store WRITE setStore NOTIFY storeChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged FINAL)

public:
    explicit ChatExporter(QObject* parent = nullptr);

    [[nodiscard]] ChatStore* store() const { return m_store; }
    void setStore(ChatStore* store);
    // Why the last export failed, or empty after one that succeeded.
    [[nodiscard]] const QString& errorMessage() const { return m_errorMessage; }

    // The Markdown of a chat. imagesFolder is where its image copies lie (empty: none shown).
    [[nodiscard]] static QString markdown(const Conversation& conversation, const QString& imagesFolder);
    // A file name for the chat: its title without characters that file systems refuse, and .md.
    Q_INVOKABLE [[nodiscard]] QString suggestedFileName(const QString& conversationID) const;

    // Writes the chat with the id to file, replacing the file in one step. Gives whether it
    // was written; a failure is described in errorMessage.
    Q_INVOKABLE bool exportChat(const QString& conversationID, const QUrl& file);

Q_SIGNALS:
    void storeChanged();
    void errorMessageChanged();

private:
    void setErrorMessage(const QString& message);

    QPointer<ChatStore> m_store;
    QString m_errorMessage;
};

} // namespace vellicor
