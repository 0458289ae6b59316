// What the window costs before and after it has anything to do (offscreen, or the platform
// QT_QPA_PLATFORM names):
//  - start to first frame with no history: the app's own binary beside a bare Qt Quick window
//    (bench_bare_window) and a window of Qt Quick Controls in the app's style with one label
//    (bench_controls_window), each started afresh several times in turn, median and fastest;
//  - an idle window, active, with the keyboard in the message editor: frames drawn and timer
//    events on the GUI thread while nothing changes, for a stretch longer than the 10-second
//    availability check, beside a bare window in the same process; the objects that received
//    timer events are named.
// Usage: bench_start [runs] [idle seconds] [history]

#include "chatgen.h"
#include "core/chatfile.h"
#include "core/chatstore.h"
#include "engine/defaultmodel.h"
#include "engine/enginesettings.h"
#include "models/modelsetup.h"
#include "platform/paths.h"
#include "ui/uisetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(VellicorPlugin)

using namespace vellicor;

namespace {

// Milliseconds from starting program to its "First frame" line; negative when it never came.
double timeToFirstFrame(const QString& program, const QStringList& arguments) {
    QTemporaryDir data;
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vellicor.start.debug=true"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // waitForReadyRead wakes for the current read channel only; on stdout it would sleep out
    // its whole timeout and round every figure up to the next 50 ms.
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    QByteArray said;
    double ms = -1;
    while (clock.elapsed() < 30'000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(50);
        said += process.readAllStandardError();
        if (said.contains("First frame")) {
            ms = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
    }
    process.kill();
    process.waitForFinished(5000);
    return ms;
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

void startFigures(int runs) {
    const QString folder = QCoreApplication::applicationDirPath();
    const QString app = QStringLiteral(VELLICOR_APP_BINARY);
    const QString bare = folder + QStringLiteral("/bench_bare_window");
    const QString controls = folder + QStringLiteral("/bench_controls_window");
    QList<double> appTimes;
    QList<double> bareTimes;
    QList<double> controlsTimes;
    timeToFirstFrame(bare, {}); // warms the file cache for all three
    timeToFirstFrame(controls, {});
    timeToFirstFrame(app, {});
    for (int i = 0; i < runs; ++i) {
        bareTimes.append(timeToFirstFrame(bare, {}));
        controlsTimes.append(timeToFirstFrame(controls, {}));
        appTimes.append(timeToFirstFrame(app, {}));
    }
    const double a = median(appTimes);
    const double b = median(bareTimes);
    const double c = median(controlsTimes);
    std::printf("Start to first frame, no history (%d runs each, in turn, platform %s):\n", runs,
                qPrintable(QGuiApplication::platformName()));
    std::printf("  bare Qt Quick window: median %.1f ms, fastest %.1f ms\n", b,
                *std::min_element(bareTimes.begin(), bareTimes.end()));
    std::printf("  Qt Quick Controls window (Fusion, one label): median %.1f ms, fastest %.1f ms  (%.2fx the bare "
                "window)\n",
                c, *std::min_element(controlsTimes.begin(), controlsTimes.end()), b > 0 ? c / b : 0);
    std::printf("  Vellicor:             median %.1f ms, fastest %.1f ms  (%.2fx the bare window, %.2fx the "
                "Controls window)\n",
                a, *std::min_element(appTimes.begin(), appTimes.end()), b > 0 ? a / b : 0, c > 0 ? a / c : 0);
}

// Counts the timer events the GUI thread delivers, by the receiver's class.
class TimerCounter : public QObject {
public:
    QHash<QByteArray, int> byClass;
    int total = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            ++total;
            QByteArray name = watched->metaObject()->className();
            if (!watched->objectName().isEmpty()) name += " " + watched->objectName().toUtf8();
            ++byClass[name];
        }
        return false;
    }
};

QQuickItem* findItem(QQuickItem* item, const char* objectName) {
    if (item->objectName() == QLatin1String(objectName)) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, objectName)) return found;
    return nullptr;
}

void idleFigures(QQuickWindow* window, const char* what, int seconds) {
    // The window the user looks at is the active one, with the keyboard in the message editor.
    window->requestActivate();
    QTest::qWait(500);
    if (QQuickItem* editor = findItem(window->contentItem(), "messageEditor")) editor->forceActiveFocus();
    // The start settles (first probe, first layout) and the cursor's blinking time runs out.
    QTest::qWait(11'000);
    std::printf("  (%s is %s, keyboard in %s, cursor flash %d ms)\n", what,
                window->isActive() ? "active" : "not active",
                window->activeFocusItem() ? window->activeFocusItem()->metaObject()->className() : "nothing",
                QGuiApplication::styleHints()->cursorFlashTime());
    int frames = 0;
    const QMetaObject::Connection c =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; });
    TimerCounter timers;
    QCoreApplication::instance()->installEventFilter(&timers);
    QTest::qWait(seconds * 1000);
    QCoreApplication::instance()->removeEventFilter(&timers);
    QObject::disconnect(c);
    std::printf("  %s: %d frames (%.2f a second), %d timer events in %d s\n", what, frames,
                double(frames) / seconds, timers.total, seconds);
    QList<std::pair<int, QByteArray>> sorted;
    for (auto it = timers.byClass.cbegin(); it != timers.byClass.cend(); ++it)
        sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    for (qsizetype i = 0; i < std::min<qsizetype>(sorted.size(), 5); ++i)
        std::printf("      %5d to %s\n", sorted[i].first, sorted[i].second.constData());
}

} // namespace

int main(int argc, char** argv) {
    // Offscreen unless told otherwise (QT_QPA_PLATFORM=xcb under Xvfb, say).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 21;
    startFigures(runs);

    std::printf("Idle, nothing changing (platform %s, from 11 s after the last input):\n",
                qPrintable(QGuiApplication::platformName()));
    {
        QQmlApplicationEngine engine;
        engine.loadData(R"(import QtQuick
Window { width: 1100; height: 720; visible: true
  Rectangle { anchors.fill: parent; color: "white"
    Text { anchors.centerIn: parent; text: "Hello" } } })");
        auto* bare = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        idleFigures(bare, "bare Qt Quick window", idleSeconds);
    }
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const bool withHistory = argc > 3 && QByteArray(argv[3]) == "history";
    if (withHistory) {
        QDir().mkpath(paths::appFolder());
        QFile file(paths::appFolder() + QStringLiteral("/conversations.json"));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::fromStdString(chatfile::encode(bench::generateConversations(20, 40))));
    }
    prepareWindowSystem();
    engine::EngineSettings engineSettings;
    const std::unique_ptr<engine::EngineModel> model = engine::makeDefaultModel(&engineSettings);
    ChatStore store(model.get());
    models::ModelSetup modelSetup({paths::modelsFolder(paths::appFolder())});
    connectModelSetup(&store, &modelSetup);
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadMainWindow(engine, &store, &modelSetup);
    if (!window) return 1;
    window->resize(1100, 720);
    window->show();
    idleFigures(window, withHistory ? "Vellicor, 20 chats of 40 messages" : "Vellicor, no history",
                idleSeconds);
    return 0;
}
