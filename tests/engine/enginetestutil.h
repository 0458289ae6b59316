#pragma once

#include "corotest.h"
#include "fakellamaserver.h"
#include "model/tool.h"
#include "engine/enginetimeouts.h"

#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QTcpServer>
#include <QThread>

#include <boost/json.hpp>

#include <cerrno>
#include <csignal>

namespace vellicor::testing {

// How long a test lets a health check take. Nothing waits this long unless the machine is loaded:
// a dead address refuses at once.
constexpr std::chrono::milliseconds probeWait = 3s;

// Waits with room for a loaded machine: no test waits them out except the one for a stalled
// stream, which uses stallTimeouts().
inline engine::EngineTimeouts testTimeouts() {
    engine::EngineTimeouts t;
    t.firstProbe = probeWait;
    t.probe = probeWait;
    t.request = 8s;
    t.streamIdle = 8s;
    t.notReadyPoll = 50ms;
    return t;
}

// testTimeouts with a stream that fails after 400 ms without a byte.
inline engine::EngineTimeouts stallTimeouts() {
    engine::EngineTimeouts t = testTimeouts();
    t.streamIdle = 400ms;
    return t;
}

// The argument lists the stand-alone fake llama-server was started with, one per start, from the
// file VELLICOR_FAKE_ENGINE_ARGS names.
inline QList<QStringList> fakeEngineRuns(const QString& argsFile) {
    QFile f(argsFile);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QList<QStringList> out;
    for (const QString& run : QString::fromUtf8(f.readAll()).split(QStringLiteral("--\n"), Qt::SkipEmptyParts))
        out.append(run.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    return out;
}

// The process is gone, or a zombie that only waits for its new parent to reap it.
inline bool processGone(qint64 pid) {
    if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH) return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "Z";
}

// A loopback address where nothing listens.
inline QUrl deadAddress() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(s.serverPort()));
}

// A stream's bytes cut into pieces of n bytes, each one HTTP chunk.
inline QList<FakeLlamaServer::Step> cut(const QByteArray& all, int n) {
    QList<FakeLlamaServer::Step> steps;
    for (qsizetype i = 0; i < all.size(); i += n)
        steps.append({FakeLlamaServer::Step::Kind::Write, all.mid(i, n), 0});
    return steps;
}

inline QByteArray allBytes(const FakeLlamaServer::ChatScript& s) {
    QByteArray out;
    for (const auto& step : s.steps)
        out += step.bytes;
    return out;
}

// A tool whose calls are recorded; it can be held until released, to look at the session while
// it runs.
class RecordingTool : public Tool {
public:
    struct State {
        QMutex mutex;
        QList<boost::json::value> arguments;
        QList<Qt::HANDLE> threads;
        QSemaphore started;
        QSemaphore release;
        bool hold = false;
    };

    RecordingTool(QString name, QString output)
        : m_name(std::move(name))
        , m_output(std::move(output)) {}

    std::shared_ptr<State> state = std::make_shared<State>();

    [[nodiscard]] QString name() const override { return m_name; }
    [[nodiscard]] QString description() const override { return QStringLiteral("A tool for tests."); }
    [[nodiscard]] GenerationSchema parameters() const override {
        return {QStringLiteral("Arguments"),
                std::nullopt,
                {{QStringLiteral("query"),
                  QStringLiteral("What to look for"),
                  GenerationProperty::Type::String,
                  {}}}};
    }
    QString call(const GeneratedContent& arguments) const override {
        {
            QMutexLocker lock(&state->mutex);
            state->arguments.append(arguments.value);
            state->threads.append(QThread::currentThreadId());
        }
        state->started.release();
        if (state->hold) state->release.tryAcquire(1, 5000);
        return m_output;
    }

private:
    QString m_name;
    QString m_output;
};

inline const boost::json::object& obj(const boost::json::value& v) {
    return v.as_object();
}

inline QString str(const boost::json::value& v) {
    const auto& s = v.as_string();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace vellicor::testing
