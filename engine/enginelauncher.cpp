/*
 * Runs one llama-server child and keeps it going. start() looks up the program and the model,
 * picks a port, spawns the process and returns the state for its caller to store. An exit leads to
 * onExited(), which either arms the restart timer, whose timeout leads back to start(), or gives
 * up. m_process names the current child: the signal handlers compare against it, and onExited()
 * and stopChild() clear it before they let go of the process. A shell watchdog is started beside a
 * running child and ended before that child is let go.
 */
#include "engine/enginelauncher.h"

#include "engine/enginelog.h"
#include "engine/enginesettings.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>

#include <csignal>
#include <sys/prctl.h>

namespace vellicor::engine {

namespace {

// Listening on port 0 lets the system choose a free port. The probe closes on return, which frees
// that port for the child; 0 means that listening failed.
quint16 freeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

// fillRange() counts in 32-bit words, so the 32 bytes are 8 words. Hex turns them into 64
// printable characters, which fit an environment variable and a request header alike.
QByteArray randomKey() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes.toHex();
}

bool isProjector(const QString& fileName) {
    return fileName.startsWith(QLatin1String("mmproj"), Qt::CaseInsensitive);
}

// Waits for the app to go (its end of the pipe on our stdin closes), then stops the engine:
// SIGTERM, and SIGKILL if it is still there after the grace period. It ignores the signals a
// terminal sends to the whole process group and writes nowhere, so that neither a Ctrl+C nor a
// closed output pipe of the dead app ends it first. The app kills it itself when it stops the
// engine, so it never acts on a process id that is free again.
const char* const watchdogScript = "trap '' INT HUP TERM PIPE; read _ignored; kill -TERM \"$1\"; i=0; "
                                   "while kill -0 \"$1\" && [ $i -lt \"$2\" ]; do sleep 0.1; "
                                   "i=$((i+1)); done; kill -KILL \"$1\"";

} // namespace

// The key is made once per launcher, so it stays the same over all restarts of the child.
EngineLauncher::EngineLauncher(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_apiKey(randomKey()) {
    m_restartTimer.setSingleShot(true);
    // The timer calls start() directly, because ensureStarted() returns early while the state is
    // Restarting.
    connect(&m_restartTimer, &QTimer::timeout, this, [this] { setState(start()); });
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &EngineLauncher::stop);
}

EngineLauncher::~EngineLauncher() {
    stop();
}

QStringList EngineLauncher::installedEngineFolders() {
    const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                         QStringLiteral("/vellicor/engine");
    QStringList versions = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Numeric mode compares runs of digits as numbers: a folder ending in 10 counts as newer than
    // one ending in 9, which a plain text sort would put first.
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(versions.begin(), versions.end(),
              [&](const QString& a, const QString& b) { return numeric.compare(a, b) > 0; });
    QStringList folders;
    for (const QString& v : versions)
        folders.append(root + QLatin1Char('/') + v + QStringLiteral("/bin"));
    return folders;
}

QString EngineLauncher::programPath() const {
    QString found = QStandardPaths::findExecutable(m_options.program);
    // The folder list is checked for being empty because findExecutable() with no folders would
    // search PATH a second time.
    if (found.isEmpty() && !m_options.programFolders.isEmpty())
        found = QStandardPaths::findExecutable(m_options.program, m_options.programFolders);
    return found;
}

QStringList EngineLauncher::modelFiles() const {
    QStringList names;
    if (m_options.modelsFolder.isEmpty()) return names;
    const QFileInfoList entries = QDir(m_options.modelsFolder)
                                      .entryInfoList({QStringLiteral("*.gguf")},
                                                     QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& fi : entries)
        if (!isProjector(fi.fileName())) names.append(fi.fileName());
    return names;
}

// While a child runs, this names the model it was started with, even if the settings have since
// chosen another. Between runs it looks at the folder again.
QString EngineLauncher::modelFile() const {
    if (m_process) return m_runningModel;
    return QFileInfo(findModelFiles().model).fileName();
}

