#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <boost/json/value.hpp>

#include <functional>

class QTcpSocket;

namespace vellicor::testing {

// A stand-in for llama-server at its HTTP wire, on a loopback port: /health, /props, /tokenize
// and streamed /v1/chat/completions, with scripted replies, errors and broken streams. The
// stand-alone fake `llama-server` program runs the same code.
class FakeLlamaServer : public QObject {
    Q_OBJECT
public:
    // One thing the server does while answering a chat request.
    struct Step {
        enum class Kind { Write, Close, Stall };
        Kind kind = Kind::Write;
        QByteArray bytes; // written as they are (one HTTP chunk)
        int delayMs = 0;  // before this step
    };
    // The answer to one chat request.
    struct ChatScript {
        int status = 200;
        QByteArray body;   // for an error answer (status != 200): the whole body
        QList<Step> steps; // for a stream
    };
    enum class Health { Ok, Loading };

    explicit FakeLlamaServer(QObject* parent = nullptr);
    ~FakeLlamaServer() override;

    bool listen(quint16 port = 0);
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] QUrl url() const;

    // How it answers.
    Health health = Health::Ok;
    qint64 contextSize = 4096;
    bool vision = false;
    bool sendServerHeader = true;
    // Answers every request as some other web server would (a page, no engine shapes).
    bool actAsOtherServer = false;
    // When set, every request but /health must carry it as a bearer token (401 otherwise).
    QByteArray apiKey;
    int tokenizeStatus = 200;
    int tokenizeDelayMs = 0; // before each /tokenize answer
    // The scripts for the next chat requests, in order; with none left, a short text reply.
    QList<ChatScript> chatScripts;

    // Called just before each scripted write of a stream (for timing from the first byte).
    std::function<void()> beforeStreamWrite;

    // What it was asked.
    QList<boost::json::value> chatRequests;
    QList<QByteArray> paths;   // request paths in order
    int clientDisconnects = 0; // streams the client closed before they ended
    int refusedRequests = 0;   // requests without the right key

    // Script builders, in llama-server's own chunk shapes.
    static QByteArray event(const boost::json::value& chunk);
    static QByteArray done() { return QByteArrayLiteral("data: [DONE]\n\n"); }
    static boost::json::value chunk(boost::json::object delta, const char* finishReason = nullptr);
    static QByteArray contentEvent(const QString& piece);
    static QByteArray usageEvent(qint64 promptTokens, qint64 completionTokens);
    static ChatScript textReply(const QStringList& pieces, qint64 promptTokens = 10,
                                qint64 completionTokens = 0);
    struct ScriptedCall {
        QString id;
        QString name;
        QStringList argumentPieces;
    };
    static ChatScript toolCallReply(const QList<ScriptedCall>& calls, qint64 promptTokens = 10,
                                    qint64 completionTokens = 5);
    static ChatScript errorReply(int status, const QByteArray& body);
    static QByteArray errorBody(int code, const QString& message, const QString& type);

Q_SIGNALS:
    void chatRequestReceived();

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const QByteArray& method, const QByteArray& path, const QByteArray& body);
    void respond(QTcpSocket* socket, int status, const QByteArray& body,
                 const QByteArray& contentType = QByteArrayLiteral("application/json"));
    void stream(QTcpSocket* socket, ChatScript script);
    void runStep(QTcpSocket* socket, QList<Step> steps);
    [[nodiscard]] QByteArray headers(int status, const QByteArray& contentType) const;

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace vellicor::testing
