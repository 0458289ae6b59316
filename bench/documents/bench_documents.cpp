// Figures for the document library, all in one run:
//  - PDF text extraction of a 100-page PDF against pdftotext on the same file (ratio);
//  - import of a 200,000-character text document end to end (time per MB);
//  - the search tool's index stage, and its scan stage with a hit, over 1,000 documents of about
//    100,000 characters;
//  - start to first frame with 0 and with 10,000 documents listed, each in a new process;
//  - the scan stage against `grep -F -i` over the same stored files: 1,000 and 10,000 documents
//    of 100,000 characters with no hit, and one 256 MiB document whose only hit is near its end
//    (with the rise of peak memory);
//  - import time per document as the library grows to 10, 100, 1,000 and 10,000 documents
//    (median, 99th percentile and worst of the imports just before each size), beside writing
//    and flushing a file of the same size. `bench_documents --imports` runs this part alone.
// Data is generated in a temporary folder: the PDF with Ghostscript, the texts from a fixed
// pseudo-random vocabulary. VELLICOR_BENCH_IMPORTS caps the import run (default 10000).
#include "core/chatstore.h"
#include "documents/documentlibrary.h"
#include "model/languagemodel.h"
#include "platform/json/jsonwriter.h"
#include "ui/uisetup.h"

#include <benchmark/benchmark.h>

#include <QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include <unistd.h>

Q_IMPORT_QML_PLUGIN(VellicorPlugin)

using namespace vellicor;