EngineLauncher::ModelFiles EngineLauncher::findModelFiles() const {
    ModelFiles files;
    if (m_options.modelsFolder.isEmpty()) return files;
    const QDir dir(m_options.modelsFolder);
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("*.gguf")}, QDir::Files | QDir::Readable, QDir::Name);
    const QString chosen = m_options.settings ? m_options.settings->modelFile() : QString();
    QFileInfo model;
    // Entries come sorted by name. With a, b and c in the folder and b chosen, a is taken first, b
    // replaces it and c is passed over. With nothing chosen, or a chosen file that is gone, a
    // stays. Of several projector files the first by name is used.
    for (const QFileInfo& fi : entries) {
        if (isProjector(fi.fileName())) {
            if (files.projector.isEmpty()) files.projector = fi.absoluteFilePath();
        } else if (model.fileName().isEmpty() || fi.fileName() == chosen) {
            // The chosen file when it is there, else the first by name.
            if (model.fileName() != chosen || chosen.isEmpty()) model = fi;
        }
    }
    // The signature joins path, size and modification time, so replacing a file under the same
    // name changes it too. It stays empty when there is no model.
    if (!model.fileName().isEmpty()) {
        files.model = model.absoluteFilePath();
        files.signature = QStringLiteral("%1|%2|%3")
                              .arg(files.model)
                              .arg(model.size())
                              .arg(model.lastModified().toMSecsSinceEpoch());
    }
    return files;
}

QStringList EngineLauncher::launchArguments(const ModelFiles& files, quint16 port) const {
    QStringList args{QStringLiteral("-m"),         files.model,
                     QStringLiteral("--host"),     QStringLiteral("127.0.0.1"),
                     QStringLiteral("--port"),     QString::number(port),
                     QStringLiteral("--parallel"), QStringLiteral("1"),
                     QStringLiteral("--jinja")};
    if (!files.projector.isEmpty()) args << QStringLiteral("--mmproj") << files.projector;
    // Without a thread count the engine takes every core and the window competes with it.
    const std::optional<int> threads = m_options.settings
                                           ? m_options.settings->launchThreads()
                                           : (qEnvironmentVariableIsEmpty("LLAMA_ARG_THREADS")
                                                  ? std::optional<int>(std::max(1, physicalCoreCount() - 1))
                                                  : std::nullopt);
    // No value means that no flag is passed, which leaves a thread count set in the environment in
    // force. Without settings or that variable, 8 physical cores give 7 threads, and a single core
    // still gives 1.
    if (threads) args << QStringLiteral("--threads") << QString::number(*threads);
    if (m_options.settings && m_options.settings->contextSize() > 0)
        args << QStringLiteral("--ctx-size") << QString::number(m_options.settings->contextSize());
    return args;
}

// GaveUp is let through on purpose: start() itself checks whether the model file has changed
// since. NoProgram and NoModel are tried again on each call, so a program or model added later is
// found.
EngineLauncher::State EngineLauncher::ensureStarted() {
    if (m_stopped || m_state == State::Running || m_state == State::Restarting) return m_state;
    setState(start());
    return m_state;
}

// This is the one way back after stop(), as it clears m_stopped. The failure count and signature
// are cleared before start(), which could otherwise return GaveUp for the same file.
EngineLauncher::State EngineLauncher::restart() {
    m_stopped = false;
    m_restartTimer.stop();
    stopChild();
    m_unstableRuns = 0;
    m_gaveUpSignature.clear();
    m_state = start();
    // Emitted directly because setState() keeps silent when Running follows Running, yet the
    // child's address and model may have changed.
    Q_EMIT stateChanged();
    return m_state;
}

