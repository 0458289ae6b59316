// Figures for the document library:
//  - PDF text extraction of a 100-page PDF against pdftotext on the same file (ratio);
//  - import of a 200,000-character text document end to end (time per MB);
//  - the search tool's call over 1,000 documents of about 100,000 characters, index stage and
//    scan stage (median and 99th percentile per call);
//  - the scan stage over one 256 MiB text document: time and the rise of peak memory.
// Data is generated in a temporary folder: the PDF with Ghostscript, the texts from a fixed
// pseudo-random vocabulary.
#include "documents/documentlibrary.h"
#include "platform/json/jsonwriter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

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

// The scan stage runs only when the index finds nothing. range(0) = 0: a word in no document, so
// all 1,000 files are read; 1: part of a word, which the index cannot find but the scan can.
void BM_SearchScanStage(benchmark::State& state) {
    SearchLibrary& lib = searchLibrary();
    const DocumentSearchTool tool(lib.documents, lib.folder, lib.searchIndex);
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> rank(0, 19'999);
    std::vector<double> ms;
    for (auto _ : state) {
        QString query;
        if (state.range(0) == 0) {
            query = QStringLiteral("qqzzxj%1").arg(rank(rng));
        } else {
            const QString& w = lib.words.word(rank(rng) % 200);
            query = w.size() > 4 ? w.mid(1, w.size() - 2) : w.mid(1);
            // Keep it a part of a word, never a whole one, so the index stage finds nothing.
            if (!tool.indexHits(query).isEmpty()) query = w.mid(1);
        }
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
        if (line.startsWith(field)) return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    return 0;
}

// The scan stage over one large text document (256 MiB) whose only match is near its end: the
// time of the call, and how far the process's peak memory rose above where it stood.
void BM_ScanLargeDocument(benchmark::State& state) {
    const QString folder = workDir().filePath(QStringLiteral("Large"));
    QDir().mkpath(folder);
    const ImportedDocument d{QUuid::createUuid(), QStringLiteral("large.txt"), QStringLiteral("large.txt"),
                             Timestamp::now()};
    {
        QFile f(folder + QStringLiteral("/large.txt"));
        f.open(QIODevice::WriteOnly);
        Words gen(11);
        const QByteArray block = gen.text(1 << 20).toUtf8();
        for (int i = 0; i < 256; ++i) f.write(block);
        f.write("\nthe zqxjkumquat clause\n");
    }
    // No index: the call goes straight to the scan.
    const DocumentSearchTool tool({d}, folder, nullptr);
    long rise = 0;
    for (auto _ : state) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly)) clear.write("5"); // resets the peak to the current size
        clear.close();
        const long before = statusKiB("VmRSS:");
        const QString result = tool.call(DocumentSearchTool::Arguments{QStringLiteral("zqxjkumquat")});
        rise = std::max(rise, statusKiB("VmHWM:") - before);
        if (!result.contains(u"zqxjkumquat clause")) state.SkipWithError("the scan missed the match");
    }
    state.counters["file_MiB"] = 256;
    state.counters["peak_rise_MiB"] = double(rise) / 1024.0;
}

BENCHMARK(BM_PdfText_Poppler)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PdfText_pdftotext)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ImportText200k)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_SearchIndexStage)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_SearchScanStage)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SearchScanStage)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_ScanLargeDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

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
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.m_times.find("BM_PdfText_Poppler/iterations:10");
    const auto theirs = reporter.m_times.find("BM_PdfText_pdftotext/iterations:10");
    if (ours != reporter.m_times.end() && theirs != reporter.m_times.end())
        std::printf(
            "PDF text, 100 pages: %.1f ms in process vs %.1f ms pdftotext, ratio %.2f (goal at most 1.2)\n",
            ours->second, theirs->second, ours->second / theirs->second);
    benchmark::Shutdown();
    return 0;
}
