#pragma once

#include "model/languagemodel.h"

#include <memory>

namespace vellicor::engine {

// The application's model: llama-server at its default address, or the app's own engine
// started from the Models folder of the data folder. Probes once before returning (about
// 200 ms at most on loopback), so the first availability is already known.
[[nodiscard]] std::unique_ptr<SystemLanguageModel> makeDefaultModel(QObject* parent = nullptr);

} // namespace vellicor::engine