// Starts nothing itself. It leaves GaveUp for Idle with a clean count, and listeners of
// stateChanged() can then ask for a start.
void EngineLauncher::retry() {
    if (m_state != State::GaveUp) return;
    m_unstableRuns = 0;
    m_gaveUpSignature.clear();
    setState(State::Idle);
}

EngineLauncher::State EngineLauncher::start() {
    const QString program = programPath();
    if (program.isEmpty()) return State::NoProgram;
    const ModelFiles files = findModelFiles();
    if (files.model.isEmpty()) return State::NoModel;
    if (m_state == State::GaveUp) {
        if (files.signature == m_gaveUpSignature) return State::GaveUp;
        m_unstableRuns = 0; // a different model file deserves a fresh try
    }
    const quint16 port = freeLoopbackPort();
    if (port == 0) {
        qCWarning(lcEngine) << "no free loopback port for the engine";
        return State::GaveUp;
    }
    const QStringList args = launchArguments(files, port);

    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // The key goes in the environment, which other users cannot read, not on the command line.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LLAMA_API_KEY"), QString::fromLatin1(m_apiKey));
    process->setProcessEnvironment(env);
    // If this app dies without stopping it, the engine is asked to go at once; the watchdog
    // makes sure it does.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(process, &QProcess::readyReadStandardOutput, this, &EngineLauncher::logOutput);
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        // A signal from a process that is no longer the current child must not count as a failure
        // of the current one.
        if (process != m_process) return;
        onExited(status == QProcess::CrashExit ? QStringLiteral("crashed")
                                               : QStringLiteral("exited with code %1").arg(code));
    });
    // A process that fails to start sends no finished(), so that case needs its own way to
    // onExited(). Other errors are ignored here; a crash arrives through finished() and would be
    // counted twice.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process == m_process && error == QProcess::FailedToStart)
            onExited(QStringLiteral("could not be started: ") + process->errorString());
    });
    // Set before process->start(), since a failure can be reported from within that call and the
    // handlers above react only to the current child.
    m_process = process;
    m_healthy = false;
    m_partialLine.clear();
    m_runningModel = QFileInfo(files.model).fileName();
    m_address = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    qCInfo(lcEngine) << "starting" << program << args;
    process->start(program, args);
    // If the start failed at once, onExited() has already cleared m_process and set the state.
    // Then there is nothing to watch, and that state is returned instead of Running.
    if (process == m_process && process->processId() > 0) startWatchdog(process->processId());
    return m_process ? State::Running : m_state;
}

void EngineLauncher::startWatchdog(qint64 pid) {
    stopWatchdog();
    auto* watchdog = new QProcess(this);
    watchdog->setStandardOutputFile(QProcess::nullDevice());
    watchdog->setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    watchdog->setProcessEnvironment(env);
    // The script sleeps a tenth of a second per tick, so a stop timeout of 3 s gives 30 ticks;
    // there is at least one.
    const int graceTicks = int(std::max<qint64>(1, m_options.stopTimeout.count() / 100));
    // After the script, sh takes the first argument as $0, so the process id is $1 and the ticks
    // are $2. The watchdog's stdin stays a pipe from this app, and its closing is what wakes the
    // script.
    watchdog->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(watchdogScript),
                                                QStringLiteral("vellicor-engine-watchdog"),
                                                QString::number(pid), QString::number(graceTicks)});
    m_watchdog = watchdog;
}

void EngineLauncher::stopWatchdog() {
    QProcess* watchdog = m_watchdog;
    m_watchdog = nullptr;
    if (!watchdog) return;
    if (watchdog->state() != QProcess::NotRunning) {
        // The script ignores SIGTERM, so terminate() would not end it; kill() does.
        watchdog->kill();
        watchdog->waitForFinished(1000);
    }
    delete watchdog;
}

