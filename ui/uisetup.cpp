#include "ui/uisetup.h"

#include "ui/accessiblestates.h"
#include "ui/cursorblink.h"
#include "ui/formatter.h"
#include "ui/textstyles.h"
#include "ui/themeicons.h"

#include "core/chatstore.h"
#include "models/modelsetup.h"
#include "ui/enginecontrol.h"

#include <QFont>
#include <QFuture>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QTextLayout>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformintegration.h>

#include <algorithm>

namespace vellicor {

bool prefersDarkColours() {
    // Lightness runs from 0 to 255, so a window colour of 35 counts as dark and one of 240 as
    // light.
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Window).lightness() < 128;
}

namespace {

// The set-up begun on other threads by prepareWindowSystem: the font database, and the first
// view's icons with the locale's date formats.
QFuture<void>& fontsReady() {
    static QFuture<void> ready;
    return ready;
}
QFuture<void>& restReady() {
    static QFuture<void> ready;
    return ready;
}

// The icons of the window's first view, by name and size in the views' units: a new chat with
// or without a model ready. ThemeIconProvider::unprepared tells which are missing.
constexpr std::pair<const char*, int> firstViewIcons[] = {
    {"document-edit", 16},  {"view-conversation-balloon", 16}, {"list-add", 14}, {"arrow-down", 12},
    {"dialog-warning", 16}, {"tools-wizard", 44},              {"object-locked", 14},
    {"mail-attachment", 16}, {"arrow-up", 16},                 {"media-playback-stop", 16},
};

} // namespace

