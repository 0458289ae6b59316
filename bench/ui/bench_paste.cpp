// Pasting long text into the composer, offscreen. For each size, in a fresh process:
//  - into the message editor itself (what a short paste does): the insertion with the next frame,
//    then one keystroke after it with its frame;
//  - through Ctrl+V, where a long text becomes a chip: the paste with its frame, a keystroke after,
//    and Return, which sends it, with the frame that shows the message;
//  - peak memory of the process.
// Beside them, the physical anchor: one deep copy of the same text in memory.

#include "core/chatstore.h"
#include "idlemodel.h"
#include "ui/uisetup.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <string_view>

// Pulls in the statically linked QML plugin, which the linker could otherwise drop.
Q_IMPORT_QML_PLUGIN(VellicorPlugin)

using namespace vellicor;

namespace {

// A reply of one word, at once.
class OneWordSession : public LanguageModelSession {
public:
    QCoro::Task<void> streamResponse(Prompt, GenerationOptions, SnapshotHandler onSnapshot) override {
        onSnapshot({QStringLiteral("Done.")});
        co_return;
    }
    QCoro::Task<GeneratedContent> respond(Prompt, GenerationSchema, bool, GenerationOptions) override {
        throw ModelError(ModelError::Kind::Engine, QStringLiteral("not used"));
        // Never reached, but co_return makes this function a coroutine, so the error travels in
        // the task instead of being thrown at the call.
        co_return GeneratedContent{};
    }
    void cancel() override {}
    Transcript transcript() const override { return {}; }
    Usage usage() const override { return {}; }
};

// Replaces the null session of the idle model, so that a message sent with Return gets a reply.
class OneWordModel : public bench::IdleModel {
public:
    std::unique_ptr<LanguageModelSession> makeSession(QList<ToolPtr>, QString) override {
        return std::make_unique<OneWordSession>();
    }
};

// Peak resident memory since the process began, which is why each case needs a fresh process. A
// line such as "VmHWM:  123456 kB" yields 123456; -1 means that no such line was found.
long peakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Exactly size characters: whole lines of 63, then dots for the rest. For 10,000 that is 158 lines
// (9,954 characters) and 46 dots.
QString logText(qsizetype size) {
    QString out;
    out.reserve(size);
    const QString line = QStringLiteral("2026-12-18 10:00:00 INFO worker 7 finished job 123456 in 42 ms\n");
    while (out.size() + line.size() <= size)
        out += line;
    out += QString(size - out.size(), QLatin1Char('.'));
    return out;
}

// Depth-first search through the visual children, the item itself first; null when no item has the
// name.
QQuickItem* find(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = find(child, name)) return found;
    return nullptr;
}

// Milliseconds from the start of act to the end of the frame drawn after it.
double timedWithFrame(QQuickWindow* window, const std::function<void()>& act) {
    QElapsedTimer clock;
    clock.start();
    act();
    bool swapped = false;
    // Connected only after act has run, so a frame swapped during act does not end the wait. The
    // lambda has no context object and runs in the thread that emits the signal; with the basic
    // render loop that is this one, so a plain bool is enough.
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    // Asks for a frame even if act changed nothing on screen; the loop below has no time limit of
    // its own and would otherwise wait on.
    window->requestUpdate();
    while (!swapped)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QObject::disconnect(connection);
    return double(clock.nsecsElapsed()) / 1e6;
}

