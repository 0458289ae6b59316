#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <chrono>

namespace vellicor::engine {

using namespace std::chrono_literals;

class EngineSettings;

// Starts the app's own llama-server when no engine answers elsewhere: a model file of the
// Models folder (the one the settings name, else the first by name), on a free loopback port,
// with a random API key that only this app knows. Restarts it with a growing delay when it
// exits, gives up after several unstable runs in a row, and stops it when the app quits. If the
// app itself is killed, a watchdog stops the engine (SIGTERM, then SIGKILL). Its output goes to
// the log.
class EngineLauncher : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString modelsFolder;
        QString program = QStringLiteral("llama-server"); // looked up on PATH, then in programFolders
        QStringList programFolders;                        // see installedEngineFolders()
        // Threads, context size and model choice; none: the engine's defaults and the first model.
        QPointer<EngineSettings> settings;
        std::chrono::milliseconds firstRestartDelay = 2s;
        std::chrono::milliseconds maxRestartDelay = 60s;
        // A run counts as stable once it stayed healthy this long; an exit before that is unstable.
        std::chrono::milliseconds stableAfter = 30s;
        // Unstable runs in a row after which the engine is left stopped, until the model file
        // changes or retry() is called.
        int maxUnstableRuns = 3;
        // How long an engine asked to stop may take before it is killed.
        std::chrono::milliseconds stopTimeout = 3s;
    };

    enum class State {
        Idle,       // never asked to start, or stopped
        NoProgram,  // llama-server is not installed
        NoModel,    // no model file in the Models folder
        Running,    // the child runs (it may still be loading its model)
        Restarting, // the child exited; it starts again after a delay
        GaveUp,     // the child kept exiting
    };
    Q_ENUM(State)

    explicit EngineLauncher(Options options, QObject* parent = nullptr);
    ~EngineLauncher() override;

    // The folders scripts/install-engine installs llama-server into, newest version first.
    [[nodiscard]] static QStringList installedEngineFolders();

    // Starts the child unless it runs, waits to restart or was given up on; the state afterwards.
    State ensureStarted();
    // Stops the child if it runs and starts it again with the current settings (for example
    // another model file), also after giving up. The state afterwards.
    State restart();
    // After giving up: the user asked to try again, so the next ensureStarted() starts afresh.
    void retry();

    [[nodiscard]] State state() const { return m_state; }
    // Where the child listens, while it runs.
    [[nodiscard]] QUrl address() const { return m_address; }
    // The key every request to the child must carry (Authorization: Bearer).
    [[nodiscard]] const QByteArray& apiKey() const { return m_apiKey; }
    [[nodiscard]] qint64 processId() const { return m_process ? m_process->processId() : 0; }
    [[nodiscard]] const QString& modelsFolder() const { return m_options.modelsFolder; }
    // The model files of the Models folder by file name (projector files left out).
    [[nodiscard]] QStringList modelFiles() const;
    // The file name of the model the child runs, or would run at the next start.
    [[nodiscard]] QString modelFile() const;
    // The program that would be started, or empty when none is installed.
    [[nodiscard]] QString programPath() const;

    // The child answered its health check: it has loaded its model.
    void markHealthy();

    // Stops the child for good (the app quits). Blocks for at most the stop timeout and a second.
    void stop();

Q_SIGNALS:
    void stateChanged();

private:
    struct ModelFiles {
        QString model;
        QString projector;
        QString signature; // changes when the model file does
    };
    [[nodiscard]] ModelFiles findModelFiles() const;
    [[nodiscard]] QStringList launchArguments(const ModelFiles& files, quint16 port) const;
    State start();
    void onExited(const QString& why);
    void stopChild();
    void startWatchdog(qint64 pid);
    void stopWatchdog();
    void setState(State s);
    void logOutput();

    Options m_options;
    State m_state = State::Idle;
    QProcess* m_process = nullptr;
    QProcess* m_watchdog = nullptr;
    QUrl m_address;
    QByteArray m_apiKey;
    QString m_runningModel;
    QTimer m_restartTimer;
    int m_unstableRuns = 0;
    bool m_healthy = false;
    QElapsedTimer m_healthySince;
    bool m_stopped = false;
    QString m_gaveUpSignature;
    QByteArray m_partialLine;
};

} // namespace vellicor::engine
