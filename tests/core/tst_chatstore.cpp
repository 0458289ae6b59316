/*
 * Runs four Qt Test classes against a chat store, its image handling, its model availability text
 * and the list of pasted texts. A store test fills a temporary data folder first, then builds the
 * store, because the constructor reads the chat file and the model's state. It then calls the
 * store and checks three things that must agree: the state in memory, the files in the folder, and
 * how often the store signalled a write of its chat file. Saves may still be under way when a call
 * returns, so the file is read back through a helper that waits for them.
 */
#include "core/chatfile.h"
#include "core/chatstore.h"

#include "scriptedmodel.h"
#include "testsupport.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

using namespace vellicor;

namespace {

ChatMessage makeMessage(Role role, const QString& text, std::optional<QString> image = {}) {
    ChatMessage m;
    m.role = role;
    m.text = text;
    m.imageFilename = std::move(image);
    return m;
}

// The id is not set here, so it is whatever a new Conversation carries. Tests later look up and
// delete by `a.id` or `b.id`, which works because the ids differ and survive the trip through the
// file.
Conversation makeConversation(const QString& title, double updatedAt, QList<ChatMessage> messages = {}) {
    Conversation c;
    c.title = title;
    c.updatedAt = {updatedAt};
    c.messages = std::move(messages);
    return c;
}

// Call it before the store is built. The store loads conversations.json in its constructor, so a
// file written later would not be seen by the tests that follow this pattern.
void writeChatFile(const TempDataFolder& folder, const QList<Conversation>& list) {
    folder.write(QStringLiteral("conversations.json"), QByteArray::fromStdString(chatfile::encode(list)));
}

// What the file holds once the store's saves are on disk.
QList<Conversation> readChatFile(const TempDataFolder& folder, ChatStore& store) {
    // Waiting comes first, since a save can still be running after the call that caused it
    // returned. Without it the read could meet the previous contents.
    store.waitForSaves();
    // A file that cannot be decoded becomes an empty list, so the caller's size or equality check
    // fails instead of an empty optional being read.
    return chatfile::decode(folder.read(QStringLiteral("conversations.json")).toStdString())
        .value_or(QList<Conversation>{});
}

// The store's list with every conversation's messages, also those still only in the file.
QList<Conversation> withMessages(const ChatStore& store) {
    // Works on a copy, so filling in messages for the comparison does not load them in the store
    // under test.
    QList<Conversation> list = store.conversations();
    for (Conversation& c : list) {
        c.messages = store.messagesOf(c).value_or(QList<ChatMessage>());
        // Loaded and file-backed conversations are brought to one form here, so the copies no
        // longer differ by whether the store had read their messages yet.
        c.messagesLoaded = true;
        c.stored.reset();
    }
    return list;
}

// A store over a data folder, counting its writes of the chat file from the moment it is built.
struct Fixture {
    // Member order matters: members are destroyed in reverse, so the spy goes before the store,
    // and the store before the model it points to and the folder it writes in.
    TempDataFolder folder;
    testing::ScriptedModel model;
    std::unique_ptr<ChatStore> store;
    std::unique_ptr<QSignalSpy> writes;

    // Kept apart from construction so that a test can put a chat file or images in the folder
    // first. Until it is called, `store` and `writes` are null.
    void start() {
        store = std::make_unique<ChatStore>(&model, folder.appFolder());
        // The spy is attached once the constructor has returned, so signals emitted during
        // construction are not counted. Tests compare the count right after a call, without
        // waiting, and so rely on the signal coming before the call returns.
        writes = std::make_unique<QSignalSpy>(store.get(), &ChatStore::chatFileWritten);
    }
    // Puts an error on show: an image that cannot be attached.
    void showAnError() const {
        store->attachImage(folder.path() + QStringLiteral("/no-such-image.png"));
        // A failing QVERIFY returns from this helper only; the test is marked as failed, but the
        // calling function goes on.
        QVERIFY(!store->errorMessage().isEmpty());
    }
    // Writes the file directly in the temporary folder rather than in Images, so listings of
    // Images show just the store's own copies. The default bytes are no real picture: attaching
    // copies the contents without needing them to decode.
    QString pickImage(const QString& name, const QByteArray& bytes = "img") const {
        const QString p = folder.path() + QLatin1Char('/') + name;
        QFile f(p);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
        return p;
    }
};

mode_t modeOf(const QString& path) {
    // lstat looks at a link itself rather than its target. The mask drops the file type bits and
    // keeps the permissions. A path that cannot be examined yields 07777, which matches no mode
    // expected in these tests, so a missing file shows up as a failure.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(07777);
}

} // namespace

