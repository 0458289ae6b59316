/*
 * Drives the store's reply path with a scripted model in place of an engine, from the prompt text
 * and the choice of tools, through cutting the prompt to the context window, to a reply's end,
 * failure or interruption. A test queues steps with script(), sets a draft and calls send(). The
 * job then runs on in the event loop, so the test has to wait for isGenerating() to turn false or
 * for a known phase. Results are read from the store's messages, from the prompts and sessions the
 * model recorded, and from the number of writes and the content of the chat file.
 */
#include "core/chatfile.h"
#include "core/chatstore.h"

#include "storefixture.h"

#include <QSignalSpy>

using namespace vellicor;
using testing::ScriptedSession;
using testing::Step;

namespace {

// A named tool for the tests of tool choice.
class NamedTool : public Tool {
public:
    explicit NamedTool(QString name, QString image = {})
        : m_name(std::move(name))
        , m_image(std::move(image)) {}
    QString name() const override { return m_name; }
    // Returns the image path the tool was built with, so a test can see through the Tool interface
    // which image the store passed on.
    QString description() const override { return m_image; }
    GenerationSchema parameters() const override { return {}; }
    // The tests look at which tools are chosen and never need an output.
    QString call(const GeneratedContent&) const override { return {}; }

private:
    QString m_name;
    QString m_image;
};

// Adds image tools to the shared store fixture that do no work but reveal their name and image.
struct Fixture : StoreFixture {
    explicit Fixture(const QList<Conversation>& initial = {})
        : StoreFixture(initial) {
        // The store calls these with the image's path whenever it needs a tool, so each tool
        // belongs to one image.
        store->setImageTools(
            {[](const QString& p) { return std::make_shared<NamedTool>(QStringLiteral("recognizeText"), p); },
             [](const QString& p) {
                 return std::make_shared<NamedTool>(QStringLiteral("readBarcodes"), p);
             }});
    }
    // A conversation must be selected, since the pointer is not checked. The reference follows the
    // selection, not one fixed chat.
    const Conversation& selected() const { return *store->selectedConversationPtr(); }
    const QList<ChatMessage>& messages() const { return selected().messages; }
    // If send() refuses the draft, isGenerating() is false at once and this returns with nothing
    // sent, so callers must check the messages. A timeout fails the test but returns only from
    // this helper.
    void sendAndWait(const QString& draft) {
        store->setDraft(draft);
        store->send();
        QTRY_VERIFY_WITH_TIMEOUT(!store->isGenerating(), 5000);
    }
};

QString repeated(QChar c, int n) {
    return QString(n, c);
}

// The instructions every reply's session gets, as the product states them.
const QString instructionsText = QStringLiteral(
    "You are a helpful desktop assistant. Answer the latest user message directly. If an OCR or barcode "
    "tool is available, call it before answering about text or codes in the attached image. If a document "
    "search tool is available, call it before answering from documents and cite the document title. Use "
    "the date tool for current date or time. You have no internet access. Keep answers clear and "
    "concise.");

} // namespace

