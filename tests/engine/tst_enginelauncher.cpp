/*
 * Runs the launcher, and mostly a whole model on top of it, against a fake llama-server found
 * through PATH, then checks the child's command line, process id and reported availability. The
 * fake takes its behaviour from the text of the model file, such as load_ms or exit_after_ms, and
 * the test reads its starts back from an arguments file. A fresh data folder per test or data row
 * makes the start count begin at zero. Most tests write model files, probe once, then wait for the
 * state to change by itself. PATH and the arguments variable are process-wide, so they are set
 * before a launcher exists.
 */
#include "enginetestutil.h"
#include "testsupport.h"

#include "engine/enginelauncher.h"
#include "engine/enginemodel.h"
#include "engine/enginesettings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>

#include <QSignalSpy>

#include <cerrno>
#include <csignal>

using namespace vellicor;
using namespace vellicor::engine;
using namespace vellicor::testing;

// The launcher with the stand-alone fake llama-server first on PATH.
class TestEngineLauncher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Kept once for the whole run, because init() replaces PATH before each test and cleanup() has
    // to put the real one back.
    void initTestCase() { m_path = qgetenv("PATH"); }
    void init() {
        m_data = std::make_unique<TempDataFolder>();
        m_argsFile = m_data->path() + QStringLiteral("/engine-args");
        // Set in this process so that the child inherits it; runs() reads the same file to learn
        // how often and with which arguments the fake was started.
        qputenv("VELLICOR_FAKE_ENGINE_ARGS", m_argsFile.toLocal8Bit());
        usePath(QStringLiteral(VELLICOR_FAKE_ENGINE_DIR));
    }
    // Runs after failed tests too, so a changed PATH does not leak into the next one.
    void cleanup() {
        m_data.reset();
        qputenv("PATH", m_path);
    }

    // Each row pairs what is on disk with the reason the first probe must give. A missing engine
    // wins over a present model: the first row has model.gguf and still expects DeviceNotEligible.
    void reasons_data() {
        QTest::addColumn<bool>("engineInstalled");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<ModelAvailability>("expected");
        QTest::newRow("no engine") << false << QStringList{QStringLiteral("model.gguf")}
                                   << ModelAvailability::DeviceNotEligible;
        QTest::newRow("no model") << true << QStringList{} << ModelAvailability::ModelNotEnabled;
        // The projector also ends in .gguf, so the extension alone must not make it count as a
        // model.
        QTest::newRow("only a projector")
            << true << QStringList{QStringLiteral("mmproj-f16.gguf"), QStringLiteral("notes.txt")}
            << ModelAvailability::ModelNotEnabled;
        QTest::newRow("starting") << true << QStringList{QStringLiteral("model.gguf")}
                                  << ModelAvailability::ModelNotReady;
    }
    void reasons() {
        QFETCH(bool, engineInstalled);
        QFETCH(QStringList, files);
        QFETCH(ModelAvailability, expected);
        // The data folder holds no engine program, so pointing PATH at it alone makes the lookup
        // fail.
        if (!engineInstalled) usePath(m_data->path());
        for (const QString& f : files)
            m_data->write(QStringLiteral("Models/") + f, "GGUF\nload_ms=2000\n");
        // Made after PATH and the files are in place, so that the model meets the finished setup.
        // The 2000 ms load time keeps the engine loading while the "starting" row is probed; a
        // quick load could already be Available.
        auto model = makeModel();
        QVERIFY(await(model->probe(probeWait)).ok());
        QCOMPARE(model->lastAvailability(), expected);
    }

    // The app's own engine: the first model by name with its projector, on a free loopback
    // port, loading (not ready) and then available; its answers work end to end.
    void startsOwnEngine() {
        // Written in reverse order of name, so a launcher that took the first file written would
        // pick b-model and fail the comparison below.
        m_data->write(QStringLiteral("Models/b-model.gguf"), "GGUF\nload_ms=300\n");
        m_data->write(QStringLiteral("Models/a-model.gguf"), "GGUF\nload_ms=300\n");
        m_data->write(QStringLiteral("Models/mmproj-a.gguf"), "GGUF\n");
        auto model = makeModel();
        QVERIFY(await(model->probe(probeWait)).ok());
        QCOMPARE(model->lastAvailability(), ModelAvailability::ModelNotReady);
        // No second probe is asked for here: the model has to notice by itself that loading has
        // ended.
        QVERIFY(spinUntil([&] { return model->lastAvailability() == ModelAvailability::Available; }));
        QCOMPARE(model->contextSize(), 4096);

        const QStringList args = startedWith();
        const QString port = QString::number(model->engineAddress().port());
        // One core is left free, but at least one thread is used: 8 cores give 7 threads, and 1
        // core gives 1 rather than 0.
        const QString threads = QString::number(std::max(1, physicalCoreCount() - 1));
        // The whole list is compared, so an added, missing or reordered argument fails. Other
        // tests count positions in it: index 1 is the model path and index 8 is --jinja.
        QCOMPARE(args, (QStringList{QStringLiteral("-m"), m_data->file(QStringLiteral("Models/a-model.gguf")),
                                    QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("--port"), port, QStringLiteral("--parallel"),
                                    QStringLiteral("1"), QStringLiteral("--jinja"), QStringLiteral("--mmproj"),
                                    m_data->file(QStringLiteral("Models/mmproj-a.gguf")),
                                    QStringLiteral("--threads"), threads}));
        // The key is in the engine's environment, never on its command line, which every user sees.
        QVERIFY(!args.join(QLatin1Char(' ')).contains(QString::fromLatin1(model->launcher()->apiKey())));
        QCOMPARE(model->launcher()->apiKey().size(), 64);
        QCOMPARE(model->engineAddress().host(), QStringLiteral("127.0.0.1"));

        auto session = model->makeSession({}, QStringLiteral("Be brief."));
        QStringList snapshots;
        const auto r =
            await(session->streamResponse({QStringLiteral("Hi"), std::nullopt}, {},
                                          [&](const ResponseSnapshot& s) { snapshots.append(s.content); }));
        QVERIFY2(r.ok(), qPrintable(r.errorText()));
        QCOMPARE(snapshots, QStringList{QStringLiteral("OK")});
        // The engine refuses requests without its key (the fake does as the real one).
        QNetworkAccessManager nam;
        // Declared after the manager, so the reply is destroyed first. The manager is the reply's
        // parent and would otherwise delete it before the unique_ptr does, freeing it twice.
        std::unique_ptr<QNetworkReply> bare(nam.get(QNetworkRequest(model->engineAddress().resolved(QUrl(QStringLiteral("/props"))))));
        QVERIFY(spinUntil([&] { return bare->isFinished(); }));
        // The status is the point here, not the body: 401 shows that the request reached the
        // engine and was turned down for want of the key.
        QCOMPARE(bare->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);

        // Quitting stops the child.
        const qint64 pid = model->launcher()->processId();
        // Read before the reset, since the launcher goes away with the model that owns it. A zero
        // would mean that no child was running and would make the check below meaningless.
        QVERIFY(pid > 0);
        model.reset();
        QVERIFY(processGone(pid));
    }

    // A model file the engine cannot load: the child exits, is restarted a few times with a
    // growing delay, then left stopped; availability says so and nothing hangs.
    void modelThatCannotLoad() {
        m_data->write(QStringLiteral("Models/broken.gguf"), "not a model");
        auto model = makeModel();
        QVERIFY(await(model->probe(probeWait)).ok());
        // The launcher reaches its final state first; the model's availability follows from it, so
        // the two are waited for separately.
        QVERIFY(spinUntil([&] { return model->launcher()->state() == EngineLauncher::State::GaveUp; }));
        QVERIFY(spinUntil([&] { return model->lastAvailability() == ModelAvailability::Unavailable; }));
        QTest::qWait(300); // longer than any restart delay: no further start
        // Three is maxUnstableRuns from launcherOptions(), and the count includes the very first
        // start.
        QCOMPARE(starts(), 3);
        // Neither asking for the availability nor probing may wake a launcher that has given up;
        // otherwise a user interface that polls would restart a broken engine endlessly.
        model->availability();
        QVERIFY(await(model->probe(probeWait)).ok());
        QCOMPARE(model->lastAvailability(), ModelAvailability::Unavailable);
        QCOMPARE(starts(), 3);

        // A new model file is worth a new try.
        m_data->write(QStringLiteral("Models/broken.gguf"), "GGUF\n");
        // The same file name with new content is enough: the probe that changed nothing above now
        // leads to a start, the fourth after the three failed ones.
        QVERIFY(await(model->probe(probeWait)).ok());
        QVERIFY(spinUntil([&] { return model->lastAvailability() == ModelAvailability::Available; }));
        QCOMPARE(starts(), 4);
    }

    // An engine that ran and then died is started again.
    void restartsAfterExit() {
        // The child lives about 400 ms, long enough to be seen as available, and then exits by
        // itself.
        m_data->write(QStringLiteral("Models/model.gguf"), "GGUF\nexit_after_ms=400\n");
        auto model = makeModel();
        QSignalSpy changed(model.get(), &SystemLanguageModel::availabilityChanged);
        QVERIFY(await(model->probe(probeWait)).ok());
        QVERIFY(spinUntil([&] { return model->lastAvailability() == ModelAvailability::Available; }));
        QVERIFY(spinUntil([&] { return model->lastAvailability() != ModelAvailability::Available; }));
        // Both conditions are checked in one go, because the second run ends after about 400 ms as
        // well and Available alone could be over by the time the count is read.
        QVERIFY(spinUntil(
            [&] { return starts() == 2 && model->lastAvailability() == ModelAvailability::Available; }));
    }

    // Some other web server on a default port is not the engine: our own engine starts as if
    // nothing answered there.
    void otherServerOnDefaultPort() {
        m_data->write(QStringLiteral("Models/model.gguf"), "GGUF\n");
        FakeLlamaServer other;
        // Set before listen(), so the server behaves as a stranger from its first request.
        other.actAsOtherServer = true;
        QVERIFY(other.listen());
        auto model = makeModel(other.url());
        QVERIFY(await(model->probe(probeWait)).ok());
        QCOMPARE(model->lastAvailability(), ModelAvailability::ModelNotReady);
        QVERIFY(spinUntil([&] { return model->lastAvailability() == ModelAvailability::Available; }));
        QCOMPARE(starts(), 1);
        // Being available is not enough: the answers must come from the child's own port, not from
        // the stranger that was offered as the default address.
        QVERIFY(model->engineAddress() != other.url());
    }

    // What the settings say reaches the engine's command line: threads (unless LLAMA_ARG_THREADS
    // is set and no thread count is), context size, and the chosen model file when it is there.
    void launchSettings_data() {
        QTest::addColumn<int>("threads");
        QTest::addColumn<QByteArray>("threadsVariable");
        QTest::addColumn<int>("contextSize");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("expected"); // after --jinja
        QTest::addColumn<QString>("model");
        const QString automatic = QString::number(std::max(1, physicalCoreCount() - 1));
        QTest::newRow("defaults") << 0 << QByteArray() << 0 << QString()
                                  << QStringList{QStringLiteral("--threads"), automatic} << "a.gguf";
        // With the variable set and no thread setting, no --threads is passed, which leaves the
        // inherited variable to the engine.
        QTest::newRow("variable set") << 0 << QByteArray("2") << 0 << QString() << QStringList{} << "a.gguf";
        QTest::newRow("setting beats variable")
            << 3 << QByteArray("2") << 0 << QString() << QStringList{QStringLiteral("--threads"), QStringLiteral("3")}
            << "a.gguf";
        QTest::newRow("context and model")
            << 1 << QByteArray() << 512 << QStringLiteral("b.gguf")
            << QStringList{QStringLiteral("--threads"), QStringLiteral("1"), QStringLiteral("--ctx-size"),
                           QStringLiteral("512")}
            << "b.gguf";
        // A chosen file that is missing does not stop the start: the launcher falls back to the
        // first model by name.
        QTest::newRow("chosen model gone")
            << 0 << QByteArray("2") << 0 << QStringLiteral("gone.gguf") << QStringList{} << "a.gguf";
        // A projector picked as the model is still used as a projector, with a.gguf as the model.
        // The path stays relative because Qt Test calls the data function before init(), when
        // there is no data folder yet.
        QTest::newRow("chosen projector") << 0 << QByteArray("2") << 0 << QStringLiteral("mmproj-x.gguf")
                                          << QStringList{QStringLiteral("--mmproj"), QStringLiteral("Models/mmproj-x.gguf")} << "a.gguf";
    }
    void launchSettings() {
        QFETCH(int, threads);
        QFETCH(QByteArray, threadsVariable);
        QFETCH(int, contextSize);
        QFETCH(QString, chosen);
        QFETCH(QStringList, expected);
        QFETCH(QString, model);
        // The data folder exists by now, so relative paths in the row can be turned into the full
        // ones the launcher passes.
        for (QString& e : expected)
            if (e.startsWith(QLatin1String("Models/"))) e = m_data->file(e);
        const QByteArray before = qgetenv("LLAMA_ARG_THREADS");
        // Runs on each way out, including the early return of a failed check, so later rows and
        // tests do not see this row's value.
        auto restore = qScopeGuard([&] { qputenv("LLAMA_ARG_THREADS", before); });
        // An empty value counts as not set: the "defaults" row passes one and still expects the
        // automatic thread count.
        qputenv("LLAMA_ARG_THREADS", threadsVariable);
        m_data->write(QStringLiteral("Models/b.gguf"), "GGUF\n");
        m_data->write(QStringLiteral("Models/a.gguf"), "GGUF\n");
        if (chosen.startsWith(QLatin1String("mmproj"))) m_data->write(QStringLiteral("Models/") + chosen, "GGUF\n");
        // Declared before the launcher, which gets a plain pointer to it, so the settings are
        // destroyed last.
        EngineSettings settings(m_data->path() + QStringLiteral("/engine.conf"));
        settings.setThreads(threads);
        settings.setContextSize(contextSize);
        settings.setModelFile(chosen);
        EngineLauncher launcher(launcherOptions(&settings));
        QCOMPARE(launcher.ensureStarted(), EngineLauncher::State::Running);
        // Running is reported as soon as the child is started, before the fake has written its
        // arguments, so they must be waited for.
        QVERIFY(spinUntil([&] { return starts() == 1; }));
        const QStringList args = startedWith();
        QCOMPARE(args.value(1), m_data->file(QStringLiteral("Models/") + model));
        // Skips the nine fixed entries, indexes 0 to 8 from -m to --jinja; what follows depends on
        // the settings and the files.
        QCOMPARE(args.mid(9), expected);
        QCOMPARE(launcher.modelFile(), model);
    }

    // Choosing another model restarts the engine on it, also after giving up; the old child is gone.
    void restartWithAnotherModel() {
        // The broken file comes first by name, so it is the one started while nothing is chosen.
        m_data->write(QStringLiteral("Models/a.gguf"), "not a model");
        m_data->write(QStringLiteral("Models/b.gguf"), "GGUF\n");
        EngineSettings settings(m_data->path() + QStringLiteral("/engine.conf"));
        auto model = makeModel(deadAddress(), &settings);
        QCOMPARE(model->launcher()->modelFiles(), (QStringList{QStringLiteral("a.gguf"), QStringLiteral("b.gguf")}));
        QVERIFY(await(model->probe(probeWait)).ok());
        QVERIFY(spinUntil([&] { return model->launcher()->state() == EngineLauncher::State::GaveUp; }));

        settings.setModelFile(QStringLiteral("b.gguf"));
        // An explicit restart leaves the GaveUp state, which a plain probe does not do while the
        // files are unchanged.
        QCOMPARE(model->launcher()->restart(), EngineLauncher::State::Running);
        QVERIFY(spinUntil([&] { return model->lastAvailability() == ModelAvailability::Available; }));
        const qint64 first = model->launcher()->processId();
        // The newest run is needed here; startedWith() would return the first one, which was on
        // a.gguf.
        QCOMPARE(runs().last().value(1), m_data->file(QStringLiteral("Models/b.gguf")));

        QCOMPARE(model->launcher()->restart(), EngineLauncher::State::Running);
        QVERIFY(processGone(first)); // stopped before the new one started
        // Three failed runs on a.gguf, one on b.gguf after the choice, and one from the second
        // restart make five.
        QVERIFY(spinUntil([&] { return starts() == 5; }));
        QVERIFY(model->launcher()->processId() != first);
    }

    // An engine that loads its model and then dies soon after is not a stable run: the restarts
    // slow down and stop after three, and "Check Now" (retry) starts again. A run that stayed
    // healthy long enough starts the count afresh.
    void crashLoop_data() {
        QTest::addColumn<int>("stableAfterMs");
        QTest::addColumn<bool>("givesUp");
        // A run lasts about 500 ms. Against 60000 ms it counts as unstable, so three in a row end
        // the restarts; against 100 ms it counts as stable and the restarts go on.
        QTest::newRow("dies soon after loading") << 60000 << true;
        QTest::newRow("stable runs") << 100 << false;
    }
    void crashLoop() {
        QFETCH(int, stableAfterMs);
        QFETCH(bool, givesUp);
        m_data->write(QStringLiteral("Models/model.gguf"), "GGUF\nexit_after_ms=500\n");
        auto model = makeModel(deadAddress(), nullptr, std::chrono::milliseconds(stableAfterMs));
        QVERIFY(await(model->probe(probeWait)).ok());
        if (givesUp) {
            QVERIFY(spinUntil([&] { return model->launcher()->state() == EngineLauncher::State::GaveUp; }, 20s));
            QCOMPARE(starts(), 3);
            // Longer than the 160 ms maximum restart delay, so a start still pending would show up
            // in the count.
            QTest::qWait(400);
            model->availability();
            QVERIFY(await(model->probe(probeWait)).ok());
            QCOMPARE(starts(), 3);
            // Unlike availability() and probe(), which left the count at 3 above, this is the
            // user's own request and gives the engine a new chance.
            model->retry();
            QVERIFY(await(model->probe(probeWait)).ok());
            QVERIFY(spinUntil([&] { return starts() == 4; }));
        } else {
            // Five starts are past the limit of three, which is possible only if stable runs reset
            // the count.
            QVERIFY(spinUntil([&] { return starts() >= 5; }, 20s));
            QVERIFY(model->launcher()->state() != EngineLauncher::State::GaveUp);
        }
    }

    // Only plain http addresses on this computer are taken; the variable beats the file's line.
    void engineAddresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("full") << "http://127.0.0.1:9931" << "http://127.0.0.1:9931";
        QTest::newRow("no scheme") << "127.0.0.1:8081" << "http://127.0.0.1:8081";
        // The name is replaced by the numeric address and the lone slash is dropped, so the result
        // does not depend on how localhost resolves.
        QTest::newRow("localhost") << "http://localhost:9931/" << "http://127.0.0.1:9931";
        QTest::newRow("other loopback") << "http://127.0.0.2:9931" << "http://127.0.0.2:9931";
        QTest::newRow("ipv6 loopback") << "http://[::1]:9931" << "http://[::1]:9931";
        QTest::newRow("lan address") << "http://192.168.1.20:8080" << "";
        QTest::newRow("host name") << "http://example.com:8080" << "";
        QTest::newRow("https") << "https://127.0.0.1:9931" << "";
        // A single trailing slash is accepted above, but a real path is refused rather than cut
        // off.
        QTest::newRow("path") << "http://127.0.0.1:9931/v1" << "";
        QTest::newRow("user info") << "http://me@127.0.0.1:9931" << "";
        QTest::newRow("garbage") << "::::" << "";
    }
    void engineAddresses() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const EngineSettings::ParsedAddress parsed = EngineSettings::parseAddress(text);
        QCOMPARE(parsed.url.toString(), expected);
        // Either a URL or a problem text comes back, not both and not neither, so a caller can
        // test whichever it needs.
        QCOMPARE(parsed.problem.isEmpty(), !expected.isEmpty());
    }

    // The settings live in their file: written at once, read back by a new object, and a
    // refused address in it leaves the default addresses in use.
    void settingsFile() {
        const QString path = m_data->path() + QStringLiteral("/config/Vellicor/engine.conf");
        {
            EngineSettings s(path);
            QSignalSpy changed(&s, &EngineSettings::changed);
            s.setAddress(QStringLiteral("127.0.0.1:9999"));
            s.setThreads(3);
            s.setContextSize(2048);
            s.setModelFile(QStringLiteral("m.gguf"));
            s.setModelFile(QStringLiteral("../escape.gguf")); // not a file of the Models folder
            // The refused name counts as a change too: it replaces m.gguf with an empty choice,
            // which is what the new object reads back below.
            QCOMPARE(changed.count(), 5);
        }
        EngineSettings s(path);
        // The address was given without a scheme and comes back as a full http URL.
        QCOMPARE(s.engineAddress(), std::optional<QUrl>(QUrl(QStringLiteral("http://127.0.0.1:9999"))));
        QCOMPARE(s.threads(), 3);
        QCOMPARE(s.launchThreads(), std::optional<int>(3));
        QCOMPARE(s.contextSize(), 2048);
        QCOMPARE(s.modelFile(), QString());
        // Set while the settings object already exists: the variable is looked up at each call, so
        // 7777 beats the stored 9999 at once.
        qputenv(EngineSettings::addressVariable, "http://127.0.0.1:7777");
        auto unset = qScopeGuard([] { qunsetenv(EngineSettings::addressVariable); });
        QCOMPARE(s.engineAddress()->port(), 7777);
        qputenv(EngineSettings::addressVariable, "http://10.0.0.1:7777");
        // A refused variable does not fall back to the address in the file, so the mistake is
        // reported instead of being hidden.
        QVERIFY(!s.engineAddress());
        QVERIFY(s.addressProblem().contains(QStringLiteral("not on this computer")));
    }

    // An engine that ignores SIGTERM is still gone when the app quits, and when the app is
    // killed outright (SIGKILL gives it no chance to stop anything), thanks to the watchdog.
    void noEngineOutlivesTheApp() {
        // With SIGTERM ignored, a polite request to stop is not enough, so both halves of the test
        // depend on a forced end.
        m_data->write(QStringLiteral("Models/model.gguf"), "GGUF\nignore_term=1\n");
        {
            EngineLauncher launcher(launcherOptions());
            launcher.setObjectName(QStringLiteral("quits"));
            QCOMPARE(launcher.ensureStarted(), EngineLauncher::State::Running);
            QVERIFY(spinUntil([&] { return starts() == 1; }));
            const qint64 pid = launcher.processId();
            launcher.stop();
            QVERIFY(processGone(pid));
        }
        // The launcher runs in a process of its own here, because killing its owner would
        // otherwise kill the test itself.
        QProcess host;
        // The host inherits PATH and the arguments variable, so its engine is the same fake and
        // adds to the same start count.
        host.start(QStringLiteral(VELLICOR_LAUNCHER_HOST), {m_data->file(QStringLiteral("Models"))});
        QVERIFY(host.waitForReadyRead(10000));
        // The first line the host prints is the engine's process id; text that is not a number
        // gives 0 and fails the next check.
        const qint64 enginePid = host.readLine().trimmed().toLongLong();
        QVERIFY(enginePid > 0);
        // If a check below fails, the engine would outlive the test, since it ignores SIGTERM;
        // SIGKILL cannot be ignored.
        auto noLeftover = qScopeGuard([&] { ::kill(pid_t(enginePid), SIGKILL); });
        QVERIFY(spinUntil([&] { return starts() == 2; }));
        ::kill(pid_t(host.processId()), SIGKILL);
        QVERIFY(host.waitForFinished(5000));
        // The host had no chance to wait for its engine, so the end comes some time after the kill
        // and is polled for.
        QVERIFY(spinUntil([&] { return processGone(enginePid); }, 10s));
    }

