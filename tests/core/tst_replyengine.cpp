// The reply path against the engine client and the fake engine at its wire: every phase of a
// reply stopped or interrupted, and the engine failing at every phase.
#include "core/chatfile.h"
#include "core/chatstore.h"
#include "engine/enginemodel.h"

#include "../engine/enginetestutil.h"
#include "testsupport.h"

#include <QSignalSpy>

using namespace vellicor;
using namespace vellicor::testing;
using Fake = FakeLlamaServer;

namespace {

// A ChatStore on a real EngineModel that talks to the fake server. Members are destroyed in
// reverse order, so the store goes before the model it points to, and both go before the server
// and the folder they use.
struct EngineFixture {
    TempDataFolder folder;
    Fake server;
    std::unique_ptr<engine::EngineModel> model;
    std::unique_ptr<ChatStore> store;
    std::shared_ptr<RecordingTool> ocr =
        std::make_shared<RecordingTool>(QStringLiteral("recognizeText"), QStringLiteral("INVOICE 42"));

    EngineFixture() {
        // The server has to listen first, because its url goes into the model's options below.
        server.listen();
        // These tests stop stalled replies themselves; the stall timeout has its own tests.
        engine::EngineTimeouts timeouts = testTimeouts();
        // Longer than the 20 s a test waits at most, so a stalled stream stays stalled until the
        // test ends it and no timeout error gets in between.
        timeouts.streamIdle = 30s;
        model = std::make_unique<engine::EngineModel>(
            engine::EngineModel::Options{{server.url()}, timeouts, {}}, nullptr);
        // The fake answers at once; the long wait is for a loaded machine.
        (void)await(model->probe(20s), 30s);
        // The store is made only after the probe has been awaited, so a test can check
        // availability or send straight away.
        store = std::make_unique<ChatStore>(model.get(), folder.appFolder());
        // Each call hands out the same recording tool, so a test can hold it, see it start and
        // release it through ocr->state. No barcode tool is set.
        store->setImageTools({[this](const QString&) { return ocr; }, {}});
    }
    // Follows the selection: after a switch or New Chat this is another conversation's list. A
    // conversation must be selected, since the pointer is not checked.
    const QList<ChatMessage>& messages() const { return store->selectedConversationPtr()->messages; }
    QString lastText() const { return messages().isEmpty() ? QString() : messages().last().text; }
    // Waits for pending saves before reading, or the file could still hold an earlier state. A
    // file that cannot be decoded gives an empty list.
    QList<Conversation> onDisk() const {
        store->waitForSaves();
        return chatfile::decode(folder.read(QStringLiteral("conversations.json")).toStdString())
            .value_or(QList<Conversation>{});
    }
    // The bytes need not be an image, because the recording tool answers with fixed text. A failed
    // QVERIFY here leaves only this helper; the calling test runs on, marked as failed.
    void attachImage() {
        QFile f(folder.path() + QStringLiteral("/shot.png"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not really a png");
        f.close();
        store->attachImage(f.fileName());
    }
};

// How long a test waits for what normally takes milliseconds: a loaded machine may take seconds.
constexpr int loaded = 20'000;

// One piece of the response body, sent after delayMs milliseconds.
Fake::Step write(const QByteArray& bytes, int delayMs = 0) {
    return {Fake::Step::Kind::Write, bytes, delayMs};
}
// Keeps the response open without sending anything more, so a reply stays at this point until the
// client drops the request.
Fake::Step stall() {
    return {Fake::Step::Kind::Stall, {}, 0};
}

} // namespace

// Each test queues the server's answers in chatScripts, sends a draft through the store and waits
// for isGenerating() to turn false. It then checks the messages, the requests the server recorded
// and the file on disk.
class ReplyEngineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void streamedReplyWithToolAndUsage() {
        EngineFixture f;
        QCOMPARE(f.store->modelAvailability(), ModelAvailability::Available);
        // One script answers one request, in order: the first asks for a tool, the second is the
        // answer given once the tool's output has gone back. The tool's arguments come in two
        // fragments that form valid JSON only when joined.
        f.server.chatScripts = {
            Fake::toolCallReply({{QStringLiteral("call_1"),
                                  QStringLiteral("currentDate"),
                                  {QStringLiteral("{\"question\":"), QStringLiteral("\"today?\"}")}}},
                                30, 4),
            Fake::textReply({QStringLiteral("It is "), QStringLiteral("Friday.")}, 50, 3)};
        f.store->setDraft(QStringLiteral("What day is it today?"));
        f.store->send();
        QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), loaded);
        QVERIFY2(f.store->errorMessage().isEmpty(), qPrintable(f.store->errorMessage()));
        // Taken only after the reply has ended; a reference held while the list still changes
        // could dangle.
        const ChatMessage& reply = f.messages().last();
        QCOMPARE(reply.text, QStringLiteral("It is Friday."));
        QCOMPARE(reply.toolEvents,
                 std::optional(QList<ToolEvent>{{QStringLiteral("call_1"), QStringLiteral("currentDate"),
                                                 QStringLiteral("Completed")}}));
        // Usage is summed over both requests of the reply: 30 + 50 tokens in, and 4 + 3 = 7 out.
        QCOMPARE(reply.inputTokens, std::optional<qint64>(80));
        QCOMPARE(reply.outputTokens, std::optional<qint64>(7));
        QVERIFY(f.store->contextTokens() > 0);
        QVERIFY(f.onDisk().first() == *f.store->selectedConversationPtr());
        // The instructions went as the system message.
        const auto& request = f.server.chatRequests.first().as_object();
        QCOMPARE(str(request.at("messages").as_array().at(0).as_object().at("content")),
                 ChatStore::instructions);
    }

    void documentSearchThroughTheEngine() {
        EngineFixture f;
        const QString picked = f.folder.path() + QStringLiteral("/Budget.md");
        QFile file(picked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# Budget\nThe Q3 budget is 12 EUR.");
        file.close();
        // The import finishes later in the event loop. Sending before the document is listed would
        // leave the search tool out of the request.
        f.store->library()->add(QUrl::fromLocalFile(picked));
        QTRY_COMPARE_WITH_TIMEOUT(f.store->library()->documents().size(), 1, loaded);

        f.server.chatScripts = {Fake::toolCallReply({{QStringLiteral("s1"),
                                                      QStringLiteral("searchDocuments"),
                                                      {QStringLiteral("{\"query\":\"Q3 budget\"}")}}}),
                                Fake::textReply({QStringLiteral("12 EUR, says Budget.md.")})};
        f.store->setDraft(QStringLiteral("What is the Q3 budget in Budget.md?"));
        f.store->send();
        QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), loaded);
        QVERIFY2(f.store->errorMessage().isEmpty(), qPrintable(f.store->errorMessage()));
        // The tool really runs here: the server only asks for it, and the store's own library
        // answers.
        QCOMPARE(f.messages().last().toolEvents->first().name, QStringLiteral("searchDocuments"));
        QCOMPARE(f.messages().last().toolEvents->first().status, QStringLiteral("Completed"));
        // The tool's answer went back to the engine.
        const auto& sent = f.server.chatRequests[1].as_object().at("messages").as_array();
        // The tool's output is the last message of the second request. The file is short enough
        // for the excerpt to hold all of it.
        QCOMPARE(str(sent.back().as_object().at("content")),
                 QStringLiteral("Document: Budget.md\nExcerpt: # Budget\nThe Q3 budget is 12 EUR."));
    }

    void structuredReply() {
        EngineFixture f;
        // The style must be set before send(), because it decides how the request is made.
        f.store->setReplyStyle(ReplyStyle::Structured);
        f.server.chatScripts = {Fake::textReply(
            {QStringLiteral(R"({"title":"Plan","summary":"Do it","keyPoints":["a"],"nextSteps":[]})")}, 20,
            9)};
        f.store->setDraft(QStringLiteral("plan"));
        f.store->send();
        QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), loaded);
        QVERIFY2(f.store->errorMessage().isEmpty(), qPrintable(f.store->errorMessage()));
        const ChatMessage& reply = f.messages().last();
        // A structured reply lives in its card alone and its text stays empty. An empty nextSteps
        // list is valid, whereas leaving the property out is an error, as engineFailures shows.
        QCOMPARE(reply.text, QString());
        QCOMPARE(reply.card,
                 std::optional(
                     AnswerCard{QStringLiteral("Plan"), QStringLiteral("Do it"), {QStringLiteral("a")}, {}}));
        QVERIFY(reply.inputTokens && reply.outputTokens);
        QVERIFY(f.server.chatRequests.first().as_object().contains("response_format"));
    }

    void interruptions_data() {
        QTest::addColumn<int>(
            "phase"); // 0 counting, 1 before first snapshot, 2 mid-stream, 3 tool running, 4 structured
        QTest::addColumn<int>("action"); // 0 stop, 1 switch, 2 new chat, 3 delete
        const char* phases[] = {"counting", "before first snapshot", "mid-stream", "tool running",
                                "structured pending"};
        const char* actions[] = {"stop", "switch", "new chat", "delete"};
        // Five phases by four actions give 20 rows, each with a fixture of its own.
        for (int p = 0; p < 5; ++p)
            for (int a = 0; a < 4; ++a)
                QTest::addRow("%s, %s", phases[p], actions[a]) << p << a;
    }

    // Brings a reply to the given phase, interrupts it, then lets everything that was held back
    // arrive and checks that the store stays as the action left it.
    void interruptions() {
        QFETCH(int, phase);
        QFETCH(int, action);
        EngineFixture f;
        // A second conversation to switch to.
        f.store->setDraft(QStringLiteral("first chat"));
        f.store->send();
        QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), loaded);
        QVERIFY2(f.store->errorMessage().isEmpty(), qPrintable(f.store->errorMessage()));
        // Copied now, because newConversation() below moves the selection to the chat under test.
        const QUuid other = *f.store->selectedID();
        f.store->newConversation();
        const QUuid conversationID = *f.store->selectedID();
        // Drops the first chat's request, so the checks on chatRequests below speak only of the
        // interrupted reply.
        f.server.chatRequests.clear();

        QString draft = QStringLiteral("question");
        switch (phase) {
        case 0:
            // Long enough that the stop below comes first however slow the machine is.
            f.server.tokenizeDelayMs = 1500;
            break;
        case 1:
            // The status line comes but no event ever does, so the reply has no text when the
            // action strikes.
            f.server.chatScripts = {{200, {}, {stall()}}};
            break;
        case 2:
            f.server.chatScripts = {{200, {}, {write(Fake::contentEvent(QStringLiteral("early"))), stall()}}};
            break;
        case 3:
            f.attachImage();
            // The word "read" together with an attached image is what makes the store offer
            // recognizeText.
            draft = QStringLiteral("read this");
            // The tool blocks once called, until the release further down. The second script's
            // "late" must never show up in the chat.
            f.ocr->state->hold = true;
            f.server.chatScripts = {
                Fake::toolCallReply(
                    {{QStringLiteral("t1"), QStringLiteral("recognizeText"), {QStringLiteral("{}")}}}),
                Fake::textReply({QStringLiteral("late")})};
            break;
        case 4:
            f.store->setReplyStyle(ReplyStyle::Structured);
            f.server.chatScripts = {{200, {}, {stall()}}};
            break;
        }
        f.store->setDraft(draft);
        f.store->send();
        switch (phase) {
        case 0:
            QTRY_VERIFY_WITH_TIMEOUT(f.server.paths.contains(QByteArrayLiteral("/tokenize")), loaded);
            break;
        case 2:
            QTRY_COMPARE_WITH_TIMEOUT(f.lastText(), QStringLiteral("early"), loaded);
            break;
        case 3:
            // While the tool runs its call shows as running.
            QTRY_VERIFY_WITH_TIMEOUT(f.ocr->state->started.available() > 0, loaded);
            // The tool's start and the store's update are separate events, so the tool may already
            // run before its event is in the reply. Size 2 is the question plus the reply.
            QTRY_VERIFY_WITH_TIMEOUT(f.messages().size() == 2 && f.messages().last().toolEvents &&
                                         !f.messages().last().toolEvents->isEmpty(),
                                     loaded);
            QCOMPARE(f.messages().last().toolEvents->first().status, QStringLiteral("Running"));
            break;
        default:
            // Phases 1 and 4 show nothing in the chat to wait for, so the request's arrival at the
            // server marks the phase.
            QTRY_VERIFY_WITH_TIMEOUT(!f.server.chatRequests.isEmpty(), loaded);
            QTest::qWait(20);
            break;
        }
        // Made only now, so writes from sending the question that were already announced do not
        // count.
        QSignalSpy writes(f.store.get(), &ChatStore::chatFileWritten);
        switch (action) {
        case 0:
            f.store->stopGeneration();
            break;
        case 1:
            f.store->selectConversation(other);
            break;
        case 2:
            f.store->newConversation();
            break;
        case 3:
            f.store->deleteConversation(conversationID);
            break;
        }
        // Checked without waiting: each action must end the reply before it returns.
        QVERIFY(!f.store->isGenerating());
        const qsizetype writesAfterAction = writes.size();
        // A copy of the state the action left, which all later checks compare with.
        const QList<Conversation> after = f.store->conversations();
        // Lets a held tool finish, so its output really does arrive after the interruption. In the
        // other phases no tool is waiting and this has no effect.
        f.ocr->state->release.release();

        // Late answers, counts and tool outputs change nothing.
        QTest::qWait(phase == 0 ? 1700 : 200);
        // While counting, the wait above is 1700 ms, longer than the 1500 ms the token count is
        // delayed, so the late count has had time to come in.
        QCOMPARE(writes.size(), writesAfterAction);
        QVERIFY(f.store->conversations() == after);
        QVERIFY2(f.store->errorMessage().isEmpty(), qPrintable(f.store->errorMessage()));
        QVERIFY(!f.store->isGenerating());
        if (phase == 0) QVERIFY(f.server.chatRequests.isEmpty()); // stopped while counting: nothing was asked
        if (phase == 1 || phase == 2 || phase == 4)
            QTRY_COMPARE_WITH_TIMEOUT(f.server.clientDisconnects, 1, loaded); // the request was aborted

        const auto it = std::find_if(after.begin(), after.end(),
                                     [&](const Conversation& c) { return c.id == conversationID; });
        if (action == 3) {
            QVERIFY(it == after.end());
            return;
        }
        QVERIFY(it != after.end());
        // Text that had arrived is kept as the reply. Its token counts are not set, because the
        // stream never reached its end.
        if (phase == 2) {
            QCOMPARE(it->messages.size(), 2);
            QCOMPARE(it->messages[1].text, QStringLiteral("early"));
            QVERIFY(!it->messages[1].outputTokens);
        } else {
            // No text had arrived (during a tool call neither): the empty reply is gone.
            QCOMPARE(it->messages.size(), 1);
            QCOMPARE(it->messages[0].text, draft);
        }
        // After a stop the file holds exactly what is in memory, partial reply or removed reply
        // included.
        if (action == 0) QVERIFY(f.onDisk() == after);
    }

    void engineFailures_data() {
        QTest::addColumn<int>(
            "phase"); // 0 count, 1 error answer, 2 broken stream, 3 error event, 4 bad structured answer
        QTest::addColumn<QString>("error");
        // Messages that remain: 1 is the question alone, 2 means a partial reply is kept. An empty
        // error text in a row means that any message will do.
        QTest::addColumn<int>("left");
        QTest::newRow("token count") << 0 << QStringLiteral("Tokenizer failed") << 1;
        QTest::newRow("request refused")
            << 1 << QStringLiteral("the request exceeds the available context size") << 1;
        QTest::newRow("stream broken after text") << 2 << QString() << 2;
        QTest::newRow("error event") << 3 << QStringLiteral("out of memory") << 1;
        QTest::newRow("structured answer misses a property") << 4 << QStringLiteral("nextSteps") << 1;
    }

    void engineFailures() {
        QFETCH(int, phase);
        QFETCH(QString, error);
        QFETCH(int, left);
        EngineFixture f;
        switch (phase) {
        case 0:
            // The count comes before the chat request, so this reply fails without having any
            // text.
            f.server.tokenizeStatus = 500;
            break;
        case 1:
            f.server.chatScripts = {Fake::errorReply(
                400, Fake::errorBody(400, QStringLiteral("the request exceeds the available context size"),
                                     QStringLiteral("exceed_context_size_error")))};
            break;
        case 2:
            // The connection closes after some text but without the end of the stream, which must
            // count as a failure and not as a short reply.
            f.server.chatScripts = {
                {200,
                 {},
                 {write(Fake::contentEvent(QStringLiteral("half a"))), {Fake::Step::Kind::Close, {}, 0}}}};
            break;
        case 3:
            // The status is 200 and the failure comes inside the stream, so it is found only by
            // reading the event. The blank line ends the event.
            f.server.chatScripts = {{200,
                                     {},
                                     {write("data: {\"error\":{\"code\":500,\"message\":\"out of "
                                            "memory\",\"type\":\"server_error\"}}\n\n")}}};
            break;
        case 4:
            f.store->setReplyStyle(ReplyStyle::Structured);
            // Valid JSON without nextSteps: the request itself succeeds and the answer fails when
            // it is turned into a card. The error names the property.
            f.server.chatScripts = {
                Fake::textReply({QStringLiteral(R"({"title":"t","summary":"s","keyPoints":[]})")})};
            break;
        }
        f.store->setDraft(QStringLiteral("question"));
        f.store->send();
        QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), loaded);
        QVERIFY2(!f.store->errorMessage().isEmpty(), "a failure is shown");
        if (!error.isEmpty())
            QVERIFY2(f.store->errorMessage().contains(error), qPrintable(f.store->errorMessage()));
        QCOMPARE(f.messages().size(), left);
        QCOMPARE(f.messages().first().text, QStringLiteral("question"));
        if (left == 2) QCOMPARE(f.messages().last().text, QStringLiteral("half a"));
        // A failed reply is saved like a finished one, so the file matches memory whether the
        // reply was removed or kept in part.
        QVERIFY(f.onDisk().first() == *f.store->selectedConversationPtr());
    }
};

// The moc output is included below because a class with Q_OBJECT is defined in this source file
// rather than in a header.
VELLICOR_TEST_MAIN(QCoreApplication, ReplyEngineTest)
#include "tst_replyengine.moc"
