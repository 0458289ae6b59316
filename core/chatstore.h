#pragma once

#include "core/conversationlistmodel.h"
#include "core/messagelistmodel.h"
#include "core/records.h"
#include "documents/documentlibrary.h"
#include "model/languagemodel.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

namespace vellicor {

// The one state object of the application: the conversations and the selection, the composer's
// state, the running reply, the last error, the model's availability and the document library.
// Lives on the GUI thread.
class ChatStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(vellicor::ConversationListModel* conversations READ conversationModel CONSTANT)
    Q_PROPERTY(vellicor::MessageListModel* messages READ messageModel CONSTANT)
    Q_PROPERTY(QString selectedID READ selectedIDText NOTIFY selectedIDChanged)
    Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY selectedTitleChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(vellicor::ReplyStyle replyStyle READ replyStyle WRITE setReplyStyle NOTIFY replyStyleChanged)
    Q_PROPERTY(qint64 contextTokens READ contextTokens NOTIFY contextTokensChanged)
    Q_PROPERTY(QUrl pendingImageURL READ pendingImageURL NOTIFY pendingImageURLChanged)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY isGeneratingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(vellicor::ModelAvailability modelAvailability READ modelAvailability NOTIFY modelAvailabilityChanged)
    Q_PROPERTY(QDateTime lastAvailabilityCheck READ lastAvailabilityCheck NOTIFY lastAvailabilityCheckChanged)
    Q_PROPERTY(QString availabilityMessage READ availabilityMessage NOTIFY modelAvailabilityChanged)
    Q_PROPERTY(vellicor::DocumentLibrary* library READ library CONSTANT)

public:
    // appFolder is the Vellicor folder in the user's data folder; empty means the system names
    // no data folder, and then nothing is read or written. The model is not owned and must
    // outlive the store.
    explicit ChatStore(SystemLanguageModel* model, const QString& appFolder, QObject* parent = nullptr);
    explicit ChatStore(SystemLanguageModel* model, QObject* parent = nullptr);
    ~ChatStore() override;

    // --- state ---
    [[nodiscard]] const QList<Conversation>& conversations() const { return m_conversations; }
    [[nodiscard]] std::optional<QUuid> selectedID() const { return m_selectedID; }
    [[nodiscard]] QString selectedIDText() const;
    [[nodiscard]] std::optional<Conversation> selectedConversation() const;
    [[nodiscard]] const Conversation* selectedConversationPtr() const;
    [[nodiscard]] QString selectedTitle() const;
    [[nodiscard]] const QString& draft() const { return m_draft; }
    void setDraft(const QString& draft);
    [[nodiscard]] ReplyStyle replyStyle() const { return m_replyStyle; }
    void setReplyStyle(ReplyStyle style);
    [[nodiscard]] qint64 contextTokens() const { return m_contextTokens; }
    [[nodiscard]] QUrl pendingImageURL() const;
    [[nodiscard]] const std::optional<QString>& pendingImagePath() const { return m_pendingImagePath; }
    [[nodiscard]] bool isGenerating() const { return m_isGenerating; }
    [[nodiscard]] QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    [[nodiscard]] const std::optional<QString>& errorMessageValue() const { return m_errorMessage; }
    [[nodiscard]] ModelAvailability modelAvailability() const { return m_modelAvailability; }
    [[nodiscard]] QDateTime lastAvailabilityCheck() const { return m_lastAvailabilityCheck; }
    [[nodiscard]] DocumentLibrary* library() const { return m_library.get(); }
    [[nodiscard]] SystemLanguageModel* model() const { return m_model; }
    [[nodiscard]] ConversationListModel* conversationModel() const { return m_conversationModel; }
    [[nodiscard]] MessageListModel* messageModel() const { return m_messageModel; }

    // --- conversations ---
    Q_INVOKABLE void newConversation();
    void selectConversation(const QUuid& id);
    Q_INVOKABLE void selectConversation(const QString& id);
    void deleteConversation(const QUuid& id);
    Q_INVOKABLE void deleteConversation(const QString& id);
    Q_INVOKABLE void stopGeneration();

    // --- the chat file ---
    [[nodiscard]] std::optional<QString> chatFileURL() const;
    void loadConversations();
    [[nodiscard]] static Conversation cleanLoadedConversation(Conversation conversation);
    void saveConversations();

    // --- images ---
    [[nodiscard]] std::optional<QString> imagesDirectoryURL() const;
    // The image copy a message names, or nothing when the name is absent or not a bare file name.
    [[nodiscard]] std::optional<QString> imagePath(const std::optional<QString>& imageFilename) const;
    void attachImage(const QString& path);
    Q_INVOKABLE void attachImage(const QUrl& url);
    Q_INVOKABLE void removePendingImage();

    // --- availability ---
    Q_INVOKABLE void refreshAvailability();
    [[nodiscard]] std::optional<QString> availabilityMessageValue() const;
    [[nodiscard]] QString availabilityMessage() const { return availabilityMessageValue().value_or(QString()); }
    // The folder where the user puts model files.
    [[nodiscard]] QString modelsFolder() const;

Q_SIGNALS:
    void selectedIDChanged();
    void selectedTitleChanged();
    void draftChanged();
    void replyStyleChanged();
    void contextTokensChanged();
    void pendingImageURLChanged();
    void isGeneratingChanged();
    void errorMessageChanged();
    void modelAvailabilityChanged();
    void lastAvailabilityCheckChanged();
    // After every successful write of the chat file.
    void chatFileWritten();

private:
    void resetComposerState(const QUuid& id);
    void setSelectedID(std::optional<QUuid> id);
    void setErrorMessage(std::optional<QString> message);
    void setContextTokens(qint64 tokens);
    void setIsGenerating(bool generating);
    void setPendingImagePath(std::optional<QString> path);

    // Every change of the list goes through these, which tell the list models.
    void replaceConversations(QList<Conversation> conversations);
    void insertConversationAtFront(Conversation conversation);
    void removeConversationAt(int row);
    void removeMessageAt(int conversationRow, int messageRow);
    void updateSelectedRow();
    [[nodiscard]] int conversationRow(const QUuid& id) const;

    SystemLanguageModel* m_model;
    QString m_appFolder;
    std::unique_ptr<DocumentLibrary> m_library;
    ConversationListModel* m_conversationModel;
    MessageListModel* m_messageModel;

    QList<Conversation> m_conversations;
    std::optional<QUuid> m_selectedID;
    int m_selectedRow = -1;
    QString m_draft;
    ReplyStyle m_replyStyle = ReplyStyle::Chat;
    qint64 m_contextTokens = 0;
    std::optional<QString> m_pendingImagePath;
    bool m_isGenerating = false;
    std::optional<QString> m_errorMessage;
    ModelAvailability m_modelAvailability;
    QDateTime m_lastAvailabilityCheck;
    std::optional<QUuid> m_generationID;
    bool m_chatFileNeedsSetAside = false;
};

} // namespace vellicor
