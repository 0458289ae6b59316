// The stand-alone fake llama-server for tests of the launcher. It takes llama-server's
// arguments and serves the fake engine's wire. The model file steers it: a file that does not
// start with the GGUF magic fails to load (the program exits, as the real one does), and lines
// "load_ms=N" and "exit_after_ms=N" make it load slowly or quit later, and "ignore_term=1" makes
// it ignore SIGTERM. It wants the key of LLAMA_API_KEY as the real one does.
#include "fakellamaserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <cstdio>

using vellicor::testing::FakeLlamaServer;

namespace {

int setting(const QByteArray& model, const QByteArray& key) {
    for (const QByteArray& line : model.split('\n'))
        if (line.startsWith(key + '=')) return line.mid(key.size() + 1).trimmed().toInt();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString modelPath;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 8080;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("-m") || args[i] == QLatin1String("--model"))
            modelPath = args[i + 1];
        else if (args[i] == QLatin1String("--port"))
            port = quint16(args[i + 1].toUInt());
        else if (args[i] == QLatin1String("--host"))
            host = args[i + 1];
    }
    if (const QByteArray file = qgetenv("VELLICOR_FAKE_ENGINE_ARGS"); !file.isEmpty()) {
        QFile out(QString::fromLocal8Bit(file));
        if (out.open(QIODevice::Append)) out.write(args.mid(1).join(QLatin1Char('\n')).toUtf8() + "\n--\n");
    }
    std::printf("build: 0 (fake) for tests\n");
    std::fflush(stdout);

    QFile f(modelPath);
    if (modelPath.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "main: error: failed to open model '%s'\n", qPrintable(modelPath));
        return 1;
    }
    const QByteArray model = f.readAll();
    if (!model.startsWith("GGUF")) {
        std::fprintf(stderr, "gguf_init_from_file_impl: invalid magic characters\n");
        std::fprintf(stderr, "main: exiting due to model loading error\n");
        return 1;
    }

    if (setting(model, "ignore_term") == 1) std::signal(SIGTERM, SIG_IGN);

    FakeLlamaServer server;
    server.apiKey = qgetenv("LLAMA_API_KEY");
    if (host != QLatin1String("127.0.0.1") || !server.listen(port)) {
        std::fprintf(stderr, "main: couldn't bind HTTP server socket, hostname: %s, port: %u\n",
                     qPrintable(host), port);
        return 1;
    }
    std::printf("main: server is listening on http://%s:%u - starting the main loop\n", qPrintable(host),
                port);
    std::fflush(stdout);

    const int loadMs = setting(model, "load_ms");
    if (loadMs > 0) {
        server.health = FakeLlamaServer::Health::Loading;
        QTimer::singleShot(loadMs, &server, [&server] {
            server.health = FakeLlamaServer::Health::Ok;
            std::printf("main: model loaded\n");
            std::fflush(stdout);
        });
    }
    if (const int exitMs = setting(model, "exit_after_ms"); exitMs > 0)
        QTimer::singleShot(exitMs, &app, [] { std::_Exit(3); });
    return app.exec();
}