// Covers the conversation list: creation, selection, deletion, and which of these lead to a write.
// Most tests count writes as well as results, so a change that saves once more than needed fails
// here even if the data is right.
class ChatStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With no chat file in the folder the store makes a conversation, selects it and saves it
    // without being asked, so the file read back must equal the one in memory.
    void firstStartCreatesOneNewChat() {
        TempDataFolder folder;
        testing::ScriptedModel model;
        ChatStore store(&model, folder.appFolder());
        QCOMPARE(store.conversations().size(), 1);
        const Conversation& c = store.conversations().first();
        QCOMPARE(c.title, QStringLiteral("New Chat"));
        QVERIFY(c.messages.isEmpty());
        QCOMPARE(store.selectedID(), c.id);
        const QList<Conversation> onDisk = readChatFile(folder, store);
        QCOMPARE(onDisk.size(), 1);
        QVERIFY(onDisk.first() == c);
        QCOMPARE(store.replyStyle(), ReplyStyle::Chat);
        QCOMPARE(store.contextTokens(), 0);
        QVERIFY(!store.isGenerating());
    }

    // The older chat comes first in the file, yet the one with updatedAt 20 must be selected: file
    // order does not decide the selection.
    void startWithChatsWritesNothing() {
        TempDataFolder folder;
        const QList<Conversation> list = {
            makeConversation(QStringLiteral("old"), 10),
            makeConversation(QStringLiteral("new"), 20, {makeMessage(Role::User, QStringLiteral("x"))})};
        writeChatFile(folder, list);
        const QByteArray before = folder.read(QStringLiteral("conversations.json"));
        testing::ScriptedModel model;
        ChatStore store(&model, folder.appFolder());
        QCOMPARE(store.conversations().size(), 2);
        QCOMPARE(store.selectedConversation()->title, QStringLiteral("new"));
        // Comparing raw bytes also catches a rewrite that decodes to the same chats but is encoded
        // differently.
        QCOMPARE(folder.read(QStringLiteral("conversations.json")), before);
    }

    void newChatReusesFirstEmptyConversation() {
        Fixture f;
        const Conversation a =
            makeConversation(QStringLiteral("a"), 30, {makeMessage(Role::User, QStringLiteral("1"))});
        const Conversation b =
            makeConversation(QStringLiteral("b"), 20, {makeMessage(Role::User, QStringLiteral("2"))});
        const Conversation empty = makeConversation(QStringLiteral("New Chat"), 10);
        writeChatFile(f.folder, {a, b, empty});
        f.start();
        f.store->setDraft(QStringLiteral("draft"));
        f.store->attachImage(f.pickImage(QStringLiteral("p.png")));
        // The path is noted now because the store forgets it on newConversation, and the test must
        // still show that the copied file itself was deleted.
        const QString pending = *f.store->pendingImagePath();
        // Comes after the successful attach, since a success clears the error. The failed attach
        // leaves the earlier pending image in place, so both are present when newConversation has
        // to clear them.
        f.showAnError();

        f.store->newConversation();
        QCOMPARE(f.store->conversations().size(), 3); // nothing added
        QCOMPARE(f.store->selectedID(), empty.id);    // the third, empty one
        QCOMPARE(f.store->draft(), QString());
        QCOMPARE(f.store->contextTokens(), 0);
        QVERIFY(!f.store->pendingImagePath());
        QVERIFY(!QFile::exists(pending));
        QVERIFY(f.store->errorMessage().isEmpty());
        QCOMPARE(f.writes->size(), 0); // stopGeneration's save changed nothing: no write

        // Without an empty conversation a new one goes to the front, and is written again.
        f.store->deleteConversation(empty.id);
        // Deleting the empty chat leaves a and b, which both have messages, so nothing can be
        // reused and the next call must grow the list from 2 to 3.
        f.showAnError();
        // Drops the write made by the deletion, so the 1 expected below belongs to newConversation
        // alone.
        f.writes->clear();
        f.store->newConversation();
        QCOMPARE(f.store->conversations().size(), 3);
        QCOMPARE(f.store->conversations().first().title, QStringLiteral("New Chat"));
        QCOMPARE(f.store->selectedID(), f.store->conversations().first().id);
        QVERIFY(f.store->errorMessage().isEmpty());
        QCOMPARE(f.writes->size(), 1);
        // The new write has to carry the messages of a and b too, even where the store had not
        // loaded them, so whole conversations are compared rather than titles.
        QVERIFY(readChatFile(f.folder, *f.store) == withMessages(*f.store));
    }

    // Selecting the current conversation must not act like a switch. Draft, pending image with its
    // file, and error text all survive, whereas moving to a different conversation clears them.
    void selectingTheSelectedOneKeepsEverything() {
        Fixture f;
        f.start();
        f.store->setDraft(QStringLiteral("keep"));
        f.store->attachImage(f.pickImage(QStringLiteral("p.png")));
        f.showAnError();
        const QString error = f.store->errorMessage();
        f.writes->clear();
        f.store->selectConversation(*f.store->selectedID());
        QCOMPARE(f.store->draft(), QStringLiteral("keep"));
        QVERIFY(f.store->pendingImagePath());
        QVERIFY(QFile::exists(*f.store->pendingImagePath()));
        QCOMPARE(f.store->errorMessage(), error);
        QCOMPARE(f.writes->size(), 0);
    }

    void selectingAnotherResetsComposerAndDropsEmptyReply() {
        Fixture f;
        const Conversation a = makeConversation(QStringLiteral("a"), 30,
                                                {makeMessage(Role::User, QStringLiteral("q")),
                                                 makeMessage(Role::Assistant, QStringLiteral("r"))});
        const Conversation b =
            makeConversation(QStringLiteral("b"), 20, {makeMessage(Role::User, QStringLiteral("q2"))});
        writeChatFile(f.folder, {a, b});
        f.start();
        f.store->setDraft(QStringLiteral("d"));
        f.store->pastedTexts()->append(QStringLiteral("pasted"));
        f.store->attachImage(f.pickImage(QStringLiteral("p.jpg")));
        f.showAnError();
        // Created after the error is raised, so it counts just the change that clears it.
        QSignalSpy error(f.store.get(), &ChatStore::errorMessageChanged);
        f.writes->clear();

        f.store->selectConversation(b.id);
        QCOMPARE(f.store->selectedID(), b.id);
        QCOMPARE(f.store->draft(), QString());
        QCOMPARE(f.store->pastedTexts()->count(), 0);
        QVERIFY(!f.store->pendingImagePath());
        QCOMPARE(f.store->contextTokens(), 0);
        QVERIFY(f.store->errorMessage().isEmpty());
        QCOMPARE(error.size(), 1);     // the banner hears that the error is gone
        QCOMPARE(f.writes->size(), 0); // nothing in the file changed
        // Clearing the pending path is not enough: the copy in Images has to be deleted as well,
        // or abandoned attachments would pile up in the folder.
        QCOMPARE(f.folder.entries(QStringLiteral("Images")), QStringList());
    }

    // Qt Test runs the function of the same name once for each row here, and QFETCH finds the
    // values by column name, so the names in both functions must match. Each row expects both
    // messages to remain.
    void stopKeepsAnythingButAnEmptyReply_data() {
        QTest::addColumn<QString>("lastText");
        QTest::addColumn<bool>("withCard");
        QTest::addColumn<int>("roleOfLast");
        QTest::addColumn<int>("remaining");
        QTest::newRow("reply with text") << QStringLiteral("partial") << false << int(Role::Assistant) << 2;
        QTest::newRow("reply with card") << QString() << true << int(Role::Assistant) << 2;
        QTest::newRow("empty user message") << QString() << false << int(Role::User) << 2;
    }

    void stopKeepsAnythingButAnEmptyReply() {
        QFETCH(QString, lastText);
        QFETCH(bool, withCard);
        QFETCH(int, roleOfLast);
        QFETCH(int, remaining);
        Fixture f;
        // The role travels through the table as an int and is cast back here.
        ChatMessage last = makeMessage(Role(roleOfLast), lastText);
        // A default-built card next to empty text: the message has no words, but it does hold an
        // answer, so it must stay.
        if (withCard) last.card = AnswerCard{};
        writeChatFile(f.folder, {makeConversation(QStringLiteral("a"), 1,
                                                  {makeMessage(Role::User, QStringLiteral("q")), last})});
        f.start();
        f.store->stopGeneration();
        QCOMPARE(f.store->conversations().first().messages.size(), remaining);
        QCOMPARE(f.writes->size(), 0); // no reply was running: nothing changed, nothing written
    }

    // One store goes through the deletions in turn, and the write count adds up: 1 after b, still
    // 1 after the unknown id, 2 after a. It is cleared before c. Moving a step changes the numbers
    // that follow.
    void deletingTable() {
        Fixture f;
        const QString image = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E.png");
        const Conversation a =
            makeConversation(QStringLiteral("a"), 30, {makeMessage(Role::User, QStringLiteral("1"), image)});
        const Conversation b =
            makeConversation(QStringLiteral("b"), 20, {makeMessage(Role::User, QStringLiteral("2"))});
        const Conversation c =
            makeConversation(QStringLiteral("c"), 10, {makeMessage(Role::User, QStringLiteral("3"))});
        writeChatFile(f.folder, {a, b, c});
        // Placed in Images before the store starts, under the name that a's message refers to, so
        // that the deletion of a has a real file it could touch.
        f.folder.write(QStringLiteral("Images/") + image, "png");
        f.start();
        f.store->setDraft(QStringLiteral("typed"));

        // Not the selected one: selection and draft stay, one write.
        f.store->deleteConversation(b.id);
        QCOMPARE(f.store->selectedID(), a.id);
        QCOMPARE(f.store->draft(), QStringLiteral("typed"));
        QCOMPARE(f.writes->size(), 1);

        // An id naming nothing removes nothing, and the unchanged file is not written again.
        f.store->deleteConversation(QUuid::createUuid());
        QCOMPARE(f.store->conversations().size(), 2);
        QCOMPARE(f.writes->size(), 1);

        // The selected one: the first of the rest is selected, the draft stays, the image stays.
        f.store->deleteConversation(a.id);
        // Of a, b and c just c is left at this point, so it becomes the selection. Unlike a switch
        // made with selectConversation, this move keeps the typed draft.
        QCOMPARE(f.store->selectedID(), c.id);
        QCOMPARE(f.store->draft(), QStringLiteral("typed"));
        QCOMPARE(f.writes->size(), 2); // the deletion; stopGeneration changed nothing
        QVERIFY(QFile::exists(f.folder.file(QStringLiteral("Images/") + image)));

        // The last one: exactly one fresh "New Chat", selected.
        f.writes->clear();
        f.store->deleteConversation(c.id);
        QCOMPARE(f.store->conversations().size(), 1);
        QCOMPARE(f.store->conversations().first().title, QStringLiteral("New Chat"));
        QCOMPARE(f.store->selectedID(), f.store->conversations().first().id);
        // newConversation's stop writes the emptied list and its save the new chat; the save
        // after it changes nothing and writes nothing.
        QCOMPARE(f.writes->size(), 2);
        QCOMPARE(readChatFile(f.folder, *f.store).size(), 1);
    }

    // Typing and switching the style would cause constant disk traffic if each change saved the
    // chats, so neither may signal a write.
    void draftAndStyleNeverWrite() {
        Fixture f;
        f.start();
        f.store->setDraft(QStringLiteral("x"));
        f.store->setReplyStyle(ReplyStyle::Structured);
        QCOMPARE(f.writes->size(), 0);
    }

    // Views keep their scroll position and selection when rows are inserted or removed one at a
    // time, and lose them on a reset. The conversation list must therefore report single rows,
    // while the message list may reset when another chat is shown.
    void listModelsReportRowChanges() {
        Fixture f;
        writeChatFile(f.folder, {makeConversation(QStringLiteral("a"), 30,
                                                  {makeMessage(Role::User, QStringLiteral("1")),
                                                   makeMessage(Role::Assistant, QStringLiteral("2"))}),
                                 makeConversation(QStringLiteral("b"), 20)});
        f.start();
        // The testers check the rules of the Qt model interface on every change signal, and report
        // a breach as a test failure. They are attached before any change, so each step below is
        // checked.
        QAbstractItemModelTester convTester(f.store->conversationModel(),
                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester msgTester(f.store->messageModel(),
                                           QAbstractItemModelTester::FailureReportingMode::QtTest);
        ConversationListModel* conversations = f.store->conversationModel();
        MessageListModel* messages = f.store->messageModel();
        QCOMPARE(conversations->rowCount(), 2);
        QCOMPARE(messages->rowCount(), 2);
        QCOMPARE(messages->index(1).data(MessageListModel::TextRole).toString(), QStringLiteral("2"));
        QCOMPARE(conversations->index(0).data(ConversationListModel::TitleRole).toString(),
                 QStringLiteral("a"));

        QSignalSpy inserted(conversations, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(conversations, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(conversations, &QAbstractItemModel::modelReset);
        QSignalSpy messagesReset(messages, &QAbstractItemModel::modelReset);

        // Removing the empty chat also sets up the next step: with just a left, newConversation
        // has nothing to reuse and must insert a row.
        f.store->deleteConversation(f.store->conversations()[1].id); // b, the empty one
        QCOMPARE(removed.size(), 1);
        // rowsInserted and rowsRemoved carry parent, first row and last row, so argument 1 is the
        // first row: 1 for b here, and 0 for the new chat placed at the front below.
        QCOMPARE(removed.first().at(1).toInt(), 1);
        f.store->newConversation();
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(reset.size(), 0);
        // The spy was in place for both steps, so a total of one also shows that deleting b, which
        // was not selected, did not reset the messages on display.
        QCOMPARE(messagesReset.size(), 1); // the selection moved to the new chat
        QCOMPARE(messages->rowCount(), 0);
    }
};

// Covers pictures on their way into the Images folder: how a copy is named, who may read it, when
// it is deleted, and which stored names turn back into a path.
class ImageStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void copiesAreNamedByUuidAndLowerCaseExtension_data() {
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("upper-case JPEG") << QStringLiteral("Photo.JPEG") << QStringLiteral(".jpeg");
        // A name without an extension still gets the separating dot, so the copy's name is the
        // UUID followed by a bare dot.
        QTest::newRow("no dot") << QStringLiteral("scan") << QStringLiteral(".");
        // Just the part after the last dot counts as the extension, and it is put in lower case:
        // a.b.PnG gives .png.
        QTest::newRow("two dots") << QStringLiteral("a.b.PnG") << QStringLiteral(".png");
        QTest::newRow("spaces and quotes")
            << QStringLiteral("my \"shot\" ; rm.png") << QStringLiteral(".png");
    }

    void copiesAreNamedByUuidAndLowerCaseExtension() {
        QFETCH(QString, picked);
        QFETCH(QString, suffix);
        Fixture f;
        f.start();
        f.store->attachImage(f.pickImage(picked, "bytes"));
        QVERIFY(f.store->errorMessage().isEmpty());
        const QString copy = *f.store->pendingImagePath();
        const QString name = QFileInfo(copy).fileName();
        QCOMPARE(QFileInfo(copy).absolutePath(), *f.store->imagesDirectoryURL());
        QVERIFY2(name.endsWith(suffix), qPrintable(name));
        // For Photo.JPEG the five characters of .jpeg are cut off, leaving the UUID. Its 36
        // characters are 32 hex digits and four hyphens, so a form in braces would fail at 38.
        const QString uuid = name.chopped(suffix.size());
        QCOMPARE(uuid.size(), 36);
        // Holds because upper-casing leaves the hyphens alone. The rest of the picked name, with
        // its spaces and quotes, does not reach the copy.
        QCOMPARE(uuid, uuid.toUpper());
        QVERIFY(!QUuid::fromString(uuid).isNull());
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("bytes"));
        // An attached image is still part of the composer and not of a conversation, so the chat
        // file has no reason to change.
        QCOMPARE(f.writes->size(), 0);
    }

    // What an earlier run left readable to others is tightened at start; what the store writes
    // is private even when the process's umask would let others read it.
    void filesArePrivate() {
        // The umask belongs to the whole process, so the old value is kept and put back at the
        // end. With 022, a file created with the usual 0666 ends up as 0644, readable to others.
        const mode_t previous = ::umask(022);
        Fixture f;
        writeChatFile(f.folder, {makeConversation(QStringLiteral("Private question"), 5)});
        f.folder.write(QStringLiteral("Images/old.png"), "img");
        f.folder.write(QStringLiteral("SearchIndex/index.sqlite-wal"), "wal");
        f.folder.write(QStringLiteral("Models/model.gguf"), "gguf");
        QVERIFY(::chmod(QFile::encodeName(f.folder.file(QStringLiteral("Images"))).constData(), 0755) == 0);
        QVERIFY(QFile::link(f.folder.file(QStringLiteral("Images/old.png")),
                            f.folder.file(QStringLiteral("link"))));
        // Checks the starting point: if these files were private already, the 0600 expected later
        // would prove nothing about the store.
        for (const QString& name : {QStringLiteral("conversations.json"), QStringLiteral("Images/old.png"),
                                    QStringLiteral("SearchIndex/index.sqlite-wal")})
            QCOMPARE(modeOf(f.folder.file(name)), mode_t(0644));

        f.start();
        const QString picked = f.pickImage(QStringLiteral("photo.JPG"));
        // QFile::copy hands the source's permissions to the copy, so the source is made readable
        // to others on purpose. A private copy then has to come from the store's own doing.
        QVERIFY(::chmod(QFile::encodeName(picked).constData(), 0644) == 0);
        f.store->attachImage(picked);
        QVERIFY(f.store->errorMessage().isEmpty());
        f.store->newConversation(); // writes the chat file
        f.store->saveConversations();
        struct Expected {
            QString path;
            mode_t mode;
        };
        // Folders need the execute bit to be entered, hence 0700 where files have 0600. The link's
        // row is about the link itself, as modeOf does not follow it.
        const QList<Expected> expected{
            {f.folder.appFolder(), 0700},
            {f.folder.file(QStringLiteral("conversations.json")), 0600},
            {f.folder.file(QStringLiteral("Images")), 0700},
            {f.folder.file(QStringLiteral("Images/old.png")), 0600},
            {f.folder.file(QStringLiteral("SearchIndex")), 0700},
            {f.folder.file(QStringLiteral("SearchIndex/index.sqlite-wal")), 0600},
            {f.folder.file(QStringLiteral("Models/model.gguf")), 0644}, // the user's own file
            {f.folder.file(QStringLiteral("link")), 0777},              // links keep theirs
        };
        for (const Expected& e : expected)
            QVERIFY2(modeOf(e.path) == e.mode,
                     qPrintable(QStringLiteral("%1: %2").arg(e.path).arg(modeOf(e.path), 0, 8)));
        ::umask(022); // a copy or a write made now, with a loose umask, is still private
        f.store->attachImage(picked);
        f.store->saveConversations();
        // Both the source's 0644 and the umask of 022 would let others read this copy, so 0600
        // shows that the store restricts it itself.
        QCOMPARE(modeOf(*f.store->pendingImagePath()), mode_t(0600));
        QCOMPARE(modeOf(f.folder.file(QStringLiteral("conversations.json"))), mode_t(0600));
        ::umask(previous);
    }

    // At most one pending copy exists at a time. Attaching two.png deletes the copy of one.png,
    // which the count of 1 in Images confirms.
    void replacingAndRemovingDeletePendingCopies() {
        Fixture f;
        f.start();
        f.store->attachImage(f.pickImage(QStringLiteral("one.png")));
        const QString first = *f.store->pendingImagePath();
        f.store->attachImage(f.pickImage(QStringLiteral("two.png")));
        const QString second = *f.store->pendingImagePath();
        QVERIFY(!QFile::exists(first));
        QVERIFY(QFile::exists(second));
        QCOMPARE(f.folder.entries(QStringLiteral("Images")).size(), 1);

        // Already gone: cleared silently.
        QFile::remove(second);
        f.store->removePendingImage();
        QVERIFY(!f.store->pendingImagePath());
        QVERIFY(f.store->errorMessage().isEmpty());
    }

    // The earlier copy may be deleted only after the new one has succeeded. In the other order a
    // bad pick would cost the user the image already attached.
    void failedCopyKeepsEarlierPendingImage() {
        Fixture f;
        f.start();
        f.store->attachImage(f.pickImage(QStringLiteral("one.png")));
        const QString pending = *f.store->pendingImagePath();
        f.store->attachImage(f.folder.path() + QStringLiteral("/does-not-exist.png"));
        QVERIFY2(f.store->errorMessage().startsWith(QStringLiteral("Could not attach image: ")),
                 qPrintable(f.store->errorMessage()));
        // The prefix alone is not enough: some reason has to follow it.
        QVERIFY(f.store->errorMessage().size() > QStringLiteral("Could not attach image: ").size());
        QCOMPARE(*f.store->pendingImagePath(), pending);
        QVERIFY(QFile::exists(pending));
        // A later success clears the error.
        f.store->attachImage(f.pickImage(QStringLiteral("two.png")));
        QVERIFY(f.store->errorMessage().isEmpty());
    }

    void messageImageNamesStayInsideImagesFolder_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("resolves");
        QTest::newRow("bare") << QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E.png") << true;
        // Contains two dots in a row but is one ordinary file name, so a plain search for ".."
        // would be too strict.
        QTest::newRow("odd but bare") << QStringLiteral("..png") << true;
        QTest::newRow("parent") << QStringLiteral("..") << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("traversal") << QStringLiteral("../conversations.json") << false;
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
        // A backslash is an ordinary character in a Linux file name, but it is refused because it
        // separates folders on other systems.
        QTest::newRow("backslash") << QStringLiteral("..\\x.png") << false;
        QTest::newRow("empty") << QString() << false;
        // Seven characters as a QString, but C file functions stop at the NUL and would open "a"
        // instead, so the name checked and the file used would differ.
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b.png") << false;
    }

    void messageImageNamesStayInsideImagesFolder() {
        QFETCH(QString, name);
        QFETCH(bool, resolves);
        Fixture f;
        f.start();
        // No such file has been created in the folder, yet good names resolve: the answer depends
        // on the name alone, and a caller still has to handle a file that is not there.
        const std::optional<QString> path = f.store->imagePath(name);
        QCOMPARE(path.has_value(), resolves);
        if (path) QCOMPARE(*path, *f.store->imagesDirectoryURL() + QLatin1Char('/') + name);
        QVERIFY(!f.store->imagePath(std::nullopt));
    }
};

