// From the composer's text to a saved reply: sending, the reply job, and the changes it makes.
#include "core/chatstore.h"

#include "platform/text/graphemes.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace vellicor {

namespace {

const QString replyMarker = QStringLiteral("<start_of_turn>model");
const QString running = QStringLiteral("Running");
const QString completed = QStringLiteral("Completed");
constexpr int firstBudget = 9000;
constexpr int smallestBudgetToHalve = 500;

// The marker is removed wherever it occurs. A snapshot holding only the marker and white space
// becomes empty, which removeEmptyReply counts as no text.
QString cleanReplyText(QString text) {
    if (text.contains(replyMarker)) text.remove(replyMarker);
    return text.trimmed();
}

} // namespace

// ---- sending --------------------------------------------------------------------------------

bool ChatStore::canSend() const {
    // A draft of white space alone does not count, but an image or a pasted text is enough without
    // typed words.
    return (!m_draft.trimmed().isEmpty() || m_pendingImagePath || !m_pastedTexts->isEmpty()) &&
           !m_isGenerating && !availabilityMessageValue();
}

void ChatStore::updateCanSend() {
    const bool now = canSend();
    if (now == m_canSend) return;
    m_canSend = now;
    Q_EMIT canSendChanged();
}

void ChatStore::send() {
    if (!canSend() || !m_selectedID) return;
    const QUuid conversationID = *m_selectedID;
    // Loading is tried before the composer is emptied, so a conversation that cannot be loaded
    // costs the user neither draft, pasted texts nor image.
    if (m_selectedRow < 0 || !loadMessages(m_selectedRow)) return reportUnloadedSelection();
    const QString typedText = m_draft.trimmed();
    const std::optional<QString> image = m_pendingImagePath;
    // The pasted texts follow the typed words; the tools are still chosen by the typed words.
    const QString text = m_pastedTexts->joinedWith(typedText);

    // Text and image were copied out above, because the next three calls clear the members they
    // came from.
    setDraft(QString());
    m_pastedTexts->clear();
    setPendingImagePath(std::nullopt); // the copy now belongs to the message
    setErrorMessage(std::nullopt);

    ChatMessage user;
    user.role = Role::User;
    // The text is empty when an image is sent alone; the model still needs a request to answer.
    user.text = text.isEmpty() ? QStringLiteral("Describe this image.") : text;
    if (image) user.imageFilename = QFileInfo(*image).fileName();
    // The user's message must be in place before beginReply, since buildPrompt takes the newest
    // message before the reply as the one to answer.
    appendMessage(user, conversationID);
    beginReply(conversationID, typedText);
}

// Answers the conversation as it stands, without adding a user message. typedText serves only to
// choose the tools.
void ChatStore::startReply(const QUuid& conversationID, const QString& typedText) {
    const int row = conversationRow(conversationID);
    if (m_isGenerating || availabilityMessageValue() || row < 0 || !loadMessages(row)) return;
    setErrorMessage(std::nullopt);
    beginReply(conversationID, typedText);
}

// Both callers have made sure that no reply is running and that the messages are loaded. The empty
// reply is appended first so that the job's later edits can find it by its ID.
void ChatStore::beginReply(const QUuid& conversationID, const QString& typedText) {
    ChatMessage reply;
    reply.role = Role::Assistant;
    appendMessage(reply, conversationID);

    const QUuid jobID = QUuid::createUuid();
    setIsGenerating(true);
    // Set before the job starts, because generateReply runs at once and asks isCurrent about this
    // ID.
    m_generationID = jobID;
    saveConversations();

    // The image and the reply style are fixed here, so switching the style during a reply affects
    // only later ones.
    ReplyJob job{conversationID,
                 reply.id,
                 typedText,
                 latestImageURL(conversationID),
                 m_replyStyle,
                 jobID,
                 std::make_shared<GenerationTask>()};
    m_generationTask = job.task;
    // Must come before generateReply: a job that ends without suspending reaches finishReply, and
    // with it stopStreamingSaves, before that call returns.
    startStreamingSaves();
    generateReply(std::move(job)); // runs on until its first suspension; the task keeps itself alive
}

// ---- the job --------------------------------------------------------------------------------

