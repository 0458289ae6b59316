#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace vellicor {

namespace engine {
class EngineModel;
class EngineSettings;
} // namespace engine

// The engine as the window changes it: the settings page's address, threads and context size,
// and the model the app's own engine runs. A change that the running engine must take restarts
// the app's own engine; an engine the user runs is left alone.
class EngineControl : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application creates the engine control.")
    Q_PROPERTY(QString address READ address NOTIFY changed FINAL)
    Q_PROPERTY(int threads READ threads NOTIFY changed FINAL)
    Q_PROPERTY(int contextSize READ contextSize NOTIFY changed FINAL)
    Q_PROPERTY(int automaticThreads READ automaticThreads CONSTANT FINAL)
    Q_PROPERTY(QString settingsFile READ settingsFile CONSTANT FINAL)
    Q_PROPERTY(bool addressFromEnvironment READ addressFromEnvironment CONSTANT FINAL)
    Q_PROPERTY(QString runningModel READ runningModel NOTIFY runningChanged FINAL)
    Q_PROPERTY(QString engineAddress READ engineAddress NOTIFY runningChanged FINAL)

public:
    // model may be null (no launcher then); both must outlive the control.
    EngineControl(engine::EngineSettings* settings, engine::EngineModel* model, QObject* parent = nullptr);

    [[nodiscard]] QString address() const;
    [[nodiscard]] int threads() const;
    [[nodiscard]] int contextSize() const;
    // The thread count that "automatic" gives on this computer.
    [[nodiscard]] int automaticThreads() const;
    [[nodiscard]] QString settingsFile() const;
    [[nodiscard]] bool addressFromEnvironment() const;
    // The model file the app's own engine runs; empty when another engine is used or none runs.
    [[nodiscard]] QString runningModel() const;
    // Where the engine in use answers (empty while none is found).
    [[nodiscard]] QString engineAddress() const;

    // Why text is no engine address Vellicor uses, or empty when it is one (or empty).
    Q_INVOKABLE [[nodiscard]] QString addressProblem(const QString& text) const;
    // Saves the settings page; false (and nothing saved) when the address is refused.
    Q_INVOKABLE bool apply(const QString& address, int threads, int contextSize);
    // Runs the app's own engine on this model file of the Models folder from now on.
    void useModel(const QString& fileName);

Q_SIGNALS:
    void changed();
    void runningChanged();
    // The app's own engine was started again; its state is worth reading now.
    void engineRestarted();

private:
    void restartOwnEngine();

    QPointer<engine::EngineSettings> m_settings;
    QPointer<engine::EngineModel> m_model;
};

} // namespace vellicor