namespace {

QTemporaryDir& workDir() {
    static QTemporaryDir dir;
    return dir;
}

// A vocabulary of pseudo-words, drawn with a skewed distribution as words in real text are.
class Words {
public:
    // The vocabulary is the same for every seed; the seed only changes the draws.
    explicit Words(unsigned seed = 7)
        : m_rng(seed) {
        std::mt19937 vocabulary(7);
        std::uniform_int_distribution<int> len(3, 10), letter(0, 25);
        for (int i = 0; i < 20'000; ++i) {
            QString w;
            for (int n = len(vocabulary); n > 0; --n)
                w += QChar(u'a' + letter(vocabulary));
            m_words << w;
        }
    }
    const QString& word(int rank) const { return m_words[rank]; }
    const QString& next() {
        // Roughly Zipf: the cube of a uniform draw favours the first words.
        std::uniform_real_distribution<double> u(0, 1);
        const double x = u(m_rng);
        return m_words[int(x * x * x * (m_words.size() - 1))];
    }
    QString text(qsizetype characters) {
        QString out;
        out.reserve(characters + 16);
        int n = 0;
        while (out.size() < characters) {
            out += next();
            out += (++n % 14 == 0) ? QStringLiteral(".\n") : QStringLiteral(" ");
        }
        out.truncate(characters);
        return out;
    }

private:
    std::mt19937 m_rng;
    QStringList m_words;
};

void runUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void waitFor(QCoro::Task<> task) {
    bool finished = false;
    QCoro::connect(std::move(task), qApp, [&] { finished = true; });
    runUntil([&] { return finished; });
}

// ---- PDF text -------------------------------------------------------------------------------

const QString& hundredPagePdf() {
    static const QString path = [] {
        const QString p = workDir().filePath(QStringLiteral("hundred.pdf"));
        Words words;
        QByteArray ps = "%!PS\n/Times-Roman findfont 10 scalefont setfont\n";
        for (int page = 0; page < 100; ++page) {
            for (int line = 0; line < 60; ++line) {
                QString text;
                while (text.size() < 90)
                    text += words.next() + u' ';
                ps +=
                    "50 " + QByteArray::number(760 - line * 12) + " moveto (" + text.toLatin1() + ") show\n";
            }
            ps += "showpage\n";
        }
        QProcess gs;
        gs.start(QStringLiteral("gs"),
                 {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                  QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfwrite"),
                  QStringLiteral("-sOutputFile=") + p, QStringLiteral("-")});
        gs.waitForStarted();
        gs.write(ps);
        gs.closeWriteChannel();
        gs.waitForFinished(300'000);
        return p;
    }();
    return path;
}

void BM_PdfText_Poppler(benchmark::State& state) {
    const QString& pdf = hundredPagePdf();
    qsizetype chars = 0;
    for (auto _ : state) {
        const QString text = doctext::pdfText(pdf);
        chars = text.size();
        benchmark::DoNotOptimize(chars);
    }
    state.counters["chars"] = double(chars);
}

void BM_PdfText_pdftotext(benchmark::State& state) {
    const QString& pdf = hundredPagePdf();
    const QString out = workDir().filePath(QStringLiteral("hundred.txt"));
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, out});
        if (!p.waitForFinished(300'000) || p.exitCode() != 0) state.SkipWithError("pdftotext failed");
    }
    state.counters["chars"] = double(QFile(out).size());
}

// ---- Import ---------------------------------------------------------------------------------

void BM_ImportText200k(benchmark::State& state) {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    DocumentLibrary library(data.filePath(QStringLiteral("Vellicor")));
    Words words(11);
    const QByteArray bytes = words.text(200'000).toUtf8();
    const QString source = data.filePath(QStringLiteral("picked.txt"));
    QFile f(source);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    double totalMs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        waitFor(library.add(source));
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (library.errorMessageValue()) state.SkipWithError(qPrintable(library.errorMessage()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    const double megabytes = double(bytes.size()) / (1024.0 * 1024.0);
    state.counters["ms_per_MiB"] = totalMs / (double(state.iterations()) * megabytes);
}

// ---- Search ---------------------------------------------------------------------------------

struct SearchLibrary {
    QString folder;
    std::shared_ptr<index::SearchIndex> searchIndex;
    QList<ImportedDocument> documents;
    Words words{3};
};

SearchLibrary& searchLibrary() {
    static SearchLibrary lib = [] {
        SearchLibrary l;
        l.folder = workDir().filePath(QStringLiteral("Documents"));
        QDir().mkpath(l.folder);
        l.searchIndex = std::make_shared<index::SearchIndex>(
            workDir().filePath(QStringLiteral("SearchIndex/index.sqlite")));
        Words gen(5);
        std::fprintf(stderr, "Building a library of 1,000 documents of 100,000 characters...\n");
        for (int i = 0; i < 1000; ++i) {
            const QString text = gen.text(100'000);
            ImportedDocument d{QUuid::createUuid(), QStringLiteral("document %1.txt").arg(i),
                               json::uuidText(QUuid::createUuid()) + QStringLiteral(".txt"),
                               Timestamp::now()};
            QFile f(l.folder + u'/' + d.filename);
            f.open(QIODevice::WriteOnly);
            f.write(text.toUtf8());
            if (std::optional<QString> e =
                    l.searchIndex->submit({json::uuidText(d.id), DocumentLibrary::domain,
                                           DocumentLibrary::contentType, d.name, text, text.left(600)}))
                std::fprintf(stderr, "index refused: %s\n", qPrintable(*e));
            l.documents << d;
        }
        return l;
    }();
    return lib;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, std::size_t(double(ms.size()) * 0.99))];
}

// Queries of two or three words of middling frequency: the index finds them.
void BM_SearchIndexStage(benchmark::State& state) {
    SearchLibrary& lib = searchLibrary();
    const DocumentSearchTool tool(lib.documents, lib.folder, lib.searchIndex);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> rank(50, 5000);
    std::vector<double> ms;
    for (auto _ : state) {
        const QString query =
            lib.words.word(rank(rng)) + u' ' + lib.words.word(rank(rng)) + u' ' + lib.words.word(rank(rng));
        const auto t0 = std::chrono::steady_clock::now();
        const QString result = tool.call(DocumentSearchTool::Arguments{query});
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(result.size());
        if (result.startsWith(u"No matching")) state.SkipWithError("an index-stage query found nothing");
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    reportPercentiles(state, ms);
}

// The scan stage with a hit: part of a word, which the index cannot find but the scan can.
void BM_SearchScanStageHit(benchmark::State& state) {
    SearchLibrary& lib = searchLibrary();
    const DocumentSearchTool tool(lib.documents, lib.folder, lib.searchIndex);
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> rank(0, 19'999);
    std::vector<double> ms;
    for (auto _ : state) {
        const QString& w = lib.words.word(rank(rng) % 200);
        QString query = w.size() > 4 ? w.mid(1, w.size() - 2) : w.mid(1);
        // Keep it a part of a word, never a whole one, so the index stage finds nothing.
        if (!tool.indexHits(query).isEmpty()) query = w.mid(1);
        const auto t0 = std::chrono::steady_clock::now();
        const QString result = tool.call(DocumentSearchTool::Arguments{query});
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(result.size());
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    reportPercentiles(state, ms);
}

long statusKiB(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    return 0;
}

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// ---- Import as the library grows ---------------------------------------------------------

void importScaling() {
    const int cap = qEnvironmentVariableIsSet("VELLICOR_BENCH_IMPORTS")
                        ? qEnvironmentVariableIntValue("VELLICOR_BENCH_IMPORTS")
                        : 10'000;
    QTemporaryDir data(workDir().filePath(QStringLiteral("import-XXXXXX")));
    DocumentLibrary library(data.filePath(QStringLiteral("Vellicor")));
    QTemporaryDir picked(workDir().filePath(QStringLiteral("picked-XXXXXX")));
    Words words(13);
    // A few distinct picked files of about 3,000 characters, imported in turn.
    QStringList sources;
    for (int i = 0; i < 16; ++i) {
        const QString p = picked.filePath(QStringLiteral("note %1.txt").arg(i));
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(words.text(3000).toUtf8());
        sources << p;
    }
    // Every import flushes its copy and the list file to the disk, and on ext4 a flush waits for
    // everything written before it: unflushed, the gigabyte or so the scan stage has just written
    // makes the first imports wait for it, for seconds at a time.
    ::sync();

    // The anchor: writing and flushing a file of the same size in the same folder.
    std::vector<double> anchor;
    const QByteArray sample = words.text(3000).toUtf8();
    for (int i = 0; i < 200; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        QFile f(data.filePath(QStringLiteral("anchor.txt")));
        if (!f.open(QIODevice::WriteOnly)) break;
        f.write(sample);
        f.flush();
        ::fsync(f.handle());
        f.close();
        anchor.push_back(msSince(t0));
    }

    std::vector<double> ms;
    std::fprintf(stderr, "Importing %d documents one after another...\n", cap);
    for (int i = 0; i < cap; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        waitFor(library.add(sources[i % sources.size()]));
        ms.push_back(msSince(t0));
        if (library.errorMessageValue()) {
            std::printf("import failed: %s\n", qPrintable(library.errorMessage()));
            return;
        }
    }
    auto print = [](const char* label, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("  %-22s p50 %6.2f ms, p99 %7.2f ms, max %7.2f ms (of %zu)\n", label, v[v.size() / 2],
                    v[std::min(v.size() - 1, std::size_t(double(v.size()) * 0.99))], v.back(), v.size());
    };
    std::printf("Import per document (3,000-character text files, one after another):\n");
    print("anchor: write + fsync", anchor);
    for (int size : {10, 100, 1000, 10'000}) {
        if (size > cap) break;
        // The imports just before the library reached this size.
        const int from = size - std::max(10, size / 10);
        print(qPrintable(QStringLiteral("at %1 documents:").arg(size)),
              std::vector<double>(ms.begin() + std::max(0, from), ms.begin() + size));
    }
    std::printf("  worst import of all %d: %.2f ms\n", cap, *std::max_element(ms.begin(), ms.end()));
}

// ---- Scan stage against grep -------------------------------------------------------------

// A folder of n stored documents of 100,000 characters (16 distinct texts in turn).
QList<ImportedDocument> scanFolder(const QString& folder, int n) {
    QDir().mkpath(folder);
    Words gen(17);
    std::vector<QByteArray> texts;
    for (int i = 0; i < 16; ++i)
        texts.push_back(gen.text(100'000).toUtf8());
    QList<ImportedDocument> documents;
    for (int i = 0; i < n; ++i) {
        ImportedDocument d{QUuid::createUuid(), QStringLiteral("document %1.txt").arg(i),
                           json::uuidText(QUuid::createUuid()) + QStringLiteral(".txt"), Timestamp::now()};
        QFile f(folder + u'/' + d.filename);
        f.open(QIODevice::WriteOnly);
        f.write(texts[std::size_t(i) % texts.size()]);
        documents << d;
    }
    return documents;
}

// grep -F -i over the folder or file, listing matching files: milliseconds for one run.
double grepOnce(const QString& term, const QString& target) {
    const auto t0 = std::chrono::steady_clock::now();
    QProcess grep;
    grep.start(QStringLiteral("grep"), {QStringLiteral("-r"), QStringLiteral("-F"), QStringLiteral("-i"),
                                        QStringLiteral("-l"), QStringLiteral("--"), term, target});
    grep.waitForFinished(300'000);
    return msSince(t0);
}

void scanAgainstGrep(const char* label, const DocumentSearchTool& tool, const QString& target,
                     const QString& query, int runs) {
    (void)tool.scanHits(query); // warms the page cache
    (void)grepOnce(query, target);
    std::vector<double> ours, grep;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(tool.scanHits(query).size());
        ours.push_back(msSince(t0));
        grep.push_back(grepOnce(query, target));
    }
    std::printf("  %-44s scan %8.1f ms   grep -F -i %7.1f ms   ratio %5.2f (goal at most 2)\n", label,
                median(ours), median(grep), median(ours) / median(grep));
}

void scanStage() {
    std::printf("Scan stage against grep -F -i over the same stored files (medians; LANG=%s):\n",
                qgetenv("LANG").constData());
    for (int n : {1000, 10'000}) {
        const QString folder = workDir().filePath(QStringLiteral("Scan%1").arg(n));
        std::fprintf(stderr, "Writing %d documents of 100,000 characters...\n", n);
        const QList<ImportedDocument> documents = scanFolder(folder, n);
        const DocumentSearchTool tool(documents, folder, nullptr);
        scanAgainstGrep(qPrintable(QStringLiteral("%1 documents, no hit").arg(n)), tool, folder,
                        QStringLiteral("qqzzxj"), n > 1000 ? 5 : 9);
        QDir(folder).removeRecursively();
    }

    const QString folder = workDir().filePath(QStringLiteral("Large"));
    QDir().mkpath(folder);
    const ImportedDocument d{QUuid::createUuid(), QStringLiteral("large.txt"), QStringLiteral("large.txt"),
                             Timestamp::now()};
    {
        QFile f(folder + QStringLiteral("/large.txt"));
        f.open(QIODevice::WriteOnly);
        Words gen(11);
        const QByteArray block = gen.text(1 << 20).toUtf8();
        for (int i = 0; i < 256; ++i)
            f.write(block);
        f.write("\nthe zqxjkumquat clause\n");
    }
    const DocumentSearchTool tool({d}, folder, nullptr);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5"); // resets the peak to the current size
    clear.close();
    const long before = statusKiB("VmRSS:");
    const QList<DocumentSearchTool::Hit> hits = tool.scanHits(QStringLiteral("zqxjkumquat"));
    const long rise = statusKiB("VmHWM:") - before;
    if (hits.size() != 1 || !hits.first().excerpt.contains(u"zqxjkumquat clause"))
        std::printf("  the scan missed the match in the large document\n");
    scanAgainstGrep("one 256 MiB document, hit at its end", tool, folder + QStringLiteral("/large.txt"),
                    QStringLiteral("zqxjkumquat"), 5);
    std::printf("  peak memory rise while scanning the 256 MiB document: %.1f MiB\n", double(rise) / 1024.0);
    QDir(folder).removeRecursively();
}

// ---- First frame with many documents -----------------------------------------------------

class IdleModel : public SystemLanguageModel {
public:
    ModelAvailability availability() override { return ModelAvailability::Available; }
    qint64 contextSize() const override { return 8192; }
    QCoro::Task<qint64> tokenCount(QString text) override { co_return qint64(text.size() / 4); }
    std::unique_ptr<LanguageModelSession> makeSession(QList<ToolPtr>, QString) override { return nullptr; }
};

// In a child process: start to first frame over the data folder, in milliseconds on stdout.
int firstFrame(const QString& dataHome) {
    const auto t0 = std::chrono::steady_clock::now();
    IdleModel model;
    ChatStore store(&model, dataHome + QStringLiteral("/Vellicor"));
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadMainWindow(engine, &store);
    if (!window) return 1;
    window->resize(1180, 760);
    QEventLoop loop;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("%.2f %ld\n", msSince(t0), statusKiB("VmHWM:"));
    return 0;
}

void firstFrames(const QString& self) {
    std::printf("Start to first frame (offscreen, new process each, median of 7):\n");
    double none = 0;
    for (int n : {0, 10'000}) {
        const QString home = workDir().filePath(QStringLiteral("frame%1").arg(n));
        QDir().mkpath(home + QStringLiteral("/Vellicor/Documents"));
        if (n > 0) {
            QList<ImportedDocument> documents;
            for (int i = 0; i < n; ++i)
                documents << ImportedDocument{QUuid::createUuid(), QStringLiteral("document %1.md").arg(i),
                                              json::uuidText(QUuid::createUuid()) + QStringLiteral(".md"),
                                              Timestamp::now()};
            QFile f(home + QStringLiteral("/Vellicor/Documents/documents.json"));
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray::fromStdString(encodeDocumentList(documents)));
        }
        std::vector<double> ms;
        long peak = 0;
        for (int run = 0; run < 7; ++run) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_DATA_HOME"), home);
            child.setProcessEnvironment(env);
            child.start(self, {QStringLiteral("--first-frame"), home});
            child.waitForFinished(120'000);
            const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
            if (parts.size() != 2) continue;
            ms.push_back(parts[0].toDouble());
            peak = std::max(peak, parts[1].toLong());
        }
        const double m = median(ms);
        if (n == 0) none = m;
        std::printf("  %6d documents: %7.1f ms, peak memory %.0f MiB%s\n", n, m, double(peak) / 1024.0,
                    n == 0 ? ""
                           : qPrintable(QStringLiteral(", ratio to none %1 (goal at most 1.2)")
                                            .arg(none > 0 ? m / none : 0, 0, 'f', 2)));
    }
}

BENCHMARK(BM_PdfText_Poppler)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PdfText_pdftotext)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ImportText200k)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_SearchIndexStage)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_SearchScanStageHit)->Unit(benchmark::kMillisecond)->Iterations(100);

// Keeps the run's times to print the ratio at the end.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            m_times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QSG_RENDER_LOOP", "basic");
    if (argc == 3 && std::strcmp(argv[1], "--first-frame") == 0) {
        QGuiApplication app(argc, argv);
        prepareWindowSystem();
        return firstFrame(QString::fromLocal8Bit(argv[2]));
    }
    QGuiApplication app(argc, argv);
    // --imports: the import run alone (it takes minutes at 10,000 documents).
    if (argc >= 2 && std::strcmp(argv[1], "--imports") == 0) {
        importScaling();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.m_times.find("BM_PdfText_Poppler/iterations:10");
    const auto theirs = reporter.m_times.find("BM_PdfText_pdftotext/iterations:10");
    if (ours != reporter.m_times.end() && theirs != reporter.m_times.end())
        std::printf(
            "PDF text, 100 pages: %.1f ms in process vs %.1f ms pdftotext, ratio %.2f (goal at most 1.2)\n",
            ours->second, theirs->second, ours->second / theirs->second);
    std::fflush(stdout);
    firstFrames(app.applicationFilePath());
    std::fflush(stdout);
    scanStage();
    std::fflush(stdout);
    importScaling();
    benchmark::Shutdown();
    return 0;
}