private:
    // Delays are cut to milliseconds so that giving up takes little time. The 30 s default for a
    // stable run is far longer than the short-lived fakes run, so their exits count as unstable
    // unless a test passes a smaller value.
    EngineLauncher::Options launcherOptions(EngineSettings* settings = nullptr,
                                            std::chrono::milliseconds stableAfter = 30s) {
        EngineLauncher::Options o;
        o.modelsFolder = m_data->file(QStringLiteral("Models"));
        o.settings = settings;
        o.firstRestartDelay = 40ms;
        o.maxRestartDelay = 160ms;
        o.maxUnstableRuns = 3;
        o.stableAfter = stableAfter;
        o.stopTimeout = 2s;
        return o;
    }
    // The launcher is handed over to the model, so destroying the model also stops the child. The
    // settings stay with the caller and must outlive the model.
    std::unique_ptr<EngineModel> makeModel(QUrl defaultAddress = deadAddress(), EngineSettings* settings = nullptr,
                                           std::chrono::milliseconds stableAfter = 30s) {
        return std::make_unique<EngineModel>(EngineModel::Options{{defaultAddress}, testTimeouts(), {}},
                                             std::make_unique<EngineLauncher>(launcherOptions(settings, stableAfter)));
    }
    void usePath(const QString& dir) { qputenv("PATH", dir.toLocal8Bit()); }
    // Reads the file anew at each call, which is what lets spinUntil() wait for a start by calling
    // starts() repeatedly.
    [[nodiscard]] QList<QStringList> runs() const { return fakeEngineRuns(m_argsFile); }
    [[nodiscard]] int starts() const { return int(runs().size()); }
    // With no run yet this gives an empty list instead of failing on a missing index, so the
    // caller's comparison reports the problem.
    [[nodiscard]] QStringList startedWith() const { return runs().value(0); }

    std::unique_ptr<TempDataFolder> m_data;
    QString m_argsFile;
    QByteArray m_path;
};

VELLICOR_TEST_MAIN(QCoreApplication, TestEngineLauncher)

#include "tst_enginelauncher.moc"