// Calls buildPrompt, latestImageURL and chooseTools directly, without sending anything.
// buildPrompt takes the conversation, the reply being written and a budget in characters; a null
// reply ID stands for no reply, so the last user message is the latest one.
class PromptTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyTheLatestMessage() {
        Conversation c;
        // The empty assistant message is the reply about to be written. Its ID is passed in, and
        // it must not appear in the prompt as history.
        c.messages = {message(Role::User, QStringLiteral("Hello there")),
                      message(Role::Assistant, QString())};
        Fixture f({c});
        QCOMPARE(f.store->buildPrompt(c.id, c.messages[1].id, 9000),
                 QStringLiteral("Latest user message:\nHello there\n\nRespond to the latest user message."));
        // An unknown conversation gives an empty prompt, without even the closing line.
        QCOMPARE(f.store->buildPrompt(QUuid::createUuid(), c.messages[1].id, 9000), QString());
    }

    void historyLinesInOrderWithImageMarkerAndCards() {
        Conversation c;
        ChatMessage card = message(Role::Assistant, QString());
        // The card's title and summary do not reach the prompt: the line is built from the
        // message's text, which is empty, and so reads "Assistant: " with nothing after it.
        card.card = AnswerCard{QStringLiteral("T"), QStringLiteral("S"), {}, {}};
        // The image marker is added to history lines only as words. The image itself travels
        // separately with the prompt.
        c.messages = {message(Role::User, QStringLiteral("Describe this image."), QStringLiteral("a.png")),
                      card, message(Role::User, QStringLiteral("And now?")),
                      message(Role::Assistant, QString())};
        Fixture f({c});
        QCOMPARE(
            f.store->buildPrompt(c.id, c.messages[3].id, 9000),
            QStringLiteral(
                "Previous conversation:\n\nUser: Describe this image. [Image attached]\n\nAssistant: \n\n"
                "Latest user message:\nAnd now?\n\nRespond to the latest user message."));
    }

    // History is taken from the newest line backwards until one does not fit, and a line's length
    // includes its role prefix. The latest message is cut from its front, so its end survives.
    void budgetCutsHistoryAndLatest() {
        Conversation c;
        // 4495 characters plus the 6 of "User: " make 4501.
        const QString longLine = repeated(u'x', 4500 - 6 + 1); // "User: " + text is one over 4500
        // 20,000 characters whose last 8000 are all b, so an a in the prompt would show a cut in
        // the wrong place.
        const QString huge = repeated(u'a', 12000) + repeated(u'b', 8000);
        c.messages = {message(Role::User, QStringLiteral("old")), message(Role::User, longLine),
                      message(Role::User, repeated(u'z', 1000)), message(Role::Assistant, QString())};
        Fixture f({c});
        // The newest history line does not fit 4500: no history at all, though "old" would.
        const QString p4500 = f.store->buildPrompt(c.id, c.messages[3].id, 4500);
        QVERIFY(!p4500.contains(QStringLiteral("Previous conversation")));
        // 562: the latest message is cut to its last 562 characters.
        QCOMPARE(f.store->buildPrompt(c.id, c.messages[3].id, 562),
                 QStringLiteral("Latest user message:\n") + repeated(u'z', 562) +
                     QStringLiteral("\n\nRespond to the latest user message."));

        // A 20,000-character history message contributes its last 8000.
        Conversation d;
        // Cut to 8000, the line is 8011 characters with "Assistant: " and fits the budget of 9000.
        // Uncut it would not fit, so the cut must come before the budget check.
        d.messages = {message(Role::Assistant, huge), message(Role::User, QStringLiteral("q")),
                      message(Role::Assistant, QString())};
        Fixture g({d});
        const QString p = g.store->buildPrompt(d.id, d.messages[2].id, 9000);
        QVERIFY(p.contains(QStringLiteral("Assistant: ") + repeated(u'b', 8000) + QStringLiteral("\n\n")));
        QVERIFY(!p.contains(QStringLiteral("aaaa")));

        // A line exactly as long as the remaining budget is taken, and it ends the walk: the
        // older line no longer fits what is left.
        Conversation e;
        // "User: abcd" is 10 characters and "User: old" is 9, so both lines together need 19.
        e.messages = {message(Role::User, QStringLiteral("old")), message(Role::User, QStringLiteral("abcd")),
                      message(Role::User, QStringLiteral("latest"))};
        Fixture h({e});
        // Returns only the part before the latest message. That message is not charged to the
        // history: at budget 10 the ten-character line is still taken although "latest" is in the
        // prompt as well.
        auto history = [&](int budget) {
            const QString p = h.store->buildPrompt(e.id, QUuid(), budget);
            return p.left(p.indexOf(QStringLiteral("Latest user message:")));
        };
        QCOMPARE(history(10), QStringLiteral("Previous conversation:\n\nUser: abcd\n\n"));
        QCOMPARE(history(18), QStringLiteral("Previous conversation:\n\nUser: abcd\n\n"));
        // 10 + 9 = 19 fits exactly, which shows that the blank lines between entries and the
        // headings are not counted. Lines picked newest first are still printed oldest first.
        QCOMPARE(history(19), QStringLiteral("Previous conversation:\n\nUser: old\n\nUser: abcd\n\n"));
        // Without a line that fits, the heading "Previous conversation" is left out too.
        QCOMPARE(history(9), QString());

        // The latest message keeps its last 8000 characters even when the budget allows more.
        Conversation l;
        // 9000 characters against a budget of 9000 would pass, so only the separate limit of 8000
        // for one message can remove the y's.
        l.messages = {message(Role::User, repeated(u'y', 1000) + repeated(u'z', 8000)),
                      message(Role::Assistant, QString())};
        Fixture k({l});
        QCOMPARE(k.store->buildPrompt(l.id, l.messages[1].id, 9000),
                 QStringLiteral("Latest user message:\n") + repeated(u'z', 8000) +
                     QStringLiteral("\n\nRespond to the latest user message."));
    }

    void countsUserPerceivedCharacters() {
        Conversation c;
        // Three emoji of two code units each and two joiners: 8 code units shown as one character.
        const QString family = QStringLiteral("👨‍👩‍👧");
        c.messages = {message(Role::User, family + family), message(Role::User, QStringLiteral("x"))};
        Fixture f({c});
        // "User: " + two clusters = 8 characters, far fewer than its 22 code units.
        QVERIFY(f.store->buildPrompt(c.id, QUuid(), 8).contains(QStringLiteral("User: ") + family + family));
        // One less than the 8 characters needed, so the line and with it the whole history is
        // dropped.
        QVERIFY(!f.store->buildPrompt(c.id, QUuid(), 7).contains(QStringLiteral("Previous")));
    }

    // The newest message that has an image decides, even when later messages have none.
    void latestImage() {
        Conversation c;
        c.messages = {message(Role::User, QStringLiteral("a"), QStringLiteral("old.png")),
                      message(Role::User, QStringLiteral("b"), QStringLiteral("new.png")),
                      message(Role::User, QStringLiteral("c"))};
        Conversation unsafe;
        unsafe.messages = {message(Role::User, QStringLiteral("a"), QStringLiteral("old.png")),
                           message(Role::User, QStringLiteral("b"), QStringLiteral("../../../etc/hostname")),
                           message(Role::User, QStringLiteral("c"))};
        // A copy also has the same ID, so it needs a new one for the store to tell the two
        // conversations apart.
        Conversation nested = unsafe;
        nested.id = QUuid::createUuid();
        // This path stays inside the images folder but is still refused: an image's name must be a
        // plain file name.
        nested.messages[1].imageFilename = QStringLiteral("sub/x.png");
        Fixture f({c, unsafe, nested});
        // The last message has no image, so new.png from the message before it is used and old.png
        // is passed over.
        QCOMPARE(f.store->latestImageURL(c.id),
                 std::optional(*f.store->imagesDirectoryURL() + QStringLiteral("/new.png")));
        // The newest image's name leaves the folder: no image is sent, and no older one either.
        QCOMPARE(f.store->latestImageURL(unsafe.id), std::nullopt);
        QCOMPARE(f.store->latestImageURL(nested.id), std::nullopt);
        // An unknown conversation has no image and is not an error.
        QCOMPARE(f.store->latestImageURL(QUuid::createUuid()), std::nullopt);
    }

    // Rows of typed text, whether the reply has an image, and the tools expected in order. Words
    // are matched without regard to case, and the image tools also need an image.
    void chooseTools_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("image");
        QTest::addColumn<QStringList>("tools");
        QTest::newRow("date") << QStringLiteral("What TIME is it?") << false
                              << QStringList{QStringLiteral("currentDate")};
        // An image alone brings no tool; the typed words have to ask for one.
        QTest::newRow("image only") << QString() << true << QStringList{};
        // "Read" alone would ask for text recognition, but the barcode words win and only one
        // image tool is offered.
        QTest::newRow("qr code") << QStringLiteral("Read the QR code") << true
                                 << QStringList{QStringLiteral("readBarcodes")};
        // Words are looked for anywhere in the text, so the "read" inside "thread" counts.
        QTest::newRow("thread contains read") << QStringLiteral("What does this thread say") << true
                                              << QStringList{QStringLiteral("recognizeText")};
        QTest::newRow("ocr without image") << QStringLiteral("read the text") << false << QStringList{};
        // The date tool and an image tool can go together, with the date first.
        QTest::newRow("date and barcode")
            << QStringLiteral("today's barcode") << true
            << QStringList{QStringLiteral("currentDate"), QStringLiteral("readBarcodes")};
        QTest::newRow("unicode lower-casing")
            << QStringLiteral("TODAY İS") << false << QStringList{QStringLiteral("currentDate")};
        QTest::newRow("nothing") << QStringLiteral("Hello") << true << QStringList{};
        // The word "notes" asks for the search tool, but with an empty library there is nothing to
        // search and the tool is not offered.
        QTest::newRow("documents mentioned, none imported")
            << QStringLiteral("check my notes") << false << QStringList{};
    }

    // These rows run with Budget.md imported and without an image. Qt Test pairs a data function
    // with its test by the _data suffix.
    void chooseDocumentTool_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("tools");
        QTest::newRow("date then documents")
            << QStringLiteral("What time is it in my notes file")
            << QStringList{QStringLiteral("currentDate"), QStringLiteral("searchDocuments")};
        // No general word for documents is needed when the text names an imported file, and the
        // case may differ.
        QTest::newRow("a document by name")
            << QStringLiteral("Summarize BUDGET.md") << QStringList{QStringLiteral("searchDocuments")};
        QTest::newRow("pdf keyword") << QStringLiteral("the PDF says?")
                                     << QStringList{QStringLiteral("searchDocuments")};
        // An imported document alone does not bring the search tool.
        QTest::newRow("unrelated") << QStringLiteral("Tell me a joke") << QStringList{};
    }

    void chooseDocumentTool() {
        QFETCH(QString, typed);
        QFETCH(QStringList, tools);
        Fixture f;
        const QString picked = f.folder.path() + QStringLiteral("/Budget.md");
        QFile file(picked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Q3 budget: 12 EUR");
        file.close();
        f.store->library()->add(QUrl::fromLocalFile(picked));
        // The import is finished later in the event loop, and until then the library counts as
        // empty.
        QTRY_COMPARE_WITH_TIMEOUT(f.store->library()->documents().size(), 1, 5000);
        QStringList names;
        for (const ToolPtr& t : f.store->chooseTools(typed, std::nullopt))
            names << t->name();
        QCOMPARE(names, tools);
    }

    void chooseTools() {
        QFETCH(QString, typed);
        QFETCH(bool, image);
        QFETCH(QStringList, tools);
        Fixture f;
        // chooseTools receives only a path here and the file does not exist, so the choice cannot
        // depend on its content.
        const std::optional<QString> location =
            image ? std::optional(QStringLiteral("/img.png")) : std::nullopt;
        QStringList names;
        for (const ToolPtr& t : f.store->chooseTools(typed, location)) {
            names << t->name();
            // The date tool is the store's own and has a real description. The others are
            // NamedTools, whose description is the image path.
            if (t->name() != QStringLiteral("currentDate"))
                QCOMPARE(t->description(), QStringLiteral("/img.png")); // built for the reply's image
        }
        QCOMPARE(names, tools);
    }
};

