#pragma once

#include <QDateTime>
#include <QObject>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <chrono>

namespace vellicor::engine {

using namespace std::chrono_literals;

// Starts the app's own llama-server when no engine answers at the default address: the first
// model file of the Models folder, on a free loopback port. Restarts it with a growing delay
// when it exits, gives up after several starts in a row that never got healthy, and stops it
// when the app quits. Its output goes to the log.
class EngineLauncher : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString modelsFolder;
        QString program = QStringLiteral("llama-server"); // looked up on PATH
        std::chrono::milliseconds firstRestartDelay = 2s;
        std::chrono::milliseconds maxRestartDelay = 60s;
        // Starts in a row that end before the engine was healthy, after which it is left stopped
        // until the model file changes.
        int maxFailedStarts = 3;
        std::chrono::milliseconds stopTimeout = 3s;
    };

    enum class State {
        Idle,       // never asked to start
        NoProgram,  // llama-server is not on PATH
        NoModel,    // no model file in the Models folder
        Running,    // the child runs (it may still be loading its model)
        Restarting, // the child exited; it starts again after a delay
        GaveUp,     // the child kept exiting
    };
    Q_ENUM(State)

    explicit EngineLauncher(Options options, QObject* parent = nullptr);
    ~EngineLauncher() override;

    // Starts the child unless it runs or waits to restart; the state afterwards.
    State ensureStarted();
    [[nodiscard]] State state() const { return m_state; }
    // Where the child listens, while it runs.
    [[nodiscard]] QUrl address() const { return m_address; }
    [[nodiscard]] qint64 processId() const { return m_process ? m_process->processId() : 0; }
    [[nodiscard]] const QString& modelsFolder() const { return m_options.modelsFolder; }

    // The child answered its health check: it has loaded its model, so a later exit is a new
    // failure, not one more of a row.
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
    State start();
    void onExited(const QString& why);
    void setState(State s);
    void logOutput();

    Options m_options;
    State m_state = State::Idle;
    QProcess* m_process = nullptr;
    QUrl m_address;
    QTimer m_restartTimer;
    int m_failedStarts = 0;
    bool m_healthy = false;
    bool m_stopped = false;
    QString m_gaveUpSignature;
    QByteArray m_partialLine;
};

} // namespace vellicor::engine
