// Loading and saving the chat file at 10k, 100k and 1M messages: the load (up to the newest chat's
// last rows as the window asks for them) beside Python's json module on the same file and its
// peak memory; a save's time on the calling (GUI) thread, the
// writer's time in the background, and its encoding beside writing and flushing the same bytes.
// Prints the figures after the Google Benchmark table.

#include "chatgen.h"
#include "core/chatfile.h"
#include "core/chatfilewriter.h"
#include "core/chatstore.h"
#include "core/messagelistmodel.h"
#include "idlemodel.h"
#include "platform/storage/filestore.h"

#include "model/languagemodel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

using namespace vellicor;

namespace {

using bench::IdleModel;

struct Dataset {
    int messages = 0;
    QString folder; // the Vellicor folder holding conversations.json
    QString file;
    qint64 bytes = 0;
    QList<Conversation> records;
};

std::map<int, Dataset> datasets;
std::map<std::string, double> ourSeconds; // benchmark name -> seconds per iteration

// Datasets by key: a message count (conversations of 100), or -N for one conversation of N.
Dataset& dataset(int key, const QString& root) {
    Dataset& d = datasets[key];
    if (!d.file.isEmpty()) return d;
    const int messages = key < 0 ? -key : key;
    d.messages = messages;
    d.records = key < 0 ? bench::generateConversations(1, messages)
                        : bench::generateConversations(messages / 100, 100);
    d.folder = root + QStringLiteral("/m%1/Vellicor").arg(key);
    (void)filestore::createFolder(d.folder);
    d.file = d.folder + QStringLiteral("/conversations.json");
    const std::string bytes = chatfile::encode(d.records);
    (void)filestore::writeAtomically(d.file, QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    d.bytes = qint64(bytes.size());
    return d;
}

// Median of a few runs of a Python snippet that prints its own elapsed seconds.
double pythonSeconds(const QString& script, const QStringList& args, int runs = 5) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + args);
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            std::fprintf(stderr, "python3 failed: %s\n", p.readAllStandardError().constData());
            return 0;
        }
        times.push_back(p.readAllStandardOutput().trimmed().toDouble());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

// What showing the chat takes beyond the store: the view opens it at its end, and asks for every
// role of the rows that fill the window (and a few more it builds ahead).
void showChat(const ChatStore& store) {
    const MessageListModel* messages = store.messageModel();
    const QList<int> roles = messages->roleNames().keys();
    const int rows = messages->rowCount();
    for (int row = std::max(0, rows - 40); row < rows; ++row)
        for (int role : roles)
            benchmark::DoNotOptimize(messages->data(messages->index(row, 0), role));
}

// One load in a fresh process, as at start-up (the benchmark runs itself again with
// --measure-load): its peak resident memory above the level just before it, and its time.
struct ColdLoad {
    double peakBytes = -1;
    double seconds = 0;
};

ColdLoad coldLoad(const Dataset& d, int runs = 5) {
    std::vector<double> times;
    ColdLoad result;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure-load"), d.folder});
        if (!p.waitForFinished(600000) || p.exitCode() != 0) return result;
        const QList<QByteArray> fields = p.readAllStandardOutput().trimmed().split(' ');
        result.peakBytes = fields.value(0).toDouble();
        times.push_back(fields.value(1).toDouble());
    }
    std::sort(times.begin(), times.end());
    result.seconds = times[times.size() / 2];
    return result;
}

int measureLoad(const QString& folder) {
    const long baseline = statusKiB("VmRSS");
    { std::ofstream("/proc/self/clear_refs") << "5"; } // reset the high-water mark
    IdleModel model;
    const auto start = std::chrono::steady_clock::now();
    ChatStore store(&model, folder);
    showChat(store);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = statusKiB("VmHWM");
    std::printf("%.0f %.6f\n", double(peak - baseline) * 1024.0, seconds);
    return store.conversations().isEmpty() ? 1 : 0;
}

QString benchRoot;