// Checks fitPrompt: it builds the prompt for a budget, has the model count its tokens and halves
// the budget until the count is at most three quarters of the context window.
class ContextFitTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void countsShrinkTheBudget() {
        Fixture f;
        f.model.contextSizeValue = 1000; // threshold 750
        // Counts follow the length: 9000- and 4500-budget texts are over, 2250 fits.
        f.model.counter = [](const QString& s) { return qint64(s.size() / 3); };
        Conversation c;
        // Each line is 406 characters with "User: ". Budget 9000 takes all 20 lines, 4500 takes 11
        // and 2250 takes 5.
        for (int i = 0; i < 20; ++i)
            c.messages.append(message(Role::User, repeated(u'h', 400)));
        c.messages.append(message(Role::User, QStringLiteral("latest")));
        Fixture g({c});
        g.model.contextSizeValue = 1000;
        g.model.counter = f.model.counter;
        // Runs the coroutine to its end while the event loop goes on, so the result can be checked
        // on the next line.
        ChatStore::FittedPrompt fitted = QCoro::waitFor(g.store->fitPrompt(c.id, QUuid()));
        // The whole texts are 8248, 4576 and 2128 characters, which count as 2749, 1525 and 709
        // tokens. Only the third is within 750.
        QCOMPARE(g.model.countedTexts.size(), 3);
        QCOMPARE(fitted.text, g.store->buildPrompt(c.id, QUuid(), 2250));
        // The count shown to the user is that of the prompt really used, not of one that was
        // rejected.
        QCOMPARE(g.store->contextTokens(), fitted.tokenCount);
        QVERIFY(fitted.tokenCount <= 750);

        // Nothing fits: six counts down the series of budgets, and the 281-budget text is used all
        // the same. A long latest message shrinks with each budget, so every text shows its budget.
        Conversation d;
        // Budget 562 cuts the latest message to 562 characters. Budget 281 cuts it further and
        // also drops the history line, which is 306 characters with its prefix.
        d.messages = {message(Role::User, repeated(u'o', 300)), message(Role::User, repeated(u'l', 1000))};
        Fixture h({d});
        h.model.contextSizeValue = 1000;
        // One token over the threshold whatever the text, so no budget is ever accepted.
        h.model.counter = [](const QString&) { return qint64(751); };
        fitted = QCoro::waitFor(h.store->fitPrompt(d.id, QUuid()));
        QStringList expected;
        for (int budget : {9000, 4500, 2250, 1125, 562, 281})
            expected << h.store->buildPrompt(d.id, QUuid(), budget);
        // Compares the texts and not just their number, so a repeated, skipped or reordered budget
        // would show.
        QCOMPARE(h.model.countedTexts, expected);
        QCOMPARE(fitted.text, expected.last());
        QCOMPARE(h.store->contextTokens(), 751);

