/*
 * Tests the engine client from raw bytes up to whole replies: the event parser, the turn that
 * collects a reply's JSON, one HTTP wait racing its timeout, then models and sessions against a
 * fake server. The session tests queue scripts on that server, let a session talk to it, and
 * compare the outcome, the snapshots and the requests it recorded. Scripts are used up one per
 * chat request in the order they were appended, so a test queues them before the request that
 * needs them. Outside the race test, client and server share one thread and its event loop, which
 * is why waits go through await or spinUntil: a plain blocking wait would also keep the server
 * from answering.
 */
#include "enginetestutil.h"
#include "testsupport.h"

#include "engine/chatturn.h"
#include "engine/enginemodel.h"
#include "engine/enginesession.h"
#include "engine/sseparser.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace vellicor;
using namespace vellicor::engine;
using namespace vellicor::testing;
namespace json = boost::json;
using Step = FakeLlamaServer::Step;

// Lets a script travel inside a QVariant, which addColumn and QFETCH need for the script column of
// badEngine. The macro has to stand at global scope, so it cannot move into the anonymous
// namespace below.
Q_DECLARE_METATYPE(FakeLlamaServer::ChatScript)

namespace {

// The fake engine and a model pointed at it.
struct Fixture {
    // Declared before the model and so destroyed after it: the model never outlives the server it
    // points at.
    FakeLlamaServer server;
    // Held by pointer so that a test can swap it, as availability() does for a model that points
    // at a dead address.
    std::unique_ptr<EngineModel> model;

    // The server has to listen before its url() is read, because the address goes to the model
    // right here. The null launcher means that no real engine is started when nothing answers. The
    // default timeouts leave room for a loaded machine; only the stall row of badEngine passes
    // shorter ones.
    explicit Fixture(const engine::EngineTimeouts& timeouts = testTimeouts()) {
        server.listen();
        model = std::make_unique<EngineModel>(EngineModel::Options{{server.url()}, timeouts, {}}, nullptr);
    }
    // Hands the session over as its concrete type, so that tests can reach engine settings such as
    // setMaxToolRounds. The cast relies on an EngineModel making EngineSessions, and release()
    // moves the ownership, so one pointer owns the session throughout. Tests declare the result
    // after the fixture, so the session goes first.
    std::unique_ptr<EngineSession> session(QList<ToolPtr> tools = {},
                                           QString instructions = QStringLiteral("Be brief.")) {
        auto s = model->makeSession(std::move(tools), std::move(instructions));
        return std::unique_ptr<EngineSession>(static_cast<EngineSession*>(s.release()));
    }
};

// How a reply ended, and the text of each snapshot in order of arrival. Both are kept side by side
// because a reply can deliver text and still fail, which is what badEngine checks.
struct Streamed {
    Outcome<Done> outcome;
    QStringList snapshots;
};

// Sends one prompt and runs the event loop until the reply ends; the callback fills r meanwhile. A
// test that has to act in the middle of a reply, such as toolRound or cancellation, calls
// streamResponse itself.
Streamed stream(LanguageModelSession& s, Prompt prompt = {QStringLiteral("Hi"), std::nullopt}) {
    Streamed r;
    r.outcome = await(s.streamResponse(
        std::move(prompt), {}, [&](const ResponseSnapshot& snap) { r.snapshots.append(snap.content); }));
    return r;
}

// One text and one list of texts, so that the rows of structured_data can each spoil a different
// property. The order matters too: structured() looks for the required list as title, then points.
GenerationSchema answerSchema() {
    return {QStringLiteral("Answer"),
            QStringLiteral("An answer"),
            {{QStringLiteral("title"), QStringLiteral("A title"), GenerationProperty::Type::String, {}},
             {QStringLiteral("points"),
              QStringLiteral("Key points"),
              GenerationProperty::Type::StringArray,
              {}}}};
}

} // namespace

// Hands bytes straight to the parser with no network in between, so the test alone decides where
// they are cut.
class TestSseParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Whatever way the bytes are cut, the same events come out whole: keep-alive comments
    // (also before the first event), CRLF lines, several data lines, and a UTF-8 character
    // split between reads.
    void eventsSurviveEveryCut() {
        // Five blocks, each ended by a blank line, but only three events to report. The first
        // block is a comment alone, the third has a comment, an event name and two data lines with
        // CRLF endings, and the fourth has no space after its colon.
        const std::string stream = ": ping\n\n"
                                   "data: {\"a\":\"Gr\xc3\xbc\xc3\x9f\xe2\x82\xac\"}\n\n"
                                   ": keep-alive\r\n"
                                   "event: message\r\ndata: one\r\ndata: two\r\n\r\n"
                                   "data:[DONE]\n\n"
                                   "data: after\n\n";
        // Two data lines of one event are joined by a newline, and one space after the colon is
        // dropped where there is one. The last block, “after”, is missing on purpose: the callback
        // returns false at [DONE], and from then on the parser must report nothing, even from
        // bytes fed in later calls.
        const std::vector<std::string> expected{"{\"a\":\"Gr\xc3\xbc\xc3\x9f\xe2\x82\xac\"}", "one\ntwo",
                                                "[DONE]"};
        // n is the size of a piece. At 1 each byte comes alone, so all CRLF pairs, blank lines and
        // multi-byte characters are split; at stream.size() all of it comes in a single call.
        for (std::size_t n = 1; n <= stream.size(); ++n) {
            // A new parser for each size, because one that has seen [DONE] reports nothing more
            // and could hold leftovers of the last cut.
            SseParser parser;
            std::vector<std::string> events;
            for (std::size_t i = 0; i < stream.size(); i += n)
                parser.feed(std::string_view(stream).substr(i, n), [&](std::string_view d) {
                    // Copies the text: d is only a view, and what it points at need not last
                    // beyond the callback.
                    events.emplace_back(d);
                    return d != "[DONE]";
                });
            QVERIFY2(events == expected, qPrintable(QStringLiteral("cut every %1 bytes").arg(n)));
        }
    }
};