// Covers how the model's state becomes text for the user, and when the store looks at that state
// again.
class AvailabilityTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void messagesFollowTheReason_data() {
        QTest::addColumn<ModelAvailability>("availability");
        QTest::addColumn<QString>("message");
        QTest::newRow("available") << ModelAvailability::Available << QString();
        QTest::newRow("no engine") << ModelAvailability::DeviceNotEligible
                                   << QStringLiteral(
                                          "This computer has no on-device model engine. The on-device model "
                                          "needs llama.cpp's llama-server.");
        QTest::newRow("not ready") << ModelAvailability::ModelNotReady
                                   << QStringLiteral(
                                          "The on-device engine reports that the model is not ready. It may "
                                          "be loading or waiting for system conditions.");
        QTest::newRow("other") << ModelAvailability::Unavailable
                               << QStringLiteral("The on-device model is unavailable right now.");
    }

    void messagesFollowTheReason() {
        QFETCH(ModelAvailability, availability);
        QFETCH(QString, message);
        TempDataFolder folder;
        testing::ScriptedModel model;
        // Set before the store is built, as the store takes its first reading during construction
        // and the checks below do not refresh.
        model.availabilityValue = availability;
        ChatStore store(&model, folder.appFolder());
        QCOMPARE(store.modelAvailability(), availability);
        QCOMPARE(store.availabilityMessage(), message);
        // The optional form is empty exactly when the text is: Available has no message, and the
        // other states in the table have one.
        QCOMPARE(store.availabilityMessageValue().has_value(), !message.isEmpty());
        QVERIFY(store.errorMessage().isEmpty());
    }

    // Stands apart from the table because its text holds the Models path, which depends on the
    // temporary folder of this run.
    void noModelFileNamesTheModelsFolder() {
        TempDataFolder folder;
        testing::ScriptedModel model;
        model.availabilityValue = ModelAvailability::ModelNotEnabled;
        ChatStore store(&model, folder.appFolder());
        QCOMPARE(store.availabilityMessage(),
                 QStringLiteral("Put a GGUF model file in %1 to use the on-device model.")
                     .arg(folder.appFolder() + QStringLiteral("/Models")));
    }

    void refreshAlwaysAdvancesAndNotifies() {
        TempDataFolder folder;
        testing::ScriptedModel model;
        model.availabilityValue = ModelAvailability::ModelNotReady;
        ChatStore store(&model, folder.appFolder());
        QSignalSpy availability(&store, &ChatStore::modelAvailabilityChanged);
        QSignalSpy checked(&store, &ChatStore::lastAvailabilityCheckChanged);
        const QDateTime before = store.lastAvailabilityCheck();
        // QDateTime counts in milliseconds, so without a pause both checks could get the same time
        // and the strict comparison below would fail.
        QTest::qWait(5);
        store.refreshAvailability(); // same state
        // The state was ModelNotReady before and after, yet both signals are expected: a refresh
        // reports that it ran, not that something changed.
        QCOMPARE(availability.size(), 1);
        QCOMPARE(checked.size(), 1);
        QVERIFY(store.lastAvailabilityCheck() > before);

        // The model turns ready: the next refresh shows it, and the message is gone.
        model.availabilityValue = ModelAvailability::Available;
        // The field was assigned directly, which notifies nobody, so this call is what makes the
        // store read the new value.
        store.refreshAvailability();
        QCOMPARE(store.modelAvailability(), ModelAvailability::Available);
        QVERIFY(store.availabilityMessage().isEmpty());

        // The model's own change notice refreshes at once.
        model.setAvailability(ModelAvailability::Unavailable);
        // No refresh or wait comes before this check, so the store must have updated itself before
        // setAvailability returned.
        QCOMPARE(store.modelAvailability(), ModelAvailability::Unavailable);
    }
};

class PastedTextsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What a chip shows of a pasted text, and how much of it the preview holds.
    void describesEachText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<qint64>("lines");
        // Size counts UTF-8 bytes, while preview counts UTF-16 units. The emoji row shows the
        // difference: 119 + 2 + 200 is 321 units, but 119 + 4 + 200 is 323 bytes.
        QTest::addColumn<QString>("size");
        QTest::addColumn<qsizetype>("preview");
        const QString longLine = QString(200, QLatin1Char('a'));
        // Three line breaks make four lines. The first two hold nothing visible, so the chip shows
        // the third, trimmed to Hello.
        QTest::newRow("blank lines first")
            << QStringLiteral("\n  \n\t Hello \nworld") << QStringLiteral("Hello") << qint64(4)
            << QStringLiteral("18 bytes") << qsizetype(18);
        // A final line break ends the last line and does not begin another, so this is 2 lines and
        // not 3.
        QTest::newRow("ends in a line break") << QStringLiteral("one\ntwo\n") << QStringLiteral("one")
                                              << qint64(2) << QStringLiteral("8 bytes") << qsizetype(8);
        // The first line is cut to 120 characters, and an ellipsis is added to mark the cut.
        QTest::newRow("long first line") << longLine << QString(120, QLatin1Char('a')) + QChar(0x2026)
                                         << qint64(1) << QStringLiteral("200 bytes") << qsizetype(200);
        // 119 letters, then an emoji across the cut: the pair stays whole or goes whole.
        QTest::newRow("pair at the cut")
            << QString(119, QLatin1Char('b')) + QStringLiteral("\U0001F600") + longLine
            << QString(119, QLatin1Char('b')) + QChar(0x2026) << qint64(1) << QStringLiteral("323 bytes")
            << qsizetype(321);
        QTest::newRow("only white space")
            << QStringLiteral(" \n ") << QString() << qint64(2) << QStringLiteral("3 bytes") << qsizetype(3);
        // The preview ends at a line end near its limit, else at the limit.
        QString lines;
        // Each line is 99 letters and a break, 100 characters in all, so dividing the length by
        // 100 gives the exact number of lines.
        while (lines.size() < PastedTexts::previewLimit * 2)
            lines += QString(99, QLatin1Char('x')) + QLatin1Char('\n');
        QTest::newRow("preview at a line end")
            << lines << QString(99, QLatin1Char('x')) << qint64(lines.size() / 100)
            << QStringLiteral("40.0 kB") << qsizetype(PastedTexts::previewLimit);
        // Without a single line break there is no better place to cut, so the preview must be
        // exactly previewLimit long.
        const QString oneLine = QString(PastedTexts::previewLimit * 2, QLatin1Char('y'));
        QTest::newRow("preview of one long line")
            << oneLine << QString(120, QLatin1Char('y')) + QChar(0x2026) << qint64(1)
            << QStringLiteral("40.0 kB") << qsizetype(PastedTexts::previewLimit);
    }

    void describesEachText() {
        QFETCH(QString, text);
        QFETCH(QString, firstLine);
        QFETCH(qint64, lines);
        QFETCH(QString, size);
        QFETCH(qsizetype, preview);
        PastedTexts texts;
        // Attached while the list is still empty, so the insertion made by append is checked too.
        QAbstractItemModelTester tester(&texts);
        texts.append(text);
        const QModelIndex row = texts.index(0);
        QCOMPARE(texts.data(row, PastedTexts::FirstLineRole).toString(), firstLine);
        QCOMPARE(texts.data(row, PastedTexts::LinesRole).toLongLong(), lines);
        QCOMPARE(texts.data(row, PastedTexts::SizeRole).toString(), size);
        QCOMPARE(texts.data(row, PastedTexts::CharactersRole).toLongLong(), text.size());
        QCOMPARE(texts.preview(0).size(), preview);
        // Together with the length check this pins the preview down fully: it is the start of the
        // text, unchanged and with no ellipsis added.
        QVERIFY(text.startsWith(texts.preview(0)));
        // A preview as long as the text is not cut: 18 of 18 gives false, 321 of 321 as well.
        QCOMPARE(texts.previewIsCut(0), preview < text.size());
    }

    // The typed words first, trimmed, then each pasted text as it came, a blank line between.
    void joinsAfterTheTypedText() {
        PastedTexts texts;
        QCOMPARE(texts.joinedWith(QStringLiteral(" hi ")), QStringLiteral("hi"));
        texts.append(QStringLiteral("  first\n"));
        // Typed text of blanks alone trims to nothing, and then no separator is added either. The
        // pasted text keeps its own leading spaces and line break.
        QCOMPARE(texts.joinedWith(QStringLiteral("  ")), QStringLiteral("  first\n"));
        texts.append(QStringLiteral("second"));
        // Three breaks stand before "second": one belongs to the first pasted text, and two are
        // the separator. Trimming pasted texts would lose the first of them.
        QCOMPARE(texts.joinedWith(QStringLiteral("\nSummarize\n")),
                 QStringLiteral("Summarize\n\n  first\n\n\nsecond"));
        texts.remove(0);
        texts.remove(5); // no such row
        // Shows that row 0 was the one removed, and that the call with row 5 left the remaining
        // text alone.
        QCOMPARE(texts.joinedWith(QString()), QStringLiteral("second"));
    }
};

// A new test class has to be added to this list to be run. The application is a QCoreApplication,
// so these tests need no display. The include below brings in the code that moc generates for the
// Q_OBJECT classes defined in a source file.
VELLICOR_TEST_MAIN(QCoreApplication, ChatStoreTest, ImageStoreTest, AvailabilityTest, PastedTextsTest)
#include "tst_chatstore.moc"
