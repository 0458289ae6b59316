// The real application: its first start on a new data folder, and starts more than once on one.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// One run of the application binary on a data folder, with its error output collected.
struct AppRun {
    QProcess process;
    // Grows for the whole run and is never cleared, so a phrase once seen stays found.
    QByteArray output;

    // Runs given the same two folders share data and runtime directories, which is how one start
    // can meet another. The logging rule must enable the category whose messages the test waits
    // for.
    AppRun(const QTemporaryDir& data, const QTemporaryDir& runtime,
           const QString& logging = QStringLiteral("vellicor.instance.debug=true")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), logging);
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { output += process.readAllStandardError(); });
        process.start(QStringLiteral(VELLICOR_APP_BINARY), QStringList());
    }
    // A failed check returns from the test at once, so a run may still be going here. Runs are
    // declared after their folders and so are destroyed first: the process is killed before its
    // folders are removed.
    ~AppRun() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Reads what is still buffered as well, so the answer does not depend on the signal having
    // been delivered.
    [[nodiscard]] bool said(const char* words) {
        output += process.readAllStandardError();
        return output.contains(words);
    }
};

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The icons of the first view were all read ahead while the window's files loaded.
    void firstViewIconsAreReadAhead() {
        QTemporaryDir data;
        QTemporaryDir runtime;
        QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0700) == 0);
        AppRun app(data, runtime, QStringLiteral("vellicor.start.debug=true"));
        QTRY_VERIFY_WITH_TIMEOUT(app.said("First frame"), 30'000);
        // An absence cannot be polled for: this leaves time for messages logged just after the
        // first frame.
        QTest::qWait(200);
        QVERIFY2(!app.said("not read ahead"), app.output.constData());
    }

    void secondStartRaisesTheFirstAndEnds() {
        QTemporaryDir data;
        QTemporaryDir runtime;
        QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0700) == 0);

        AppRun first(data, runtime);
        // Starting the second before this message would leave open which of the two comes first.
        QTRY_VERIFY_WITH_TIMEOUT(first.said("Listening for later starts"), 30'000);

        AppRun second(data, runtime);
        QVERIFY(second.process.waitForFinished(20'000));
        QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process.exitCode(), 0);
        QVERIFY2(second.said("already running"), second.output.constData());
        QVERIFY(!second.said("Listening for later starts"));
        // Polled, as the first is a separate process whose output arrives in its own time.
        QTRY_VERIFY_WITH_TIMEOUT(first.said("Another start asked for the window"), 10'000);
        QCOMPARE(first.process.state(), QProcess::Running);

        // Killed, the first leaves its lock behind; the next start takes it over and runs.
        first.process.kill();
        // The third may start only once the first is gone, or it would meet a live owner of the
        // lock.
        QVERIFY(first.process.waitForFinished(10'000));
        QVERIFY(QFile::exists(data.path() + QStringLiteral("/Vellicor/instance.lock")));
        AppRun third(data, runtime);
        QTRY_VERIFY_WITH_TIMEOUT(third.said("Listening for later starts"), 30'000);
        QCOMPARE(third.process.state(), QProcess::Running);
        // A fourth start shows that the third, after the takeover, answers later starts as the
        // first did.
        AppRun fourth(data, runtime);
        QVERIFY(fourth.process.waitForFinished(20'000));
        QCOMPARE(fourth.process.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(third.said("Another start asked for the window"), 10'000);
    }
};

// The windows belong to the child processes; the test itself needs just an event loop.
QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
