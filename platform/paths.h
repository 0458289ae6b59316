#pragma once

#include <QString>

namespace vellicor::paths {

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share); empty when the system names none.
[[nodiscard]] QString dataFolder();

// dataFolder()/Vellicor, or empty when there is no data folder. Creates nothing.
[[nodiscard]] QString appFolder();

// Where the app's own engine looks for model files: appFolder/Models, or empty with an empty
// appFolder.
[[nodiscard]] QString modelsFolder(const QString& appFolder);

// True for a plain file name that stays inside the folder it is joined to: not empty, no
// path separator, not "." or "..", no NUL.
[[nodiscard]] bool isBareFileName(QStringView name);

} // namespace vellicor::paths
