#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace vellicor::testing {

// A small file server on a loopback port for download tests: whole files and byte ranges, and
// on request a dropped connection, a length that lies, a redirect, an error status or a slow
// transfer. Every connection is closed after its answer.
class HttpTestServer : public QObject {
    Q_OBJECT
public:
    struct File {
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        QByteArray etag;         // sent as ETag when set
        bool ranges = true;      // answers a Range request with 206
        int status = 200;        // anything else is sent with a short text body
        QByteArray redirectTo;   // a path on this server: answered with 302
        qint64 dropAfter = -1;   // the first answer closes after this many body bytes
        qint64 extraLength = 0;  // announced beyond the bytes actually sent
        int chunkSize = 0;       // 0: the body in one write; else in pieces ...
        int chunkIntervalMs = 0; // ... this far apart
    };
    struct Request {
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
    };

    explicit HttpTestServer(QObject* parent = nullptr);

    void serve(const QByteArray& path, File file) { m_files.insert(path, std::move(file)); }
    [[nodiscard]] QUrl url(const QByteArray& path) const;
    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    // Body bytes sent over all answers.
    [[nodiscard]] qint64 bodyBytesSent() const { return m_sent; }

private:
    void onConnection();
    void answer(QTcpSocket* socket, const Request& request);
    void sendBody(QTcpSocket* socket, QByteArray body, int chunkSize, int intervalMs);

    QTcpServer m_server;
    QHash<QByteArray, File> m_files;
    QList<Request> m_requests;
    QHash<QByteArray, int> m_answered;
    qint64 m_sent = 0;
};

// The bytes of a small GGUF file: magic, version, no tensors, general.architecture, then
// padding up to size.
[[nodiscard]] QByteArray ggufBytes(qint64 size = 4096, const QByteArray& architecture = "llama",
                                   quint32 version = 3);

} // namespace vellicor::testing