QCoro::Task<ChatStore::FittedPrompt> ChatStore::fitPrompt(QUuid conversationID, QUuid replyID) {
    // The store can be destroyed while this coroutine is suspended. self then becomes null, so it
    // is tested after each co_await before any member is used.
    QPointer<ChatStore> self(this);
    SystemLanguageModel* model = m_model;
    // Three quarters of the window: of 4096 tokens the prompt may take 3072, which leaves room for
    // the instructions and the reply.
    const qint64 threshold = model->contextSize() * 3 / 4;
    int budget = firstBudget;
    FittedPrompt fitted;
    fitted.text = buildPrompt(conversationID, replyID, budget);
    fitted.tokenCount = co_await model->tokenCount(fitted.text);
    // A context window of 0 is one the engine has not reported yet (its properties could not be
    // read): fitting to it would cut every prompt to the smallest budget. The prompt goes as
    // built, and an engine that finds it too long says so.
    const bool windowKnown = threshold > 0;
    // The budget runs 9000, 4500, 2250, 1125, 562, 281 and then stops, so the prompt is counted at
    // most six times. The last prompt is used even if it is still over the threshold.
    while (self && windowKnown && fitted.tokenCount > threshold && budget > smallestBudgetToHalve) {
        budget /= 2;
        fitted.text = buildPrompt(conversationID, replyID, budget);
        fitted.tokenCount = co_await model->tokenCount(fitted.text);
    }
    if (self) setContextTokens(fitted.tokenCount); // even for a job that is no longer current
    co_return fitted;
}

// Carries one reply from fitting the prompt to finishReply. The job is taken by value because the
// coroutine outlives the call in beginReply. After each suspension it checks that the store still
// exists, and it writes results only while the job is current, so a late answer cannot touch a
// newer reply.
QCoro::Task<> ChatStore::generateReply(ReplyJob job) {
    QPointer<ChatStore> self(this);
    const std::shared_ptr<GenerationTask> task = job.task;
    // Declared outside the try so that the CutOff handler can still read its transcript and usage.
    // It is null if the failure came before makeSession.
    std::unique_ptr<LanguageModelSession> session;
    try {
        const FittedPrompt fitted = co_await fitPrompt(job.conversationID, job.replyID);
        if (!self) co_return;
        // A reply stopped while its prompt was counted asks the model for nothing more.
        if (!task->cancelled && isCurrent(job.jobID)) {
            session = m_model->makeSession(chooseTools(job.typedText, job.imageLocation), instructions);
            // The task only borrows the session; the coroutine owns it and destroys it when it
            // ends.
            task->session = session.get();
            Prompt prompt{fitted.text, std::nullopt};
            if (job.imageLocation) prompt.image = Attachment{*job.imageLocation};

            if (job.style == ReplyStyle::Structured) {
                const GeneratedContent content =
                    co_await session->respond(prompt, StructuredAnswer::schema(), true, GenerationOptions{});
                if (!self) co_return;
                // A card arrives whole, so one that comes after a stop is dropped entirely, while
                // a stopped stream keeps the text already shown.
                if (!task->cancelled && isCurrent(job.jobID))
                    setAnswerCard(job.replyID, job.conversationID, StructuredAnswer::fromContent(content));
            } else {
                LanguageModelSession* s = session.get();
                // The callback may capture locals by reference because they live in the coroutine
                // frame, which waits here until the stream is over.
                co_await session->streamResponse(
                    prompt, GenerationOptions{}, [&, s](const ResponseSnapshot& snapshot) {
                        if (!self || task->cancelled || !isCurrent(job.jobID)) {
                            s->cancel(); // leave the stream: nothing more of it is wanted
                            return;
                        }
                        // A snapshot replaces the reply's text and is not added to it.
                        setReplyText(job.replyID, job.conversationID, snapshot.content);
                        updateToolEvents(job.replyID, job.conversationID, s->transcript());
                    });
                if (!self) co_return;
            }
            // Cancellation is not asked about here: a stopped reply that is still the current job
            // also gets its final tool events and token counts.
            if (isCurrent(job.jobID)) {
                updateToolEvents(job.replyID, job.conversationID, session->transcript());
                recordUsage(job.replyID, job.conversationID, session->usage());
            }
        }
    } catch (const ModelError& error) {
        // A reply cut off for want of room keeps what arrived, with its tools and token counts.
        if (self && error.kind() == ModelError::Kind::CutOff && session && isCurrent(job.jobID)) {
            updateToolEvents(job.replyID, job.conversationID, session->transcript());
            recordUsage(job.replyID, job.conversationID, session->usage());
        }
        // A cancellation shows no error and leaves the message alone; it goes straight on to
        // finishReply.
        if (self && !error.isCancellation()) failReply(job, error.localizedDescription());
    } catch (const std::exception& error) {
        if (self) failReply(job, QString::fromUtf8(error.what()));
    }
    // Success, stop and failure all end here. Without this call m_isGenerating would stay set and
    // canSend would refuse the next message.
    if (self) finishReply(job.jobID);
}

