// Renaming, deleting with undo, search, export, and regenerating or editing messages.
#include "core/chatexporter.h"
#include "core/chatfile.h"
#include "core/chatstore.h"
#include "core/conversationactions.h"
#include "core/conversationsearch.h"
#include "core/messageactions.h"

#include "storefixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace vellicor;
using testing::Step;

namespace {

// Builds a chat with fixed content for a fixture. No id is set here, so tests read it back from
// the store. Callers list their chats with falling times, such as 30, 20, 10, so a row number
// means the same chat whether order comes from the list or from the time.
Conversation conversation(const QString& title, QList<ChatMessage> messages, double updatedAt) {
    Conversation c;
    c.title = title;
    c.messages = std::move(messages);
    c.updatedAt = {updatedAt};
    return c;
}

// Inherits the base constructors, so a test can start with no arguments or with a list of chats.
// Its helpers read the live store, while `onDisk()` is used to check what was saved.
struct Fixture : StoreFixture {
    using StoreFixture::StoreFixture;
    // Keeps the store's order, so comparing the result checks the position of each chat as well as
    // its presence.
    [[nodiscard]] QStringList titles() const {
        QStringList out;
        for (const Conversation& c : store->conversations())
            out.append(c.title);
        return out;
    }
    // The row must exist, as the list index is not checked. Rows shift when chats are deleted or
    // restored, so tests call this again right before each action instead of keeping a row's id.
    [[nodiscard]] QString idOf(int row) const { return store->conversations()[row].id.toString(); }
};

// Reduces messages to their text. Ids, roles and images are lost, so tests that care about them
// compare those separately.
QStringList texts(const QList<ChatMessage>& messages) {
    QStringList out;
    for (const ChatMessage& m : messages)
        out.append(m.text);
    return out;
}

} // namespace

