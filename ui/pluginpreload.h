#pragma once

#include <QStringList>

#include <thread>

namespace vellicor {

// Opens the plugins of the given QML modules ("QtQuick/Controls", ...) and the libraries they
// need on a thread of its own, so that the QML engine finds them open when the window's files
// import them. Mapping and relocating those libraries is a good part of loading the window, and
// until the engine exists nothing else runs beside the start. Can be made before the application
// object; the destructor waits for the thread. A module whose plugin is missing is left out:
// the engine then reports it as it would have.
class PluginPreload {
public:
    explicit PluginPreload(QStringList modules);
    ~PluginPreload();
    PluginPreload(const PluginPreload&) = delete;
    PluginPreload& operator=(const PluginPreload&) = delete;

    // The plugin files that the modules' qmldir files name, in their module folders under Qt's
    // QML import folder. Plugins marked optional are included: the engine opens those as well
    // when their types are not in a library the program is linked with.
    [[nodiscard]] static QStringList pluginFiles(const QStringList& modules);

private:
    std::thread m_thread;
};

} // namespace vellicor
