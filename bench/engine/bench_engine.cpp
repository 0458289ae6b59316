// Figures for the engine client and the image tools:
// - the client's own cost per streamed event (SSE split, JSON decode, merge, snapshot) for
//   replies of 1,000 and 4,000 tokens: equal figures mean no growth with the reply's length;
// - the time from the engine's first byte to the first snapshot on the GUI thread, against the
//   fake engine running on its own thread;
// - text recognition and barcode reading of a 1920x1080 screenshot-like image.
#include "barcodeimage.h"
#include "fakellamaserver.h"

#include "engine/chatturn.h"
#include "engine/enginemodel.h"
#include "engine/sseparser.h"
#include "vision/readbarcodestool.h"
#include "vision/recognizetexttool.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <atomic>
#include <chrono>

using namespace vellicor;
using namespace vellicor::engine;
using vellicor::testing::FakeLlamaServer;
namespace json = boost::json;

namespace {

// A reply of n tokens as llama-server streams it, one token per event.
std::string replyStream(int tokens) {
    const QStringList words{QStringLiteral(" the"),  QStringLiteral(" quick"), QStringLiteral(" brown"),
                            QStringLiteral(" fox"),  QStringLiteral(" jumps"), QStringLiteral(" über"),
                            QStringLiteral(" 日本"), QStringLiteral(".")};
    QByteArray all = ": ping\n\n";
    for (int i = 0; i < tokens; ++i)
        all += FakeLlamaServer::contentEvent(words[i % words.size()]);
    all += FakeLlamaServer::usageEvent(100, tokens) + FakeLlamaServer::done();
    return all.toStdString();
}

void BM_StreamedEvent(benchmark::State& state) {
    const int tokens = int(state.range(0));
    const std::string stream = replyStream(tokens);
    std::size_t events = 0;
    for (auto _ : state) {
        SseParser parser;
        ChatTurn turn;
        qsizetype lastLength = 0;
        // Reads of 1 KiB, as a socket delivers them.
        for (std::size_t i = 0; i < stream.size(); i += 1024) {
            parser.feed(std::string_view(stream).substr(i, 1024), [&](std::string_view data) {
                if (data == "[DONE]") return false;
                boost::system::error_code ec;
                const json::value v = json::parse(data, ec);
                ++events;
                if (turn.apply(v)) {
                    const ResponseSnapshot snapshot{turn.text()};
                    lastLength = snapshot.content.size();
                    benchmark::DoNotOptimize(lastLength);
                }
                return true;
            });
        }
        benchmark::DoNotOptimize(lastLength);
    }
    // Seconds per event; printed with an SI prefix (u = µs).
    state.counters["per_event"] =
        benchmark::Counter(double(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamedEvent)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The same, with the receiver keeping each snapshot (as a view would): then the copy of the
// text is part of every event, and it grows with the reply, as it must.
void BM_StreamedEventKeptSnapshot(benchmark::State& state) {
    const int tokens = int(state.range(0));
    const std::string stream = replyStream(tokens);
    std::size_t events = 0;
    for (auto _ : state) {
        SseParser parser;
        ChatTurn turn;
        QString kept;
        parser.feed(stream, [&](std::string_view data) {
            if (data == "[DONE]") return false;
            const json::value v = json::parse(data);
            ++events;
            if (turn.apply(v)) kept = turn.text();
            return true;
        });
        benchmark::DoNotOptimize(kept);
    }
    state.counters["per_event"] =
        benchmark::Counter(double(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamedEventKeptSnapshot)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_FirstByteToFirstSnapshot(benchmark::State& state) {
    QThread thread;
    QObject context;
    context.moveToThread(&thread);
    thread.start();
    FakeLlamaServer* server = nullptr;
    std::atomic<std::int64_t> firstWrite{0};
    QMetaObject::invokeMethod(
        &context,
        [&] {
            server = new FakeLlamaServer;
            server->listen();
            server->beforeStreamWrite = [&] {
                std::int64_t zero = 0;
                firstWrite.compare_exchange_strong(
                    zero, std::chrono::steady_clock::now().time_since_epoch().count());
            };
        },
        Qt::BlockingQueuedConnection);
    EngineModel model({{server->url()}, {}, {}}, nullptr);
    for (auto _ : state) {
        firstWrite = 0;
        QMetaObject::invokeMethod(
            &context,
            [&] {
                FakeLlamaServer::ChatScript s =
                    FakeLlamaServer::textReply({QStringLiteral("Hello"), QStringLiteral(" there")});
                s.steps.first().delayMs = 2; // the first byte comes a little after the request
                server->chatScripts.append(s);
            },
            Qt::BlockingQueuedConnection);
        auto session = model.makeSession({}, QStringLiteral("Be brief."));
        std::int64_t firstSnapshot = 0;
        QCoro::waitFor(
            session->streamResponse({QStringLiteral("Hi"), std::nullopt}, {}, [&](const ResponseSnapshot&) {
                if (firstSnapshot == 0)
                    firstSnapshot = std::chrono::steady_clock::now().time_since_epoch().count();
            }));
        const double seconds = double(firstSnapshot - firstWrite.load()) * 1e-9;
        state.SetIterationTime(seconds);
    }
    QMetaObject::invokeMethod(
        &context, [&] { delete server; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}
BENCHMARK(BM_FirstByteToFirstSnapshot)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// A 1920x1080 screen: a title bar, a sidebar, paragraphs of text and a QR code.
QString screenshot(const QString& folder) {
    QImage img(1920, 1080, QImage::Format_RGB32);
    img.fill(QColor(250, 250, 250));
    QPainter p(&img);
    p.fillRect(0, 0, 1920, 48, QColor(40, 44, 52));
    p.fillRect(0, 48, 360, 1032, QColor(235, 237, 240));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(24, 32, QStringLiteral("Quarterly report - Document viewer"));
    p.setPen(QColor(30, 30, 30));
    for (int i = 0; i < 20; ++i)
        p.drawText(24, 100 + i * 44, QStringLiteral("Folder %1").arg(i + 1));
    font.setPixelSize(18);
    p.setFont(font);
    const QString sentence =
        QStringLiteral("Revenue grew by %1 percent in the third quarter while costs stayed flat.");
    for (int i = 0; i < 30; ++i)
        p.drawText(400, 100 + i * 32, sentence.arg(i + 3));
    p.drawImage(
        1560, 640,
        testing::barcodeImage(ZXing::BarcodeFormat::QRCode, "https://example.org/report/q3", 320, 320));
    p.end();
    const QString path = folder + QStringLiteral("/screen.png");
    img.save(path);
    return path;
}

QTemporaryDir& imageFolder() {
    static QTemporaryDir dir;
    return dir;
}

void BM_RecognizeTextScreenshot(benchmark::State& state) {
    const QString path = screenshot(imageFolder().path());
    qsizetype lines = 0;
    for (auto _ : state)
        lines = vision::RecognizeTextTool::recognize(path).size();
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_RecognizeTextScreenshot)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadBarcodesScreenshot(benchmark::State& state) {
    const QString path = screenshot(imageFolder().path());
    qsizetype codes = 0;
    for (auto _ : state)
        codes = vision::ReadBarcodesTool::read(path).size();
    state.counters["codes"] = double(codes);
}
BENCHMARK(BM_ReadBarcodesScreenshot)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
