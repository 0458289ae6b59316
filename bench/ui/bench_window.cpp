// The window's speed with long histories, offscreen:
//  - start to first frame and the process's peak resident memory, beside the chat file's size,
//    with no chat file (the anchor) and with 10k, 100k and 1M messages in chats of 100, and
//    100k in one chat (store, file, QML, first frame). The store is made when the file is read;
//    a long chat's messages are then decoded row by row as the window asks for them, so the
//    first frame, which shows the newest chat at its end, is what the user waits for;
//  - the cost of one streamed snapshot in a conversation of 10,000 messages shown at its end:
//    the store's update with the bindings it sets off, and the next frame's layout and drawing;
//  - peak memory with that history open.
// Prints the figures; times are medians unless said otherwise.

#include "chatgen.h"
#include "core/chatfile.h"
#include "core/chatstore.h"
#include "engine/wakeup.h"
#include "ui/uisetup.h"

#include "model/languagemodel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

Q_IMPORT_QML_PLUGIN(VellicorPlugin)

using namespace vellicor;
using namespace std::chrono_literals;

namespace {

// A session whose snapshots come when the benchmark asks for them.
class SteppedSession : public LanguageModelSession {
    Q_OBJECT
public:
    QCoro::Task<void> streamResponse(Prompt, GenerationOptions, SnapshotHandler onSnapshot) override {
        QPointer<SteppedSession> self(this);
        QString text;
        for (;;) {
            if (m_words.isEmpty() && !co_await engine::waitForSignal(this, &SteppedSession::given, 30s))
                co_return;
            if (!self || m_cancelled || m_words.isEmpty()) co_return;
            const QString word = m_words.takeFirst();
            if (word.isEmpty()) co_return;
            text += word;
            QElapsedTimer clock;
            clock.start();
            onSnapshot({text}); // the store's update, the model row and every binding it sets off
            lastUpdateMs = double(clock.nsecsElapsed()) / 1e6;
            updatedAtMs = double(sinceStart.nsecsElapsed()) / 1e6;
        }
    }

    QElapsedTimer sinceStart;
    double lastUpdateMs = 0;
    double updatedAtMs = 0;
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