void ChatStore::failReply(const ReplyJob& job, const QString& description) {
    if (!isCurrent(job.jobID)) return;
    qCInfo(lcStore) << "A reply failed.";
    setErrorMessage(description);
    // Only a reply with neither text nor card goes; partial text stays, with the error shown.
    removeEmptyReply(job.replyID, job.conversationID);
}

void ChatStore::finishReply(const QUuid& jobID) {
    // A job that is no longer current must not clear the state of the one that replaced it.
    if (!isCurrent(jobID)) return;
    stopStreamingSaves();
    setIsGenerating(false);
    m_generationTask.reset();
    m_generationID.reset();
    saveConversations();
}

// ---- changes to messages --------------------------------------------------------------------

ChatStore::Location ChatStore::locate(const QUuid& conversationID, const QUuid& messageID) const {
    // Messages are only appended or removed, and a removal shifts the hint off its id, so a
    // hint that still names the ids is still the first match.
    const Location hint = m_lastLocation;
    // Streaming edits the same message again and again, and the hint spares a search through the
    // conversation for each snapshot.
    if (hint.conversation >= 0 && hint.conversation < m_conversations.size() &&
        m_conversations[hint.conversation].id == conversationID) {
        const QList<ChatMessage>& messages = m_conversations[hint.conversation].messages;
        if (hint.message >= 0 && hint.message < messages.size() && messages[hint.message].id == messageID)
            return hint;
    }
    const int c = conversationRow(conversationID);
    if (c < 0) return {};
    const QList<ChatMessage>& messages = m_conversations[c].messages;
    for (int m = 0; m < messages.size(); ++m) {
        if (messages[m].id == messageID) {
            m_lastLocation = {c, m};
            return m_lastLocation;
        }
    }
    // The conversation exists but the message does not; callers test message for a negative value.
    return {c, -1};
}

// Every change to an existing message's content goes through here. edit returns false when it
// changed nothing, and then neither stored nor the views are touched. The result is the
// conversation's row, or -1 if the message is missing or unchanged.
template <typename Edit>
int ChatStore::editMessage(const QUuid& conversationID, const QUuid& messageID, const QList<int>& roles,
                           Edit edit) {
    const Location at = locate(conversationID, messageID);
    if (at.message < 0) return -1;
    Conversation& conversation = m_conversations[at.conversation];
    if (!edit(conversation, conversation.messages[at.message])) return -1;
    // The copy in the file no longer matches. If stored were kept, Conversation's comparison would
    // take the edited messages for the saved ones.
    conversation.stored.reset();
    if (at.conversation == m_selectedRow) m_messageModel->rowChanged(at.message, roles);
    return at.conversation;
}

void ChatStore::appendMessage(const ChatMessage& message, const QUuid& conversationID) {
    const int row = conversationRow(conversationID);
    // Appending to a conversation that is not loaded would leave the new message alone in an
    // otherwise empty list.
    if (row < 0 || !loadMessages(row)) return;
    Conversation& conversation = m_conversations[row];
    const bool shown = row == m_selectedRow;
    const int messageRow = int(conversation.messages.size());
    if (shown) m_messageModel->beginInsert(messageRow);
    conversation.messages.append(message);
    conversation.stored.reset();
    if (shown) m_messageModel->endInsert();
    conversation.updatedAt = Timestamp::now();
    QList<int> roles{ConversationListModel::MessageCountRole, ConversationListModel::UpdatedAtRole};
    // The first user message names the conversation, cut to 48 characters. Testing renamed keeps a
    // title the user chose, even if it is "New Chat".
    if (conversation.title == QStringLiteral("New Chat") && !conversation.renamed &&
        message.role == Role::User) {
        conversation.title = text::firstGraphemes(message.text, 48);
        roles.append(ConversationListModel::TitleRole);
        if (shown) Q_EMIT selectedTitleChanged();
    }
    m_conversationModel->rowChanged(row, roles);
}

