#include "enginetestutil.h"
#include "testsupport.h"

#include "engine/enginelauncher.h"
#include "engine/enginemodel.h"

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
    void initTestCase() { m_path = qgetenv("PATH"); }
    void init() {
        m_data = std::make_unique<TempDataFolder>();
        m_argsFile = m_data->path() + QStringLiteral("/engine-args");
        qputenv("VELLICOR_FAKE_ENGINE_ARGS", m_argsFile.toLocal8Bit());
        usePath(QStringLiteral(VELLICOR_FAKE_ENGINE_DIR));
    }
    void cleanup() {
        m_data.reset();
        qputenv("PATH", m_path);
    }

    void reasons_data() {
        QTest::addColumn<bool>("engineInstalled");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<ModelAvailability>("expected");
        QTest::newRow("no engine") << false << QStringList{QStringLiteral("model.gguf")}
                                   << ModelAvailability::DeviceNotEligible;
        QTest::newRow("no model") << true << QStringList{} << ModelAvailability::ModelNotEnabled;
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
        if (!engineInstalled) usePath(m_data->path());
        for (const QString& f : files)
            m_data->write(QStringLiteral("Models/") + f, "GGUF\nload_ms=2000\n");
        auto model = makeModel();
        QVERIFY(await(model->probe(probeWait)).ok());
        QCOMPARE(model->lastAvailability(), expected);
    }

    // The app's own engine: the first model by name with its projector, on a free loopback
    // port, loading (not ready) and then available; its answers work end to end.
    void startsOwnEngine() {
        m_data->write(QStringLiteral("Models/b-model.gguf"), "GGUF\nload_ms=300\n");
        m_data->write(QStringLiteral("Models/a-model.gguf"), "GGUF\nload_ms=300\n");
        m_data->write(QStringLiteral("Models/mmproj-a.gguf"), "GGUF\n");
        auto model = makeModel();
        QVERIFY(await(model->probe(probeWait)).ok());
        QCOMPARE(model->lastAvailability(), ModelAvailability::ModelNotReady);
        QVERIFY(spinUntil([&] { return model->lastAvailability() == ModelAvailability::Available; }));
        QCOMPARE(model->contextSize(), 4096);

        const QStringList args = startedWith();
        const QString port = QString::number(model->engineAddress().port());
        QCOMPARE(
            args,
            (QStringList{QStringLiteral("-m"), m_data->file(QStringLiteral("Models/a-model.gguf")),
                         QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                         port, QStringLiteral("--parallel"), QStringLiteral("1"), QStringLiteral("--jinja"),
                         QStringLiteral("--mmproj"), m_data->file(QStringLiteral("Models/mmproj-a.gguf"))}));
        QCOMPARE(model->engineAddress().host(), QStringLiteral("127.0.0.1"));

        auto session = model->makeSession({}, QStringLiteral("Be brief."));
        QStringList snapshots;
        const auto r =
            await(session->streamResponse({QStringLiteral("Hi"), std::nullopt}, {},
                                          [&](const ResponseSnapshot& s) { snapshots.append(s.content); }));
        QVERIFY2(r.ok(), qPrintable(r.errorText()));
        QCOMPARE(snapshots, QStringList{QStringLiteral("OK")});

        // Quitting stops the child.
        const qint64 pid = model->launcher()->processId();
        QVERIFY(pid > 0);
        model.reset();
        QCOMPARE(::kill(pid_t(pid), 0), -1);
        QCOMPARE(errno, ESRCH);
    }

    // A model file the engine cannot load: the child exits, is restarted a few times with a
    // growing delay, then left stopped; availability says so and nothing hangs.
    void modelThatCannotLoad() {
        m_data->write(QStringLiteral("Models/broken.gguf"), "not a model");
        auto model = makeModel();
        QVERIFY(await(model->probe(probeWait)).ok());
        QVERIFY(spinUntil([&] { return model->launcher()->state() == EngineLauncher::State::GaveUp; }));
        QVERIFY(spinUntil([&] { return model->lastAvailability() == ModelAvailability::Unavailable; }));
        QTest::qWait(300); // longer than any restart delay: no further start
        QCOMPARE(starts(), 3);
        model->availability();
        QVERIFY(await(model->probe(probeWait)).ok());
        QCOMPARE(model->lastAvailability(), ModelAvailability::Unavailable);
        QCOMPARE(starts(), 3);

        // A new model file is worth a new try.
        m_data->write(QStringLiteral("Models/broken.gguf"), "GGUF\n");
        QVERIFY(await(model->probe(probeWait)).ok());
        QVERIFY(spinUntil([&] { return model->lastAvailability() == ModelAvailability::Available; }));
        QCOMPARE(starts(), 4);
    }

    // An engine that ran and then died is started again.
    void restartsAfterExit() {
        m_data->write(QStringLiteral("Models/model.gguf"), "GGUF\nexit_after_ms=400\n");
        auto model = makeModel();
        QSignalSpy changed(model.get(), &SystemLanguageModel::availabilityChanged);
        QVERIFY(await(model->probe(probeWait)).ok());
        QVERIFY(spinUntil([&] { return model->lastAvailability() == ModelAvailability::Available; }));
        QVERIFY(spinUntil([&] { return model->lastAvailability() != ModelAvailability::Available; }));
        QVERIFY(spinUntil(
            [&] { return starts() == 2 && model->lastAvailability() == ModelAvailability::Available; }));
    }

    // Something else on the default port is not taken for the engine, and no own engine starts.
    void otherServerOnDefaultPort() {
        m_data->write(QStringLiteral("Models/model.gguf"), "GGUF\n");
        FakeLlamaServer other;
        other.actAsOtherServer = true;
        QVERIFY(other.listen());
        auto model = makeModel(other.url());
        QVERIFY(await(model->probe(probeWait)).ok());
        QCOMPARE(model->lastAvailability(), ModelAvailability::Unavailable);
        QCOMPARE(starts(), 0);
    }

private:
    std::unique_ptr<EngineModel> makeModel(QUrl defaultAddress = deadAddress()) {
        EngineLauncher::Options o;
        o.modelsFolder = m_data->file(QStringLiteral("Models"));
        o.firstRestartDelay = 40ms;
        o.maxRestartDelay = 160ms;
        o.maxFailedStarts = 3;
        o.stopTimeout = 2s;
        return std::make_unique<EngineModel>(EngineModel::Options{defaultAddress, testTimeouts()},
                                             std::make_unique<EngineLauncher>(o));
    }
    void usePath(const QString& dir) { qputenv("PATH", dir.toLocal8Bit()); }
    [[nodiscard]] QList<QStringList> runs() const {
        QFile f(m_argsFile);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QList<QStringList> out;
        for (const QString& run :
             QString::fromUtf8(f.readAll()).split(QStringLiteral("--\n"), Qt::SkipEmptyParts))
            out.append(run.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        return out;
    }
    [[nodiscard]] int starts() const { return int(runs().size()); }
    [[nodiscard]] QStringList startedWith() const { return runs().value(0); }

    std::unique_ptr<TempDataFolder> m_data;
    QString m_argsFile;
    QByteArray m_path;
};

VELLICOR_TEST_MAIN(QCoreApplication, TestEngineLauncher)

#include "tst_enginelauncher.moc"
