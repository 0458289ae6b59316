#pragma once

#include <QString>

#include <functional>

namespace vellicor::models {

// Bytes free to this user on the file system that holds folder (or its nearest existing parent);
// -1 when unknown.
[[nodiscard]] qint64 freeSpaceAt(const QString& folder);

// How imports and downloads ask for free space; tests give their own.
using FreeSpaceProbe = std::function<qint64(const QString& folder)>;

// "4.1 GB" in the user's locale.
[[nodiscard]] QString formatSize(qint64 bytes);

} // namespace vellicor::models