// Applies parsed JSON directly, so that a turn can be tried with numbers no well-behaved server
// would send.
class TestChatTurn : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Numbers out of range, fractional or of the wrong type count as 0, never as garbage.
    void numbersThatDoNotFit() {
        // The same turn takes all three chunks, so a later chunk also has to replace what an
        // earlier one left behind.
        ChatTurn turn;
        turn.apply(
            boost::json::parse(R"({"choices":[],"usage":{"prompt_tokens":1e300,"completion_tokens":7.0}})"));
        // 1e300 is a valid double but fits no integer type, so it counts as 0. 7.0 is written as a
        // double too, but has a whole value and is taken as 7.
        QCOMPARE(turn.usage().input.totalTokenCount, 0);
        QCOMPARE(turn.usage().output.totalTokenCount, 7);
        turn.apply(boost::json::parse(
            R"({"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":"9"}})"));
        // 18446744073709551615 is 2^64 - 1: it parses as an unsigned 64-bit number but does not
        // fit a signed one. The completion count is a string this time, so the 7 from the first
        // chunk has to give way to 0.
        QCOMPARE(turn.usage().input.totalTokenCount, 0);
        QCOMPARE(turn.usage().output.totalTokenCount, 0);
        turn.apply(boost::json::parse(
            R"({"choices":[{"delta":{"tool_calls":[{"index":-1e400,"id":"c","function":{"name":"currentDate","arguments":"{}"}}]}}]})"));
        // The index -1e400 is negative and beyond the range of a double. The call must still be
        // kept as one entry, and the index must not be used as a position in the list.
        QCOMPARE(turn.toolCalls().size(), std::size_t(1));
    }
};

