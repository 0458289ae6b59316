// Vellicor: one window with the chats, the documents and the composer.

#include "core/chatstore.h"
#include "engine/defaultmodel.h"
#include "vision/readbarcodestool.h"
#include "vision/recognizetexttool.h"
#include "ui/uisetup.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(VellicorPlugin)

int main(int argc, char** argv) {
    QGuiApplication::setApplicationName(QStringLiteral("Vellicor"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vellicor"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.vellicor.Vellicor"));
    QGuiApplication app(argc, argv);
    vellicor::prepareWindowSystem();

    // Created once for the whole run; the store saves as it goes, so quitting saves nothing.
    const std::unique_ptr<vellicor::SystemLanguageModel> model = vellicor::engine::makeDefaultModel();
    vellicor::ChatStore store(model.get());
    store.setImageTools(
        {[](const QString& image) { return std::make_shared<vellicor::vision::RecognizeTextTool>(image); },
         [](const QString& image) { return std::make_shared<vellicor::vision::ReadBarcodesTool>(image); }});

    QQmlApplicationEngine engine;
    if (!vellicor::loadMainWindow(engine, &store)) return 1;
    return QGuiApplication::exec();
}
