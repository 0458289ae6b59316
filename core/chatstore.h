#pragma once

#include "core/chatfilewriter.h"
#include "core/conversationlistmodel.h"
#include "core/messagelistmodel.h"
#include "core/pastedtexts.h"
#include "core/records.h"
#include "core/storedmessagerows.h"
#include "documents/documentlibrary.h"
#include "model/languagemodel.h"
#include "model/structuredanswer.h"

#include <QCoroTask>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vellicor {

// The one state object of the application: the conversations and the selection, the composer's
// state, the running reply, the last error, the model's availability and the document library.
// Lives on the GUI thread.
class ChatStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(vellicor::ConversationListModel* conversations READ conversationModel CONSTANT FINAL)
    Q_PROPERTY(vellicor::MessageListModel* messages READ messageModel CONSTANT FINAL)
    Q_PROPERTY(QString selectedID READ selectedIDText NOTIFY selectedIDChanged FINAL)
    Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY selectedTitleChanged FINAL)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged FINAL)
    Q_PROPERTY(
        vellicor::ReplyStyle replyStyle READ replyStyle WRITE setReplyStyle NOTIFY replyStyleChanged FINAL)
    Q_PROPERTY(qint64 contextTokens READ contextTokens NOTIFY contextTokensChanged FINAL)
    Q_PROPERTY(QUrl pendingImageURL READ pendingImageURL NOTIFY pendingImageURLChanged FINAL)
    Q_PROPERTY(vellicor::PastedTexts* pastedTexts READ pastedTexts CONSTANT FINAL)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY isGeneratingChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged FINAL)
    Q_PROPERTY(vellicor::ModelAvailability modelAvailability READ modelAvailability NOTIFY
                   modelAvailabilityChanged FINAL)
    Q_PROPERTY(
        QDateTime lastAvailabilityCheck READ lastAvailabilityCheck NOTIFY lastAvailabilityCheckChanged FINAL)
    Q_PROPERTY(QString availabilityMessage READ availabilityMessage NOTIFY modelAvailabilityChanged FINAL)
    Q_PROPERTY(vellicor::DocumentLibrary* library READ library CONSTANT FINAL)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged FINAL)
    Q_PROPERTY(qint64 contextSize READ contextSize NOTIFY contextSizeChanged FINAL)
    Q_PROPERTY(bool hasUnsavedChats READ hasUnsavedChats NOTIFY hasUnsavedChatsChanged FINAL)