// Runs one case and prints seven fields separated by spaces, which main splits again, so both must
// change together. Locals are destroyed in reverse order: the engine goes before the store, and
// the store before its folder and model.
int measure(const QString& way, qsizetype size) {
    OneWordModel model;
    QTemporaryDir data;
    ChatStore store(&model, data.path() + QStringLiteral("/Vellicor"));
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadMainWindow(engine, &store);
    if (!window) return 1;
    window->resize(1100, 720);
    window->show();
    (void)QTest::qWaitForWindowExposed(window);
    // Lets events left over from showing the window run before any timing starts.
    QTest::qWait(100);
    QQuickItem* editor = find(window->contentItem(), QStringLiteral("messageEditor"));
    editor->forceActiveFocus();

    const QString text = logText(size);
    QElapsedTimer copyClock;
    copyClock.start();
    // Built from pointer and length to force a real copy; copying the QString itself would only
    // share its data and time next to nothing.
    const QString copy(text.constData(), text.size());
    const double copyMs = double(copyClock.nsecsElapsed()) / 1e6;

    double pasteMs = 0;
    if (way == QLatin1String("editor")) {
        pasteMs = timedWithFrame(window, [&] {
            // Calls the editor's insert directly, so neither the clipboard nor the key handling
            // takes part.
            QMetaObject::invokeMethod(editor, "insert", Q_ARG(int, 0), Q_ARG(QString, copy));
        });
    } else {
        // Filled before the clock starts, so only the paste itself is timed.
        QGuiApplication::clipboard()->setText(copy);
        pasteMs = timedWithFrame(window, [&] { QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier); });
    }
    const double keyMs = timedWithFrame(window, [&] { QTest::keyClick(window, Qt::Key_X); });
    // Read before Return is pressed, so both figures describe the composer after the paste and the
    // extra keystroke, not after sending.
    const qlonglong editorLength = editor->property("length").toInt();
    const int chips = store.pastedTexts()->count();
    double sendMs = 0;
    if (way != QLatin1String("editor"))
        sendMs = timedWithFrame(window, [&] { QTest::keyClick(window, Qt::Key_Return); });
    // Saving finishes before the peak is read, so its memory counts, and before the temporary
    // folder is removed.
    store.waitForSaves();
    std::printf("%.2f %.2f %.2f %.4f %lld %d %ld\n", pasteMs, keyMs, sendMs, copyMs, editorLength, chips,
                peakKiB());
    return 0;
}

} // namespace

// Plays two parts: without arguments it starts this same program once per case and prints the
// table; with "--one", a way and a size it measures that case and exits. The environment must be
// set before QGuiApplication is created, since the platform plugin is chosen there. Each child
// runs these lines too and so gets a data folder of its own.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QSG_RENDER_LOOP", "basic");
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QGuiApplication app(argc, argv);
    prepareWindowSystem();
    const QStringList args = app.arguments();
    // Four arguments, because the program's own name is the first.
    if (args.size() == 4 && args[1] == QLatin1String("--one")) return measure(args[2], args[3].toLongLong());

    std::printf("paste of log lines into the composer, offscreen; times include the next frame\n");
    std::printf("%-8s %12s %10s %14s %10s %16s %12s %6s %10s\n", "way", "characters", "paste ms",
                "key after ms", "send ms", "copy anchor ms", "editor chars", "chips", "peak MiB");
    const std::vector<std::pair<const char*, qsizetype>> cases = {
        {"editor", 10'000}, {"editor", 50'000},  {"editor", 200'000},  {"editor", 1'000'000},
        {"chip", 50'000},   {"chip", 1'000'000}, {"chip", 10'485'760},
    };
    for (const auto& [way, size] : cases) {
        QProcess child;
        child.start(app.applicationFilePath(),
                    {QStringLiteral("--one"), QString::fromLatin1(way), QString::number(size)});
        // Waits up to ten minutes. After a timeout, leaving the loop body destroys the QProcess,
        // which kills the child, so it does not run on beside the next case.
        if (!child.waitForFinished(600'000)) {
            std::printf("%-8s %12lld  (did not finish)\n", way, qlonglong(size));
            continue;
        }
        const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
        // A child that crashes or finds no window prints no result line; splitting empty output
        // gives one empty part, which lands here.
        if (parts.size() != 7) {
            std::printf("%-8s %12lld  (failed)\n", way, qlonglong(size));
            continue;
        }
        // The QByteArray made for the send time lives until the whole printf statement ends, so
        // its pointer stays valid. The editor way sends nothing and shows a dash instead of its 0.
        std::printf(
            "%-8s %12lld %10.1f %14.1f %10s %16.3f %12s %6s %10.1f\n", way, qlonglong(size),
            parts[0].toDouble(), parts[1].toDouble(),
            way == std::string_view("editor") ? "-"
                                              : QByteArray::number(parts[2].toDouble(), 'f', 1).constData(),
            parts[3].toDouble(), parts[4].constData(), parts[5].constData(), parts[6].toDouble() / 1024.0);
        // Shows each row as soon as its case is done, even when the output goes to a pipe.
        std::fflush(stdout);
    }
    return 0;
}