void ChatStore::setReplyText(const QUuid& messageID, const QUuid& conversationID, const QString& text) {
    const int row = editMessage(conversationID, messageID, {MessageListModel::TextRole},
                                [&](Conversation& c, ChatMessage& m) {
                                    m.text = cleanReplyText(text);
                                    c.updatedAt = Timestamp::now();
                                    return true;
                                });
    if (row >= 0) m_conversationModel->rowChanged(row, {ConversationListModel::UpdatedAtRole});
}

void ChatStore::removeMessagesFrom(const QUuid& conversationID, const QUuid& messageID) {
    const Location at = locate(conversationID, messageID);
    if (at.message < 0) return;
    // Removes the given message and all after it, from the end, so the indexes still to be visited
    // do not shift: with 5 messages and a start at 3, row 4 goes first, then 3.
    for (int m = int(m_conversations[at.conversation].messages.size()) - 1; m >= at.message; --m)
        removeMessageAt(at.conversation, m);
}

void ChatStore::removeEmptyReply(const QUuid& messageID, const QUuid& conversationID) {
    const int row = conversationRow(conversationID);
    if (row < 0) return;
    const QList<ChatMessage>& messages = m_conversations[row].messages;
    for (int m = int(messages.size()) - 1; m >= 0; --m) {
        const ChatMessage& message = messages[m];
        // Tool events alone do not save a reply from removal.
        if (message.id == messageID && message.text.isEmpty() && !message.card) removeMessageAt(row, m);
    }
}

// Rebuilds the list from the whole transcript each time: a call starts as Running and becomes
// Completed once an output with its ID follows. An output that matches no earlier call is ignored.
void ChatStore::updateToolEvents(const QUuid& messageID, const QUuid& conversationID,
                                 const Transcript& transcript) {
    QList<ToolEvent> events;
    for (const TranscriptEntry& entry : transcript.entries) {
        if (entry.kind == TranscriptEntry::Kind::ToolCalls) {
            for (const ToolCall& call : entry.toolCalls)
                events.append({call.id, call.toolName, running});
        } else if (entry.kind == TranscriptEntry::Kind::ToolOutput) {
            const auto it = std::find_if(events.begin(), events.end(),
                                         [&](const ToolEvent& e) { return e.id == entry.toolCallID; });
            if (it != events.end()) it->status = completed;
        }
    }
    editMessage(conversationID, messageID, {MessageListModel::ToolEventsRole},
                [&](Conversation&, ChatMessage& m) {
                    if (m.toolEvents == events) return false; // unchanged: the views need not hear of it
                    m.toolEvents = std::move(events);
                    return true;
                });
}

void ChatStore::recordUsage(const QUuid& messageID, const QUuid& conversationID, const Usage& usage) {
    editMessage(conversationID, messageID, {MessageListModel::InputTokensRole},
                [&](Conversation&, ChatMessage& m) {
                    // The session's total replaces any earlier count, so recording usage twice
                    // does not add up.
                    m.inputTokens = usage.input.totalTokenCount;
                    return true;
                });
    editMessage(conversationID, messageID, {MessageListModel::OutputTokensRole},
                [&](Conversation&, ChatMessage& m) {
                    m.outputTokens = usage.output.totalTokenCount;
                    return true;
                });
}

void ChatStore::setAnswerCard(const QUuid& messageID, const QUuid& conversationID,
                              const StructuredAnswer& answer) {
    editMessage(conversationID, messageID, {MessageListModel::CardRole}, [&](Conversation&, ChatMessage& m) {
        // The message's text stays empty; the card is what makes removeEmptyReply keep it.
        m.card = AnswerCard{answer.title, answer.summary, answer.keyPoints, answer.nextSteps};
        return true;
    });
}

} // namespace vellicor
