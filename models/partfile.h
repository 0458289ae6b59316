#pragma once

#include <QString>

namespace vellicor::models {

// A file on its way into the Models folder is written as "<name>.part", which the engine's
// "*.gguf" pattern never takes, and renamed to its name only when whole.
[[nodiscard]] inline QString partPath(const QString& target) {
    return target + QStringLiteral(".part");
}

// Beside a download's part file: what is needed to resume it after a restart of the app.
[[nodiscard]] inline QString downloadRecordPath(const QString& target) {
    return target + QStringLiteral(".part.json");
}

} // namespace vellicor::models