void prepareWindowSystem() {
    // Reading the system's fonts takes a good part of the start, and the window's first text
    // waits for it: begin it now on another thread, while the window's files load.
    fontsReady() = QtConcurrent::run([] { (void)QFontDatabase::families(); });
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
    // The first view's icons, and ICU's date formats for the first chat row. Nothing here uses
    // the icon theme until this is done (see loadMainWindow).
    QList<std::pair<QString, QSize>> icons;
    for (const auto& [name, size] : firstViewIcons) icons.append({QString::fromLatin1(name), QSize(size, size)});
    // The window opens on the main screen.
    const qreal ratio = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
    restReady() = QtConcurrent::run([icons, ratio] {
        ThemeIconProvider::prepare(icons, ratio);
        Formatter::prepare();
    });
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    installAccessibleStates();
    // Ten seconds, as GTK's default blink timeout.
    static CursorBlinkTimeout* const blink = new CursorBlinkTimeout(10'000, QCoreApplication::instance());
    Q_UNUSED(blink);
}

QStringList windowPluginModules() {
    // In the order the engine imports them: a plugin it asks for while another is being opened
    // waits for that one.
    return {QStringLiteral("QtQuick"),
            QStringLiteral("QtQml"),
            QStringLiteral("QtQml/Models"),
            QStringLiteral("QtQml/WorkerScript"),
            QStringLiteral("QtQuick/Controls/Fusion"),
            QStringLiteral("QtQuick/Controls/Basic"),
            QStringLiteral("QtQuick/Templates"),
            QStringLiteral("QtQuick/Layouts"),
            QStringLiteral("QtQuick/Controls/impl"),
            QStringLiteral("QtQuick/Controls/Fusion/impl"),
            QStringLiteral("QtQuick/Window")};
}

void connectModelSetup(ChatStore* store, models::ModelSetup* setup, EngineControl* engine) {
    QObject::connect(setup->adding(), &models::ModelImport::added, store, &ChatStore::refreshAvailability);
    QObject::connect(setup->download(), &models::ModelDownload::finished, store,
                     &ChatStore::refreshAvailability);
    // Connected before useModel below: with direct connections slots run in the order they were
    // connected, so the store stops generating before the engine changes its model.
    QObject::connect(setup, &models::ModelSetup::modelChosen, store, &ChatStore::stopGeneration);
    // Without an engine the store's connections above still hold.
    if (!engine) return;
    QObject::connect(setup, &models::ModelSetup::modelChosen, engine, &EngineControl::useModel);
    QObject::connect(engine, &EngineControl::engineRestarted, store, &ChatStore::refreshAvailability);
}

namespace {

const char* const mainWindowUrl = "qrc:/qt/qml/Vellicor/qml/Main.qml";
const char* const chatColumnUrl = "qrc:/qt/qml/Vellicor/qml/ChatColumn.qml";
const char* const earlyLoadProperty = "_vellicorEarlyLoad";

// The engine's thread spends a good part of the start loading the window's files and the
// controls' plugins, with this thread waiting on it. Meanwhile this thread makes what the window
// then makes first on it: the font engines of the window's text styles with their shaping
// tables and the metrics of common glyphs, and the glyphs themselves where the window is drawn in
// software. Each step is taken only while the files are still loading, so that none of it
// delays the window, and the steps are short: the engine's thread waits at each plugin it
// imports until this one answers.

// Answers the engine's thread until loading() is false.
template <typename Loading> void answerWindowLoadingWhile(Loading loading) {
    while (loading()) {
        answerWindowLoading();
        QThread::usleep(50);
    }
}

void prepareWhileLoading(const QQmlComponent* loading) {
    // The font database is being read on another thread: waiting for it here would keep the
    // engine's thread waiting too.
    answerWindowLoadingWhile([loading] { return loading->isLoading() && !fontsReady().isFinished(); });
    if (!loading->isLoading()) return;
    // The controls' own font, then the text styles of the first view.
    QList<QFont> fonts{QGuiApplication::font()};
    fonts.append(TextStyles::firstViewStyles());
    const QString sample = QStringLiteral(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\u00b7\u2026");
    for (const QFont& font : fonts) {
        answerWindowLoading();
        if (!loading->isLoading()) return;
        QTextLayout layout(sample, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
    }
    // Then, where the window is drawn in software (there is no GPU rendering, or it was asked
    // for), their glyphs, drawn at each quarter pixel the text can fall on: the software
    // renderer draws with the same glyph caches.
    if (QGuiApplicationPrivate::platformIntegration()->hasCapability(
            QPlatformIntegration::RhiBasedRendering) &&
        QQuickWindow::sceneGraphBackend() != QLatin1String("software"))
        return;
    QImage canvas(1600, 40, QImage::Format_ARGB32_Premultiplied);
    for (const QFont& font : fonts) {
        for (int quarter = 0; quarter < 4; ++quarter) {
            answerWindowLoading();
            if (!loading->isLoading()) return;
            QPainter painter(&canvas);
            painter.setFont(font);
            painter.drawText(QPointF(quarter / 4.0, 30), sample);
        }
    }
}

} // namespace

void answerWindowLoading() {
    // The engine's thread asks through events of this type to the engine's objects here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::User);
}

void answerWindowLoadingUntil(const std::function<bool()>& done) {
    answerWindowLoadingWhile([&done] { return !done(); });
}

void finishWindowLoading(QQmlApplicationEngine& engine) {
    auto* early = engine.property(earlyLoadProperty).value<QQmlComponent*>();
    if (!early) return;
    const auto loading = [early] {
        if (early->isLoading()) return true;
        const QList<QQmlComponent*> parts = early->findChildren<QQmlComponent*>();
        return std::any_of(parts.begin(), parts.end(),
                           [](const QQmlComponent* part) { return part->isLoading(); });
    };
    answerWindowLoadingWhile(loading);
    delete early;
    engine.setProperty(earlyLoadProperty, QVariant::fromValue<QObject*>(nullptr));
}

void beginLoadingMainWindow(QQmlApplicationEngine& engine) {
    if (engine.property(earlyLoadProperty).isValid()) return;
    // By default Qt's modules are looked for in the resources first, where their libraries keep
    // each module's qmldir but not its plugin, and beside the program, where there is none: the
    // plugins are found in Qt's own folder only after both. Look only in the app's own modules,
    // the folders the environment names and Qt's folder.
    QStringList importPaths = engine.importPathList();
    importPaths.removeAll(QStringLiteral("qrc:/qt-project.org/imports"));
    importPaths.removeAll(QCoreApplication::applicationDirPath());
    engine.setImportPathList(importPaths);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("themeicon"), new ThemeIconProvider);
    // The window's files, their imports and the controls' plugins load on the engine's own
    // thread from here; loadMainWindow waits only for what is left of that by then.
    auto* early = new QQmlComponent(&engine, &engine);
    early->loadUrl(QUrl(QString::fromLatin1(mainWindowUrl)), QQmlComponent::Asynchronous);
    engine.setProperty(earlyLoadProperty, QVariant::fromValue<QObject*>(early));
}

QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, ChatStore* store, models::ModelSetup* setup,
                             EngineControl* engineControl) {
    beginLoadingMainWindow(engine);
    auto* early = engine.property(earlyLoadProperty).value<QQmlComponent*>();
    if (early) {
        prepareWhileLoading(early);
        answerWindowLoadingWhile([early] { return early->isLoading(); });
    }
    // The icon theme is this thread's again once the first view's icons have been read.
    answerWindowLoadingWhile([] { return !restReady().isFinished(); });
    // The application engine sets up a file selector on its first load, and it then looks for
    // "+selector" folders beside every file and image it opens, a tenth of the start's work.
    // Nothing here is selected that way (the files loaded early were looked up without one):
    // load an empty document first, and take the selector out.
    if (engine.urlInterceptors().isEmpty()) {
        engine.loadData("import QtQml\nQtObject {}");
        qDeleteAll(engine.rootObjects());
    }
    for (QQmlAbstractUrlInterceptor* interceptor : engine.urlInterceptors())
        engine.removeUrlInterceptor(interceptor);
    // The conversation column's files load after the rest of the window's: the making below
    // begins while they load, and waits for them only when it comes to the column.
    if (early && early->isReady()) {
        auto* column = new QQmlComponent(&engine, early);
        column->loadUrl(QUrl(QString::fromLatin1(chatColumnUrl)), QQmlComponent::Asynchronous);
    }
    QVariantMap properties{{QStringLiteral("store"), QVariant::fromValue(store)}};
    if (setup) properties.insert(QStringLiteral("modelSetup"), QVariant::fromValue(setup));
    if (engineControl) properties.insert(QStringLiteral("engineControl"), QVariant::fromValue(engineControl));
    engine.setInitialProperties(properties);
    engine.load(QUrl(QString::fromLatin1(mainWindowUrl)));
    finishWindowLoading(engine); // the column's files too, when the window could not be made
    if (engine.rootObjects().isEmpty()) return nullptr;
    return qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
}

} // namespace vellicor
