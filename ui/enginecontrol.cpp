/*
 * Passes the engine's settings and running state to the window, and takes the window's changes
 * back into the settings. Two streams of change signals come in: the settings' own, relayed as
 * changed, and those of the model and its launcher, relayed as runningChanged. apply and useModel
 * store the new values first and then go through restartOwnEngine, which decides whether a launch
 * is due.
 */
#include "ui/enginecontrol.h"

#include "engine/enginelauncher.h"
#include "engine/enginemodel.h"
#include "engine/enginesettings.h"

namespace vellicor {

EngineControl::EngineControl(engine::EngineSettings* settings, engine::EngineModel* model, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_model(model) {
    connect(settings, &engine::EngineSettings::changed, this, &EngineControl::changed);
    if (model) {
        connect(model, &SystemLanguageModel::availabilityChanged, this, &EngineControl::runningChanged);
        if (model->launcher())
            connect(model->launcher(), &engine::EngineLauncher::stateChanged, this,
                    &EngineControl::runningChanged);
    }
}

QString EngineControl::runningModel() const {
    const engine::EngineLauncher* launcher = m_model ? m_model->launcher() : nullptr;
    if (!launcher || launcher->state() != engine::EngineLauncher::State::Running) return {};
    return launcher->modelFile();
}

QString EngineControl::engineAddress() const {
    // The last availability decides, so an address the model holds for an engine that was not
    // found available stays hidden.
    if (!m_model || m_model->lastAvailability() != ModelAvailability::Available) return {};
    const QUrl url = m_model->engineAddress();
    return url.isEmpty() ? QString() : url.toString();
}

QString EngineControl::address() const {
    return m_settings ? m_settings->address() : QString();
}

int EngineControl::threads() const {
    return m_settings ? m_settings->threads() : 0;
}

int EngineControl::contextSize() const {
    return m_settings ? m_settings->contextSize() : 0;
}

int EngineControl::automaticThreads() const {
    // One less than the physical cores, but at least 1: 8 cores make 7 threads, a single core
    // makes 1.
    return std::max(1, engine::physicalCoreCount() - 1);
}

QString EngineControl::settingsFile() const {
    return m_settings ? m_settings->filePath() : QString();
}

bool EngineControl::addressFromEnvironment() const {
    return !qEnvironmentVariable(engine::EngineSettings::addressVariable).trimmed().isEmpty();
}

QString EngineControl::addressProblem(const QString& text) const {
    // Blank text counts as no problem, so apply accepts it and hands it on to the settings.
    if (text.trimmed().isEmpty()) return {};
    const QString problem = engine::EngineSettings::parseAddress(text).problem;
    return problem.isEmpty() ? QString() : problem.left(1).toUpper() + problem.mid(1) + u'.';
}

bool EngineControl::apply(const QString& address, int threads, int contextSize) {
    // Checked before the first setter, so a refused address leaves all three settings as they
    // were.
    if (!m_settings || !addressProblem(address).isEmpty()) return false;
    // What the running engine was started with; a new address is tried at the next probe.
    const bool relaunch = threads != m_settings->threads() || contextSize != m_settings->contextSize();
    // These come after the comparison above, which would find equal values once the setters had
    // run.
    m_settings->setAddress(address);
    m_settings->setThreads(threads);
    m_settings->setContextSize(contextSize);
    if (relaunch) restartOwnEngine();
    return true;
}

void EngineControl::useModel(const QString& fileName) {
    // Choosing the current model again ends here, which spares the engine a needless restart.
    if (!m_settings || fileName == m_settings->modelFile()) return;
    m_settings->setModelFile(fileName);
    restartOwnEngine();
}

void EngineControl::restartOwnEngine() {
    engine::EngineLauncher* launcher = m_model ? m_model->launcher() : nullptr;
    // Only an engine of ours that was started (or tried to start) is started again.
    if (!launcher || launcher->state() == engine::EngineLauncher::State::Idle) return;
    launcher->restart();
    Q_EMIT engineRestarted();
}

} // namespace vellicor