public:
    // The fixed instructions every reply's session gets.
    static const QString instructions;

    // Makers of the image tools for a reply's image; the application sets them. Without them no
    // image tool is offered.
    struct ImageTools {
        std::function<ToolPtr(const QString& imagePath)> recognizeText;
        std::function<ToolPtr(const QString& imagePath)> readBarcodes;
    };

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
    // A conversation of at least this many messages is shown without decoding them all while
    // they are only in the chat file: each is decoded when its row is first asked for.
    static constexpr qsizetype rowsDecodedLazilyFrom = 1000;
    // The rows of the message list: the shown conversation's messages, decoded as asked for when
    // they are only in the file. A message that cannot be read gives nullptr, and the list is
    // then emptied with the error said, as when all of them cannot be read.
    [[nodiscard]] int shownMessageCount() const;
    [[nodiscard]] const ChatMessage* shownMessage(int row) const;
    // The first row of the shown conversation with the message id, or -1; of the rows decoded so
    // far while they are only in the file.
    [[nodiscard]] int shownMessageRow(const QUuid& id) const;
    [[nodiscard]] QString selectedTitle() const;
    [[nodiscard]] const QString& draft() const { return m_draft; }
    void setDraft(const QString& draft);
    [[nodiscard]] ReplyStyle replyStyle() const { return m_replyStyle; }
    void setReplyStyle(ReplyStyle style);
    [[nodiscard]] qint64 contextTokens() const { return m_contextTokens; }
    [[nodiscard]] QUrl pendingImageURL() const;
    [[nodiscard]] const std::optional<QString>& pendingImagePath() const { return m_pendingImagePath; }
    // Long pasted texts that go with the draft.
    [[nodiscard]] PastedTexts* pastedTexts() const { return m_pastedTexts; }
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
    // The conversation's messages: those in memory, or else decoded afresh from the chat file
    // (nothing is kept); nothing when they cannot be read from it.
    [[nodiscard]] std::optional<QList<ChatMessage>> messagesOf(const Conversation& conversation) const;
    // Decodes the messages of the conversation at row when they are still only in the file;
    // false when they cannot be read from it (the conversation then stays as it is, and when it
    // is shown, its list empties and says so).
    bool loadMessages(int row);
    // Hands the list to the background writer when the file's content would change.
    void saveConversations();
    // Blocks until every save handed to the writer is on disk or has failed (at quit).
    void waitForSaves();
    // Whether the latest save failed, so that the file lacks changes made since.
    [[nodiscard]] bool hasUnsavedChats() const;
    // How often a streaming reply's text so far is saved; the default is a few seconds.
    void setStreamingSaveInterval(std::chrono::milliseconds interval);

    // --- images ---
    [[nodiscard]] std::optional<QString> imagesDirectoryURL() const;
    // The image copy a message names, or nothing when the name is absent or not a bare file name.
    [[nodiscard]] std::optional<QString> imagePath(const std::optional<QString>& imageFilename) const;
    void attachImage(const QString& path);
    Q_INVOKABLE void attachImage(const QUrl& url);
    Q_INVOKABLE void removePendingImage();

    // --- availability ---
    Q_INVOKABLE void refreshAvailability();
    // "Check Now": like refreshAvailability, and the model may try again what it gave up on.
    Q_INVOKABLE void checkAvailabilityNow();
    [[nodiscard]] std::optional<QString> availabilityMessageValue() const;
    [[nodiscard]] QString availabilityMessage() const {
        return availabilityMessageValue().value_or(QString());
    }
    // The folder where the user puts model files.
    [[nodiscard]] QString modelsFolder() const;

    // --- the reply path ---
    [[nodiscard]] bool canSend() const;
    [[nodiscard]] qint64 contextSize() const { return m_model->contextSize(); }
    Q_INVOKABLE void send();
    void setImageTools(ImageTools tools) { m_imageTools = std::move(tools); }

    void appendMessage(const ChatMessage& message, const QUuid& conversationID);
    void setReplyText(const QUuid& messageID, const QUuid& conversationID, const QString& text);
    void removeEmptyReply(const QUuid& messageID, const QUuid& conversationID);
    void updateToolEvents(const QUuid& messageID, const QUuid& conversationID, const Transcript& transcript);
    void recordUsage(const QUuid& messageID, const QUuid& conversationID, const Usage& usage);
    void setAnswerCard(const QUuid& messageID, const QUuid& conversationID, const StructuredAnswer& answer);

    // --- changes made by the actions on chats and messages, which are classes of their own ---
    // The conversation with the id, or nothing.
    [[nodiscard]] const Conversation* conversation(const QUuid& id) const;
    [[nodiscard]] int conversationIndex(const QUuid& id) const { return conversationRow(id); }
    // Gives a conversation the user's title, which the first message then no longer replaces;
    // saves. A title of only white space is refused.
    void renameConversation(const QUuid& id, const QString& title);
    // Puts a deleted conversation back at row (clamped to the list); saves. Nothing when a
    // conversation with its id is listed.
    void restoreConversation(Conversation conversation, int row);
    // Removes the message and every later one from the conversation; saves nothing.
    void removeMessagesFrom(const QUuid& conversationID, const QUuid& messageID);
    // Replies to the conversation as it stands, as send does after appending the user's message:
    // an empty reply at the end, the reply job started with typedText choosing the tools, the
    // file saved. Nothing while a reply runs or the model cannot be used.
    void startReply(const QUuid& conversationID, const QString& typedText);

    // The conversation replayed as one prompt text within maxCharacters of history.
    [[nodiscard]] QString buildPrompt(const QUuid& conversationID, const QUuid& excludedMessageID,
                                      int maxCharacters) const;
    // The newest image of the conversation, if any.
    [[nodiscard]] std::optional<QString> latestImageURL(const QUuid& conversationID) const;
    // The tools offered for a reply, from the words the user typed.
    [[nodiscard]] QList<ToolPtr> chooseTools(const QString& typedText,
                                             const std::optional<QString>& imageLocation) const;

    struct FittedPrompt {
        QString text;
        qint64 tokenCount = 0;
    };
    // The prompt shrunk until it takes at most three quarters of the context window. Sets
    // contextTokens even when the reply was stopped meanwhile. Throws ModelError.
    QCoro::Task<FittedPrompt> fitPrompt(QUuid conversationID, QUuid replyID);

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
    void canSendChanged();
    void contextSizeChanged();
    // At each write point that changes the file: the list was handed to the writer, which puts
    // it on disk in the background (waitForSaves waits for that).
    void chatFileWritten();
    void hasUnsavedChatsChanged();

