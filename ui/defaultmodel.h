#pragma once

#include <QObject>

namespace vellicor {

class SystemLanguageModel;

// The application's on-device model, owned by parent. The one place where the application
// chooses its model.
[[nodiscard]] SystemLanguageModel* makeDefaultModel(QObject* parent);

} // namespace vellicor