// Every slot builds its own fixture, so no chats, selection or write count carry over from one
// test to the next.
class RenameAndDeleteTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The user's title is saved with the mark that keeps it, and the mark survives a reload.
    void renameIsKeptAndSaved() {
        Fixture f({conversation(QStringLiteral("Trip"), {message(Role::User, QStringLiteral("Hi"))}, 10)});
        ConversationActions actions;
        actions.setStore(f.store.get());
        // Attached after the fixture is set up, so it counts just the signals that come from the
        // rename.
        QSignalSpy title(f.store.get(), &ChatStore::selectedTitleChanged);
        // The spaces at both ends must go: "  Holiday plans " is expected as "Holiday plans" in
        // the store and on disk alike.
        actions.rename(f.idOf(0), QStringLiteral("  Holiday plans "));
        QCOMPARE(f.store->selectedTitle(), QStringLiteral("Holiday plans"));
        QCOMPARE(title.count(), 1);
        QCOMPARE(f.writes->count(), 1);
        QCOMPARE(f.onDisk().first().title, QStringLiteral("Holiday plans"));
        QVERIFY(f.onDisk().first().renamed);
        // Looks at the raw bytes, which a decoded chat can't show: the time is written as 10,
        // there are no spaces between keys, and the mark is the last key before the closing brace.
        QVERIFY(f.folder.read(QStringLiteral("conversations.json"))
                    .contains("\"updatedAt\":10,\"renamed\":true}"));

        // White space alone, or an unknown chat, changes nothing and writes nothing.
        actions.rename(f.idOf(0), QStringLiteral("   "));
        // A fresh random id belongs to no chat in the store.
        actions.rename(QUuid::createUuid().toString(), QStringLiteral("X"));
        // The count is cumulative, so still being 1 means that neither refused rename saved
        // anything.
        QCOMPARE(f.writes->count(), 1);
        QCOMPARE(f.titles(), QStringList{QStringLiteral("Holiday plans")});
    }

    // A chat the user named "New Chat" on purpose keeps that name when its first message comes.
    void renamedNewChatIsNotRetitled() {
        // Started without chats, yet row 0 is used at once: the test relies on the store supplying
        // a first chat by itself.
        Fixture f;
        // The new name equals the default title, so the text can't tell a chosen name from an
        // untouched one. Only the mark set by renaming can.
        f.store->renameConversation(f.store->conversations()[0].id, QStringLiteral("New Chat"));
        f.store->appendMessage(message(Role::User, QStringLiteral("What is the weather?")),
                               f.store->conversations()[0].id);
        QCOMPARE(f.titles(), QStringList{QStringLiteral("New Chat")});
        // Without the mark, the first message titles it as always.
        Fixture g;
        g.store->appendMessage(message(Role::User, QStringLiteral("What is the weather?")),
                               g.store->conversations()[0].id);
        QCOMPARE(g.titles(), QStringList{QStringLiteral("What is the weather?")});
    }

    // The mark is an optional key: files without it load as before, and a null means absent.
    void renamedKeyInTheFile_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<bool>("renamed");
        // Deliberately unfinished JSON: the chat object and the outer array stay open, so each row
        // can add its own key and then close both.
        const QByteArray head =
            R"([{"id":"A2C3E5F7-1111-4222-8333-944455556666","title":"T","messages":[],"updatedAt":1)";
        QTest::newRow("absent") << head + "}]" << true << false;
        QTest::newRow("true") << head + R"(,"renamed":true}])" << true << true;
        QTest::newRow("false") << head + R"(,"renamed":false}])" << true << false;
        QTest::newRow("null") << head + R"(,"renamed":null}])" << true << false;
        // A value of the wrong type makes the whole file fail to decode; the key isn't merely
        // dropped.
        QTest::newRow("a string") << head + R"(,"renamed":"yes"}])" << false << false;
        // The key counts only on the chat itself. Inside a message it doesn't stop the load,
        // doesn't mark the chat, and is gone when the file is written again.
        QTest::newRow("true in a message")
            << QByteArray(
                   R"([{"id":"A2C3E5F7-1111-4222-8333-944455556666","title":"T","messages":[{"id":"B2C3E5F7-1111-4222-8333-944455556666","role":"user","text":"x","date":1,"renamed":true}],"updatedAt":1}])")
            << true << false;
    }
    void renamedKeyInTheFile() {
        QFETCH(QByteArray, json);
        QFETCH(bool, loads);
        QFETCH(bool, renamed);
        const auto decoded = chatfile::decode(json.toStdString());
        QCOMPARE(decoded.has_value(), loads);
        // Rows that must fail end here, since the lines below dereference the optional, which is
        // empty for them.
        if (!loads) return;
        // The check after this one searches the encoded text for the bare word, which works
        // because no title or message text in the rows contains it.
        QCOMPARE(decoded->first().renamed, renamed);
        // Written again, the key is there exactly when the mark is.
        QCOMPARE(QByteArray::fromStdString(chatfile::encode(*decoded)).contains("renamed"), renamed);
    }

    // Undo puts the chat back where it was, selected again if it was, and saves.
    void deleteAndUndo() {
        // B sits in the middle, so restoring it at either end of the list would show up as a wrong
        // order.
        Fixture f({conversation(QStringLiteral("A"), {message(Role::User, QStringLiteral("a"))}, 30),
                   conversation(QStringLiteral("B"), {message(Role::User, QStringLiteral("b"))}, 20),
                   conversation(QStringLiteral("C"), {message(Role::User, QStringLiteral("c"))}, 10)});
        ConversationActions actions;
        actions.setStore(f.store.get());
        // Checks the model's row signals against its contents during each removal and insertion
        // below. Declared after the fixture, it is destroyed before the model it watches.
        QAbstractItemModelTester tester(f.store->conversationModel());
        f.store->selectConversation(f.store->conversations()[1].id);
        // A copy, not a reference: the entry leaves the list on the next line, and the whole chat
        // is compared with its restored form later.
        const Conversation b = f.store->conversations()[1];

        actions.remove(b.id.toString());
        QCOMPARE(f.titles(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
        QVERIFY(actions.canUndoDelete());
        QCOMPARE(actions.deletedTitle(), QStringLiteral("B"));
        // Deleting the selected chat moves the selection to A in row 0, not to C, which slides
        // into B's old row 1.
        QCOMPARE(f.store->selectedTitle(), QStringLiteral("A"));

        actions.undoDelete();
        QCOMPARE(f.titles(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
        // Compares the complete chat, so undo can't pass by making a new one with the same title.
        QCOMPARE(f.store->conversations()[1], b);
        QCOMPARE(f.store->selectedTitle(), QStringLiteral("B"));
        QCOMPARE(f.store->messageModel()->rowCount(), 1);
        QCOMPARE(f.onDisk().size(), 3);
        // An undo can be used once; after it the deleted chat is no longer held.
        QVERIFY(!actions.canUndoDelete());
        actions.undoDelete(); // nothing left to undo
        QCOMPARE(f.titles().size(), 3);

        // A chat that was not selected comes back without taking the selection; one that was
        // let go does not come back.
        actions.remove(f.idOf(2));
        // B is selected at this point and must stay so, in contrast to the first undo, where the
        // restored chat took the selection back.
        actions.undoDelete();
        QCOMPARE(f.store->selectedTitle(), QStringLiteral("B"));
        QCOMPARE(f.titles().last(), QStringLiteral("C"));
        actions.remove(f.idOf(2));
        // Lets go of the held chat, so the undo that follows has nothing to restore and C stays
        // deleted.
        actions.forgetDeleted();
        actions.undoDelete();
        QCOMPARE(f.titles(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    }

    // Deleting the only chat leaves a fresh one; undo brings the old one back beside it.
    void undoAfterDeletingTheOnlyChat() {
        Fixture f({conversation(QStringLiteral("Only"), {message(Role::User, QStringLiteral("x"))}, 10)});
        ConversationActions actions;
        actions.setStore(f.store.get());
        actions.remove(f.idOf(0));
        // The store doesn't stay empty: a chat with the default title takes the place of the last
        // one.
        QCOMPARE(f.titles(), QStringList{QStringLiteral("New Chat")});
        actions.undoDelete();
        // The old chat returns to row 0 and pushes the fresh one to row 1; the fresh one isn't
        // removed again.
        QCOMPARE(f.titles(), (QStringList{QStringLiteral("Only"), QStringLiteral("New Chat")}));
        QCOMPARE(f.store->selectedTitle(), QStringLiteral("Only"));
    }
};

// Drives the search as a list model, so what is checked is the rows a view would show.
class SearchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void matches_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("empty lists all") << QString() << QStringList{"Trip to Berlin", "Recipes", "Taxes"};
        // A query of spaces alone counts as no query. Taken literally, two spaces would match none
        // of these chats.
        QTest::newRow("white space lists all")
            << QStringLiteral("  ") << QStringList{"Trip to Berlin", "Recipes", "Taxes"};
        QTest::newRow("title") << QStringLiteral("berlin") << QStringList{"Trip to Berlin"};
        QTest::newRow("message text") << QStringLiteral("SOURDOUGH") << QStringList{"Recipes"};
        // Full folding turns "ß" into "ss", so "Hauptstraße" becomes "hauptstrasse" and contains
        // "strasse". Folding one character to one character would miss it.
        QTest::newRow("full case folding") << QStringLiteral("STRASSE") << QStringList{"Trip to Berlin"};
        QTest::newRow("card text") << QStringLiteral("deduction") << QStringList{"Taxes"};
        // Found in "Where is the Hauptstraße?" and in "bake the loaf", the second message of its
        // chat. Nothing in Taxes contains it.
        QTest::newRow("in two chats") << QStringLiteral("the") << QStringList{"Trip to Berlin", "Recipes"};
        QTest::newRow("none") << QStringLiteral("zebra") << QStringList{};
        // One message ends in "bread" and the next starts with "bake". Texts are matched one at a
        // time, so a phrase that exists only when they are joined must not be found.
        QTest::newRow("across two messages") << QStringLiteral("bread bake") << QStringList{};
    }
    void matches() {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        Conversation taxes =
            conversation(QStringLiteral("Taxes"), {message(Role::User, QStringLiteral("Help"))}, 10);
        // The message text is empty, so "deduction" can be found only through the card's key
        // points.
        ChatMessage card = message(Role::Assistant, QString());
        card.card = AnswerCard{QStringLiteral("Filing"),
                               QStringLiteral("Summary"),
                               {QStringLiteral("A home-office deduction")},
                               {}};
        taxes.messages.append(card);
        Fixture f({conversation(QStringLiteral("Trip to Berlin"),
                                {message(Role::User, QStringLiteral("Where is the Hauptstraße?"))}, 30),
                   conversation(QStringLiteral("Recipes"),
                                {message(Role::User, QStringLiteral("Sourdough bread")),
                                 message(Role::Assistant, QStringLiteral("bake the loaf"))},
                                20),
                   taxes});
        ConversationSearch search;
        search.setStore(f.store.get());
        search.setQuery(query);
        QStringList titles;
        for (int row = 0; row < search.rowCount(); ++row)
            titles.append(search.data(search.index(row, 0), ConversationListModel::TitleRole).toString());
        QCOMPARE(titles, found);
        // The separate count must agree with the rows, also when an empty query lists all three
        // chats.
        QCOMPARE(search.matchCount(), found.size());
    }

    // While a query is set, chats that change, come or go are judged again; typing on narrows
    // among the last matches but still finds a chat that changed meanwhile.
    void followsChanges() {
        // Neither title nor message holds any of the queries used below, so each match comes from
        // a later change.
        Fixture f({conversation(QStringLiteral("Alpha"), {message(Role::User, QStringLiteral("one"))}, 30),
                   conversation(QStringLiteral("Beta"), {message(Role::User, QStringLiteral("two"))}, 20)});
        ConversationSearch search;
        search.setStore(f.store.get());
        QAbstractItemModelTester tester(&search);
        QSignalSpy count(&search, &ConversationSearch::matchCountChanged);
        // The first of three queries, "zeb", "zebr" and "zebra", each extending the one before,
        // which is the case where a search may look through its last matches only.
        search.setQuery(QStringLiteral("zeb"));
        QCOMPARE(search.rowCount(), 0);

        // A reply streaming into Beta comes to hold the query.
        const QUuid beta = f.store->conversations()[1].id;
        // Kept in a variable because its id is needed later to change the text of this same reply.
        ChatMessage reply = message(Role::Assistant, QString());
        f.store->appendMessage(reply, beta);
        // Beta was rejected while the reply was empty. The new text "a zebra" contains "zeb", so
        // the chat has to be judged again without a new query.
        f.store->setReplyText(reply.id, beta, QStringLiteral("a zebra"));
        QCOMPARE(search.rowCount(), 1);
        search.setQuery(QStringLiteral("zebr")); // narrows among the matches
        QCOMPARE(search.rowCount(), 1);

        // Alpha changes to match while the narrowed query is set; a new chat titled to match arrives.
        const QUuid alpha = f.store->conversations()[0].id;
        // Alpha was not among the matches that "zebr" was narrowed from, so it can appear only if
        // its change is judged by itself.
        f.store->appendMessage(message(Role::User, QStringLiteral("zebras")), alpha);
        QCOMPARE(search.rowCount(), 2);
        f.store->renameConversation(alpha, QStringLiteral("Gamma"));
        QCOMPARE(search.rowCount(), 2); // its message still matches
        // Takes the last match out of Beta, leaving "two" and "a horse", so a matching chat must
        // also be able to drop out.
        f.store->setReplyText(reply.id, beta, QStringLiteral("a horse"));
        QCOMPARE(search.rowCount(), 1);
        search.setQuery(QStringLiteral("zebra"));
        QCOMPARE(search.rowCount(), 1);
        // The expected counts go 2, 0, 1, 2, 1, which makes four changes. It is a lower bound, so
        // extra signals don't fail the test.
        QVERIFY(count.count() >= 4);

        // Clearing the query brings back Beta, which had been filtered out.
        search.setQuery(QString());
        QCOMPARE(search.rowCount(), 2);
        f.store->deleteConversation(alpha);
        QCOMPARE(search.rowCount(), 1);
    }
};

// Covers the text by itself through a static call without a store, then the writing of it to disk.
class ExportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void markdownOfAChat() {
        Conversation c =
            conversation(QStringLiteral("Weekend"), {message(Role::User, QStringLiteral("Plan **it**"))}, 1);
        ChatMessage reply = message(Role::Assistant, QStringLiteral("Sure:\n\n- hike"));
        // The call's id "c1" doesn't appear in the expected text; only the tool's name and its
        // state do.
        reply.toolEvents = QList<ToolEvent>{
            {QStringLiteral("c1"), QStringLiteral("currentDate"), QStringLiteral("Completed")}};
        reply.inputTokens = 12;
        reply.outputTokens = 5;
        // With no text and an empty last card field, the reply must show the filled card parts
        // alone, without an empty paragraph or heading.
        ChatMessage card = message(Role::Assistant, QString());
        card.card =
            AnswerCard{QStringLiteral("Plan"), QStringLiteral("Two days."), {QStringLiteral("Sat")}, {}};
        ChatMessage picture = message(Role::User, QStringLiteral("Describe this image."));
        picture.imageFilename = QStringLiteral("A.png");
        c.messages << reply << card << picture;
        // Compared as one exact string, so blank lines between blocks and the single newline at
        // the end count too. The user's own `**it**` must come through unescaped, and the image
        // link joins the given folder and the file name.
        QCOMPARE(ChatExporter::markdown(c, QStringLiteral("/data/Images")),
                 QStringLiteral(
                     "# Weekend\n\n## You\n\nPlan **it**\n\n## On-device model\n\nSure:\n\n- hike\n\n"
                     "*Tools*\n\n- currentDate · Completed\n\n*12 input · 5 output tokens*\n\n"
                     "## On-device model\n\n**Plan**\n\nTwo days.\n\n*Key points*\n\n- Sat\n\n"
                     "## You\n\nDescribe this image.\n\n![Attached image](<file:///data/Images/A.png>)\n"));
    }

    void writesTheFile() {
        Fixture f({conversation(QStringLiteral("a/b: c?"), {message(Role::User, QStringLiteral("Hi"))}, 1)});
        ChatExporter exporter;
        exporter.setStore(f.store.get());
        // Characters unfit for file names become spaces, runs of spaces shrink to one and the ends
        // are trimmed: "a/b: c?" gives "a b c". The heading inside the file keeps the title as it
        // is.
        QCOMPARE(exporter.suggestedFileName(f.idOf(0)), QStringLiteral("a b c.md"));
        const QString path = f.folder.path() + QStringLiteral("/out.md");
        QVERIFY(exporter.exportChat(f.idOf(0), QUrl::fromLocalFile(path)));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("# a/b: c?\n\n## You\n\nHi\n"));
        QVERIFY(exporter.errorMessage().isEmpty());
        // The pattern would also catch a temporary file named after the target, so one hit means
        // only the finished file is left.
        QCOMPARE(QDir(f.folder.path()).entryList({QStringLiteral("out.md*")}, QDir::Files).size(), 1);

        // Failures say why and leave nothing behind.
        const QString folder = f.folder.path() + QStringLiteral("/missing/out.md");
        QVERIFY(!exporter.exportChat(f.idOf(0), QUrl::fromLocalFile(folder)));
        QVERIFY(exporter.errorMessage().startsWith(QStringLiteral("Could not export chat: ")));
        // The target is an existing folder, which can't be written as a file.
        QVERIFY(!exporter.exportChat(f.idOf(0), QUrl::fromLocalFile(f.folder.path())));
        // The path is the one that worked before, so the unknown chat is the only reason to fail.
        QVERIFY(!exporter.exportChat(QUuid::createUuid().toString(), QUrl::fromLocalFile(path)));
        QVERIFY(!exporter.exportChat(f.idOf(0), QUrl(QStringLiteral("https://example.com/x.md"))));
    }
};

// Uses a scripted model, so replies are known in advance and the prompt it received can be
// examined.
class MessageActionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Regenerating drops the last reply and streams a new one to the same question, saving at
    // the same two points as sending.
    void regenerate() {
        Fixture f({conversation(QStringLiteral("Q"),
                                {message(Role::User, QStringLiteral("What time is it?")),
                                 message(Role::Assistant, QStringLiteral("Noon"))},
                                1)});
        MessageActions actions;
        actions.setStore(f.store.get());
        // Looked up each time: the store's list moves when it changes while a save shares it.
        const auto shown = [&]() -> const QList<ChatMessage>& {
            // The explicit return type makes this a reference into the store instead of a copy.
            // Don't hold it across a call that changes the chat.
            return f.store->selectedConversationPtr()->messages;
        };
        QVERIFY(!actions.canRegenerate(shown()[0].id.toString())); // not a reply
        QVERIFY(actions.canRegenerate(shown()[1].id.toString()));
        // Copied, since the message it belongs to is dropped by the regeneration.
        const QUuid old = shown()[1].id;
        // Each snapshot is the whole reply so far, so the second replaces "One" and isn't added to
        // it. The wait keeps the reply running while the checks below look at the half-way state.
        f.model.script({Step::snapshot(QStringLiteral("One")), Step::wait(50),
                        Step::snapshot(QStringLiteral("One o'clock"))});
        actions.regenerate(old.toString());
        QVERIFY(f.store->isGenerating());
        QVERIFY(!actions.ready());
        QVERIFY(!actions.canRegenerate(old.toString()));
        // The first save happens before any reply text arrives, so the question and its pending
        // reply are already on disk.
        QCOMPARE(f.writes->count(), 1);
        QCOMPARE(f.onDisk().first().messages.size(), 2);
        QVERIFY(f.onDisk().first().messages[1].text.isEmpty()); // the empty reply, as send saves it
        // Runs the event loop until the reply ends, for up to five seconds; the scripted steps
        // need it to go on.
        QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), 5000);
        QCOMPARE(texts(shown()),
                 (QStringList{QStringLiteral("What time is it?"), QStringLiteral("One o'clock")}));
        // The new reply is a message of its own, not the old one with its text replaced.
        QVERIFY(shown()[1].id != old);
        QCOMPARE(f.writes->count(), 2);
        QVERIFY(f.model.prompts.last().text.contains(QStringLiteral("What time is it?")));
        // The dropped reply must not reach the model as earlier context, or it could steer the new
        // answer.
        QVERIFY(!f.model.prompts.last().text.contains(QStringLiteral("Noon")));
        // The tools are chosen from the question's words, as when it was sent.
        QVERIFY(!f.model.sessionTools.last().isEmpty());
    }

    // Editing a message drops it and everything after it, sends the new text, and keeps its image.
    void editAndResend() {
        ChatMessage withImage = message(Role::User, QStringLiteral("What is this?"));
        withImage.imageFilename = QStringLiteral("A.png");
        // Six messages with the image at index 2, so there is something to keep before the edited
        // message and something to drop after it.
        Fixture f({conversation(
            QStringLiteral("Q"),
            {message(Role::User, QStringLiteral("Hello")), message(Role::Assistant, QStringLiteral("Hi")),
             withImage, message(Role::Assistant, QStringLiteral("A cat")),
             message(Role::User, QStringLiteral("Sure?")), message(Role::Assistant, QStringLiteral("Yes"))},
            1)});
        MessageActions actions;
        actions.setStore(f.store.get());
        // Looked up each time: the store's list moves when it changes while a save shares it.
        const auto shown = [&]() -> const QList<ChatMessage>& {
            return f.store->selectedConversationPtr()->messages;
        };
        QVERIFY(!actions.canEdit(shown()[1].id.toString())); // a reply
        QVERIFY(actions.canEdit(shown()[2].id.toString()));
        // Blank text without an image is refused; nothing is dropped.
        actions.editAndResend(shown()[4].id.toString(), QStringLiteral(" \n"));
        // The blank edit aimed at index 4, a user message without an image. Had it gone ahead,
        // that message and the reply after it would be gone.
        QCOMPARE(shown().size(), 6);
        QCOMPARE(f.writes->count(), 0);
        f.model.script({Step::snapshot(QStringLiteral("A dog"))});
        // Indexes 2 to 5 go, 0 and 1 stay, and the edited message plus its reply bring the total
        // back to four. The id is turned into a string before the call, so it outlives the dropped
        // message.
        actions.editAndResend(shown()[2].id.toString(), QStringLiteral(" Which animal? "));
        QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), 5000);
        QCOMPARE(texts(shown()), (QStringList{QStringLiteral("Hello"), QStringLiteral("Hi"),
                                              QStringLiteral("Which animal?"), QStringLiteral("A dog")}));
        QCOMPARE(shown()[2].imageFilename, std::optional<QString>(QStringLiteral("A.png")));
        QCOMPARE(f.onDisk().first().messages.size(), 4);
        // One save at the start and one at the end of the reply; the refused edit added none.
        QCOMPARE(f.writes->count(), 2);

        // Blank text with the image asks about the image, as sending an image alone does.
        actions.editAndResend(shown()[2].id.toString(), QStringLiteral(" "));
        QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), 5000);
        // Again four: the edited message and its reply replace the previous pair. The reply's text
        // isn't checked, as no new script was set.
        QCOMPARE(shown().size(), 4);
        QCOMPARE(shown()[2].text, QStringLiteral("Describe this image."));
    }

    // Nothing starts while a reply runs or the model cannot be used.
    void refusedWhileBusy() {
        Fixture f({conversation(
            QStringLiteral("Q"),
            {message(Role::User, QStringLiteral("a")), message(Role::Assistant, QStringLiteral("b"))}, 1)});
        MessageActions actions;
        actions.setStore(f.store.get());
        // Both ids are taken while the model is still usable, and each names a message its action
        // would otherwise accept.
        const QString reply = f.store->selectedConversationPtr()->messages[1].id.toString();
        const QString user = f.store->selectedConversationPtr()->messages[0].id.toString();
        QSignalSpy ready(&actions, &MessageActions::readyChanged);
        f.model.setAvailability(ModelAvailability::ModelNotReady);
        // The store is told to look again after the model's state is changed; readiness is then
        // expected to follow with a signal.
        f.store->refreshAvailability();
        QVERIFY(!actions.ready());
        QVERIFY(ready.count() >= 1);
        actions.regenerate(reply);
        actions.editAndResend(user, QStringLiteral("c"));
        QCOMPARE(texts(f.store->selectedConversationPtr()->messages),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        // A refusal must come before the first save, not be undone afterwards.
        QCOMPARE(f.writes->count(), 0);
    }
};

// Test classes are named here by hand, so a new one has to be added to the list. A core
// application is enough, since the tests need an event loop but no windows.
VELLICOR_TEST_MAIN(QCoreApplication, RenameAndDeleteTest, SearchTest, ExportTest, MessageActionsTest)

#include "tst_conversationfeatures.moc"
