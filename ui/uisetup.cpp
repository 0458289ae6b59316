#include "ui/uisetup.h"

#include "ui/accessiblestates.h"
#include "ui/cursorblink.h"

#include "core/chatstore.h"
#include "models/modelsetup.h"
#include "ui/enginecontrol.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

namespace vellicor {

bool prefersDarkColours() {
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Window).lightness() < 128;
}

void prepareWindowSystem() {
    // Reading the system's fonts and loading the image plugins take a good part of the start,
    // and the window's first text and first icon wait for them: begin them now on another
    // thread, while the window's files load.
    (void)QtConcurrent::run([] {
        (void)QFontDatabase::families();
        (void)QImageReader::supportedImageFormats();
    });
    // Icons are chosen when the window loads; a scheme changed later recolours the window but
    // keeps these until the next start.
    QIcon::setThemeName(prefersDarkColours() ? QStringLiteral("breeze-dark") : QStringLiteral("breeze"));
    // Platform plugins without a desktop theme (offscreen, minimal) look only in the resources;
    // the themes are installed in the system's data folders.
    QStringList searchPaths = QIcon::themeSearchPaths();
    for (const QString& folder : QStandardPaths::locateAll(
             QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory)) {
        if (!searchPaths.contains(folder)) searchPaths.append(folder);
    }
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    installAccessibleStates();
    // Ten seconds, as GTK's default blink timeout.
    static CursorBlinkTimeout* const blink = new CursorBlinkTimeout(10'000, QCoreApplication::instance());
    Q_UNUSED(blink);
}

void connectModelSetup(ChatStore* store, models::ModelSetup* setup, EngineControl* engine) {
    QObject::connect(setup->adding(), &models::ModelImport::added, store, &ChatStore::refreshAvailability);
    QObject::connect(setup->download(), &models::ModelDownload::finished, store,
                     &ChatStore::refreshAvailability);
    QObject::connect(setup, &models::ModelSetup::modelChosen, store, &ChatStore::stopGeneration);
    if (!engine) return;
    QObject::connect(setup, &models::ModelSetup::modelChosen, engine, &EngineControl::useModel);
    QObject::connect(engine, &EngineControl::engineRestarted, store, &ChatStore::refreshAvailability);
}

QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, ChatStore* store, models::ModelSetup* setup,
                             EngineControl* engineControl) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine sets up a file selector on its first load, and it then looks for "+selector"
    // folders beside every QML file and image it opens, a tenth of the start's work. Nothing
    // here is selected that way: load an empty document first, and take the selector out.
    if (engine.urlInterceptors().isEmpty()) {
        engine.loadData("import QtQml\nQtObject {}");
        qDeleteAll(engine.rootObjects());
    }
    for (QQmlAbstractUrlInterceptor* interceptor : engine.urlInterceptors())
        engine.removeUrlInterceptor(interceptor);
    QVariantMap properties{{QStringLiteral("store"), QVariant::fromValue(store)}};
    if (setup) properties.insert(QStringLiteral("modelSetup"), QVariant::fromValue(setup));
    if (engineControl) properties.insert(QStringLiteral("engineControl"), QVariant::fromValue(engineControl));
    engine.setInitialProperties(properties);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Vellicor/qml/Main.qml")));
    if (engine.rootObjects().isEmpty()) return nullptr;
    return qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
}

} // namespace vellicor
