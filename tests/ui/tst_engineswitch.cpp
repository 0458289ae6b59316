// Choosing a model and the engine's settings reach the app's own engine: the stand-alone fake
// llama-server is started again with the chosen file and the saved settings.

#include "core/chatstore.h"
#include "engine/enginelauncher.h"
#include "engine/enginemodel.h"
#include "engine/enginesettings.h"
#include "models/modelsetup.h"
#include "ui/enginecontrol.h"
#include "ui/uisetup.h"

#include "enginetestutil.h"
#include "testsupport.h"

#include <QTest>

using namespace vellicor;
using namespace vellicor::engine;
using namespace vellicor::testing;

// Each test runs with its own data folder and argument file, and with a PATH that holds just the
// fake engine's folder. Settings, launcher, model and control are the app's own classes.
class EngineSwitchTest : public QObject {
    Q_OBJECT

    QByteArray m_path;
    // Made in init() and released in cleanup(), so every test starts with an empty folder and
    // leaves none behind.
    std::unique_ptr<TempDataFolder> m_data;
    QString m_argsFile;

    // One argument list for each start of the fake engine, oldest first, so the size of the result
    // counts the starts.
    [[nodiscard]] QList<QStringList> runs() const { return fakeEngineRuns(m_argsFile); }
    // Returns the argument that follows the flag, or an empty string when the flag is missing or
    // comes last.
    [[nodiscard]] static QString after(const QStringList& args, const QString& flag) {
        const qsizetype i = args.indexOf(flag);
        return i >= 0 ? args.value(i + 1) : QString();
    }

private Q_SLOTS:
    void init() {
        m_path = qgetenv("PATH");
        m_data = std::make_unique<TempDataFolder>();
        m_argsFile = m_data->path() + QStringLiteral("/engine-args");
        qputenv("VELLICOR_FAKE_ENGINE_ARGS", m_argsFile.toLocal8Bit());
        // Replaces PATH instead of adding to it, so an installed llama-server cannot be found by
        // mistake. cleanup() restores the saved value.
        qputenv("PATH", VELLICOR_FAKE_ENGINE_DIR);
    }
    void cleanup() {
        m_data.reset();
        qputenv("PATH", m_path);
    }

    void choiceAndSettingsRestartTheOwnEngine() {
        m_data->write(QStringLiteral("Models/a.gguf"), "GGUF\n");
        m_data->write(QStringLiteral("Models/b.gguf"), "GGUF\n");
        const QString folder = m_data->file(QStringLiteral("Models"));
        const QString conf = m_data->path() + QStringLiteral("/engine.conf");
        // Launcher, model and control all keep its address, so it has to be declared before them
        // and outlive them.
        EngineSettings settings(conf);
        EngineLauncher::Options launch;
        launch.modelsFolder = folder;
        launch.settings = &settings;
        launch.stopTimeout = 2s;
        EngineModel model(EngineModel::Options{{deadAddress()}, testTimeouts(), &settings},
                          std::make_unique<EngineLauncher>(launch));
        ChatStore store(&model, m_data->appFolder());
        models::ModelSetup setup({folder, settings.modelFile()});
        EngineControl control(&settings, &model);
        connectModelSetup(&store, &setup, &control);

        QTRY_COMPARE_WITH_TIMEOUT(store.modelAvailability(), ModelAvailability::Available, 10000);
        QCOMPARE(runs().size(), 1);
        // Nothing has been chosen yet, so the engine starts with a.gguf of the two models.
        QCOMPARE(after(runs().last(), QStringLiteral("-m")), folder + QStringLiteral("/a.gguf"));
        QCOMPARE(setup.chosenModel(), QStringLiteral("a.gguf"));

        setup.chooseModel(QStringLiteral("b.gguf"));
        QCOMPARE(settings.modelFile(), QStringLiteral("b.gguf"));
        // The choice is saved at once, but the restart takes time, so the second start is waited
        // for.
        QTRY_COMPARE_WITH_TIMEOUT(runs().size(), 2, 10000);
        QCOMPARE(after(runs().last(), QStringLiteral("-m")), folder + QStringLiteral("/b.gguf"));
        QTRY_COMPARE_WITH_TIMEOUT(store.modelAvailability(), ModelAvailability::Available, 10000);
        QCOMPARE(control.runningModel(), QStringLiteral("b.gguf"));
        // Remembered for the next start.
        EngineSettings reread(conf);
        QCOMPARE(models::ModelSetup({folder, reread.modelFile()}).chosenModel(), QStringLiteral("b.gguf"));

        // The settings page: an address off this computer is refused and nothing is saved ...
        QVERIFY(!control.addressProblem(QStringLiteral("http://192.168.1.9:8080")).isEmpty());
        QVERIFY(!control.apply(QStringLiteral("http://192.168.1.9:8080"), 3, 8192));
        // The whole call is refused: threads stay at 0 although 3 alone would be valid, and the
        // engine is not started again.
        QCOMPARE(settings.threads(), 0);
        QCOMPARE(runs().size(), 2);
        // ... and threads and context size start the engine again with them.
        QVERIFY(control.apply(QStringLiteral("127.0.0.1:9999"), 3, 8192));
        QCOMPARE(EngineSettings(conf).contextSize(), 8192);
        // Two changed values cause one restart, from two starts to three.
        QTRY_COMPARE_WITH_TIMEOUT(runs().size(), 3, 10000);
        QCOMPARE(after(runs().last(), QStringLiteral("--threads")), QStringLiteral("3"));
        QCOMPARE(after(runs().last(), QStringLiteral("--ctx-size")), QStringLiteral("8192"));
        QCOMPARE(after(runs().last(), QStringLiteral("-m")), folder + QStringLiteral("/b.gguf"));
        // The address alone changes nothing the running engine was started with.
        QVERIFY(control.apply(QString(), 3, 8192));
        // A restart would come late, so the count is read after a pause; checked at once, it would
        // be 3 in any case.
        QTest::qWait(100);
        QCOMPARE(runs().size(), 3);
    }
};

QTEST_GUILESS_MAIN(EngineSwitchTest)

#include "tst_engineswitch.moc"
