// What a streamed reply costs the window as it grows, offscreen (or on the platform plugin named in
// QT_QPA_PLATFORM), beside a bare Qt Quick window:
//  - the GUI thread's cost of one snapshot (the store's update and the frame it causes) when the
//    reply is 100, 1,000 and 10,000 tokens long;
//  - a 10,000-token reply sent by an engine at 1,000 tokens/s, and one sent all at once: how long
//    after the engine's last token the whole reply is on screen, the longest gap between frames,
//    and how long a key typed meanwhile takes to show.
// The reply is Markdown as a model writes it: headings, paragraphs, lists, code and tables.

#include "core/chatstore.h"
#include "core/messagelistmodel.h"
#include "engine/enginemodel.h"
#include "engine/wakeup.h"
#include "ui/uisetup.h"

#include "fakellamaserver.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(VellicorPlugin)

using namespace vellicor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// A model's long answer, cut into tokens of about a word each.
QStringList replyTokens(int count) {
    static const QString section = QStringLiteral(
        "## Step %1: set up the build\n\n"
        "First, make sure the **compiler** and `cmake` are installed; the [guide](https://example.org/guide) "
        "lists the versions that work. Then configure the project *once* and build it as often as you "
        "like.\n\n"
        "1. Install the packages:\n"
        "   ```bash\n"
        "   sudo apt-get install -y build-essential cmake ninja-build\n"
        "   ```\n"
        "2. Configure with `cmake -S . -B build -G Ninja`.\n"
        "3. Build:\n"
        "   - with `ninja -C build`, or\n"
        "   - with `cmake --build build --parallel`.\n\n"
        "```cpp\n"
        "#include <vector>\n"
        "int sum(const std::vector<int>& v) {\n"
        "    int total = 0;\n"
        "    for (int x : v) total += x;  // a*b*c stays as written\n"
        "    return total;\n"
        "}\n"
        "```\n\n"
        "| Option | Default | Meaning |\n"
        "|---|:-:|---|\n"
        "| `-G` | Make | the generator |\n"
        "| `-DCMAKE_BUILD_TYPE` | none | the configuration |\n\n"
        "> Note: a build folder can be removed at any time; nothing in it is precious.\n\n");
    static const QString plain =
        QStringLiteral("## Step %1\n\nFirst, make sure the **compiler** and `cmake` are installed; the guide "
                       "lists the versions "
                       "that work. Then configure the project *once* and build it as often as you like.\n\n");
    QStringList tokens;
    for (int s = 1; tokens.size() < count; ++s) {
        const QString text = (qEnvironmentVariableIsSet("BENCH_PLAIN") ? plain : section).arg(s);
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size() && tokens.size() < count; ++i) {
            const QChar c = text[i];
            if (c == u' ' || c == u'\n' || i + 1 == text.size()) {
                tokens.append(text.sliced(start, i + 1 - start));
                start = i + 1;
            }
        }
    }
    return tokens;
}

bool waitForFrame(QQuickWindow* window, int timeoutMs = 10'000) {
    QEventLoop loop;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.exit(1); });
    window->update();
    return loop.exec() == 0;
}

// A session whose snapshots come when the benchmark asks for them; times the store's part.
class SteppedSession : public LanguageModelSession {
    Q_OBJECT
public:
    QCoro::Task<void> streamResponse(Prompt, GenerationOptions, SnapshotHandler onSnapshot) override {
        QPointer<SteppedSession> self(this);
        for (;;) {
            if (m_texts.isEmpty() && !co_await engine::waitForSignal(this, &SteppedSession::given, 60s))
                co_return;
            if (!self || m_cancelled || m_texts.isEmpty()) co_return;
            const QString text = m_texts.takeFirst();
            if (text.isEmpty()) co_return;
            const Clock::time_point start = Clock::now();
            onSnapshot({text});
            lastUpdateMs = msSince(start);
        }
    }
    QCoro::Task<GeneratedContent> respond(Prompt, GenerationSchema, bool, GenerationOptions) override {
        throw ModelError(ModelError::Kind::Engine, QStringLiteral("not used"));
        co_return GeneratedContent{};
    }
    void cancel() override {
        m_cancelled = true;
        give(QString());
    }
    Transcript transcript() const override { return {}; }
    Usage usage() const override { return {}; }
    double lastUpdateMs = 0;

    // The reply's next snapshot, kept until the reply takes it; an empty one ends the reply.
    void give(const QString& text) {
        m_texts.append(text);
        Q_EMIT given();
    }

Q_SIGNALS:
    void given();

private:
    QStringList m_texts;
    bool m_cancelled = false;
};

class SteppedModel : public SystemLanguageModel {
public:
    SteppedSession* last = nullptr;
    ModelAvailability availability() override { return ModelAvailability::Available; }
    qint64 contextSize() const override { return 8192; }
    QCoro::Task<qint64> tokenCount(QString text) override { co_return qint64(text.size() / 4); }
    std::unique_ptr<LanguageModelSession> makeSession(QList<ToolPtr>, QString) override {
        auto s = std::make_unique<SteppedSession>();
        last = s.get();
        return s;
    }
};