        // A count equal to the threshold is accepted at once.
        g.model.countedTexts.clear();
        // Exactly three quarters of the window of 1000, so the comparison has to include the
        // limit.
        g.model.counter = [](const QString&) { return qint64(750); };
        fitted = QCoro::waitFor(g.store->fitPrompt(c.id, QUuid()));
        QCOMPARE(g.model.countedTexts.size(), 1);

        // A window not known yet (0) does not cut the prompt: one count, the first budget.
        g.model.contextSizeValue = 0;
        // The model keeps adding to this list over all calls, so it is emptied before each part
        // that counts them.
        g.model.countedTexts.clear();
        g.model.counter = [](const QString&) { return qint64(5000); };
        fitted = QCoro::waitFor(g.store->fitPrompt(c.id, QUuid()));
        QCOMPARE(g.model.countedTexts.size(), 1);
        QCOMPARE(fitted.text, g.store->buildPrompt(c.id, QUuid(), 9000));
        // The count is published even when there is no window to compare it with.
        QCOMPARE(g.store->contextTokens(), 5000);
    }
};

// Sends real drafts through the store with a scripted session behind it. f.writes grows with each
// write of the chat file, which lets the tests pin down how often a reply saves.
class ReplyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sendGates() {
        Fixture f;
        // Listens from the start, to show that the signal comes only when the value really
        // changes.
        QSignalSpy canSend(f.store.get(), &ChatStore::canSendChanged);
        QVERIFY(!f.store->canSend());
        // White space alone is no draft, so canSend stays false and no signal is sent.
        f.store->setDraft(QStringLiteral("  \n "));
        QVERIFY(!f.store->canSend());
        f.store->setDraft(QStringLiteral("hi"));
        QVERIFY(f.store->canSend());
        // The blank draft gave no signal, and "hi" gave exactly one.
        QCOMPARE(canSend.size(), 1);
        f.model.setAvailability(ModelAvailability::ModelNotReady);
        QVERIFY(!f.store->canSend());
        f.store->send(); // does nothing
        QCOMPARE(f.messages().size(), 0);
        // A refused send must not cost the user what was typed.
        QCOMPARE(f.store->draft(), QStringLiteral("hi"));
        f.model.setAvailability(ModelAvailability::Available);
        // With the draft empty, only the attached image can make sending possible below.
        f.store->setDraft(QString());
        QFile image(f.folder.path() + QStringLiteral("/p.png"));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.close();
        f.store->attachImage(image.fileName());
        QVERIFY(f.store->canSend()); // an image alone is enough
    }

    // The events are rebuilt from the whole transcript: calls in order, each output completing the
    // first event with its id; an output for no call changes nothing, a call without one runs on.
    void toolEventsFromTheTranscript() {
        // The message with the tool events must already be in the store, because updateToolEvents
        // finds it by its ID and the conversation's.
        Conversation c;
        c.messages.append(message(Role::Assistant, QStringLiteral("working")));
        Fixture f({c});
        using K = TranscriptEntry::Kind;
        // An entry in which the model asks for one or more tools at once.
        auto calls = [](QList<ToolCall> list) {
            return TranscriptEntry{K::ToolCalls, {}, std::move(list), {}, {}};
        };
        // An entry with a tool's answer; the ID ties it to the call it belongs to.
        auto output = [](const QString& id) {
            return TranscriptEntry{K::ToolOutput, QStringLiteral("out"), {}, id, {}};
        };
        const ToolCall date{QStringLiteral("a"), QStringLiteral("currentDate"), QStringLiteral("{}")};
        const ToolCall search{QStringLiteral("b"), QStringLiteral("searchDocuments"), QStringLiteral("{}")};
        // The same ID as the date call, to show which of two events an output goes to when the IDs
        // clash.
        const ToolCall sameID{QStringLiteral("a"), QStringLiteral("recognizeText"), QStringLiteral("{}")};
        Transcript t{{calls({date, search}), output(QStringLiteral("b")), output(QStringLiteral("nobody")),
                      calls({sameID}), output(QStringLiteral("a"))}};
        f.store->updateToolEvents(c.messages[0].id, c.id, t);
        const QString running = QStringLiteral("Running");
        const QString completed = QStringLiteral("Completed");
        // The output for b completes the second event and "nobody" matches none. The last output
        // for a goes to the first event with that ID, the date, so recognizeText stays on Running.
        QCOMPARE(f.messages()[0].toolEvents,
                 std::optional(QList<ToolEvent>{{"a", "currentDate", completed},
                                                {"b", "searchDocuments", completed},
                                                {"a", "recognizeText", running}}));
        // An unknown message or conversation is left alone.
        f.store->updateToolEvents(QUuid::createUuid(), c.id, Transcript{{calls({date})}});
        f.store->updateToolEvents(c.messages[0].id, QUuid::createUuid(), Transcript{{calls({date})}});
        // Either of the two calls above would have replaced the list with a single event.
        QCOMPARE(f.messages()[0].toolEvents->size(), 3);
    }

    void streamingReplyIsSavedNowAndThen() {
        Fixture f;
        f.store->setStreamingSaveInterval(std::chrono::milliseconds(20));
        // The pause is 25 times the save interval, so a save falls due while only "Hel" has
        // arrived.
        f.model.script({Step::snapshot(QStringLiteral("Hel")), Step::wait(500),
                        Step::snapshot(QStringLiteral("Hello"))});
        f.store->setDraft(QStringLiteral("q"));
        f.store->send();
        // While the reply streams, what has arrived reaches the file, so a crash keeps it.
        QTRY_COMPARE_WITH_TIMEOUT(f.onDisk().value(0).messages.value(1).text, QStringLiteral("Hel"), 3000);
        // Shows that the save just seen came during the stream and is not the one at the reply's
        // end.
        QVERIFY(f.store->isGenerating());
        QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), 5000);
        QCOMPARE(f.onDisk().first().messages.value(1).text, QStringLiteral("Hello"));
        // After the reply, no more saves come on their own.
        const qsizetype writes = f.writes->size();
        // Five save intervals, in which a timer left running would have written again.
        QTest::qWait(100);
        QCOMPARE(f.writes->size(), writes);
    }

    void streamedReplyEndToEnd() {
        Fixture f;
        // A snapshot holds the whole text so far, not just the new piece. The tool's output comes
        // after more text, and the last snapshot carries a turn marker and a trailing space that
        // must not reach the message.
        f.model.script(
            {Step::snapshot(QStringLiteral("Hel")), Step::wait(5),
             Step::toolCalls({{QStringLiteral("c1"), QStringLiteral("currentDate"), QStringLiteral("{}")}}),
             Step::snapshot(QStringLiteral("Hello wor")), Step::toolOutput(QStringLiteral("c1")),
             Step::snapshot(QStringLiteral("<start_of_turn>model Hello world "))});
        const QString sixty = repeated(u'q', 60);
        // The white space around the q's is trimmed off before the text is stored and the title
        // made from it.
        f.store->setDraft(QStringLiteral("  ") + sixty + QStringLiteral(" \n"));
        f.store->send();
        // send has recorded both messages, titled the chat, cleared the draft and saved once.
        QCOMPARE(f.messages().size(), 2);
        QCOMPARE(f.messages()[0].text, sixty);
        QCOMPARE(f.selected().title, repeated(u'q', 48));
        QCOMPARE(f.store->draft(), QString());
        QVERIFY(f.store->isGenerating());
        // The count is taken right after send(), before the event loop has run, so the first save
        // belongs to sending itself.
        QCOMPARE(f.writes->size(), 1);
        QCOMPARE(f.onDisk().first().messages.size(), 2);
        // While it runs, a draft typed meanwhile waits: nothing can be sent.
        f.store->setDraft(QStringLiteral("next question"));
        QVERIFY(!f.store->canSend());
        f.store->send();
        QCOMPARE(f.messages().size(), 2);
        QCOMPARE(f.store->draft(), QStringLiteral("next question"));

        QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), 5000);
        const ChatMessage& reply = f.messages()[1];
        // Each snapshot replaces the text before it, so nothing is doubled, and the marker and the
        // outer spaces are gone.
        QCOMPARE(reply.text, QStringLiteral("Hello world"));
        QCOMPARE(reply.toolEvents,
                 std::optional(QList<ToolEvent>{
                     {QStringLiteral("c1"), QStringLiteral("currentDate"), QStringLiteral("Completed")}}));
        QCOMPARE(reply.inputTokens, std::optional<qint64>(11));
        QCOMPARE(reply.outputTokens, std::optional<qint64>(7));
        // The reply ends before a streaming save falls due, so the one at the end is the only
        // addition.
        QCOMPARE(f.writes->size(), 2); // and once at the end
        QVERIFY(f.onDisk().first() == f.selected());
        QVERIFY(f.store->contextTokens() > 0);
        QCOMPARE(f.model.sessionInstructions.first(), instructionsText);
        QVERIFY(f.store->errorMessage().isEmpty());

        // A later message keeps the title.
        f.sendAndWait(QStringLiteral("second"));
        // The second message is sent to the same chat, so a title made anew would read "second".
        QCOMPARE(f.selected().title, repeated(u'q', 48));
    }

    // A chat is titled by its first user message, cut to 48 user-perceived characters.
    void titleFromFirstMessage_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("title");
        const QString accented = QStringLiteral("e\u0301");          // one character, two code units
        const QString family = QStringLiteral("👨‍👩‍👧"); // one character, eight code units
        QTest::newRow("short") << QStringLiteral("Hello") << QStringLiteral("Hello");
        QTest::newRow("exactly 48") << repeated(u'a', 48) << repeated(u'a', 48);
        // 60 characters are 120 code units and the title keeps 96 of them. A cut at 48 code units
        // would leave only 24 characters.
        QTest::newRow("combining marks") << accented.repeated(60) << accented.repeated(48);
        // One family too many: 49 are 392 code units and the title keeps 48, or 384.
        QTest::newRow("emoji sequences") << family.repeated(49) << family.repeated(48);
        // The accented letter is the 48th character but takes code units 48 and 49. A cut by code
        // units would strip its accent.
        QTest::newRow("cut after a mark")
            << repeated(u'x', 47) + accented + QStringLiteral("yz") << repeated(u'x', 47) + accented;
    }

    void titleFromFirstMessage() {
        QFETCH(QString, typed);
        QFETCH(QString, title);
        Fixture f;
        f.sendAndWait(typed);
        QCOMPARE(f.selected().title, title);
    }

    void imageOnlySend() {
        Fixture f;
        QFile image(f.folder.path() + QStringLiteral("/p.PNG"));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.close();
        f.store->attachImage(image.fileName());
        // attachImage makes a copy of its own. The path is read now, because sending clears the
        // pending image.
        const QString copy = *f.store->pendingImagePath();
        f.sendAndWait(QStringLiteral("   "));
        // Blank words with an image get a fixed sentence, which then serves as the title too.
        QCOMPARE(f.messages()[0].text, QStringLiteral("Describe this image."));
        // The message keeps only the file's name; the folder is added again when the image is
        // needed.
        QCOMPARE(f.messages()[0].imageFilename, std::optional(QFileInfo(copy).fileName()));
        QCOMPARE(f.selected().title, QStringLiteral("Describe this image."));
        QVERIFY(!f.store->pendingImagePath());
        QVERIFY(QFile::exists(copy));                    // the copy now belongs to the message
        QVERIFY(f.model.sessionTools.first().isEmpty()); // no typed words, no tools
        // The model gets the full path of the store's copy, not of the file the user picked.
        QCOMPARE(f.model.prompts.first().image,
                 std::optional(Attachment{copy, QStringLiteral("attached image")}));

        // The image goes again with the next message of the chat, and the words now ask for OCR.
        f.sendAndWait(QStringLiteral("read the words"));
        QCOMPARE(f.model.prompts.last().image->imagePath, copy);
        QCOMPARE(f.model.sessionTools.last().first()->name(), QStringLiteral("recognizeText"));
    }

    // Pasted texts alone can be sent; they follow the typed words, and the typed words alone
    // choose the tools.
    void pastedTextsGoWithTheMessage() {
        Fixture f;
        // The words "today's date" would bring in the date tool if pasted text took part in the
        // choice of tools.
        f.store->pastedTexts()->append(QStringLiteral("what is today's date?\n"));
        QVERIFY(f.store->canSend());
        f.sendAndWait(QStringLiteral("  Fix this  "));
        // The typed words are trimmed and a blank line follows. The pasted text stays as it was,
        // with its final line break.
        QCOMPARE(f.messages()[0].text, QStringLiteral("Fix this\n\nwhat is today's date?\n"));
        QCOMPARE(f.store->pastedTexts()->count(), 0);
        QVERIFY(f.model.sessionTools.first().isEmpty());
        QCOMPARE(f.onDisk().first().messages[0].text, f.messages()[0].text);

        f.store->pastedTexts()->append(QStringLiteral("  only this\n"));
        f.sendAndWait(QString());
        // Index 2, after the first question and its reply. Without typed words no blank line is
        // put in front, and the leading spaces stay.
        QCOMPARE(f.messages()[2].text, QStringLiteral("  only this\n"));
        // Sending has used up both the draft and the pasted texts, so nothing is left to send.
        QVERIFY(!f.store->canSend());
    }

    // Guards the cost of streaming: a snapshot may update the reply's own row but must not reset a
    // list or touch its neighbours, however long the chat is.
    void snapshotsTouchOneRow() {
        QList<Conversation> list;
        for (int i = 0; i < 3; ++i) {
            Conversation c;
            for (int m = 0; m < 50; ++m)
                c.messages.append(
                    message(m % 2 ? Role::Assistant : Role::User, QStringLiteral("m%1").arg(m)));
            // Falling times make the first conversation the newest.
            c.updatedAt = {double(10 - i)};
            list.append(c);
        }
        Fixture f(list);
        f.model.script({Step::snapshot(QStringLiteral("a")), Step::snapshot(QStringLiteral("ab")),
                        Step::snapshot(QStringLiteral("abc"))});
        MessageListModel* messages = f.store->messageModel();
        // The spies are made after the fixture has loaded its chats, so resets from loading are
        // not counted.
        QSignalSpy changed(messages, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(messages, &QAbstractItemModel::modelReset);
        QSignalSpy convReset(f.store->conversationModel(), &QAbstractItemModel::modelReset);
        f.sendAndWait(QStringLiteral("question"));
        QCOMPARE(reset.size(), 0);
        QCOMPARE(convReset.size(), 0);
        int textChanges = 0;
        for (const QList<QVariant>& args : changed) {
            const QModelIndex from = args.at(0).value<QModelIndex>();
            // The first and last index are the same, so each signal covers a single row.
            QCOMPARE(from, args.at(1).value<QModelIndex>());
            // The chat's 50 messages are rows 0 to 49, the question is row 50 and the reply row
            // 51.
            QCOMPARE(from.row(), 51); // the reply, and nothing else
            if (args.at(2).value<QList<int>>().contains(MessageListModel::TextRole)) ++textChanges;
        }
        // One change of text for each snapshot. Other changes, such as the token counts, come
        // without the text role, and the end of the reply does not set the same text again.
        QCOMPARE(textChanges, 3);
    }

    void structuredReply() {
        Fixture f;
        f.store->setReplyStyle(ReplyStyle::Structured);
        // The title has a space and a line break around it, to show that the card keeps the
        // model's strings as they are.
        StructuredAnswer answer{QStringLiteral(" Title\n"), QStringLiteral("S"), {}, {}};
        // The second argument is the content a structured request returns once its steps are done.
        f.model.script({Step::wait(5)}, answer.toContent());
        f.store->setDraft(QStringLiteral("plan my week"));
        f.store->send();
        f.store->setReplyStyle(ReplyStyle::Chat); // fixed at sending
        // Read after sending, so an unchanged value at the end shows that finishing a reply does
        // not move the chat's time.
        const Timestamp sentAt = f.selected().updatedAt;
        QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), 5000);
        const ChatMessage& reply = f.messages()[1];
        QCOMPARE(reply.text, QString());
        QCOMPARE(reply.card,
                 std::optional(AnswerCard{QStringLiteral(" Title\n"), QStringLiteral("S"), {}, {}}));
        // An empty list, not a missing value: the reply has ended and used no tools.
        QCOMPARE(reply.toolEvents, std::optional(QList<ToolEvent>{}));
        QVERIFY(reply.inputTokens && reply.outputTokens);
        QCOMPARE(f.selected().updatedAt, sentAt);
        // One write at sending and one at the end, as for a streamed reply.
        QCOMPARE(f.writes->size(), 2);

        // In the next prompt the card is an empty assistant line.
        f.sendAndWait(QStringLiteral("next"));
        QVERIFY(
            f.model.countedTexts.last().contains(QStringLiteral("User: plan my week\n\nAssistant: \n\n")));
    }

    void failures_data() {
        QTest::addColumn<int>(
            "phase"); // 0 count, 1 stream before text, 2 stream after text, 3 structured, 4 conversion
        QTest::addColumn<QString>("error");
        // Whether any text had arrived decides this: without it the reply is removed and the
        // question alone stays, with it the partial reply stays too.
        QTest::addColumn<int>("messagesLeft");
        QTest::newRow("token count") << 0 << QStringLiteral("Counting failed") << 1;
        QTest::newRow("stream before text") << 1 << QStringLiteral("Engine said no") << 1;
        QTest::newRow("stream after text") << 2 << QStringLiteral("Connection lost") << 2;
        QTest::newRow("structured request") << 3 << QStringLiteral("Bad schema") << 1;
        // The message of a conversion error is not spelled out here; the test only looks for the
        // missing property's name in it.
        QTest::newRow("structured conversion") << 4 << QString() << 1;
    }

    void failures() {
        QFETCH(int, phase);
        QFETCH(QString, error);
        QFETCH(int, messagesLeft);
        Fixture f;
        switch (phase) {
        case 0:
            // Thrown from inside the count, before the reply has asked the model for anything.
            f.model.counter = [error](const QString&) -> qint64 {
                throw ModelError(ModelError::Kind::Engine, error);
            };
            break;
        case 1:
            f.model.script({Step::wait(2), Step::fail(error)});
            break;
        case 2:
            // The tool call stands between two snapshots, so the kept reply must have both the
            // newest text and the event.
            f.model.script({Step::snapshot(QStringLiteral("partial")),
                            Step::toolCalls({{QStringLiteral("t"), QStringLiteral("x"), {}}}),
                            Step::snapshot(QStringLiteral("partial 2")), Step::fail(error)});
            break;
        case 3:
            f.store->setReplyStyle(ReplyStyle::Structured);
            f.model.script({Step::fail(error)});
            break;
        case 4:
            f.store->setReplyStyle(ReplyStyle::Structured);
            // The request succeeds, but the record lacks nextSteps, so the failure comes only when
            // the answer is built from it.
            f.model.script({}, GeneratedContent::record(
                                   {{"title", "t"}, {"summary", "s"}, {"keyPoints", boost::json::array{}}}));
            break;
        }
        f.sendAndWait(QStringLiteral("question"));
        if (error.isEmpty())
            QVERIFY(f.store->errorMessage().contains(QStringLiteral("nextSteps")));
        else
            QCOMPARE(f.store->errorMessage(), error);
        QCOMPARE(f.messages().size(), messagesLeft);
        QCOMPARE(f.messages()[0].text, QStringLiteral("question"));
        if (messagesLeft == 2) {
            const ChatMessage& reply = f.messages()[1];
            QCOMPARE(reply.text, QStringLiteral("partial 2"));
            QCOMPARE(reply.toolEvents->size(), 1); // from the snapshots
            // Token counts are set only when a reply completes, so a kept partial reply has none.
            QVERIFY(!reply.inputTokens && !reply.outputTokens);
        }
        // One write at sending and one when the failure was recorded.
        QCOMPARE(f.writes->size(), 2);
        QVERIFY(f.onDisk().first() == f.selected());
        // The draft went out with the failed message and is not put back, so there is nothing to
        // send until new text is typed.
        QVERIFY(!f.store->canSend());
        f.store->setDraft(QStringLiteral("again"));
        QVERIFY(f.store->canSend());
        // The next send takes the error away at once, while its reply is still on the way.
        f.model.counter = [](const QString& s) { return qint64(s.size() / 4); };
        // Undoes what the phases changed: the counter just above replaces the one that throws, and
        // the style returns to plain chat for the two structured phases.
        f.store->setReplyStyle(ReplyStyle::Chat);
        f.model.script({Step::wait(20), Step::snapshot(QStringLiteral("fine"))});
        f.store->send();
        // The wait of 20 ms at the start of the script keeps the reply running while the cleared
        // error is checked.
        QVERIFY(f.store->isGenerating());
        QVERIFY(f.store->errorMessage().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), 5000);
        QVERIFY(f.store->errorMessage().isEmpty());
    }

    // Stop, switching, New Chat and deletion at each phase of a reply leave the same clean state.
    void interruptions_data() {
        // 0 counting, 1 before first snapshot, 2 mid-stream, 3 during a tool, 4 structured,
        // 5 counting, and the count fails after the interruption
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("action"); // 0 stop, 1 select other, 2 new chat, 3 delete the conversation
        const char* phases[] = {"counting",         "before first snapshot", "mid-stream",
                                "during tool call", "structured pending",    "late count failure"};
        const char* actions[] = {"stop", "switch", "new chat", "delete"};
        // Six phases by four actions give 24 rows.
        for (int p = 0; p < 6; ++p)
            for (int a = 0; a < 4; ++a)
                QTest::addRow("%s, %s", phases[p], actions[a]) << p << a;
    }

    // Starts a reply, interrupts it in the given phase and then waits long enough for anything
    // still on its way. Neither the conversations, the error nor the file may change after the
    // action.
    void interruptions() {
        QFETCH(int, phase);
        QFETCH(int, action);
        // A second chat to switch to, which also shows that an interruption leaves other chats as
        // they were.
        Conversation other;
        other.title = QStringLiteral("other");
        other.messages = {message(Role::User, QStringLiteral("old"))};
        other.updatedAt = {1};
        Fixture f({other});
        f.store->newConversation();
        const QUuid conversationID = *f.store->selectedID();

        const QList<ToolCall> call{
            {QStringLiteral("c1"), QStringLiteral("searchDocuments"), QStringLiteral("{}")}};
        // Stays null when the late count fails, because that phase scripts no session. It is not
        // looked at there, since the model must not be asked at all.
        ScriptedSession* session = nullptr;
        switch (phase) {
        case 0:
            // The count takes 200 ms and the action comes about 50 ms into it.
            f.model.countDelayMs = 200;
            session = f.model.script({Step::snapshot(QStringLiteral("late"))});
            break;
        case 1:
            // Ten seconds is longer than the test waits, so the session has to end because the job
            // was stopped, not because its script ran out.
            session = f.model.script({Step::wait(10000), Step::snapshot(QStringLiteral("late"))});
            break;
        case 2:
            session = f.model.script({Step::snapshot(QStringLiteral("early")), Step::wait(10000),
                                      Step::snapshot(QStringLiteral("early late"))});
            break;
        case 3:
            // The snapshot repeated after the call leaves the text as it was, while the tool's
            // event can reach the reply. The output sits behind the long wait and never comes.
            session = f.model.script({Step::snapshot(QStringLiteral("early")), Step::toolCalls(call),
                                      Step::snapshot(QStringLiteral("early")), Step::wait(10000),
                                      Step::toolOutput(QStringLiteral("c1")),
                                      Step::snapshot(QStringLiteral("early late"))});
            break;
        case 4:
            f.store->setReplyStyle(ReplyStyle::Structured);
            session = f.model.script(
                {Step::wait(10000)},
                StructuredAnswer{QStringLiteral("t"), QStringLiteral("s"), {}, {}}.toContent());
            break;
        case 5:
            f.model.countDelayMs = 200;
            // The count fails only after its delay, when the reply has already been interrupted,
            // so its error must not be shown.
            f.model.counter = [](const QString&) -> qint64 {
                throw ModelError(ModelError::Kind::Engine, QStringLiteral("Counting failed late"));
            };
            break;
        }
        const bool counting = phase == 0 || phase == 5;
        // Turns null by itself when the session is destroyed, which lets the test see that nobody
        // holds on to it any more.
        QPointer<LanguageModelSession> watched(session);
        f.store->setDraft(QStringLiteral("question"));
        f.store->send();
        // Let the job reach its phase.
        if (counting)
            QTest::qWait(50);
        else if (phase == 2 || phase == 3)
            QTRY_COMPARE(f.messages().last().text, QStringLiteral("early"));
        else
            QTRY_VERIFY(!f.model.made.isEmpty());
        // Forgets the writes made by sending and streaming, so that only those of the action are
        // counted.
        f.writes->clear();

        switch (action) {
        case 0:
            f.store->stopGeneration();
            break;
        case 1:
            f.store->selectConversation(other.id);
            break;
        case 2:
            f.store->newConversation();
            break;
        case 3:
            f.store->deleteConversation(conversationID);
            break;
        }
        QVERIFY(!f.store->isGenerating());
        QVERIFY(f.store->errorMessage().isEmpty());
        const int writesAfterAction = int(f.writes->size());
        // Each action saves at least once, so the state it leaves is not only in memory.
        QVERIFY(writesAfterAction >= 1);

        // Whatever the job still delivers changes nothing.
        const QList<Conversation> snapshot = f.store->conversations();
        // While counting, 400 ms outlast the delay of 200 ms, so the count returns, or fails,
        // within this wait. In the other phases the job only needs time to let go of its session.
        QTest::qWait(counting ? 400 : 100);
        QCOMPARE(f.writes->size(), writesAfterAction);
        QVERIFY(f.store->conversations() == snapshot);
        QVERIFY(f.store->errorMessage().isEmpty());
        QVERIFY(!f.store->isGenerating());
        if (counting)
            QVERIFY(f.model.made.isEmpty()); // stopped while counting: the model is asked nothing more
        else
            QVERIFY(!watched); // the job has ended and let go of its session

        // The place of the interrupted chat in the list, or -1 if it is gone. A switch or New Chat
        // changes the selection, so the chat has to be found by its ID.
        const int row = [&] {
            for (int i = 0; i < snapshot.size(); ++i)
                if (snapshot[i].id == conversationID) return i;
            return -1;
        }();
        if (action == 3) {
            QCOMPARE(row, -1);
            return;
        }
        QVERIFY(row >= 0);
        const QList<ChatMessage>& msgs = snapshot[row].messages;
        // Text had arrived in these two phases, so the reply is kept as it stood, without token
        // counts.
        if (phase == 2 || phase == 3) {
            QCOMPARE(msgs.size(), 2);
            QCOMPARE(msgs[1].text, QStringLiteral("early"));
            QVERIFY(!msgs[1].inputTokens);
            // No output came before the interruption, so the call still shows as running in the
            // kept reply.
            if (phase == 3) QCOMPARE(msgs[1].toolEvents->first().status, QStringLiteral("Running"));
        } else {
            QCOMPARE(msgs.size(), 1); // the empty reply is gone, the question stays
            QCOMPARE(msgs[0].text, QStringLiteral("question"));
        }
        if (phase == 0) // a reply stopped while counting still publishes its count
            QVERIFY(f.store->contextTokens() > 0);
        // After a stop the file holds exactly the state in memory.
        if (action == 0) QVERIFY(f.onDisk() == snapshot);
    }

    // Destroys the store while its reply waits for the model. Nothing is compared at the end: the
    // test passes if the job goes on without touching the store that is gone.
    void storeGoneMidReply() {
        auto f = std::make_unique<Fixture>();
        // The snapshot is due after 100 ms, inside the 200 ms waited below, so it falls due when
        // the store no longer exists.
        f->model.script({Step::wait(100), Step::snapshot(QStringLiteral("late"))});
        f->store->setDraft(QStringLiteral("q"));
        f->store->send();
        // The session must exist before the store goes, or the job would be caught in an earlier
        // phase.
        QTRY_VERIFY(!f->model.made.isEmpty());
        f->store.reset(); // the job must notice and end quietly
        QTest::qWait(200);
    }
};

// Names all three test classes, so one program covers prompts, fitting and replies; a new class
// here has to be added to the list to be run.
VELLICOR_TEST_MAIN(QCoreApplication, PromptTest, ContextFitTest, ReplyTest)
#include "tst_replypath.moc"