    // The next word of the reply, kept until the reply takes it; an empty one ends the reply.
    void give(const QString& word) {
        m_words.append(word);
        Q_EMIT given();
    }

Q_SIGNALS:
    void given();

private:
    QStringList m_words;
    bool m_cancelled = false;
};

class BenchModel : public SystemLanguageModel {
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

QString writeChatFile(const QString& root, int conversations, int perConversation) {
    const QString folder = root + QStringLiteral("/Vellicor");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/conversations.json"));
    file.open(QIODevice::WriteOnly);
    const std::string bytes = chatfile::encode(bench::generateConversations(conversations, perConversation));
    file.write(bytes.data(), qint64(bytes.size()));
    return folder;
}

bool waitForFrame(QQuickWindow* window, int timeoutMs = 5000) {
    QEventLoop loop;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.exit(1); });
    window->update();
    return loop.exec() == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

long statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

long peakKiB() {
    return statusKiB("VmHWM:");
}

// One run in this process: start to first frame with a large chat file.
int startUp(const QString& folder) {
    QElapsedTimer clock;
    clock.start();
    BenchModel model;
    ChatStore store(&model, folder);
    const double loaded = double(clock.nsecsElapsed()) / 1e6;
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadMainWindow(engine, &store);
    if (!window) return 1;
    window->resize(1180, 760);
    QEventLoop loop;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    loop.exec();
    const double firstFrame = double(clock.nsecsElapsed()) / 1e6;
    std::printf("%.1f %.1f %ld %ld\n", loaded, firstFrame, peakKiB(), statusKiB("VmRSS:"));
    return 0;
}

int streaming(const QString& folder) {
    BenchModel model;
    ChatStore store(&model, folder);
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadMainWindow(engine, &store);
    if (!window) return 1;
    window->resize(1180, 760);
    waitForFrame(window);
    store.setDraft(QStringLiteral("Tell me more"));
    store.send();

    for (int i = 0; i < 200 && !model.last; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!model.last) return 1;
    waitForFrame(window);

    // Per snapshot: the synchronous part (store, model row, bindings), then the frame it causes,
    // from the start of its polishing (layout) to the end of drawing.
    double frameStart = 0;
    QElapsedTimer& clock = model.last->sinceStart;
    clock.start();
    QObject::connect(
        window, &QQuickWindow::afterAnimating, window,
        [&] { frameStart = double(clock.nsecsElapsed()) / 1e6; }, Qt::DirectConnection);
    std::vector<double> updates, frames, totals;
    const QStringList words =
        QStringLiteral(
            "Here is a **longer** answer with `code`, *emphasis* and a [link](https://example.org) "
            "that grows word by word, line after line,\nuntil it fills the view. ")
            .split(u' ');
    for (int i = 0; i < 300; ++i) {
        model.last->updatedAtMs = -1;
        frameStart = -1;
        model.last->give(words[i % words.size()] + QLatin1Char(' '));
        if (!waitForFrame(window)) break;
        const double t2 = double(clock.nsecsElapsed()) / 1e6;
        if (model.last->updatedAtMs < 0 || frameStart < model.last->updatedAtMs)
            continue; // the snapshot came after this frame began; not a clean sample
        updates.push_back(model.last->lastUpdateMs);
        frames.push_back(t2 - frameStart);
        totals.push_back(model.last->lastUpdateMs + (t2 - frameStart));
    }
    store.stopGeneration();
    std::printf("snapshots measured: %zu (conversation of %lld messages)\n", totals.size(),
                qlonglong(store.messageModel()->rowCount()));
    std::printf("  store update and bindings: median %.3f ms, p95 %.3f ms\n", median(updates),
                percentile(updates, 0.95));
    std::printf("  layout and drawing:        median %.3f ms, p95 %.3f ms\n", median(frames),
                percentile(frames, 0.95));
    std::printf("  one snapshot in all:       median %.3f ms, p95 %.3f ms\n", median(totals),
                percentile(totals, 0.95));
    std::printf("peak memory with the 10,000-message history open: %.1f MiB\n", double(peakKiB()) / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QSG_RENDER_LOOP", "basic");
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QGuiApplication app(argc, argv);
    prepareWindowSystem();

    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--start-up")) return startUp(args[2]);
    if (args.size() == 3 && args[1] == QLatin1String("--stream")) return streaming(args[2]);

    // Start-up: each run is a new process, so nothing is warm but the disk cache.
    std::printf("start to first frame, offscreen, median of 5 runs each (a new process each):\n");
    std::printf("  %-32s %9s %10s %12s %12s %10s %10s\n", "chat file", "file MB", "store ms", "first frame",
                "peak MiB", "peak/file", "rss/file");
    struct Size {
        const char* name;
        int conversations;
        int perConversation;
    };
    for (const Size& size :
         {Size{"none (the anchor)", 0, 0}, Size{"10k messages, chats of 100", 100, 100},
          Size{"100k messages, chats of 100", 1000, 100}, Size{"1M messages, chats of 100", 10000, 100},
          Size{"100k messages in one chat", 1, 100000},
          Size{"100k messages, 100 chats of 1,000", 100, 1000}}) {
        const QString root =
            data.path() + QStringLiteral("/start-%1-%2").arg(size.conversations).arg(size.perConversation);
        const QString folder = size.conversations
                                   ? writeChatFile(root, size.conversations, size.perConversation)
                                   : root + QStringLiteral("/Vellicor");
        QDir().mkpath(folder);
        const double fileMB = double(QFileInfo(folder + QStringLiteral("/conversations.json")).size()) / 1e6;
        std::vector<double> loads, starts, peaks, rss;
        for (int run = 0; run < 5; ++run) {
            QProcess child;
            child.start(app.applicationFilePath(), {QStringLiteral("--start-up"), folder});
            child.waitForFinished(120'000);
            const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
            if (parts.size() != 4) continue;
            loads.push_back(parts[0].toDouble());
            starts.push_back(parts[1].toDouble());
            peaks.push_back(parts[2].toDouble() / 1024.0);
            rss.push_back(parts[3].toDouble() / 1024.0);
        }
        const double fileMiB = fileMB * 1e6 / 1048576.0;
        std::printf("  %-32s %9.1f %10.1f %12.1f %12.1f %10s %10s\n", size.name, fileMB, median(loads),
                    median(starts), median(peaks),
                    fileMiB > 0 ? qPrintable(QString::number(median(peaks) / fileMiB, 'f', 2)) : "-",
                    fileMiB > 0 ? qPrintable(QString::number(median(rss) / fileMiB, 'f', 2)) : "-");
        std::fflush(stdout);
        QDir(root).removeRecursively();
    }

    // Streaming, in a fresh process too, so that its peak memory is that of the window alone.
    const QString one = writeChatFile(data.path() + QStringLiteral("/long"), 1, 10'000);
    std::fflush(stdout);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    child.start(app.applicationFilePath(), {QStringLiteral("--stream"), one});
    child.waitForFinished(120'000);
    return child.exitCode();
}

#include "bench_window.moc"
