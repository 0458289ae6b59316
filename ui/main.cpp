// Vellicor: one window with the chats, the documents and the composer.

#include "core/chatstore.h"
#include "engine/defaultmodel.h"
#include "engine/enginesettings.h"
#include "models/modelsetup.h"
#include "platform/paths.h"
#include "platform/storage/privatefiles.h"
#include "ui/enginecontrol.h"
#include "ui/pluginpreload.h"
#include "ui/quitsignals.h"
#include "ui/singleinstance.h"
#include "ui/themeicons.h"
#include "ui/uisetup.h"
#include "vision/readbarcodestool.h"
#include "vision/recognizetexttool.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(VellicorPlugin)

Q_LOGGING_CATEGORY(lcStart, "vellicor.start", QtInfoMsg)

int main(int argc, char** argv) {
    // The window's QML plugins open beside the start from here.
    const vellicor::PluginPreload plugins(vellicor::windowPluginModules());
    QGuiApplication::setApplicationName(QStringLiteral("Vellicor"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vellicor"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.vellicor.Vellicor"));
    QGuiApplication app(argc, argv);
    vellicor::privatefiles::restrictNewFiles();
    // One app per data folder; a second start shows the first one's window instead. The lock is
    // taken while the rest starts.
    vellicor::SingleInstance instance(vellicor::paths::appFolder());
    instance.beginClaim();

    vellicor::prepareWindowSystem();
    // The window's files load on the engine's thread while the store and the engine connection
    // are set up here. The engine goes before the store at the end, as the window uses it.
    auto engine = std::make_unique<QQmlApplicationEngine>();
    vellicor::beginLoadingMainWindow(*engine);

    vellicor::answerWindowLoadingUntil([&instance] { return instance.claimReady(); });
    switch (instance.claim()) {
    case vellicor::SingleInstance::Outcome::First:
        break;
    case vellicor::SingleInstance::Outcome::HandedOver:
        std::fputs("Vellicor is already running; its window was brought forward.\n", stderr);
        vellicor::finishWindowLoading(*engine);
        return 0;
    case vellicor::SingleInstance::Outcome::Unreachable:
        std::fputs("Vellicor is already running for this data folder but does not answer.\n", stderr);
        vellicor::finishWindowLoading(*engine);
        return 1;
    }

    // Between the steps of the set-up, the engine's thread gets the answers it waits for.
    vellicor::answerWindowLoading();
    // Created once for the whole run; the store saves as it goes, in the background.
    vellicor::engine::EngineSettings engineSettings;
    const std::unique_ptr<vellicor::engine::EngineModel> model =
        vellicor::engine::makeDefaultModel(&engineSettings);
    vellicor::ChatStore store(model.get());
    vellicor::answerWindowLoading();
    store.setImageTools(
        {[](const QString& image) { return std::make_shared<vellicor::vision::RecognizeTextTool>(image); },
         [](const QString& image) { return std::make_shared<vellicor::vision::ReadBarcodesTool>(image); }});

    vellicor::models::ModelSetup modelSetup(
        {vellicor::paths::modelsFolder(vellicor::paths::appFolder()), engineSettings.modelFile()});
    vellicor::EngineControl engineControl(&engineSettings, model.get());
    vellicor::connectModelSetup(&store, &modelSetup, &engineControl);

    QQuickWindow* window = vellicor::loadMainWindow(*engine, &store, &modelSetup, &engineControl);
    if (!window) {
        engine.reset();
        return 1;
    }
    // For measuring the start (QT_LOGGING_RULES="vellicor.start.debug=true").
    if (lcStart().isDebugEnabled()) {
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [] {
                qCDebug(lcStart) << "First frame";
                // The first view's icons are read ahead from a list (prepareWindowSystem).
                if (const QStringList missed = vellicor::ThemeIconProvider::unprepared(); !missed.isEmpty())
                    qCDebug(lcStart) << "Icons not read ahead:" << missed;
            },
            Qt::SingleShotConnection);
    }
    QObject::connect(&instance, &vellicor::SingleInstance::raiseRequested, window,
                     [window](const QString& activationToken) {
                         // Wayland lets a window take the focus only with the token of the start.
                         if (!activationToken.isEmpty())
                             qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
                         if (window->visibility() == QWindow::Minimized) window->showNormal();
                         window->show();
                         window->raise();
                         window->requestActivate();
                     });
    // SIGTERM, SIGINT and SIGHUP end the run as Quit does.
    vellicor::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &vellicor::QuitSignals::received, &app, &QCoreApplication::quit);
    const int status = QGuiApplication::exec();
    // Quitting stops a running reply as Stop does, and what it keeps is on disk before the end.
    store.stopGeneration();
    store.waitForSaves();
    engine.reset();
    return status;
}