void EngineLauncher::onExited(const QString& why) {
    // Reads the last output through m_process, so it has to come before that pointer is cleared.
    logOutput();
    stopWatchdog();
    QProcess* process = m_process;
    m_process = nullptr;
    m_address.clear();
    // deleteLater() rather than delete, because this runs inside a signal of the same process
    // object.
    if (process) process->deleteLater();
    const bool stable = m_healthy && m_healthySince.elapsed() >= m_options.stableAfter.count();
    m_healthy = false;
    // Only a run that stayed healthy for a while ends a row of failures; an engine that loads
    // its model and dies soon after is as unstable as one that never loads.
    m_unstableRuns = stable ? 0 : m_unstableRuns + 1;
    if (m_unstableRuns >= m_options.maxUnstableRuns) {
        qCWarning(lcEngine).noquote() << "the engine" << why << "- it was unstable" << m_unstableRuns
                                      << "times in a row; not restarting it until asked or the model "
                                         "file changes";
        // start() compares against this signature and stays in GaveUp until the file found
        // differs.
        m_gaveUpSignature = findModelFiles().signature;
        setState(State::GaveUp);
        return;
    }
    // The delay doubles with each unstable run: with the defaults 2 s after the first and 4 s
    // after the second, while the third gives up. A stable run counts as 0 and also waits 2 s. The
    // clamp keeps the shift in range when many runs are allowed.
    auto delay = m_options.firstRestartDelay * (1 << std::clamp(m_unstableRuns - 1, 0, 16));
    delay = std::min<std::chrono::milliseconds>(delay, m_options.maxRestartDelay);
    qCWarning(lcEngine).noquote() << "the engine" << why << "- restarting it in" << delay.count() << "ms";
    // The timer is armed before the state is announced, so a listener that calls stop() or
    // restart() can still cancel it.
    m_restartTimer.start(delay);
    setState(State::Restarting);
}

// Repeated calls leave the clock alone, so stability is measured from the first healthy answer of
// this run.
void EngineLauncher::markHealthy() {
    if (m_state != State::Running || m_healthy) return;
    m_healthy = true;
    m_healthySince.start();
}

void EngineLauncher::stopChild() {
    stopWatchdog(); // first, so that it can never act on a process id that is free again
    QProcess* process = m_process;
    m_process = nullptr;
    m_address.clear();
    m_healthy = false;
    if (process) {
        // A requested stop must not reach onExited(), which would count it as a failure and
        // schedule a restart.
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            qCInfo(lcEngine) << "stopping the engine";
            process->terminate();
            if (!process->waitForFinished(int(m_options.stopTimeout.count()))) {
                qCWarning(lcEngine) << "the engine did not stop in time; killing it";
                process->kill();
                process->waitForFinished(1000);
            }
        }
        delete process;
    }
}

// From here on ensureStarted() does nothing until restart() is called. States such as NoModel or
// GaveUp are kept, as they still tell why no engine runs. A second call finds no child and changes
// nothing.
void EngineLauncher::stop() {
    m_stopped = true;
    m_restartTimer.stop();
    stopChild();
    if (m_state == State::Running || m_state == State::Restarting) setState(State::Idle);
}

void EngineLauncher::setState(State s) {
    if (m_state == s) return;
    m_state = s;
    Q_EMIT stateChanged();
}

// Output arrives in chunks that can end in mid-line. From "abc\nde" this logs "abc" and keeps "de"
// until a later read brings its line end.
void EngineLauncher::logOutput() {
    if (!m_process) return;
    m_partialLine += m_process->readAllStandardOutput();
    qsizetype start = 0;
    for (qsizetype nl = m_partialLine.indexOf('\n'); nl >= 0; nl = m_partialLine.indexOf('\n', start)) {
        const QByteArray line = m_partialLine.mid(start, nl - start).trimmed();
        if (!line.isEmpty()) qCInfo(lcEngine).noquote() << "llama-server:" << QString::fromUtf8(line);
        start = nl + 1;
    }
    m_partialLine.remove(0, start);
}

} // namespace vellicor::engine
