#include "engine/enginelauncher.h"

#include "engine/enginelog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>

#include <csignal>
#include <sys/prctl.h>

namespace vellicor::engine {

namespace {

quint16 freeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

} // namespace

EngineLauncher::EngineLauncher(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options)) {
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, [this] { setState(start()); });
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &EngineLauncher::stop);
}

EngineLauncher::~EngineLauncher() {
    stop();
}

EngineLauncher::ModelFiles EngineLauncher::findModelFiles() const {
    ModelFiles files;
    if (m_options.modelsFolder.isEmpty()) return files;
    const QDir dir(m_options.modelsFolder);
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("*.gguf")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& fi : entries) {
        const bool projector = fi.fileName().startsWith(QLatin1String("mmproj"), Qt::CaseInsensitive);
        if (projector && files.projector.isEmpty()) files.projector = fi.absoluteFilePath();
        if (!projector && files.model.isEmpty()) {
            files.model = fi.absoluteFilePath();
            files.signature = QStringLiteral("%1|%2|%3")
                                  .arg(files.model)
                                  .arg(fi.size())
                                  .arg(fi.lastModified().toMSecsSinceEpoch());
        }
    }
    return files;
}

EngineLauncher::State EngineLauncher::ensureStarted() {
    if (m_stopped || m_state == State::Running || m_state == State::Restarting) return m_state;
    setState(start());
    return m_state;
}

EngineLauncher::State EngineLauncher::start() {
    const QString program = QStandardPaths::findExecutable(m_options.program);
    if (program.isEmpty()) return State::NoProgram;
    const ModelFiles files = findModelFiles();
    if (files.model.isEmpty()) return State::NoModel;
    if (m_state == State::GaveUp) {
        if (files.signature == m_gaveUpSignature) return State::GaveUp;
        m_failedStarts = 0; // a different model file deserves a fresh try
    }
    const quint16 port = freeLoopbackPort();
    if (port == 0) {
        qCWarning(lcEngine) << "no free loopback port for the engine";
        return State::GaveUp;
    }

    QStringList args{QStringLiteral("-m"),         files.model,
                     QStringLiteral("--host"),     QStringLiteral("127.0.0.1"),
                     QStringLiteral("--port"),     QString::number(port),
                     QStringLiteral("--parallel"), QStringLiteral("1"),
                     QStringLiteral("--jinja")};
    if (!files.projector.isEmpty()) args << QStringLiteral("--mmproj") << files.projector;

    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // If this app dies without stopping it, the engine goes too.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(process, &QProcess::readyReadStandardOutput, this, &EngineLauncher::logOutput);
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        if (process != m_process) return;
        onExited(status == QProcess::CrashExit ? QStringLiteral("crashed")
                                               : QStringLiteral("exited with code %1").arg(code));
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process == m_process && error == QProcess::FailedToStart)
            onExited(QStringLiteral("could not be started: ") + process->errorString());
    });
    m_process = process;
    m_healthy = false;
    m_partialLine.clear();
    m_address = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    qCInfo(lcEngine) << "starting" << program << args;
    process->start(program, args);
    return State::Running;
}

void EngineLauncher::onExited(const QString& why) {
    logOutput();
    QProcess* process = m_process;
    m_process = nullptr;
    m_address.clear();
    if (process) process->deleteLater();
    m_failedStarts = m_healthy ? 1 : m_failedStarts + 1;
    m_healthy = false;
    if (m_failedStarts >= m_options.maxFailedStarts) {
        qCWarning(lcEngine).noquote() << "the engine" << why << "- it failed" << m_failedStarts
                                      << "times in a row; not restarting it until the model file changes";
        m_gaveUpSignature = findModelFiles().signature;
        setState(State::GaveUp);
        return;
    }
    auto delay = m_options.firstRestartDelay * (1 << (m_failedStarts - 1));
    delay = std::min(delay, m_options.maxRestartDelay);
    qCWarning(lcEngine).noquote() << "the engine" << why << "- restarting it in" << delay.count() << "ms";
    m_restartTimer.start(delay);
    setState(State::Restarting);
}

void EngineLauncher::markHealthy() {
    if (m_state != State::Running || m_healthy) return;
    m_healthy = true;
    m_failedStarts = 0;
}

void EngineLauncher::stop() {
    m_stopped = true;
    m_restartTimer.stop();
    QProcess* process = m_process;
    m_process = nullptr;
    m_address.clear();
    if (process) {
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            qCInfo(lcEngine) << "stopping the engine";
            process->terminate();
            if (!process->waitForFinished(int(m_options.stopTimeout.count()))) {
                process->kill();
                process->waitForFinished(1000);
            }
        }
        delete process;
    }
    if (m_state == State::Running || m_state == State::Restarting) setState(State::Idle);
}

void EngineLauncher::setState(State s) {
    if (m_state == s) return;
    m_state = s;
    Q_EMIT stateChanged();
}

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