private:
    // The running reply job as the store sees it: a cancellation request reaches its session.
    struct GenerationTask {
        bool cancelled = false;
        QPointer<LanguageModelSession> session;
        void cancel() {
            cancelled = true;
            if (session) session->cancel();
        }
    };
    // What a reply job is given when it starts.
    struct ReplyJob {
        QUuid conversationID;
        QUuid replyID;
        QString typedText;
        std::optional<QString> imageLocation;
        ReplyStyle style = ReplyStyle::Chat;
        QUuid jobID;
        std::shared_ptr<GenerationTask> task;
    };
    QCoro::Task<> generateReply(ReplyJob job);
    void beginReply(const QUuid& conversationID, const QString& typedText);
    [[nodiscard]] bool isCurrent(const QUuid& jobID) const { return m_generationID == jobID; }
    void finishReply(const QUuid& jobID);
    void failReply(const ReplyJob& job, const QString& description);

    // Where a message is: the first conversation with the id, the first message with the id.
    struct Location {
        int conversation = -1;
        int message = -1;
    };
    [[nodiscard]] Location locate(const QUuid& conversationID, const QUuid& messageID) const;
    // Changes one message in place and tells the views about that row only. Gives the
    // conversation's row, or -1 when the message was not found or the edit changed nothing.
    template <typename Edit>
    int editMessage(const QUuid& conversationID, const QUuid& messageID, const QList<int>& roles, Edit edit);
    void updateCanSend();
    void startStreamingSaves();
    void stopStreamingSaves();
    void saveFailed(const QString& reason);
    void removeStaleTemporaries();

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
    // Says so when the shown conversation's messages could not be read from the chat file.
    void reportUnloadedSelection();
    // Shows the selected conversation's rows from the file, or decodes its messages.
    void showSelectedMessages();
    // Empties the list when a row read from the file did not decode.
    void dropUnreadableRows();
    void dropShownRows();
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
    PastedTexts* m_pastedTexts;
    bool m_isGenerating = false;
    std::optional<QString> m_errorMessage;
    ModelAvailability m_modelAvailability;
    QDateTime m_lastAvailabilityCheck;
    std::optional<QUuid> m_generationID;
    std::shared_ptr<GenerationTask> m_generationTask;
    ImageTools m_imageTools;
    bool m_canSend = false;
    mutable Location m_lastLocation; // a hint: the reply being streamed is looked up again and again
    bool m_chatFileNeedsSetAside = false;
    std::optional<QString> m_setAsideNotice; // shown once start-up is over
    ChatFileWriter* m_writer = nullptr;      // none without a data folder
    QTimer* m_streamingSaves;
    // The shown conversation's rows while its messages are only in the file (decoded as the
    // list asks for them), and the id of the conversation they were made (or not made) for.
    mutable std::optional<StoredMessageRows> m_shownRows;
    QUuid m_shownRowsID;
    QTimer* m_unreadableRows; // a row did not decode: the list is emptied once the view is done asking
};

} // namespace vellicor
