// Searching every chat as the user types, at 10,000 and 100,000 messages, beside grep over the
// same text in one file (the anchor: a plain scan of the bytes, no folding, no model).
//
// Figures: the first keystroke (every chat's text folded, then scanned), the next keystrokes
// (a query that extends the last one: only the last matches are scanned), a query that finds
// nothing (every chat scanned, the folded text already kept), and the kept text's size.

#include "chatgen.h"
#include "core/chatfile.h"
#include "core/chatstore.h"
#include "core/conversationsearch.h"
#include "idlemodel.h"

#include "model/languagemodel.h"
#include "platform/storage/filestore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>

using namespace vellicor;

namespace {

using bench::IdleModel;

struct Dataset {
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ChatStore> store;
    QString textFile; // every title and message text, one per line: what grep reads
    qint64 textBytes = 0;
};

IdleModel model;
std::map<int, Dataset> datasets;
std::map<std::string, double> seconds;

Dataset& dataset(int messages) {
    Dataset& d = datasets[messages];
    if (d.store) return d;
    d.dir = std::make_unique<QTemporaryDir>();
    const QString folder = d.dir->path() + QStringLiteral("/Vellicor");
    const QList<Conversation> chats = bench::generateConversations(messages / 100, 100);
    const std::string file = chatfile::encode(chats);
    (void)filestore::createFolder(folder);
    (void)filestore::writeAtomically(folder + QStringLiteral("/conversations.json"),
                                     QByteArrayView(file.data(), qsizetype(file.size())));
    d.store = std::make_unique<ChatStore>(&model, folder);
    QByteArray all;
    for (const Conversation& c : chats) {
        all += c.title.toUtf8() + '\n';
        for (const ChatMessage& m : c.messages)
            all += m.text.toUtf8() + '\n';
    }
    d.textFile = d.dir->path() + QStringLiteral("/all.txt");
    QFile f(d.textFile);
    (void)f.open(QIODevice::WriteOnly);
    f.write(all);
    d.textBytes = all.size();
    return d;
}

void record(benchmark::State& state, const std::string& name, double total) {
    seconds[name + "/" + std::to_string(state.range(0))] = total / double(state.iterations());
}

// The first letter typed: every chat is folded and scanned.
void BM_FirstKeystroke(benchmark::State& state) {
    Dataset& d = dataset(int(state.range(0)));
    double total = 0;
    for (auto _ : state) {
        ConversationSearch search;
        search.setStore(d.store.get());
        QElapsedTimer t;
        t.start();
        search.setQuery(QStringLiteral("z"));
        benchmark::DoNotOptimize(search.rowCount()); // the proxy filters when first asked
        total += double(t.nsecsElapsed()) / 1e9;
    }
    record(state, "first", total);
}

// Typing on: each letter extends the query; only the last matches are looked at again.
void BM_NextKeystrokes(benchmark::State& state) {
    Dataset& d = dataset(int(state.range(0)));
    ConversationSearch search;
    search.setStore(d.store.get());
    double total = 0;
    for (auto _ : state) {
        search.setQuery(QString());
        search.setQuery(QStringLiteral("m")); // folds everything: not timed
        benchmark::DoNotOptimize(search.rowCount());
        QElapsedTimer t;
        t.start();
        for (const char* q : {"mo", "mod", "mode", "model"}) {
            search.setQuery(QString::fromLatin1(q));
            benchmark::DoNotOptimize(search.rowCount());
        }
        total += double(t.nsecsElapsed()) / 1e9 / 4;
    }
    record(state, "next", total);
}

// A query found nowhere, with the folded text kept: every chat scanned in full.
void BM_NoMatchScan(benchmark::State& state) {
    Dataset& d = dataset(int(state.range(0)));
    ConversationSearch search;
    search.setStore(d.store.get());
    search.setQuery(QStringLiteral("x"));
    benchmark::DoNotOptimize(search.rowCount());
    double total = 0;
    int turn = 0;
    for (auto _ : state) {
        const QString q = QStringLiteral("qqzzxy%1").arg(turn++ % 2); // not an extension of the last
        QElapsedTimer t;
        t.start();
        search.setQuery(q);
        benchmark::DoNotOptimize(search.rowCount());
        total += double(t.nsecsElapsed()) / 1e9;
    }
    record(state, "scan", total);
}

// The anchor: grep, ignoring case, counting the lines with a word found nowhere.
void BM_GrepAnchor(benchmark::State& state) {
    Dataset& d = dataset(int(state.range(0)));
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QProcess grep;
        grep.start(QStringLiteral("grep"), {QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("-F"),
                                            QStringLiteral("qqzzxy0"), d.textFile});
        grep.waitForFinished(-1);
        total += double(t.nsecsElapsed()) / 1e9;
    }
    record(state, "grep", total);
}

BENCHMARK(BM_FirstKeystroke)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NextKeystrokes)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NoMatchScan)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GrepAnchor)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nSearch as one types (ms per keystroke), beside grep -ciF over the same text:\n");
    std::printf("%10s %10s %12s %12s %12s %10s %10s\n", "messages", "text MB", "first key", "next keys",
                "full scan", "grep", "scan/grep");
    for (const int n : {10'000, 100'000}) {
        const auto at = [&](const char* name) {
            return seconds[std::string(name) + "/" + std::to_string(n)] * 1e3;
        };
        std::printf("%10d %10.1f %12.2f %12.2f %12.2f %10.2f %10.2f\n", n,
                    double(datasets[n].textBytes) / 1e6, at("first"), at("next"), at("scan"), at("grep"),
                    at("scan") / at("grep"));
    }
    benchmark::Shutdown();
    return 0;
}