// A request's answer and its timeout arriving in the same turn of the event loop (a busy GUI
// thread, an engine on another thread), again and again, then the reply aborted: whichever
// comes first ends the wait, and what comes after it touches nothing that is gone.
class TestWaitRace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The server lives on a thread of its own so that it can answer while this one sleeps. On a
    // shared thread the sleep would hold back the answer as well, and answer and timeout would not
    // be waiting together when the loop runs again.
    void answerAndTimeoutTogether() {
        QThread serverThread;
        serverThread.start();
        // Only a way into the other thread: invokeMethod runs a lambda on the thread its context
        // object lives in.
        QObject inThread;
        inThread.moveToThread(&serverThread);
        FakeLlamaServer* server = nullptr;
        bool listening = false;
        // The call blocks until the lambda is done, so server and listening are set before they
        // are read below, and the references it captures stay valid while it runs.
        QMetaObject::invokeMethod(
            &inThread,
            [&] {
                server = new FakeLlamaServer; // made there, so that it answers there
                listening = server->listen();
            },
            Qt::BlockingQueuedConnection);
        QVERIFY(listening);
        const QUrl health = server->url().resolved(QUrl(QStringLiteral("/health")));
        const engine::NetworkAccess nam = engine::makeNetworkAccess();
        int answered = 0;
        int timedOut = 0;
        for (int i = 0; i < 60; ++i) {
            // Shared with the coroutine, which writes the answer after run() has returned.
            auto state = std::make_shared<std::optional<engine::HttpAnswer>>();
            // Takes all it needs as parameters, which are copied into the coroutine's own frame.
            // Captures would live in the lambda object instead, and that is gone at the end of the
            // round, whatever the coroutine is still doing.
            auto run = [](engine::NetworkAccess n, QUrl u, std::shared_ptr<std::optional<engine::HttpAnswer>> out,
                          int ms) -> QCoro::Task<void> {
                *out = co_await engine::httpGet(n, u, std::chrono::milliseconds(ms));
            };
            // Timeouts run from 5 to 11 ms and sleeps from 15 to 25 ms; round 8, for example, has
            // 6 ms and 23 ms. The cycles of 7 and 11 share no factor, so no pair comes twice
            // within 60 rounds. The shortest sleep is longer than the longest timeout, so the
            // timer is overdue when the loop runs again. The returned task is dropped, and the
            // coroutine goes on without it.
            run(nam, health, state, 5 + i % 7);
            QThread::msleep(15 + i % 11); // the GUI thread is busy while both become due
            // The first of the two to be handled fills the state. Any status other than 200 is
            // then counted as a timeout.
            QVERIFY(spinUntil([&] { return state->has_value(); }));
            (**state).status == 200 ? ++answered : ++timedOut;
            // Whatever the wait left queued is delivered now, into nothing that is gone.
            QCoreApplication::processEvents();
            // processEvents leaves deferred deletions alone, so they are sent by hand. Without
            // this, objects given to deleteLater would pile up and their deletion would not be
            // part of the round.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // How the rounds split between the two depends on the machine, so only the sum is checked.
        // What counts is that each wait ended and that the late events did no harm.
        QCOMPARE(answered + timedOut, 60);
        // The server is deleted on the thread it lives in, and before quit(): a blocking call
        // needs a running event loop at the other end, or it would wait for ever.
        QMetaObject::invokeMethod(&inThread, [server] { delete server; }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        // The thread must have ended before serverThread goes out of scope, because destroying a
        // running QThread aborts the program.
        serverThread.wait();
    }
};

// Tests build their servers and models as locals, so queued scripts and recorded requests do not
// carry over from one test or data row to the next.
class TestEngineClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // files that another one wrote.
    void init() { m_data = std::make_unique<TempDataFolder>(); }

    // setup is the number that availability() switches on, and 0 leaves the fake server as it is.
    // Rows 2 and 3 belong together: a server that lacks the header but answers like the engine is
    // accepted, while one that behaves like another server is not.
    void availability_data() {
        QTest::addColumn<int>("setup");
        QTest::addColumn<ModelAvailability>("expected");
        QTest::newRow("healthy") << 0 << ModelAvailability::Available;
        QTest::newRow("loading") << 1 << ModelAvailability::ModelNotReady;
        QTest::newRow("not llama-server") << 2 << ModelAvailability::Unavailable;
        QTest::newRow("engine shapes without its header") << 3 << ModelAvailability::Available;
        QTest::newRow("nothing answers, no launcher") << 4 << ModelAvailability::Unavailable;
    }
    void availability() {
        QFETCH(int, setup);
        QFETCH(ModelAvailability, expected);
        Fixture f;
        if (setup == 1) f.server.health = FakeLlamaServer::Health::Loading;
        if (setup == 2) f.server.actAsOtherServer = true;
        if (setup == 3) f.server.sendServerHeader = false;
        if (setup == 4)
            f.model =
                std::make_unique<EngineModel>(EngineModel::Options{{deadAddress()}, testTimeouts(), {}}, nullptr);
        QCOMPARE(f.model->availability(),
                 ModelAvailability::Unavailable); // nothing known before the first probe
        // ok() says only that the probe ran to its end, which it does in all five rows, the dead
        // address included. The verdict itself is in lastAvailability().
        QVERIFY(await(f.model->probe(probeWait)).ok());
        QCOMPARE(f.model->lastAvailability(), expected);
        if (setup == 2) {
            // What is not the engine never gets a prompt.
            const auto r =
                await(f.session()->streamResponse({QStringLiteral("secret"), std::nullopt}, {}, {}));
            // The wording is the same as for an address where nothing listens, as in
            // unreachableEngine. The recorded paths then show that the prompt was not sent at all,
            // rather than sent and refused.
            QCOMPARE(r.errorText(), QStringLiteral("The on-device engine could not be reached."));
            QVERIFY(!f.server.paths.contains("/v1/chat/completions"));
        }
    }

    // The engine finishing its load shows without anyone reading: it is polled while loading.
    void loadingTurnsAvailableAndReadsProps() {
        Fixture f;
        f.server.health = FakeLlamaServer::Health::Loading;
        f.server.contextSize = 8192;
        f.server.vision = true;
        QSignalSpy changed(f.model.get(), &SystemLanguageModel::availabilityChanged);
        QSignalSpy ctx(f.model.get(), &SystemLanguageModel::contextSizeChanged);
        QVERIFY(await(f.model->probe(probeWait)).ok());
        QCOMPARE(f.model->availability(), ModelAvailability::ModelNotReady);
        // 0 stands for a size that is not known yet. It stays 0 while the engine loads, so the one
        // change counted further down is the step from 0 to 8192.
        QCOMPARE(f.model->contextSize(), 0);
        f.server.health = FakeLlamaServer::Health::Ok;
        // Nothing here starts a probe; spinUntil only runs the event loop, so the change has to
        // come from the model's own poll, which testTimeouts() sets to 50 ms.
        QVERIFY(spinUntil([&] { return f.model->lastAvailability() == ModelAvailability::Available; }));
        // The first change is from Unavailable to ModelNotReady by the probe, the second from
        // there to Available by the poll. Polls that find the engine still loading must not add to
        // the count.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(f.model->contextSize(), 8192);
        QCOMPARE(ctx.count(), 1);
        QCOMPARE(f.model->supportsVision(), std::optional<bool>(true));
        // A read with nothing changed notifies nobody.
        f.model->availability();
        QVERIFY(await(f.model->probe(probeWait)).ok());
        QCOMPARE(changed.count(), 2);
    }

    // Goes through the three ways a count can end: the engine counts, the engine answers with an
    // error, and nothing answers. The last is told by its kind, Connection, so that a caller can
    // tell a missing engine without reading the text.
    void tokenCount() {
        Fixture f;
        // No probe comes first: a count has to work on a model that knows nothing about its engine
        // yet.
        auto counted = await(f.model->tokenCount(QStringLiteral("twelve bytes")));
        QVERIFY(counted.ok());
        QCOMPARE(*counted.value, 3);
        // Shows that the number came from the engine's tokenizer and was not estimated on this
        // side.
        QCOMPARE(f.server.paths.last(), QByteArray("/tokenize"));

        f.server.tokenizeStatus = 500;
        auto failed = await(f.model->tokenCount(QStringLiteral("x")));
        QVERIFY(failed.error);
        QCOMPARE(failed.errorText(),
                 QStringLiteral("The on-device engine could not answer. The engine said: “Tokenizer failed”"));

        EngineModel nowhere({{deadAddress()}, testTimeouts(), {}}, nullptr);
        auto unreachable = await(nowhere.tokenCount(QStringLiteral("x")));
        QVERIFY(unreachable.error);
        QCOMPARE(unreachable.error->kind(), ModelError::Kind::Connection);
    }

    // Snapshots carry the whole text so far; the request is llama-server's chat completion with
    // the instructions as system message; reasoning is not reply text; usage is read from the
    // last chunk.
    void streamsSnapshots() {
        Fixture f;
        FakeLlamaServer::ChatScript script = FakeLlamaServer::textReply(
            {QStringLiteral("Hel"), QStringLiteral("lo wor"), QStringLiteral("ld")}, 42, 3);
        // Goes in as the second step, among the text of the reply. If reasoning counted as reply
        // text, “hmm” would turn up in the snapshots compared below.
        script.steps.insert(
            1,
            {Step::Kind::Write,
             FakeLlamaServer::event(FakeLlamaServer::chunk(json::object{{"reasoning_content", "hmm"}})), 0});
        f.server.chatScripts.append(script);
        auto s = f.session();
        const Streamed r = stream(*s);
        QVERIFY2(r.outcome.ok(), qPrintable(r.outcome.errorText()));
        // Exactly three snapshots for three pieces of text: neither the reasoning nor the usage
        // chunk may cause one of its own.
        QCOMPARE(r.snapshots, (QStringList{QStringLiteral("Hel"), QStringLiteral("Hello wor"),
                                           QStringLiteral("Hello world")}));
        QCOMPARE(s->usage().input.totalTokenCount, 42);
        QCOMPARE(s->usage().output.totalTokenCount, 3);

        QCOMPARE(f.server.chatRequests.size(), 1);
        const json::object& req = obj(f.server.chatRequests[0]);
        // Compared as serialized text, so the order of the messages and of their keys is pinned as
        // well as their content.
        QCOMPARE(json::serialize(req.at("messages")),
                 std::string(R"([{"role":"system","content":"Be brief."},{"role":"user","content":"Hi"}])"));
        QCOMPARE(req.at("stream"), json::value(true));
        // Asks for the chunk with the token counts near the end of the stream, which is where the
        // 42 and 3 checked above come from.
        QCOMPARE(json::serialize(req.at("stream_options")), std::string(R"({"include_usage":true})"));
        QVERIFY(!req.contains("tools"));
        QVERIFY(!req.contains("temperature")); // options left unset leave the engine's defaults

        // Binding the reference to a member keeps a returned temporary alive to the end of the
        // scope. A reference to one of its elements, such as entries[2], would not; toolRound
        // makes a copy for that reason.
        const auto& entries = s->transcript().entries;
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0].kind, TranscriptEntry::Kind::Instructions);
        QCOMPARE(entries[1].kind, TranscriptEntry::Kind::Prompt);
        QCOMPARE(entries[2].kind, TranscriptEntry::Kind::Response);
        QCOMPARE(entries[2].text, QStringLiteral("Hello world"));
    }

    // Events and UTF-8 characters cut across reads, keep-alive comments before and between
    // events: the same text arrives.
    void streamCutAnywhere() {
        // Mixes characters of one, two, three and four bytes in UTF-8, so that each length is
        // split somewhere.
        const QString text = QStringLiteral("Grüße, 世界! 🎉 done");
        QStringList pieces;
        // Cuts by code point, not by QChar: the emoji takes two QChars, and a piece that ended
        // between them could not be encoded as UTF-8.
        const QList<uint> codePoints = text.toUcs4();
        // 17 code points make six pieces, the last with only two, as mid() stops at the end of the
        // list. The fourth piece is “! 🎉”.
        for (qsizetype i = 0; i < codePoints.size(); i += 3) {
            const QList<uint> group = codePoints.mid(i, 3);
            pieces.append(
                QString::fromUcs4(reinterpret_cast<const char32_t*>(group.constData()), group.size()));
        }
        // Puts a comment with its own blank line in front of each data event. The blank line that
        // ends the event before it is kept, so no event is merged with the comment.
        const QByteArray all =
            ": ping\n\n" +
            allBytes(FakeLlamaServer::textReply(pieces)).replace("\n\ndata", "\n\n: ping\n\ndata");
        // One byte at a time splits whatever can be split; 5 and 13 drift against the event
        // borders, so the cuts fall at changing places. Each size gets a fixture of its own.
        for (int n : {1, 5, 13}) {
            Fixture f;
            FakeLlamaServer::ChatScript script;
            script.steps = cut(all, n);
            f.server.chatScripts.append(script);
            auto s = f.session();
            const Streamed r = stream(*s);
            QVERIFY2(r.outcome.ok(), qPrintable(r.outcome.errorText()));
            QCOMPARE(r.snapshots.last(), text);
        }
    }

    // Tool calls merged by index (arguments from every delta, the first included), run off the
    // GUI thread, recorded as they happen, answered back, and the model's text after them.
    void toolRound() {
        Fixture f;
        auto tool = std::make_shared<RecordingTool>(QStringLiteral("searchDocuments"),
                                                    QStringLiteral("Budget: 12 EUR"));
        // Set before the request goes out, because call() reads it on another thread without
        // taking the mutex.
        tool->state->hold = true;
        // The arguments are split inside the key and inside the value, so no piece is JSON by
        // itself. They can be read only once all three are joined.
        f.server.chatScripts.append(FakeLlamaServer::toolCallReply(
            {{QStringLiteral("call_a"),
              QStringLiteral("searchDocuments"),
              {QStringLiteral("{\"que"), QStringLiteral("ry\": \"bud"), QStringLiteral("get\"}")}}},
            20, 7));
        // Answers the second request, the one that carries the tool's output back to the model.
        f.server.chatScripts.append(
            FakeLlamaServer::textReply({QStringLiteral("It is "), QStringLiteral("12 EUR.")}, 30, 4));
        auto s = f.session({tool});

        QList<Transcript> seen;
        QStringList snapshots;
        // The task is kept rather than awaited, so that the session can be looked at while the
        // tool runs. The callback stores a copy of the transcript with each snapshot, which later
        // proves what was visible at the time.
        auto task = s->streamResponse({QStringLiteral("What is the budget?"), std::nullopt}, {},
                                      [&](const ResponseSnapshot& snap) {
                                          snapshots.append(snap.content);
                                          seen.append(s->transcript());
                                      });
        // While the tool is held, the session shows its call and no output yet.
        QVERIFY(spinUntil([&] { return tool->state->started.available() > 0; }));
        // The model has sent no text so far, so this snapshot can only announce the recorded tool
        // call.
        QVERIFY(spinUntil([&] { return !seen.isEmpty(); }));
        const Transcript during = s->transcript();
        QCOMPARE(during.entries.last().kind, TranscriptEntry::Kind::ToolCalls);
        // The transcript keeps the arguments just as the model wrote them, with the space after
        // the colon. The tool gets the parsed value, which is why the text compared further down
        // has no space.
        QCOMPARE(during.entries.last().toolCalls,
                 (QList<ToolCall>{{QStringLiteral("call_a"), QStringLiteral("searchDocuments"),
                                   QStringLiteral("{\"query\": \"budget\"}")}}));
        // Lets the tool return. Without this it would give up holding after 5 seconds and the test
        // would only be slower.
        tool->state->release.release();
        const auto done = await(std::move(task));
        QVERIFY2(done.ok(), qPrintable(done.errorText()));

        QCOMPARE(snapshots.last(), QStringLiteral("It is 12 EUR."));
        // The recorded state is read without its mutex from here on: the reply has ended, so
        // call() has returned.
        QCOMPARE(tool->state->threads.size(), 1);
        QVERIFY(tool->state->threads[0] != QThread::currentThreadId());
        QCOMPARE(json::serialize(tool->state->arguments[0]), std::string(R"({"query":"budget"})"));

        QList<TranscriptEntry::Kind> kinds;
        for (const auto& e : s->transcript().entries)
            kinds.append(e.kind);
        QCOMPARE(kinds, (QList<TranscriptEntry::Kind>{
                            TranscriptEntry::Kind::Instructions, TranscriptEntry::Kind::Prompt,
                            TranscriptEntry::Kind::ToolCalls, TranscriptEntry::Kind::ToolOutput,
                            TranscriptEntry::Kind::Response}));
        const Transcript after = s->transcript(); // a copy: an entry of a temporary would dangle
        const TranscriptEntry& out = after.entries[3];
        QCOMPARE(out.toolCallID, QStringLiteral("call_a"));
        QCOMPARE(out.text, QStringLiteral("Budget: 12 EUR"));
        // A snapshot after the output shows it.
        QVERIFY(std::any_of(seen.begin(), seen.end(), [](const Transcript& t) {
            return t.entries.last().kind == TranscriptEntry::Kind::ToolOutput;
        }));

        // Usage is added up over the rounds of a reply: 20 + 30 tokens in, 7 + 4 tokens out.
        QCOMPARE(s->usage().input.totalTokenCount, 50);
        QCOMPARE(s->usage().output.totalTokenCount, 11);

        QCOMPARE(f.server.chatRequests.size(), 2);
        const json::object& first = obj(f.server.chatRequests[0]);
        // The tool's schema goes out as plain JSON Schema; its own name, “Arguments”, is not part
        // of what is sent.
        QCOMPARE(
            json::serialize(first.at("tools")),
            std::string(
                R"([{"type":"function","function":{"name":"searchDocuments","description":"A tool for tests.",)"
                R"("parameters":{"type":"object","properties":{"query":{"type":"string","description":"What to look for"}},)"
                R"("required":["query"],"additionalProperties":false}}}])"));
        const json::array& msgs = obj(f.server.chatRequests[1]).at("messages").as_array();
        QCOMPARE(msgs.size(), 4u);
        // The model wrote no text with its call, so content is null. The arguments go back as a
        // string that holds JSON, not as an object, hence the doubled escapes.
        QCOMPARE(json::serialize(msgs[2]),
                 std::string(
                     R"({"role":"assistant","content":null,"tool_calls":[{"id":"call_a","type":"function",)"
                     "\"function\":{\"name\":\"searchDocuments\",\"arguments\":\"{\\\"query\\\": "
                     "\\\"budget\\\"}\"}}]}"));
        // The id ties the output to its call. Without a match the model could not tell which call
        // it belongs to.
        QCOMPARE(json::serialize(msgs[3]),
                 std::string(R"({"role":"tool","tool_call_id":"call_a","content":"Budget: 12 EUR"})"));
    }

    // A call of a tool that was not offered, or with arguments that are not JSON, gets an error
    // output and the reply goes on; a model that never stops calling tools is stopped.
    void badToolCalls() {
        Fixture f;
        auto tool = std::make_shared<RecordingTool>(QStringLiteral("currentDate"), QStringLiteral("Monday"));
        // Both calls come in one reply, and each must get an output. The first names a tool the
        // session does not have; the second names a real one, but its arguments break off after
        // the colon.
        f.server.chatScripts.append(FakeLlamaServer::toolCallReply(
            {{QStringLiteral("c1"), QStringLiteral("launchRockets"), {QStringLiteral("{}")}},
             {QStringLiteral("c2"), QStringLiteral("currentDate"), {QStringLiteral("{\"query\": ")}}}));
        f.server.chatScripts.append(FakeLlamaServer::textReply({QStringLiteral("Sorry.")}));
        auto s = f.session({tool});
        const Streamed r = stream(*s);
        QVERIFY2(r.outcome.ok(), qPrintable(r.outcome.errorText()));
        QCOMPARE(r.snapshots.last(), QStringLiteral("Sorry."));
        // The second call named this tool, yet it must not have run: the arguments are checked
        // before the call.
        QCOMPARE(tool->state->threads.size(), 0);
        const json::array& msgs = obj(f.server.chatRequests[1]).at("messages").as_array();
        // Messages 0 to 2 are the instructions, the prompt and the assistant's calls, so the
        // outputs start at 3, in the order of the calls.
        QCOMPARE(str(obj(msgs[3]).at("content")),
                 QStringLiteral("Error: there is no tool named “launchRockets”."));
        QCOMPARE(str(obj(msgs[4]).at("content")),
                 QStringLiteral("Error: the arguments for “currentDate” are not a valid JSON object."));

        // Arguments of the wrong shape reach the model as an error output; a tool failing on its
        // own ends the reply with the tool's error.
        struct ThrowingTool : Tool {
            ModelError::Kind kind;
            explicit ThrowingTool(ModelError::Kind k)
                : kind(k) {}
            QString name() const override { return QStringLiteral("searchDocuments"); }
            QString description() const override { return QStringLiteral("Fails."); }
            GenerationSchema parameters() const override { return {}; }
            // The text is the same for both kinds, so whatever differs in the outcome below comes
            // from the kind alone.
            QString call(const GeneratedContent&) const override {
                throw ModelError(kind, QStringLiteral("The search index could not be read."));
            }
        };
        // With Conversion the error goes back to the model as the tool's output and a second
        // request follows. With Tool the reply ends there: one request, and the second script
        // stays unused.
        for (const auto kind : {ModelError::Kind::Conversion, ModelError::Kind::Tool}) {
            Fixture h;
            h.server.chatScripts.append(FakeLlamaServer::toolCallReply(
                {{QStringLiteral("c1"), QStringLiteral("searchDocuments"), {QStringLiteral("{}")}}}));
            h.server.chatScripts.append(FakeLlamaServer::textReply({QStringLiteral("Done.")}));
            auto failing = h.session({std::make_shared<ThrowingTool>(kind)});
            const Streamed t = stream(*failing);
            if (kind == ModelError::Kind::Conversion) {
                QVERIFY2(t.outcome.ok(), qPrintable(t.outcome.errorText()));
                const json::array& sent = obj(h.server.chatRequests[1]).at("messages").as_array();
                QCOMPARE(str(obj(sent[3]).at("content")),
                         QStringLiteral("Error: The search index could not be read."));
            } else {
                QCOMPARE(t.outcome.errorText(), QStringLiteral("The search index could not be read."));
                QCOMPARE(h.server.chatRequests.size(), 1);
            }
        }

        Fixture g;
        // More scripts than the limit can use up, so it is the limit that ends the reply and not
        // an empty queue.
        for (int i = 0; i < 5; ++i)
            g.server.chatScripts.append(FakeLlamaServer::toolCallReply(
                {{QStringLiteral("c%1").arg(i), QStringLiteral("currentDate"), {QStringLiteral("{}")}}}));
        auto looping = g.session({tool});
        looping->setMaxToolRounds(2);
        const Streamed l = stream(*looping);
        QVERIFY(l.outcome.error);
        QCOMPARE(l.outcome.errorText(),
                 QStringLiteral("The model kept calling tools without giving an answer."));
        // A limit of 2 lets two rounds of calls be answered. The third request brings yet another
        // call, and that one ends the reply with the error.
        QCOMPARE(g.server.chatRequests.size(), 3);
    }

    // The structured answer comes by constrained output, with the schema also in the prompt
    // when asked, tools in the same request; a missing property or a non-JSON answer is the
    // conversion error.
    void structured_data() {
        // An empty error column means that the answer has to be readable. The first row is split
        // inside the word “Trip”, so its answer can be parsed only when all of it has come.
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("error");
        QTest::newRow("complete") << QStringList{QStringLiteral("{\"title\": \"Tr"),
                                                 QStringLiteral("ip\", \"points\": [\"a\", \"b\"]}")}
                                  << QString();
        QTest::newRow("missing property")
            << QStringList{QStringLiteral("{\"title\": \"Trip\"}")}
            << QStringLiteral("The generated content could not be read: the property “points” is missing.");
        QTest::newRow("wrong type")
            << QStringList{QStringLiteral("{\"title\": 3, \"points\": []}")}
            << QStringLiteral("The generated content could not be read: the property “title” is not a text.");
        QTest::newRow("not JSON") << QStringList{QStringLiteral("Sure! Here is")}
                                  << QStringLiteral(
                                         "The generated content could not be read: the answer is not JSON.");
    }
    void structured() {
        QFETCH(QStringList, pieces);
        QFETCH(QString, error);
        Fixture f;
        f.server.chatScripts.append(FakeLlamaServer::textReply(pieces));
        auto s = f.session();
        // The third argument asks for the schema in the prompt as well, which the checks on
        // userText below depend on.
        const auto r =
            await(s->respond({QStringLiteral("Plan a trip"), std::nullopt}, answerSchema(), true, {}));
        QCOMPARE(f.server.chatRequests.size(), 1);
        const json::object& req = obj(f.server.chatRequests[0]);
        // The expected schema is taken from answerSchema() itself, so this pins how it is wrapped.
        // Its content is checked in the prompt further down, by the literal required list.
        QCOMPARE(json::serialize(req.at("response_format")),
                 R"({"type":"json_schema","json_schema":{"schema":)" +
                     json::serialize(answerSchema().toJsonSchema()) + "}}");
        QVERIFY(!req.contains("tools"));
        const QString userText = str(obj(req.at("messages").as_array()[1]).at("content"));
        // The user's own text comes first, unchanged, with a blank line between it and what is
        // added.
        QVERIFY(userText.startsWith(QStringLiteral("Plan a trip\n\n")));
        QVERIFY(userText.contains(QStringLiteral("\"required\":[\"title\",\"points\"]")));
        if (error.isEmpty()) {
            QVERIFY2(r.ok(), qPrintable(r.errorText()));
            QCOMPARE(r.value->string("title"), QStringLiteral("Trip"));
            QCOMPARE(r.value->stringList("points"), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
            QVERIFY(r.value->generationID.has_value());
        } else {
            QVERIFY(r.error);
            // The three failures share one kind; only the message tells them apart.
            QCOMPARE(r.error->kind(), ModelError::Kind::Conversion);
            QCOMPARE(r.errorText(), error);
        }
    }

    // With tools, the rounds go without the answer's format (with it the engine's grammar would
    // forbid every tool call), and the answer is then asked for with the schema, unless the
    // model already gave one that reads as the schema's record.
    void structuredWithTools_data() {
        // The requests add up from one for a tool call, one for the free answer, and one more with
        // the schema if that answer was prose. In the order of the rows that makes 1 + 1 + 1, 1 +
        // 1, 1 and 1 + 1.
        QTest::addColumn<bool>("callsTool");
        QTest::addColumn<bool>("answersInSchema");
        QTest::addColumn<int>("requests");
        QTest::newRow("calls the tool, then answers in prose") << true << false << 3;
        QTest::newRow("calls the tool, then answers in the schema") << true << true << 2;
        QTest::newRow("answers in the schema at once") << false << true << 1;
        QTest::newRow("answers in prose at once") << false << false << 2;
    }
    void structuredWithTools() {
        QFETCH(bool, callsTool);
        QFETCH(bool, answersInSchema);
        QFETCH(int, requests);
        const QString answer = QStringLiteral(R"({"title": "Trip", "points": ["a"]})");
        Fixture f;
        if (callsTool) f.server.chatScripts.append(FakeLlamaServer::toolCallReply({{QStringLiteral("c1"), QStringLiteral("currentDate"), {QStringLiteral("{}")}}}));
        f.server.chatScripts.append(FakeLlamaServer::textReply({answersInSchema ? answer : QStringLiteral("It is Monday.")}));
        // Used only when the answer before it was prose; in the other rows it stays in the queue.
        f.server.chatScripts.append(FakeLlamaServer::textReply({answer}));
        auto tool = std::make_shared<RecordingTool>(QStringLiteral("currentDate"), QStringLiteral("Monday"));
        auto s = f.session({tool});
        const auto r = await(s->respond({QStringLiteral("Plan a trip"), std::nullopt}, answerSchema(), true, {}));
        QVERIFY2(r.ok(), qPrintable(r.errorText()));
        QCOMPARE(r.value->string("title"), QStringLiteral("Trip"));
        QCOMPARE(f.server.chatRequests.size(), requests);
        for (int i = 0; i < requests; ++i) {
            const json::object& req = obj(f.server.chatRequests[i]);
            const bool last = i == requests - 1;
            // True only for a closing request that asks with the schema. The part in brackets
            // holds when the free answer already fitted, which takes 2 requests with the tool and
            // 1 without. In the first row i = 2 is asked and 0 and 1 are not; in the second row
            // none is.
            const bool asked = last && !(answersInSchema && requests == (callsTool ? 2 : 1));
            QCOMPARE(req.contains("response_format"), asked);
            QCOMPARE(req.contains("tools"), !asked);
        }
        if (callsTool) {
            const json::array& messages = obj(f.server.chatRequests.last()).at("messages").as_array();
            // Holds for the row with three requests too: the prose answer is not sent along when
            // the schema is asked for, so the tool's output is still the last message.
            QCOMPARE(str(obj(messages.back()).at("role")), QStringLiteral("tool"));
            // A copy, so that begin() and end() belong to the same list; two calls of transcript()
            // could give two different ones.
            const Transcript t = s->transcript();
            QVERIFY(std::any_of(t.entries.begin(), t.entries.end(),
                                [](const TranscriptEntry& e) { return e.kind == TranscriptEntry::Kind::ToolCalls; }));
        }
    }

    // The image goes as a data URL part only when the engine has vision.
    void image_data() {
        QTest::addColumn<bool>("vision");
        QTest::newRow("vision") << true;
        QTest::newRow("text only") << false;
    }
    void image() {
        QFETCH(bool, vision);
        Fixture f;
        f.server.vision = vision;
        // Reads the engine's vision flag before the session is used, so that it is known when the
        // request is built.
        QVERIFY(await(f.model->probe(probeWait)).ok());
        m_data->write(QStringLiteral("Images/a.png"),
                      QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8B"
                                             "QDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="));
        auto s = f.session();
        const Streamed r = stream(
            *s, {QStringLiteral("What is this?"), Attachment{m_data->file(QStringLiteral("Images/a.png"))}});
        QVERIFY2(r.outcome.ok(), qPrintable(r.outcome.errorText()));
        const json::value& content =
            obj(obj(f.server.chatRequests[0]).at("messages").as_array()[1]).at("content");
        // With vision the content is a list of parts, text before image. Without it the content
        // stays a plain string and the image is left out, but the reply must still succeed.
        if (vision) {
            QVERIFY(content.is_array());
            const json::array& parts = content.as_array();
            QCOMPARE(json::serialize(parts[0]), std::string(R"({"type":"text","text":"What is this?"})"));
            QVERIFY(str(obj(obj(parts[1]).at("image_url")).at("url"))
                        .startsWith(QStringLiteral("data:image/png;base64,iVBOR")));
        } else {
            QCOMPARE(str(content), QStringLiteral("What is this?"));
        }
    }

    // Stop ends the reply at once, whether the engine stalls or a tool runs, and the engine sees
    // the request go away; a session deleted mid-reply ends it as cancelled.
    void cancellation() {
        Fixture f;
        FakeLlamaServer::ChatScript stall;
        // Sends a little text, then goes silent with the connection open, so nothing on the
        // server's side ends this reply.
        stall.steps = {{Step::Kind::Write, FakeLlamaServer::contentEvent(QStringLiteral("Hel")), 0},
                       {Step::Kind::Stall, {}, 0}};
        f.server.chatScripts.append(stall);
        auto s = f.session();
        // Cancels from inside the snapshot callback, while the session is still delivering.
        // cancel() has to cope with being called from there.
        auto task = s->streamResponse({QStringLiteral("Hi"), std::nullopt}, {},
                                      [&](const ResponseSnapshot&) { s->cancel(); });
        // Cancelled, not ended by the stall timeout, which fails with its own error.
        const auto r = await(std::move(task));
        QVERIFY(r.cancelled());
        // The server notices the closed connection a little after the reply has ended here, so the
        // count is waited for.
        QVERIFY(spinUntil([&] { return f.server.clientDisconnects == 1; }));
        // Later calls of a cancelled session fail the same way.
        QVERIFY(await(s->streamResponse({QStringLiteral("Hi"), std::nullopt}, {}, {})).cancelled());

        auto tool = std::make_shared<RecordingTool>(QStringLiteral("currentDate"), QStringLiteral("Monday"));
        tool->state->hold = true;
        // The call comes without any piece of arguments, and the tool is run all the same, as the
        // wait on started shows.
        f.server.chatScripts.append(
            FakeLlamaServer::toolCallReply({{QStringLiteral("c"), QStringLiteral("currentDate"), {}}}));
        auto t = f.session({tool});
        auto running = t->streamResponse({QStringLiteral("Hi"), std::nullopt}, {}, {});
        QVERIFY(spinUntil([&] { return tool->state->started.available() > 0; }));
        t->cancel();
        // The tool may hold for up to 5 seconds, so ending within one second shows that the reply
        // did not wait for it.
        const auto stopped = await(std::move(running), 1s);
        // Released before the check: a failing QVERIFY leaves the function at once, and the tool
        // would then be held until its own limit.
        tool->state->release.release();
        QVERIFY(stopped.cancelled());

        f.server.chatScripts.append(stall);
        auto gone = f.session();
        auto orphan = gone->streamResponse({QStringLiteral("Hi"), std::nullopt}, {}, {});
        // The third chat request, after the first stall and the tool round. Waiting for it makes
        // sure that the session is deleted with a request under way and not before it went out.
        QVERIFY(spinUntil([&] { return f.server.chatRequests.size() == 3; }));
        // The task outlives its session here, so it has to finish without touching the deleted
        // object.
        gone.reset();
        const auto ended = await(std::move(orphan), 1s);
        QVERIFY(ended.cancelled());
    }

    // An engine that breaks: the reply fails with a clear error (the engine's own message where
    // it sent one), and the text that came before stays delivered.
    void badEngine_data() {
        // lastSnapshot is the text the reader keeps despite the error. It is empty in the rows
        // where the request is refused before any text came.
        QTest::addColumn<FakeLlamaServer::ChatScript>("script");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("lastSnapshot");
        using S = FakeLlamaServer;
        const QByteArray hel = S::contentEvent(QStringLiteral("Hel"));

        S::ChatScript closed;
        // Breaks off inside an event, in the middle of a JSON key: the half event must be neither
        // parsed nor reported as unreadable.
        closed.steps = {
            {Step::Kind::Write, hel, 0}, {Step::Kind::Write, "data: {\"choi", 0}, {Step::Kind::Close, {}, 0}};
        QTest::newRow("closed mid-stream")
            << closed << QStringLiteral("The on-device engine broke off the reply before it was complete.")
            << QStringLiteral("Hel");
        S::ChatScript garbage;
        // A complete event as far as the stream's format goes; only what it carries is not JSON.
        garbage.steps = {{Step::Kind::Write, hel, 0}, {Step::Kind::Write, "data: <html>oops</html>\n\n", 0}};
        QTest::newRow("event not JSON")
            << garbage << QStringLiteral("The on-device engine sent an answer that could not be read.")
            << QStringLiteral("Hel");
        QTest::newRow("500 with JSON body")
            << S::errorReply(500, S::errorBody(500, QStringLiteral("tools param requires --jinja flag"),
                                               QStringLiteral("server_error")))
            << QStringLiteral("The engine was started without --jinja, which tools need. Start llama-server with "
                              "--jinja. The engine said: “tools param requires --jinja flag”")
            << QString();
        QTest::newRow("500 without body")
            << S::errorReply(500, {})
            << QStringLiteral("The on-device engine failed to answer (HTTP status 500).") << QString();
        // A body that is not the engine's JSON is not shown to the user, so the message is the
        // same as for no body at all.
        QTest::newRow("500 with a page")
            << S::errorReply(500, "<h1>Internal error</h1>")
            << QStringLiteral("The on-device engine failed to answer (HTTP status 500).") << QString();
        QTest::newRow("503 loading") << S::errorReply(503, S::errorBody(503, QStringLiteral("Loading model"),
                                                                        QStringLiteral("unavailable_error")))
                                     << QStringLiteral("The engine is not ready yet. Try again in a moment. The engine "
                                                       "said: “Loading model”")
                                     << QString();
        QTest::newRow("prompt too long")
            << S::errorReply(
                   400, S::errorBody(400,
                                     QStringLiteral(
                                         "the request exceeds the available context size, try increasing it"),
                                     QStringLiteral("exceed_context_size_error")))
            << QStringLiteral("The conversation is too long for the model’s context window. Start a new chat, or "
                              "write a shorter message. The engine said: “the request exceeds the available "
                              "context size, try increasing it”")
            << QString();
        // The engine's own words, behind a sentence that says what to do.
        const struct {
            // tag names the data row, message is what the server sends, and advice is the sentence
            // expected in front of it. The error type is the same in all of them and two share
            // status 500, so the advice has to be chosen by the message.
            const char* tag;
            int status;
            const char* message;
            const char* advice;
        } internal[] = {
            {"peg format", 500, "The model produced output that does not match the expected peg-native format",
             "The model’s answer was not in the form the engine expects. Try again, or try another model."},
            {"samplers", 400, "Failed to initialize samplers: std::exception",
             "The engine could not prepare this kind of answer for the model. Try the chat style, or another "
             "model."},
            {"out of memory", 500, "llama_decode failed: out of memory",
             "The engine ran out of memory. Try a smaller model or a smaller context size."},
        };
        for (const auto& e : internal)
            QTest::newRow(e.tag) << S::errorReply(e.status, S::errorBody(e.status, QString::fromUtf8(e.message),
                                                                         QStringLiteral("server_error")))
                                 << QStringLiteral("%1 The engine said: “%2”")
                                        .arg(QString::fromUtf8(e.advice), QString::fromUtf8(e.message))
                                 << QString();
        // A reply the engine ended for want of room keeps its text and says why it stopped.
        S::ChatScript cut;
        // Apart from the finish reason “length” this stream ends in good order, with usage and
        // [DONE], so the error comes from that reason alone.
        cut.steps = {{Step::Kind::Write, hel, 0},
                     {Step::Kind::Write, S::event(S::chunk(json::object{}, "length")), 0},
                     {Step::Kind::Write, S::usageEvent(10, 3) + S::done(), 0}};
        QTest::newRow("cut off") << cut
                                 << QStringLiteral("The reply was cut off because the model’s context window is "
                                                   "full. Start a new chat to go on.")
                                 << QStringLiteral("Hel");
        S::ChatScript errorEvent;
        // Once a stream has begun its status line is already sent, so an error can reach the
        // client only as an event.
        errorEvent.steps = {
            {Step::Kind::Write, hel, 0},
            {Step::Kind::Write,
             "data: " +
                 S::errorBody(500, QStringLiteral("slot was cancelled"), QStringLiteral("server_error")) +
                 "\n\n",
             0}};
        QTest::newRow("error event") << errorEvent
                                     << QStringLiteral("The on-device engine could not answer. The engine said: "
                                                       "“slot was cancelled”")
                                     << QStringLiteral("Hel");
        S::ChatScript stalled;
        stalled.steps = {{Step::Kind::Write, hel, 0}, {Step::Kind::Stall, {}, 0}};
        // badEngine picks the short idle timeout by this tag, so the tag must be changed in both
        // places.
        QTest::newRow("stalls") << stalled << QStringLiteral("The on-device engine stopped responding.")
                                << QStringLiteral("Hel");
        // An event that never ends is given up on, not buffered without end.
        S::ChatScript endless;
        // One byte over the limit and no line end, then silence. The error must come from the
        // limit: a stall would be reported as an engine that stopped responding.
        endless.steps = {
            {Step::Kind::Write, hel, 0},
            {Step::Kind::Write, "data: " + QByteArray(qsizetype(SseParser::maxEventBytes) + 1, 'x'), 0},
            {Step::Kind::Stall, {}, 0}};
        QTest::newRow("event that never ends")
            << endless << QStringLiteral("The on-device engine sent an answer that could not be read.")
            << QStringLiteral("Hel");
        S::ChatScript noDone;
        // All that is sent is well formed; only the missing [DONE] shows that the reply is not
        // complete.
        noDone.steps = {{Step::Kind::Write, hel, 0}};
        QTest::newRow("ends without [DONE]")
            << noDone << QStringLiteral("The on-device engine broke off the reply before it was complete.")
            << QStringLiteral("Hel");
    }
    void badEngine() {
        QFETCH(FakeLlamaServer::ChatScript, script);
        QFETCH(QString, error);
        QFETCH(QString, lastSnapshot);
        const bool stalls = QByteArrayView(QTest::currentDataTag()) == "stalls";
        Fixture f(stalls ? stallTimeouts() : testTimeouts());
        f.server.chatScripts.append(script);
        auto s = f.session();
        const Streamed r = stream(*s);
        // Checked first, so that a reply that hangs is not mistaken for one with the wrong error.
        QVERIFY(!r.outcome.timedOut);
        QVERIFY(r.outcome.error);
        // A failing engine must not look like a reply the user stopped.
        QVERIFY(!r.outcome.cancelled());
        QCOMPARE(r.outcome.errorText(), error);
        // With no snapshots the index is -1, for which value() returns an empty string; that
        // matches the rows that expect no text.
        QCOMPARE(r.snapshots.value(r.snapshots.size() - 1), lastSnapshot);
        if (stalls) QVERIFY(r.outcome.loopTicks > 10); // the wait for the stalled engine blocked nothing
    }

    // No probe comes first, so the session has to find out by itself that nothing answers, and
    // report it in the reply's own outcome.
    void unreachableEngine() {
        EngineModel model({{deadAddress()}, testTimeouts(), {}}, nullptr);
        auto s = model.makeSession({}, {});
        const auto r = await(s->streamResponse({QStringLiteral("Hi"), std::nullopt}, {}, {}));
        QVERIFY(r.error);
        QCOMPARE(r.errorText(), QStringLiteral("The on-device engine could not be reached."));
    }

private:
    // Replaced by init(); image() writes its picture here and attaches it from here.
    std::unique_ptr<TempDataFolder> m_data;
};

// The classes are listed by name, so a new one has to be added here. A QCoreApplication is enough,
// as no test opens a window.
VELLICOR_TEST_MAIN(QCoreApplication, TestSseParser, TestChatTurn, TestWaitRace, TestEngineClient)

#include "tst_engineclient.moc"
