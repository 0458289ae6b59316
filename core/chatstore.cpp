/*
 * Keeps the list of conversations, the selection and the composer's state, and keeps two list
 * models and the chat file in step with them. At construction the chat file is read with its
 * unchanged messages left on disk, the list is put newest first and its first conversation is
 * selected. User actions change m_conversations between a model's begin and end calls, let
 * updateSelectedRow find the selected row again, and hand the whole list to the writer, which
 * saves on its own thread. Messages are decoded when a conversation is selected, whole or row by
 * row, so code that reads them checks messagesLoaded first. The selected id is the lasting fact;
 * the row and the shown rows are derived from it.
 */
#include "core/chatstore.h"

#include "core/chatfile.h"
#include "documents/documentlibrary.h"
#include "platform/json/jsonwriter.h"
#include "platform/paths.h"
#include "platform/storage/filestore.h"
#include "platform/storage/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcStore, "vellicor.store", QtInfoMsg)

namespace vellicor {

namespace {
const QString newChatTitle = QStringLiteral("New Chat");

// Before anything is read or written: what the app creates from here on is private, and so is
// what an earlier run left readable to others.
QString securedAppFolder(const QString& appFolder) {
    privatefiles::secureFolder(appFolder);
    // Handed back unchanged so that the call fits in the constructor's initializer list, which
    // runs before the body clears temporaries and loads the chat file.
    return appFolder;
}
} // namespace

ChatStore::ChatStore(SystemLanguageModel* model, QObject* parent)
    : ChatStore(model, paths::appFolder(), parent) {}

// The order in the body matters. The writer exists before loadConversations, which may tell it
// that the file already holds the list, and temporaries go before anything is saved. An empty
// folder gives no path and so no writer: the store then works in memory only.
ChatStore::ChatStore(SystemLanguageModel* model, const QString& appFolder, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_appFolder(securedAppFolder(appFolder))
    , m_library(std::make_unique<DocumentLibrary>(appFolder))
    , m_conversationModel(new ConversationListModel(this, this))
    , m_messageModel(new MessageListModel(this, this))
    , m_pastedTexts(new PastedTexts(this))
    , m_modelAvailability(model->availability())
    , m_lastAvailabilityCheck(QDateTime::currentDateTime())
    , m_streamingSaves(new QTimer(this))
    , m_unreadableRows(new QTimer(this)) {
    // A single shot at interval 0 fires once control is back in the event loop. shownMessage can
    // therefore start it while a view is asking for a row, and the model reset comes after that
    // call has returned. Several failures in one pass restart the same timer and give one timeout.
    m_unreadableRows->setSingleShot(true);
    m_unreadableRows->setInterval(0);
    connect(m_unreadableRows, &QTimer::timeout, this, &ChatStore::dropUnreadableRows);
    connect(m_model, &SystemLanguageModel::availabilityChanged, this, &ChatStore::refreshAvailability);
    connect(m_model, &SystemLanguageModel::contextSizeChanged, this, &ChatStore::contextSizeChanged);
    connect(m_pastedTexts, &PastedTexts::countChanged, this, &ChatStore::updateCanSend);
    if (const std::optional<QString> path = chatFileURL()) {
        m_writer = new ChatFileWriter(*path, this);
        connect(m_writer, &ChatFileWriter::failed, this, [this](quint64, const QString& reason) {
            saveFailed(reason);
            Q_EMIT hasUnsavedChatsChanged();
        });
        connect(m_writer, &ChatFileWriter::written, this, &ChatStore::hasUnsavedChatsChanged);
        // Messages unchanged since a save are read from the file it wrote from then on.
        m_writer->setPlacementHandler([this](const QList<Conversation>& written,
                                             const QList<std::shared_ptr<const StoredMessages>>& where) {
            // Runs on the GUI thread, so the list needs no lock. Records whose messages changed
            // since the save match no written record and keep what they have.
            ChatFileWriter::placeMessages(m_conversations, written, where);
        });
    }
    // While a reply streams, what has arrived is saved now and then, so that a crash loses
    // seconds of it rather than all of it.
    m_streamingSaves->setInterval(std::chrono::seconds(3));
    connect(m_streamingSaves, &QTimer::timeout, this, &ChatStore::saveConversations);

    refreshAvailability();
    removeStaleTemporaries();
    loadConversations();
    if (m_conversations.isEmpty()) newConversation();
    setSelectedID(m_conversations.isEmpty() ? std::nullopt : std::optional(m_conversations.first().id));
    // Shown only now because newConversation, which runs when the list is empty, clears the error
    // message through resetComposerState.
    if (m_setAsideNotice) setErrorMessage(std::exchange(m_setAsideNotice, std::nullopt));
    // Selecting with setSelectedID alone reports nothing, so a first conversation whose messages
    // could not be read is reported here.
    reportUnloadedSelection();
}

// The writer is a child object, so without this delete ~QObject would reach it only after this
// class's own members, m_conversations among them, were destroyed, while its placement handler
// still refers to them.
ChatStore::~ChatStore() {
    // The writer's thread finishes the pending write before the records go.
    delete m_writer;
}

// ---- derived state --------------------------------------------------------------------------

QString ChatStore::selectedIDText() const {
    return m_selectedID ? json::uuidText(*m_selectedID) : QString();
}

// The pointer leads into m_conversations and holds only until the list changes. The list shares
// its data with the writer's copy, so even a non-const access can detach it and move the records.
const Conversation* ChatStore::selectedConversationPtr() const {
    return m_selectedRow >= 0 ? &m_conversations[m_selectedRow] : nullptr;
}

// Counts from the record when its messages are decoded and from the row index when they are shown
// lazily. With neither, because nothing is selected or the messages could not be read, the list is
// empty.
int ChatStore::shownMessageCount() const {
    const Conversation* c = selectedConversationPtr();
    if (!c) return 0;
    if (c->messagesLoaded) return int(c->messages.size());
    return m_shownRows ? int(m_shownRows->count()) : 0;
}

const ChatMessage* ChatStore::shownMessage(int row) const {
    const Conversation* c = selectedConversationPtr();
    if (!c || row < 0) return nullptr;
    if (c->messagesLoaded) return row < c->messages.size() ? &c->messages[row] : nullptr;
    if (!m_shownRows || !c->stored) return nullptr;
    const ChatMessage* m = m_shownRows->at(row, *c->stored);
    // A null does not empty the list by itself: dropUnreadableRows first asks the rows whether
    // reading failed.
    if (!m) m_unreadableRows->start();
    return m;
}

int ChatStore::shownMessageRow(const QUuid& id) const {
    const Conversation* c = selectedConversationPtr();
    if (!c) return -1;
    if (!c->messagesLoaded) return m_shownRows ? int(m_shownRows->rowOf(id)) : -1;
    for (int i = 0; i < c->messages.size(); ++i)
        if (c->messages[i].id == id) return i;
    return -1;
}

// A copy that shares its messages with the list until either side changes them. When
// messagesLoaded is false, messagesOf is the way to get at the messages.
std::optional<Conversation> ChatStore::selectedConversation() const {
    const Conversation* c = selectedConversationPtr();
    return c ? std::optional(*c) : std::nullopt;
}

QString ChatStore::selectedTitle() const {
    const Conversation* c = selectedConversationPtr();
    return c ? c->title : QString();
}

QUrl ChatStore::pendingImageURL() const {
    return m_pendingImagePath ? QUrl::fromLocalFile(*m_pendingImagePath) : QUrl();
}

// ---- setters --------------------------------------------------------------------------------

void ChatStore::setDraft(const QString& draft) {
    // The setters here return on an equal value, so that a change signal means a real change. The
    // draft, the generating flag and the pending image also end in updateCanSend.
    if (m_draft == draft) return;
    m_draft = draft;
    Q_EMIT draftChanged();
    updateCanSend();
}

void ChatStore::setReplyStyle(ReplyStyle style) {
    if (m_replyStyle == style) return;
    m_replyStyle = style;
    Q_EMIT replyStyleChanged();
}

// Holds one message at a time: a new one replaces the last and nullopt clears it. Code that both
// clears and reports must therefore report last.
void ChatStore::setErrorMessage(std::optional<QString> message) {
    if (m_errorMessage == message) return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void ChatStore::setContextTokens(qint64 tokens) {
    if (m_contextTokens == tokens) return;
    m_contextTokens = tokens;
    Q_EMIT contextTokensChanged();
}

void ChatStore::setIsGenerating(bool generating) {
    if (m_isGenerating == generating) return;
    m_isGenerating = generating;
    Q_EMIT isGeneratingChanged();
    updateCanSend();
}

// Changes only the path. The file it named stays on disk; removePendingImage is the call that
// deletes it as well.
void ChatStore::setPendingImagePath(std::optional<QString> path) {
    if (m_pendingImagePath == path) return;
    m_pendingImagePath = std::move(path);
    Q_EMIT pendingImageURLChanged();
    updateCanSend();
}

// The message model is reset when the id or the row differs. The id alone decides about the
// signals: with A selected at row 0, choosing B at row 2 resets the model and sends both, while
// choosing A again does neither.
void ChatStore::setSelectedID(std::optional<QUuid> id) {
    const bool changed = m_selectedID != id;
    const int oldRow = m_selectedRow;
    m_selectedID = id;
    updateSelectedRow();
    if (m_selectedRow != oldRow || changed) {
        // The message list shows another conversation: its whole source is swapped.
        m_messageModel->beginReset();
        m_messageModel->endReset();
    }
    if (changed) {
        Q_EMIT selectedIDChanged();
        Q_EMIT selectedTitleChanged();
    }
}

// ---- list changes ---------------------------------------------------------------------------

int ChatStore::conversationRow(const QUuid& id) const {
    // Gives the first match, or -1. Should two records share an id, lookups see the earlier one,
    // while deleteConversation removes both.
    for (int i = 0; i < m_conversations.size(); ++i)
        if (m_conversations[i].id == id) return i;
    return -1;
}

// Must run after every change of m_selectedID or of the rows, since m_selectedRow is a cached
// index. An id that is not in the list stays selected with row -1, which lets restoreConversation
// bring the selected conversation back. It can also decode messages, through showSelectedMessages.
void ChatStore::updateSelectedRow() {
    m_lastLocation = {}; // rows moved: the lookup hint may name another message now
    m_selectedRow = m_selectedID ? conversationRow(*m_selectedID) : -1;
    showSelectedMessages();
}

// Chooses where the shown messages come from: the record if decoded, else a row index for a long
// conversation, else a full decode. m_shownRowsID is set before the attempt, so inserting or
// moving rows does not read an unreadable conversation again; a new attempt comes only after the
// selection has left it.
void ChatStore::showSelectedMessages() {
    const Conversation* c = selectedConversationPtr();
    if (!c || c->messagesLoaded) {
        m_shownRows.reset();
        m_shownRowsID = QUuid();
        return;
    }
    // Decided when it was selected: the rows, or none when its messages could not be read. The
    // list changes only with a reset.
    if (m_shownRowsID == c->id) return;
    m_shownRows.reset();
    m_shownRowsID = c->id;
    // A long conversation is shown row by row as the view asks; the others are decoded whole.
    if (c->stored && c->stored->count >= rowsDecodedLazilyFrom) {
        // When no index can be built, control falls through to the full decode below.
        m_shownRows = StoredMessageRows::index(*c->stored);
        if (m_shownRows) return;
    }
    // A failure needs no handling here: it leaves messagesLoaded false and m_shownRows empty, the
    // state that reportUnloadedSelection looks for.
    loadMessages(m_selectedRow);
}

void ChatStore::dropUnreadableRows() {
    // Checked anew because the selection may have changed between the failed read and this
    // timeout; the rows now shown may be others, or none.
    if (!m_shownRows || !m_shownRows->failed()) return;
    qCWarning(lcStore) << "A message of a chat could not be read from the chat file.";
    dropShownRows();
}

// The rows shown so far cannot be trusted: the list empties and says what the file holds.
void ChatStore::dropShownRows() {
    m_messageModel->beginReset();
    // m_shownRowsID keeps its value, so the conversation is not indexed again while it stays
    // selected. From here shownMessageCount gives 0.
    m_shownRows.reset();
    m_messageModel->endReset();
    reportUnloadedSelection();
}

// Decodes a conversation's messages into its record; row must be valid. On failure the record
// keeps its place in the file, so its messages are not lost to a later save. On success, pointers
// that shownMessage gave into the lazy rows end here if this conversation was shown by them.
bool ChatStore::loadMessages(int row) {
    if (m_conversations[row].messagesLoaded) return true;
    const Conversation& stored = std::as_const(m_conversations)[row];
    std::optional<QList<ChatMessage>> messages =
        stored.stored ? chatfile::loadMessages(*stored.stored) : std::nullopt;
    const bool shownByRows = row == m_selectedRow && m_shownRows;
    if (!messages) {
        qCWarning(lcStore) << "The messages of a chat could not be read from the chat file.";
        if (shownByRows) dropShownRows();
        return false;
    }
    // The record's stored place is kept, because the decoded messages are still the ones in the
    // file. Code that changes them afterwards must reset it, as removeMessageAt does.
    Conversation& c = m_conversations[row];
    c.messages = std::move(*messages);
    c.messagesLoaded = true;
    // The same messages as the rows gave: the list now reads them from the record.
    if (shownByRows) m_shownRows.reset();
    return true;
}

// Leaves the record as it is, so each call for an undecoded conversation reads and decodes the
// file again. Nothing means unreadable, which differs from an empty list.
std::optional<QList<ChatMessage>> ChatStore::messagesOf(const Conversation& conversation) const {
    if (conversation.messagesLoaded) return conversation.messages;
    if (!conversation.stored) return std::nullopt;
    return chatfile::loadMessages(*conversation.stored);
}

void ChatStore::reportUnloadedSelection() {
    if (m_selectedRow >= 0 && !m_conversations[m_selectedRow].messagesLoaded && !m_shownRows)
        setErrorMessage(QStringLiteral("The messages of “%1” could not be read from the chat file. "
                                       "They stay in the file as they are.")
                            .arg(m_conversations[m_selectedRow].title));
}

void ChatStore::replaceConversations(QList<Conversation> conversations) {
    // Both resets open before the swap, because both models show data of this list, and they close
    // only after updateSelectedRow, so that views asking again find the right row.
    m_conversationModel->beginReset();
    m_messageModel->beginReset();
    m_conversations = std::move(conversations);
    updateSelectedRow();
    m_conversationModel->endReset();
    m_messageModel->endReset();
    Q_EMIT selectedTitleChanged();
}

void ChatStore::insertConversationAtFront(Conversation conversation) {
    m_conversationModel->beginInsert(0);
    m_conversations.prepend(std::move(conversation));
    m_conversationModel->endInsert();
    // The other rows have moved down by one: a conversation selected at row 2 is now at row 3. The
    // same messages are shown, so the message model needs no reset.
    updateSelectedRow();
}

// Removing the selected conversation leaves m_selectedID naming it with row -1; the caller picks
// the next selection. Removing row 1 while row 3 is selected only moves the selected row to 2.
void ChatStore::removeConversationAt(int row) {
    const bool wasSelected = row == m_selectedRow;
    if (wasSelected) m_messageModel->beginReset();
    m_conversationModel->beginRemove(row);
    m_conversations.removeAt(row);
    m_conversationModel->endRemove();
    updateSelectedRow();
    if (wasSelected) {
        m_messageModel->endReset();
        Q_EMIT selectedTitleChanged();
    }
}

// The conversation's messages must be decoded, since the index applies to the record's own list.
void ChatStore::removeMessageAt(int conversationRow, int messageRow) {
    const bool shown = conversationRow == m_selectedRow;
    if (shown) m_messageModel->beginRemove(messageRow);
    m_conversations[conversationRow].messages.removeAt(messageRow);
    // The bytes in the file no longer match the messages, so the record must stop pointing there;
    // otherwise a save could copy the old array, with the removed message in it.
    m_conversations[conversationRow].stored.reset();
    m_lastLocation = {};
    if (shown) m_messageModel->endRemove();
    m_conversationModel->rowChanged(conversationRow, {ConversationListModel::MessageCountRole});
}

// ---- conversation management ----------------------------------------------------------------

void ChatStore::resetComposerState(const QUuid& id) {
    // Selecting comes first, as it may try to read the messages. The old error is cleared after
    // that, and an unreadable selection is reported last so that its message survives.
    setSelectedID(id);
    setDraft(QString());
    m_pastedTexts->clear();
    setContextTokens(0);
    removePendingImage();
    setErrorMessage(std::nullopt);
    reportUnloadedSelection();
}

void ChatStore::newConversation() {
    stopGeneration();
    const auto empty = std::find_if(m_conversations.cbegin(), m_conversations.cend(),
                                    [](const Conversation& c) { return c.messageCount() == 0; });
    // An existing empty conversation is used again in its place in the list, so that repeated
    // calls do not pile up empty ones.
    if (empty != m_conversations.cend()) {
        resetComposerState(empty->id);
        return;
    }
    Conversation conversation; // new id, "New Chat", no messages, updated now
    const QUuid id = conversation.id;
    // Inserted before it is selected, because setSelectedID looks the row up in the list. The id
    // was copied beforehand, as the record is moved away here.
    insertConversationAtFront(std::move(conversation));
    resetComposerState(id);
    saveConversations();
}

void ChatStore::selectConversation(const QUuid& id) {
    // Choosing the conversation already shown keeps the draft, the attachments and a running
    // reply.
    if (m_selectedID == id) return;
    // Must come before the selection changes: stopGeneration trims an empty reply from the
    // selected row, which would otherwise be the wrong conversation.
    stopGeneration();
    resetComposerState(id);
}

void ChatStore::selectConversation(const QString& id) {
    // Text that is not a UUID becomes the null QUuid and is looked up like any other id.
    selectConversation(QUuid::fromString(id));
}

void ChatStore::deleteConversation(const QUuid& id) {
    if (m_selectedID == id) stopGeneration();
    // Goes from the end, so that a removal shifts only rows already visited: with matches at 1 and
    // 3, removing 3 leaves row 1 where it was.
    for (int row = m_conversations.size() - 1; row >= 0; --row)
        if (m_conversations[row].id == id) removeConversationAt(row);
    if (m_conversations.isEmpty()) {
        newConversation();
        saveConversations();
        return;
    }
    // m_selectedID still names the removed conversation here, which is how this test knows that a
    // new selection is due. Only the selection changes; the draft and attachments stay.
    if (m_selectedID == id) setSelectedID(m_conversations.first().id);
    saveConversations();
}

void ChatStore::deleteConversation(const QString& id) {
    deleteConversation(QUuid::fromString(id));
}

const Conversation* ChatStore::conversation(const QUuid& id) const {
    const int row = conversationRow(id);
    return row >= 0 ? &m_conversations[row] : nullptr;
}

void ChatStore::renameConversation(const QUuid& id, const QString& title) {
    const int row = conversationRow(id);
    const QString named = title.trimmed();
    if (row < 0 || named.isEmpty()) return;
    Conversation& c = m_conversations[row];
    // An equal title alone is not enough to stop: naming a chat “New Chat” when that is already
    // its title still sets renamed and saves.
    if (c.title == named && c.renamed) return;
    c.title = named;
    c.renamed = true;
    m_conversationModel->rowChanged(row, {ConversationListModel::TitleRole});
    if (row == m_selectedRow) Q_EMIT selectedTitleChanged();
    saveConversations();
}

void ChatStore::restoreConversation(Conversation conversation, int row) {
    if (conversationRow(conversation.id) >= 0) return;
    // The list may have shrunk since the row was noted: row 7 in a list of 3 becomes 3, which
    // appends.
    row = std::clamp(row, 0, int(m_conversations.size()));
    const bool shown = conversation.id == m_selectedID; // the selection named it all along
    if (shown) m_messageModel->beginReset();
    m_conversationModel->beginInsert(row);
    m_conversations.insert(row, std::move(conversation));
    m_conversationModel->endInsert();
    updateSelectedRow();
    if (shown) {
        m_messageModel->endReset();
        Q_EMIT selectedTitleChanged();
    }
    saveConversations();
}

// Also called when nothing is generating, before a conversation is switched or created. The save
// at its end then writes nothing if the list is unchanged, and otherwise stores what arrived after
// the last streaming save.
void ChatStore::stopGeneration() {
    stopStreamingSaves();
    if (m_generationTask) {
        m_generationTask->cancel();
        m_generationTask.reset();
    }
    m_generationID.reset();
    setIsGenerating(false);
    if (m_selectedRow >= 0) {
        const QList<ChatMessage>& messages = m_conversations[m_selectedRow].messages;
        if (!messages.isEmpty()) {
            const ChatMessage& last = messages.last();
            // A reply stopped before any text or card arrived holds nothing to keep: with a
            // question and an empty reply, row 1 goes. Partial text stays.
            if (last.role == Role::Assistant && last.text.isEmpty() && !last.card)
                removeMessageAt(m_selectedRow, int(messages.size() - 1));
        }
    }
    saveConversations();
}

// ---- the chat file --------------------------------------------------------------------------

std::optional<QString> ChatStore::chatFileURL() const {
    // An empty folder means no storage. The writer, the clean-up of temporaries and the images
    // folder all depend on this answer.
    if (m_appFolder.isEmpty()) return std::nullopt;
    return m_appFolder + QStringLiteral("/conversations.json");
}

void ChatStore::loadConversations() {
    const std::optional<QString> path = chatFileURL();
    if (!path) return;
    // The messages stay in the file until a conversation needs them.
    chatfile::ReadResult read = chatfile::readDeferred(*path);
    switch (read.outcome) {
    case chatfile::ReadOutcome::Missing:
        return;
    case chatfile::ReadOutcome::Unreadable:
    case chatfile::ReadOutcome::Undecodable: {
        // An empty file holds nothing to keep; anything else is moved out of the way of the
        // next save, and the user is told where it went.
        if (QFileInfo(*path).size() == 0 && read.outcome == chatfile::ReadOutcome::Undecodable) return;
        QString keptAs;
        // setAside returns an error when it fails, so this branch is the one where the file could
        // not be moved.
        if (filestore::setAside(*path, &keptAs)) {
            qCWarning(lcStore)
                << "The chat file could not be read nor set aside; it is set aside before the next save.";
            // Makes saveConversations try the move again first, since a write would replace the
            // unread file.
            m_chatFileNeedsSetAside = true;
            m_setAsideNotice =
                QStringLiteral("The chat file could not be read, so the chat list starts empty. "
                               "The file is left as it was until the next save.");
            return;
        }
        qCWarning(lcStore) << "The chat file could not be read; it was set aside.";
        if (!keptAs.isEmpty())
            m_setAsideNotice =
                QStringLiteral("The chat file could not be read, so the chat list starts empty. "
                               "It was kept as “%1”.")
                    .arg(QDir::toNativeSeparators(keptAs));
        return;
    }
    case chatfile::ReadOutcome::Loaded:
        break;
    }
    QList<Conversation>& list = read.conversations;
    const auto newerFirst = [](const Conversation& a, const Conversation& b) {
        return a.updatedAt > b.updatedAt;
    };
    // Remembered because it also decides whether the file counts as already written: a list that
    // had to be reordered would give other bytes. The stable sort keeps conversations with equal
    // times in file order.
    const bool sorted = std::is_sorted(list.cbegin(), list.cend(), newerFirst);
    if (!sorted) std::stable_sort(list.begin(), list.end(), newerFirst);
    replaceConversations(std::move(list));
    // When saving the list as loaded would write the same bytes, the writer knows it: a save
    // without a change since then writes nothing.
    if (read.asWritten && sorted && m_writer) m_writer->assumeWritten(m_conversations);
}

Conversation ChatStore::cleanLoadedConversation(Conversation conversation) {
    return chatfile::cleanReplies(std::move(conversation));
}

// Hands over the whole list and returns without waiting for the disk; a write error arrives later
// through the writer's failed signal.
void ChatStore::saveConversations() {
    if (!m_writer) return;
    if (m_chatFileNeedsSetAside) {
        // An error in either step returns with the flag still set, so nothing is written over the
        // unread file and the next save tries both steps again.
        if (std::optional<QString> error = filestore::createFolder(m_appFolder)) return saveFailed(*error);
        if (std::optional<QString> error = filestore::setAside(*chatFileURL())) return saveFailed(*error);
        m_chatFileNeedsSetAside = false;
    }
    // Emitted when the writer accepts a list, not when the list is on disk. A list without changes
    // is not accepted and gives no signal.
    if (m_writer->save(m_conversations)) Q_EMIT chatFileWritten();
}

void ChatStore::saveFailed(const QString& reason) {
    qCWarning(lcStore) << "Saving chats failed:" << reason;
    setErrorMessage(QStringLiteral("Could not save chats: ") + reason);
}

void ChatStore::waitForSaves() {
    // Blocks the calling thread. Outcomes are reported before it returns, so hasUnsavedChats is up
    // to date afterwards.
    if (m_writer) m_writer->waitForIdle();
}

bool ChatStore::hasUnsavedChats() const {
    return m_writer && m_writer->hasUnsavedChanges();
}

void ChatStore::setStreamingSaveInterval(std::chrono::milliseconds interval) {
    m_streamingSaves->setInterval(interval);
}

void ChatStore::startStreamingSaves() {
    m_streamingSaves->start();
}

void ChatStore::stopStreamingSaves() {
    m_streamingSaves->stop();
}

void ChatStore::removeStaleTemporaries() {
    // The constructor calls this before the first save, so no temporary file of this store's own
    // writes can be among those removed.
    if (!chatFileURL()) return;
    filestore::removeStaleTemporaries(m_appFolder, QStringLiteral("conversations.json"));
    if (const std::optional<QString> images = imagesDirectoryURL())
        filestore::removeStaleCopyTemporaries(*images);
}

// ---- images ---------------------------------------------------------------------------------

std::optional<QString> ChatStore::imagesDirectoryURL() const {
    if (!chatFileURL()) return std::nullopt;
    return m_appFolder + QStringLiteral("/Images");
}

std::optional<QString> ChatStore::imagePath(const std::optional<QString>& imageFilename) const {
    const std::optional<QString> folder = imagesDirectoryURL();
    // The name comes from a record, so it is checked before it is joined to the folder. Whether
    // the image exists is not checked.
    if (!folder || !imageFilename || !paths::isBareFileName(*imageFilename)) return std::nullopt;
    return *folder + QLatin1Char('/') + *imageFilename;
}

void ChatStore::attachImage(const QUrl& url) {
    attachImage(url.isLocalFile() ? url.toLocalFile() : url.toString());
}

void ChatStore::attachImage(const QString& path) {
    const std::optional<QString> folder = imagesDirectoryURL();
    if (!folder) {
        setErrorMessage(QStringLiteral("Could not find local image storage."));
        return;
    }
    if (std::optional<QString> error = filestore::createFolder(*folder)) {
        setErrorMessage(QStringLiteral("Could not attach image: ") + *error);
        return;
    }
    const QString extension = QFileInfo(path).suffix().toLower();
    // A fresh UUID as the name keeps two attachments with the same file name apart; only the
    // extension is taken over, in lower case.
    const QString copy =
        *folder + QLatin1Char('/') + json::uuidText(QUuid::createUuid()) + QLatin1Char('.') + extension;
    if (std::optional<QString> error = filestore::copyFile(path, copy)) {
        setErrorMessage(QStringLiteral("Could not attach image: ") + *error);
        return;
    }
    // The earlier attachment goes only after the new copy has succeeded, so a failed attempt
    // leaves it in place.
    removePendingImage();
    setPendingImagePath(copy);
    setErrorMessage(std::nullopt);
}

void ChatStore::removePendingImage() {
    // Deletes the copy itself, so an image that is to be kept must be taken out with
    // setPendingImagePath(std::nullopt) instead.
    if (m_pendingImagePath) QFile::remove(*m_pendingImagePath);
    setPendingImagePath(std::nullopt);
}

// ---- availability ---------------------------------------------------------------------------

void ChatStore::checkAvailabilityNow() {
    m_model->retry(); // an engine that was given up on gets another start
    refreshAvailability();
}

void ChatStore::refreshAvailability() {
    // Both signals are sent on every check, also when the answer is the same, because the time of
    // the check changes.
    m_modelAvailability = m_model->availability();
    Q_EMIT modelAvailabilityChanged();
    m_lastAvailabilityCheck = QDateTime::currentDateTime();
    Q_EMIT lastAvailabilityCheckChanged();
    updateCanSend();
}

QString ChatStore::modelsFolder() const {
    // Without a folder of its own the store names the default one, so that the message about model
    // files still shows a full path.
    const QString base = m_appFolder.isEmpty() ? paths::appFolder() : m_appFolder;
    return QDir::toNativeSeparators(paths::modelsFolder(base));
}

// Nothing means that the model can be used. The switch has no default, which lets a compiler warn
// when a new state is added without a text; Unavailable breaks out to the general text at the end.
std::optional<QString> ChatStore::availabilityMessageValue() const {
    switch (m_modelAvailability) {
    case ModelAvailability::Available:
        return std::nullopt;
    case ModelAvailability::DeviceNotEligible:
        return QStringLiteral("This computer has no on-device model engine. The on-device model needs "
                              "llama.cpp's llama-server.");
    case ModelAvailability::ModelNotEnabled:
        return QStringLiteral("Put a GGUF model file in %1 to use the on-device model.").arg(modelsFolder());
    case ModelAvailability::ModelNotReady:
        return QStringLiteral("The on-device engine reports that the model is not ready. It may be loading "
                              "or waiting for system conditions.");
    case ModelAvailability::Unavailable:
        break;
    }
    const QString unavailable = QStringLiteral("The on-device model is unavailable right now.");
    // The engine client may know what is wrong (an engine that runs without a model, say).
    const QString detail = m_model->unavailableDetail();
    return detail.isEmpty() ? unavailable : unavailable + QLatin1Char(' ') + detail;
}

} // namespace vellicor
