// The engine client against llama.cpp's own llama-server (built by scripts/install-engine) with a
// tiny model written at test time, whose replies are fixed: a greeting, a call of currentDate when
// tools are offered, a sentence after a tool result, a StructuredAnswer when the schema is in the
// prompt, and " and on" without end after "Write at length".
#include "enginetestutil.h"
#include "testsupport.h"

#include "engine/enginelauncher.h"
#include "engine/enginemodel.h"
#include "engine/enginesettings.h"
#include "model/currentdatetool.h"
#include "model/structuredanswer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <boost/json.hpp>

#include <csignal>

using namespace vellicor;
using namespace vellicor::engine;
using namespace vellicor::testing;
namespace json = boost::json;

namespace {

const QString greeting = QStringLiteral("Hello! I am a tiny test model.");
const QString afterTool = QStringLiteral("The tool has answered.");

// llama-server as scripts/install-engine leaves it, or on PATH.
QString findEngine() {
    const QString path = QStandardPaths::findExecutable(QStringLiteral("llama-server"),
                                                        EngineLauncher::installedEngineFolders());
    return path.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("llama-server")) : path;
}

} // namespace

class TestRealEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        m_program = findEngine();
        if (m_program.isEmpty())
            QSKIP("llama-server is not installed (scripts/install-engine builds it; scripts/test always "
                  "does): the tests against the real engine are skipped.");
        qputenv("LLAMA_ARG_THREADS", "2");
        const QString ggufPy = QFileInfo(m_program).absolutePath() + QStringLiteral("/../gguf-py");
        QVERIFY2(QFileInfo::exists(ggufPy), "the engine's gguf-py is missing; run scripts/install-engine");
        QProcess writer;
        writer.start(QStringLiteral(VELLICOR_PYTHON), {QStringLiteral(VELLICOR_TINY_MODEL_SCRIPT), ggufPy,
                                                       m_models.filePath(QStringLiteral("tiny.gguf"))});
        QVERIFY(writer.waitForFinished(60000));
        QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());

        m_model = makeModel(m_models.path());
        QVERIFY(await(m_model->probe(probeWait)).ok());
        QCOMPARE(m_model->lastAvailability(), ModelAvailability::ModelNotReady);
        // Loading: the engine may already answer /health with its 503 while it loads; the
        // client reads that as not ready, never as another server.
        QVERIFY(spinUntil([&] { return m_model->lastAvailability() != ModelAvailability::ModelNotReady; }, 30s));
        QCOMPARE(m_model->lastAvailability(), ModelAvailability::Available);
        QCOMPARE(m_model->contextSize(), 4096); // from /props: the model's context, one slot
    }
    void cleanupTestCase() {
        if (!m_model) return;
        const qint64 pid = m_model->launcher()->processId();
        m_model.reset(); // as the app quits
        QVERIFY(processGone(pid));
    }

    void tokenCount() {
        // The vocabulary is byte-level: one token per byte.
        const auto n = await(m_model->tokenCount(QStringLiteral("Hello")));
        QVERIFY2(n.ok(), qPrintable(n.errorText()));
        QCOMPARE(*n.value, 5);
    }

    void streamedReply() {
        auto s = m_model->makeSession({}, QStringLiteral("Be brief."));
        QStringList snapshots;
        const auto r = await(s->streamResponse({QStringLiteral("Hi"), std::nullopt}, {},
                                               [&](const ResponseSnapshot& x) { snapshots.append(x.content); }));
        QVERIFY2(r.ok(), qPrintable(r.errorText()));
        QVERIFY(snapshots.size() > 1); // streamed piece by piece
        QCOMPARE(snapshots.last(), greeting);
        QVERIFY(s->usage().input.totalTokenCount > 0);
        QVERIFY(s->usage().output.totalTokenCount >= 6);
    }

    // The app's date tool runs for real: the model calls it, gets its output and answers.
    void toolRound() {
        auto s = m_model->makeSession({std::make_shared<CurrentDateTool>()}, QStringLiteral("Be brief."));
        QString last;
        const auto r = await(s->streamResponse({QStringLiteral("What day is it?"), std::nullopt}, {},
                                               [&](const ResponseSnapshot& x) { last = x.content; }));
        QVERIFY2(r.ok(), qPrintable(r.errorText()));
        QCOMPARE(last, afterTool);
        const Transcript t = s->transcript();
        const auto calls = std::find_if(t.entries.begin(), t.entries.end(),
                                        [](const auto& e) { return e.kind == TranscriptEntry::Kind::ToolCalls; });
        QVERIFY(calls != t.entries.end());
        QCOMPARE(calls->toolCalls.value(0).toolName, QStringLiteral("currentDate"));
        const auto output = std::find_if(t.entries.begin(), t.entries.end(), [](const auto& e) {
            return e.kind == TranscriptEntry::Kind::ToolOutput;
        });
        QVERIFY(output != t.entries.end());
        QCOMPARE(output->toolCallID, calls->toolCalls.value(0).id);
        QVERIFY(output->text.contains(QStringLiteral("20"))); // a full date with its year
    }

    // A structured answer, also when a tool is offered: then the tool is called first (with the
    // schema's grammar in the same request the engine would forbid the call).
    void structuredAnswer_data() {
        QTest::addColumn<bool>("withTool");
        QTest::newRow("no tool") << false;
        QTest::newRow("date tool offered") << true;
    }
    void structuredAnswer() {
        QFETCH(bool, withTool);
        QList<ToolPtr> tools;
        if (withTool) tools.append(std::make_shared<CurrentDateTool>());
        auto s = m_model->makeSession(tools, QStringLiteral("Be brief."));
        const auto r = await(
            s->respond({QStringLiteral("What day is it?"), std::nullopt}, StructuredAnswer::schema(), true, {}));
        QVERIFY2(r.ok(), qPrintable(r.errorText()));
        const StructuredAnswer a = StructuredAnswer::fromContent(*r.value);
        QCOMPARE(a.title, QStringLiteral("Tiny answer"));
        QCOMPARE(a.keyPoints, QStringList{QStringLiteral("It is fixed")});
        const Transcript t = s->transcript();
        const bool called = std::any_of(t.entries.begin(), t.entries.end(),
                                        [](const auto& e) { return e.kind == TranscriptEntry::Kind::ToolOutput; });
        QCOMPARE(called, withTool);
    }

    // Stop mid-stream aborts the request, and the engine stops generating (its one slot is free
    // again long before the context could have filled).
    void stopMidStream() {
        auto s = m_model->makeSession({}, {});
        int snapshots = 0;
        const auto r = await(s->streamResponse({QStringLiteral("Write at length"), std::nullopt}, {},
                                               [&](const ResponseSnapshot&) {
                                                   if (++snapshots == 3) s->cancel();
                                               }));
        QVERIFY(r.cancelled());
        std::optional<json::object> slot;
        QVERIFY(spinUntil(
            [&] {
                slot = readSlot();
                return slot && !slot->at("is_processing").as_bool();
            },
            10s));
        QVERIFY(slot->at("n_prompt_tokens").to_number<qint64>() < 3000);
    }

    // A prompt longer than a small context is refused with words the user can act on; a reply
    // that fills the context is kept as far as it got and reported as cut off.
    void smallContext() {
        QTemporaryDir config;
        EngineSettings settings(config.filePath(QStringLiteral("engine.conf")));
        settings.setContextSize(256);
        auto model = makeModel(m_models.path(), &settings);
        QVERIFY(await(model->probe(probeWait)).ok());
        QVERIFY(spinUntil([&] { return model->lastAvailability() == ModelAvailability::Available; }, 30s));
        QCOMPARE(model->contextSize(), 256);

        auto tooLong = model->makeSession({}, {});
        const auto refused =
            await(tooLong->streamResponse({QString(600, QLatin1Char('x')), std::nullopt}, {}, {}));
        QVERIFY(refused.error);
        QVERIFY2(refused.errorText().startsWith(QStringLiteral("The conversation is too long for the model’s "
                                                               "context window.")),
                 qPrintable(refused.errorText()));
        QVERIFY(refused.errorText().contains(QStringLiteral("The engine said: “")));

        auto filling = model->makeSession({}, {});
        QString last;
        const auto cut = await(filling->streamResponse({QStringLiteral("Write at length"), std::nullopt}, {},
                                                       [&](const ResponseSnapshot& x) { last = x.content; }));
        QVERIFY(cut.error);
        QCOMPARE(cut.error->kind(), ModelError::Kind::CutOff);
        QVERIFY(last.startsWith(QStringLiteral(" and on and on")));
        QVERIFY(filling->usage().output.totalTokenCount > 100);
        const qint64 pid = model->launcher()->processId();
        model.reset();
        QVERIFY(processGone(pid));
    }

    // An engine started without a model is a router: it serves the models it lists, each named
    // in the request, and with none it is unavailable with a reason that says so.
    void routerMode() {
        QTemporaryDir empty;
        QVERIFY(startRouter(empty.path()));
        auto nothing = std::make_unique<EngineModel>(
            EngineModel::Options{{m_routerAddress}, testTimeouts(), {}}, nullptr);
        QVERIFY(await(nothing->probe(probeWait)).ok());
        QCOMPARE(nothing->lastAvailability(), ModelAvailability::Unavailable);
        QVERIFY2(nothing->unavailableDetail().contains(QStringLiteral("runs without a model")),
                 qPrintable(nothing->unavailableDetail()));
        stopRouter();

        QVERIFY(startRouter(m_models.path()));
        auto routed = std::make_unique<EngineModel>(
            EngineModel::Options{{m_routerAddress}, testTimeouts(), {}}, nullptr);
        QVERIFY(spinUntil(
            [&] {
                (void)await(routed->probe(probeWait), 30s);
                return routed->lastAvailability() == ModelAvailability::Available;
            },
            60s));
        QCOMPARE(routed->contextSize(), 4096);
        auto s = routed->makeSession({}, {});
        QString last;
        const auto r = await(s->streamResponse({QStringLiteral("Hi"), std::nullopt}, {},
                                               [&](const ResponseSnapshot& x) { last = x.content; }),
                             30s);
        QVERIFY2(r.ok(), qPrintable(r.errorText()));
        QCOMPARE(last, greeting);
        const auto n = await(routed->tokenCount(QStringLiteral("Hello")));
        QVERIFY2(n.ok(), qPrintable(n.errorText()));
        QCOMPARE(*n.value, 5);
        stopRouter();
    }

    // Killed mid-reply: the reply fails as broken off, and the launcher starts the engine again.
    // Last, as it ends the shared engine's first run.
    void engineKilledMidReply() {
        const qint64 pid = m_model->launcher()->processId();
        auto s = m_model->makeSession({}, {});
        int snapshots = 0;
        const auto r = await(s->streamResponse({QStringLiteral("Write at length"), std::nullopt}, {},
                                               [&](const ResponseSnapshot&) {
                                                   if (++snapshots == 3) ::kill(pid_t(pid), SIGKILL);
                                               }));
        QVERIFY(r.error);
        QCOMPARE(r.error->kind(), ModelError::Kind::Connection);
        QVERIFY(spinUntil(
            [&] {
                (void)m_model->availability();
                const qint64 now = m_model->launcher()->processId();
                return now > 0 && now != pid && m_model->engineAddress() == m_model->launcher()->address() &&
                       m_model->lastAvailability() == ModelAvailability::Available;
            },
            30s));
        auto again = m_model->makeSession({}, {});
        const auto ok = await(again->streamResponse({QStringLiteral("Hi"), std::nullopt}, {}, {}));
        QVERIFY2(ok.ok(), qPrintable(ok.errorText()));
    }