// Times each frame from the start of its polishing to the end of its drawing.
struct FrameClock {
    Clock::time_point begun;
    double lastFrameMs = -1;
    explicit FrameClock(QQuickWindow* window) {
        QObject::connect(
            window, &QQuickWindow::afterAnimating, window, [this] { begun = Clock::now(); },
            Qt::DirectConnection);
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window, [this] { lastFrameMs = msSince(begun); },
            Qt::DirectConnection);
    }
};

// The anchor: a bare window whose one short text changes each frame.
double bareWindowFrame() {
    QQuickWindow window;
    window.resize(1180, 760);
    auto* text = new QQuickItem(window.contentItem());
    Q_UNUSED(text);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nText { text: \"0\"; font.pixelSize: 14 }", QUrl());
    QObject* label = component.create();
    qobject_cast<QQuickItem*>(label)->setParentItem(window.contentItem());
    window.show();
    FrameClock frames(&window);
    waitForFrame(&window);
    std::vector<double> costs;
    for (int i = 0; i < 200; ++i) {
        const Clock::time_point start = Clock::now();
        label->setProperty("text", QString::number(i));
        const double set = msSince(start);
        if (!waitForFrame(&window)) break;
        costs.push_back(set + frames.lastFrameMs);
    }
    delete label;
    return median(costs);
}

struct Window {
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    Window(ChatStore* store) {
        window = loadMainWindow(engine, store);
        window->resize(1180, 760);
        waitForFrame(window);
    }
};

