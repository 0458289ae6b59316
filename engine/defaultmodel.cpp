/*
 * Builds the engine model and the launcher it owns around the same settings, then probes once
 * before handing the model over.
 */
#include "engine/defaultmodel.h"

#include "engine/enginelauncher.h"
#include "engine/enginemodel.h"
#include "engine/enginesettings.h"
#include "platform/paths.h"

namespace vellicor::engine {

std::unique_ptr<EngineModel> makeDefaultModel(EngineSettings* settings, QObject* parent) {
    EngineLauncher::Options launch;
    launch.modelsFolder = paths::modelsFolder(paths::appFolder());
    launch.programFolders = EngineLauncher::installedEngineFolders();
    launch.settings = settings;
    EngineModel::Options options;
    options.settings = settings;
    auto model = std::make_unique<EngineModel>(options, std::make_unique<EngineLauncher>(launch), parent);
    // waitFor() runs an event loop until the probe ends, so other events can be handled during
    // this call.
    QCoro::waitFor(model->probe(options.timeouts.firstProbe));
    return model;
}

} // namespace vellicor::engine
