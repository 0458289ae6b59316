#pragma once

#include "engine/enginemodel.h"

#include <memory>

namespace vellicor::engine {

class EngineSettings;

// The application's model: llama-server at a default address or the one in settings, or the
// app's own engine started from the Models folder of the data folder with the settings'
// threads, context size and model file. Probes once before returning (about 200 ms at most on
// loopback), so the first availability is already known. settings must outlive the model.
[[nodiscard]] std::unique_ptr<EngineModel> makeDefaultModel(EngineSettings* settings, QObject* parent = nullptr);

} // namespace vellicor::engine