private:
    std::unique_ptr<EngineModel> makeModel(const QString& modelsFolder, EngineSettings* settings = nullptr) {
        EngineLauncher::Options o;
        o.modelsFolder = modelsFolder;
        o.program = m_program;
        o.settings = settings;
        o.firstRestartDelay = 200ms;
        // Nothing at a default port may stand in for the engine under test.
        return std::make_unique<EngineModel>(EngineModel::Options{{deadAddress()}, testTimeouts(), {}},
                                             std::make_unique<EngineLauncher>(o));
    }

    // The shared engine's one slot, as /slots tells it.
    std::optional<json::object> readSlot() {
        QNetworkAccessManager nam;
        QNetworkRequest req(m_model->engineAddress().resolved(QUrl(QStringLiteral("/slots"))));
        req.setRawHeader("Authorization", "Bearer " + m_model->launcher()->apiKey());
        std::unique_ptr<QNetworkReply> reply(nam.get(req));
        if (!spinUntil([&] { return reply->isFinished(); })) return std::nullopt;
        boost::system::error_code ec;
        const QByteArray body = reply->readAll();
        const json::value v = json::parse(std::string_view(body.constData(), std::size_t(body.size())), ec);
        if (ec || !v.is_array() || v.as_array().empty() || !v.as_array()[0].is_object()) return std::nullopt;
        return v.as_array()[0].as_object();
    }

    bool startRouter(const QString& modelsDir) {
        const QUrl address = deadAddress();
        m_router = std::make_unique<QProcess>();
        m_router->setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LLAMA_CACHE"), m_models.filePath(QStringLiteral("no-cache"))); // nothing else
        m_router->setProcessEnvironment(env);
        m_router->start(m_program, {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                    QString::number(address.port()), QStringLiteral("--models-dir"), modelsDir,
                                    QStringLiteral("--jinja")});
        m_routerAddress = address;
        QNetworkAccessManager nam;
        return spinUntil(
            [&] {
                std::unique_ptr<QNetworkReply> r(
                    nam.get(QNetworkRequest(address.resolved(QUrl(QStringLiteral("/health"))))));
                spinUntil([&] { return r->isFinished(); }, 2s);
                return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
            },
            30s);
    }
    void stopRouter() {
        if (!m_router) return;
        m_router->terminate();
        if (!m_router->waitForFinished(10000)) m_router->kill();
        m_router->waitForFinished(2000);
        m_router.reset();
    }

    QString m_program;
    QTemporaryDir m_models;
    std::unique_ptr<EngineModel> m_model;
    std::unique_ptr<QProcess> m_router;
    QUrl m_routerAddress;
};

VELLICOR_TEST_MAIN(QCoreApplication, TestRealEngine)

#include "tst_realengine.moc"