void BM_Load(benchmark::State& state) {
    const Dataset& d = dataset(int(state.range(0)), benchRoot);
    IdleModel model;
    for (auto _ : state) {
        // What start-up does: read, decode, clean, sort, publish, and show the newest chat's last
        // rows. Freeing the old list is not timed.
        const auto start = std::chrono::steady_clock::now();
        auto store = std::make_unique<ChatStore>(&model, d.folder);
        showChat(*store);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(store->conversations().size());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        store.reset();
    }
    state.counters["MB"] = double(d.bytes) / 1e6;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A save after a change, as the store makes it: the time the GUI thread spends in it, and the
// time until the writer has it on disk. And a save without a change.
struct SaveFigures {
    double guiChanged = 0;
    double guiUnchanged = 0;
    double background = 0;
    double encode = 0;          // the writer encoding every message, as decoded from the file, in its pieces
    double encodeGenerated = 0; // the same for the records as generated, strings built by appending
    double encodeWhole = 0;     // encoding the decoded list into one string in memory
    double encodeLoaded = 0; // the writer's pieces for the store's list: unopened chats copied from the file
    double writeFsync = 0;   // writing and flushing the same bytes: the anchor
    int runs = 0;
};

// The writer's encoding of the list, in its pieces, handed to nothing; gives the bytes' count.
std::size_t encodeInPieces(const QList<Conversation>& list) {
    std::size_t encoded = 0;
    (void)ChatFileWriter::encodeInPieces(list, [&encoded](QByteArrayView piece) {
        encoded += std::size_t(piece.size());
        return std::optional<QString>();
    });
    return encoded;
}

// Each figure is the median of the runs; a run takes each measurement once, one after the other,
// so that a slow spell of the disk or the machine falls on all of them alike. Encoding is
// measured on every message in memory, as when each chat has been opened; a store that has just
// loaded the file copies the messages of unopened chats from it instead.
SaveFigures measureSaves(const Dataset& d, int runs) {
    const QList<Conversation> decoded = chatfile::read(d.file).conversations;
    IdleModel model;
    ChatStore store(&model, d.folder);
    SaveFigures f;
    f.runs = runs;
    std::vector<double> gui, guiSame, bg, enc, encGenerated, encWhole, encLoaded, anchor;
    for (int i = 0; i < runs; ++i) {
        ChatMessage m;
        m.text = QStringLiteral("one more");
        store.appendMessage(m, store.conversations().first().id); // a change, as a reply makes it
        auto start = std::chrono::steady_clock::now();
        store.saveConversations();
        gui.push_back(secondsSince(start));
        store.waitForSaves();
        bg.push_back(secondsSince(start));
        start = std::chrono::steady_clock::now();
        store.saveConversations(); // nothing changed since
        guiSame.push_back(secondsSince(start));

        start = std::chrono::steady_clock::now();
        const std::size_t encoded = encodeInPieces(decoded);
        enc.push_back(secondsSince(start));
        start = std::chrono::steady_clock::now();
        const std::size_t generated = encodeInPieces(d.records);
        encGenerated.push_back(secondsSince(start));
        start = std::chrono::steady_clock::now();
        const std::string bytes = chatfile::encode(decoded);
        encWhole.push_back(secondsSince(start));
        if (encoded != bytes.size() || generated != bytes.size() || qint64(bytes.size()) != d.bytes)
            std::fprintf(stderr, "the writer's pieces and the file differ in size\n");
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(encodeInPieces(store.conversations()));
        encLoaded.push_back(secondsSince(start));
        const QString anchorPath = d.folder + QStringLiteral("/anchor.json");
        start = std::chrono::steady_clock::now();
        (void)filestore::writeAtomically(anchorPath, QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        anchor.push_back(secondsSince(start));
        QFile::remove(anchorPath);
    }
    f.guiChanged = median(gui);
    f.guiUnchanged = median(guiSame);
    f.background = median(bg);
    f.encode = median(enc);
    f.encodeGenerated = median(encGenerated);
    f.encodeWhole = median(encWhole);
    f.encodeLoaded = median(encLoaded);
    f.writeFsync = median(anchor);
    return f;
}

BENCHMARK(BM_Load)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(-100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            ourSeconds[r.run_name.function_name + "/" + r.run_name.args] =
                r.GetAdjustedRealTime() / 1e3; // in ms
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::string_view(argv[1]) == "--measure-load")
        return measureLoad(QString::fromLocal8Bit(argv[2]));
    QTemporaryDir root;
    benchRoot = root.path();
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const QString parse = QStringLiteral(
        "import "
        "json,sys,time\nt=time.perf_counter()\njson.load(open(sys.argv[1]))\nprint(time.perf_counter()-t)");
    std::printf("\nSide by side with python3's json module (median of 5 runs; Python timed inside the "
                "interpreter):\n");
    for (int key : {10000, 100000, 1000000, -100000}) {
        const Dataset& d = dataset(key, benchRoot);
        const double pyLoad = pythonSeconds(parse, {d.file}, 3);
        const double load = ourSeconds["BM_Load/" + std::to_string(key)];
        const ColdLoad cold = coldLoad(d, 3);
        std::printf("%7d messages%s, %.1f MB:\n"
                    "  load in a fresh process %.1f ms, repeated in one process %.1f ms, vs json.load %.1f ms"
                    " -> ratio %.2f (fresh) / %.2f (repeated)\n"
                    "  load peak %.1f MB above the process before it = %.2f x file\n",
                    d.messages, key < 0 ? " in one conversation" : " in conversations of 100", d.bytes / 1e6,
                    cold.seconds * 1e3, load * 1e3, pyLoad * 1e3, pyLoad > 0 ? cold.seconds / pyLoad : 0,
                    pyLoad > 0 ? load / pyLoad : 0, cold.peakBytes / 1e6, cold.peakBytes / double(d.bytes));
        if (key < 0) continue;
        const SaveFigures s = measureSaves(d, key >= 1000000 ? 5 : 9);
        std::printf(
            "  save after a change: %.3f ms on the GUI thread, %.1f ms until on disk in the background;"
            " save without a change: %.3f ms\n"
            "  encoding every message (as decoded from the file) as the writer does, in 8 MiB pieces,"
            " %.1f ms vs writing and flushing the same bytes %.1f ms -> ratio %.2f (medians of %d runs)\n"
            "  the records as generated %.1f ms -> ratio %.2f; into one string in memory %.1f ms ->"
            " ratio %.2f; the store's list just loaded (unopened chats copied from the file) %.1f ms ->"
            " ratio %.2f\n",
            s.guiChanged * 1e3, s.background * 1e3, s.guiUnchanged * 1e3, s.encode * 1e3, s.writeFsync * 1e3,
            s.encode / s.writeFsync, s.runs, s.encodeGenerated * 1e3, s.encodeGenerated / s.writeFsync,
            s.encodeWhole * 1e3, s.encodeWhole / s.writeFsync, s.encodeLoaded * 1e3,
            s.encodeLoaded / s.writeFsync);
    }
    const double big = ourSeconds["BM_Load/-100000"];
    const double many = ourSeconds["BM_Load/100000"];
    std::printf(
        "\nOne conversation of 100k messages loads (its last rows shown) in %.1f ms vs 1,000 of 100 in"
        " %.1f ms -> ratio %.2f\n",
        big * 1e3, many * 1e3, many > 0 ? big / many : 0);
    return 0;
}
