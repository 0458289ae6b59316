// A program that starts the app's own engine the way the app does and then only waits, so that a
// test can kill it (even with SIGKILL) and see what becomes of its engine. Prints the engine's
// process id on a line of its own. Usage: launcher-host MODELS_FOLDER
#include "engine/enginelauncher.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace vellicor::engine;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    EngineLauncher::Options options;
    options.modelsFolder = app.arguments().value(1);
    options.stopTimeout = 500ms;
    EngineLauncher launcher(options);
    if (launcher.ensureStarted() != EngineLauncher::State::Running) return 1;
    std::printf("%lld\n", static_cast<long long>(launcher.processId()));
    std::fflush(stdout);
    return app.exec();
}