// The cost of one snapshot at each length: the reply is brought to the length in one snapshot,
// then grown token by token, one frame each.
void perSnapshot(const QString& folder, double anchor) {
    SteppedModel model;
    ChatStore store(&model, folder);
    Window w(&store);
    FrameClock frames(w.window);
    const QStringList tokens = replyTokens(10'050);
    std::printf("one snapshot (store update + the frame it causes), GUI thread, %s:\n",
                qPrintable(QGuiApplication::platformName()));
    std::printf("  bare Qt Quick window, one short text changed: median %.3f ms\n", anchor);
    double at100 = 0, at1000 = 0;
    for (int length : {100, 1000, 10'000}) {
        // Three replies of each length, 40 snapshots each, pooled: one reply's 40 frames are
        // too few for a median that a busy machine does not move.
        std::vector<double> costs, updates;
        for (int round = 0; round < 3; ++round) {
            store.newConversation();
            store.setDraft(QStringLiteral("Explain the build"));
            model.last = nullptr;
            store.send();
            for (int i = 0; i < 500 && !model.last; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (!model.last) return;
            QString text = tokens.mid(0, length - 40).join(QString());
            model.last->give(text);
            waitForFrame(w.window);
            waitForFrame(w.window);
            for (int i = length - 40; i < length; ++i) {
                text += tokens[i];
                frames.lastFrameMs = -1;
                model.last->lastUpdateMs = -1;
                model.last->give(text);
                // The snapshot is taken from the event loop, before the frame it causes.
                if (!waitForFrame(w.window)) break;
                const double update = model.last->lastUpdateMs;
                if (update < 0) continue;
                updates.push_back(update);
                costs.push_back(update + frames.lastFrameMs);
            }
            store.stopGeneration();
        }
        const double m = median(costs);
        if (length == 100) at100 = m;
        if (length == 1000) at1000 = m;
        // From 1,000 tokens on the reply fills the window, so beside the 100-token cost (a few
        // lines drawn) the 1,000-token one shows what the length alone adds.
        std::printf("  reply of %6d tokens (%6lld chars): median %.3f ms, p95 %.3f ms (store %.3f ms); "
                    "%.2fx the 100-token cost, %.2fx the 1,000-token cost, %.1fx the bare window\n",
                    length, qlonglong(tokens.mid(0, length).join(QString()).size()), m, percentile(costs, 0.95), median(updates),
                    at100 > 0 ? m / at100 : 0, at1000 > 0 ? m / at1000 : 1, anchor > 0 ? m / anchor : 0);
        std::fflush(stdout);
    }
}

// A fake engine on its own thread, so that a busy window cannot slow its sending down.
struct Engine {
    QThread thread;
    testing::FakeLlamaServer* server = nullptr;
    std::atomic<qint64> lastWriteNs{0};
    QObject* home = nullptr; // lives on the thread; the server is made there
    Engine() {
        thread.start();
        home = new QObject;
        home->moveToThread(&thread);
        QMetaObject::invokeMethod(
            home,
            [this] {
                server = new testing::FakeLlamaServer;
                server->listen();
                server->beforeStreamWrite = [this] { lastWriteNs = Clock::now().time_since_epoch().count(); };
            },
            Qt::BlockingQueuedConnection);
    }
    ~Engine() {
        QMetaObject::invokeMethod(
            home,
            [this] {
                delete server;
                delete home;
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    void script(testing::FakeLlamaServer::ChatScript s) {
        QMetaObject::invokeMethod(
            server, [this, s] { server->chatScripts = {s}; }, Qt::BlockingQueuedConnection);
    }
};

// One reply from the fake engine: time from its last token to the frame that shows the whole
// reply, frame gaps while it streams (the window is asked for a frame after every frame), and
// the echo of a key typed every 50 ms.
void streamedReply(const QString& folder, const char* what, testing::FakeLlamaServer::ChatScript script,
                   qsizetype finalLength) {
    Engine fake;
    fake.script(std::move(script));
    engine::EngineModel model({{fake.server->url()}, {}, {}}, nullptr);
    QCoro::waitFor(model.probe(std::chrono::seconds(5)));
    ChatStore store(&model, folder);
    Window w(&store);
    store.newConversation();
    QQuickItem* editor = nullptr;
    std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String("messageEditor")) editor = item;
        for (QQuickItem* child : item->childItems())
            find(child);
    };
    find(w.window->contentItem());

    std::vector<double> gaps, echoes;
    Clock::time_point lastFrame = Clock::now();
    Clock::time_point keyAt{};
    bool keyPending = false;
    double shownAfterMs = -1;
    bool done = false;
    const auto replyLength = [&] {
        const int n = store.messageModel()->rowCount();
        return n > 0 ? store.messageModel()
                           ->data(store.messageModel()->index(n - 1, 0), MessageListModel::TextRole)
                           .toString()
                           .size()
                     : 0;
    };
    QObject::connect(w.window, &QQuickWindow::frameSwapped, w.window, [&] {
        const Clock::time_point now = Clock::now();
        if (store.isGenerating())
            gaps.push_back(std::chrono::duration<double, std::milli>(now - lastFrame).count());
        lastFrame = now;
        if (keyPending) {
            echoes.push_back(std::chrono::duration<double, std::milli>(now - keyAt).count());
            keyPending = false;
        }
        if (!done && fake.lastWriteNs > 0 && replyLength() >= finalLength) {
            done = true;
            shownAfterMs = double(now.time_since_epoch().count() - fake.lastWriteNs) / 1e6;
        }
        if (!done)
            QMetaObject::invokeMethod(
                w.window, [&] { w.window->update(); }, Qt::QueuedConnection);
    });
    QTimer typing;
    typing.setInterval(50);
    QObject::connect(&typing, &QTimer::timeout, &typing, [&] {
        if (!editor || keyPending) return;
        editor->forceActiveFocus();
        keyAt = Clock::now();
        keyPending = true;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(w.window, &press);
        QCoreApplication::sendEvent(w.window, &release);
    });

    store.setDraft(QStringLiteral("Explain the build"));
    const Clock::time_point sent = Clock::now();
    store.send();
    typing.start();
    while (!done && msSince(sent) < 120'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    typing.stop();
    store.stopGeneration();
    if (!done) {
        std::printf("  %s: not on screen within 120 s (%lld of %lld characters)\n", what,
                    qlonglong(replyLength()), qlonglong(finalLength));
        return;
    }
    std::printf("  %s: whole reply on screen %.0f ms after the engine's last token; frame gaps max %.1f ms, "
                "p99 %.1f ms; key echo max %.1f ms, median %.1f ms (%zu keys); %.1f s in all\n",
                what, shownAfterMs, gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end()),
                percentile(gaps, 0.99), echoes.empty() ? 0 : *std::max_element(echoes.begin(), echoes.end()),
                median(echoes), echoes.size(), msSince(sent) / 1000);
    std::fflush(stdout);
}

void engineReplies(const QString& folder) {
    using Server = testing::FakeLlamaServer;
    const QStringList tokens = replyTokens(10'000);
    // The store keeps the reply without its closing line break.
    const qsizetype length = tokens.join(QString()).trimmed().size();
    std::printf("a 10,000-token reply (%lld chars) from the engine, %s:\n", qlonglong(length),
                qPrintable(QGuiApplication::platformName()));

    Server::ChatScript paced = Server::textReply(tokens);
    for (Server::Step& step : paced.steps)
        step.delayMs = 1; // 1,000 tokens/s
    // The server writes each step from its own timer; a long chain is split so that its stack
    // stays flat: ten tokens per write, every 10 ms.
    Server::ChatScript tens;
    for (qsizetype i = 0; i < paced.steps.size(); i += 10) {
        Server::Step step{Server::Step::Kind::Write, {}, 10};
        for (qsizetype j = i; j < std::min(i + 10, paced.steps.size()); ++j)
            step.bytes += paced.steps[j].bytes;
        tens.steps.append(step);
    }
    streamedReply(folder, "at 1,000 tokens/s", tens, length);

    Server::ChatScript burst;
    Server::Step all{Server::Step::Kind::Write, {}, 0};
    for (const Server::Step& step : Server::textReply(tokens).steps)
        all.bytes += step.bytes;
    burst.steps.append(all);
    streamedReply(folder, "all at once", burst, length);
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QSG_RENDER_LOOP", "basic");
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QGuiApplication app(argc, argv);
    prepareWindowSystem();
    const QString folder = data.path() + QStringLiteral("/Vellicor");
    const double anchor = bareWindowFrame();
    perSnapshot(folder, anchor);
    if (!app.arguments().contains(QStringLiteral("--snapshots-only"))) engineReplies(folder);
    return 0;
}

#include "bench_streaming.moc"
