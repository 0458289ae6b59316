/*
 * Serves prepared files over HTTP and builds a small GGUF file for them. Each connection's bytes
 * are gathered until the header block is complete, then parsed, recorded and passed to answer(),
 * which settles errors, redirects and ranges before sendBody() writes the content. All this runs
 * on socket and timer signals, so the event loop must turn before a reply goes out. The answer
 * count is kept per path, not per connection, so a retry on a new connection is told from the
 * first try.
 */
#include "httptestserver.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace vellicor::testing {

namespace {

// T sets the width of the field, so callers name it: appendLE<quint64>(out, 1) adds 01 and seven
// zero bytes on any host.
template <typename T> void appendLE(QByteArray& out, T v) {
    char bytes[sizeof(T)];
    qToLittleEndian(v, bytes);
    out.append(bytes, sizeof(T));
}

} // namespace

// With "llama" the header takes 69 bytes, so a size of 4096 gets 4027 bytes of padding. A size
// below the header's length returns the header uncut.
QByteArray ggufBytes(qint64 size, const QByteArray& architecture, quint32 version) {
    QByteArray out("GGUF");
    appendLE<quint32>(out, version);
    appendLE<quint64>(out, 0); // tensors
    appendLE<quint64>(out, 1); // metadata entries
    const QByteArray key("general.architecture");
    appendLE<quint64>(out, quint64(key.size()));
    out += key;
    appendLE<quint32>(out, 8); // string
    appendLE<quint64>(out, quint64(architecture.size()));
    out += architecture;
    // A pattern rather than zeros, so that a byte out of place changes the file.
    for (qint64 i = out.size(); i < size; ++i)
        out.append(char(i * 7 % 251));
    return out;
}

HttpTestServer::HttpTestServer(QObject* parent)
    : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &HttpTestServer::onConnection);
    // Port 0 lets the system pick a free port, which url() reads back from the server.
    m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl HttpTestServer::url(const QByteArray& path) const {
    return QUrl(
        QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QString::fromLatin1(path)));
}

void HttpTestServer::onConnection() {
    // One newConnection signal can stand for several waiting sockets, so the queue is emptied.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            // The headers may arrive over several readyRead signals; until the blank line is
            // there, the shared buffer keeps what has come.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            buffer->clear();
            Request request;
            // "GET /a HTTP/1.1" gives "/a". value() turns a malformed line into an empty path
            // instead of an out-of-range access.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                           lines[i].mid(colon + 1).trimmed());
            }
            m_requests.append(request);
            answer(socket, request);
        });
    }
}

void HttpTestServer::answer(QTcpSocket* socket, const Request& request) {
    const auto found = m_files.constFind(request.path);
    // The old count is kept, so 0 means the first request for this path. Errors and redirects
    // count as well, and serving the path again does not reset it.
    const int answered = m_answered[request.path]++;
    QByteArray head;
    if (found == m_files.cend() || found->status != 200) {
        const int status = found == m_files.cend() ? 404 : found->status;
        const QByteArray body = "<html><body>No such file</body></html>";
        head = "HTTP/1.1 " + QByteArray::number(status) + (status == 404 ? " Not Found" : " Error") +
               "\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n\r\n";
        socket->write(head + body);
        socket->disconnectFromHost();
        return;
    }
    const File& file = *found;
    if (!file.redirectTo.isEmpty()) {
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + url(file.redirectTo).toEncoded() +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    qint64 from = 0;
    const QByteArray range = request.headers.value("range");
    const QByteArray ifRange = request.headers.value("if-range");
    // Only the open-ended form is honoured: "bytes=100-" has 10 characters, so mid(6, 3) yields
    // 100. A range such as "bytes=0-99", or an If-Range that differs from the etag, gets the whole
    // file with 200.
    const bool rangeApplies = file.ranges && range.startsWith("bytes=") && range.endsWith('-') &&
                              (ifRange.isEmpty() || ifRange == file.etag);
    if (rangeApplies) from = range.mid(6, range.size() - 7).toLongLong();
    if (from > file.body.size()) {
        socket->write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    QByteArray body = file.body.mid(from);
    const qint64 total = file.body.size();
    head = rangeApplies ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) +
                              '-' + QByteArray::number(total - 1) + '/' +
                              QByteArray::number(total + file.extraLength) + "\r\n"
                        : QByteArray("HTTP/1.1 200 OK\r\n");
    // The length is fixed before the body is cut below, so a dropped transfer looks incomplete to
    // the client. With a 1000-byte body, extraLength 50 and an offset of 400, it announces 650
    // bytes and has 600 to send.
    head += "Content-Type: " + file.contentType +
            "\r\nContent-Length: " + QByteArray::number(body.size() + file.extraLength) +
            "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n";
    if (!file.etag.isEmpty()) head += "ETag: " + file.etag + "\r\n";
    head += "\r\n";
    socket->write(head);
    // The limit counts from the range's start, not from the start of the file.
    if (answered == 0 && file.dropAfter >= 0) body.truncate(file.dropAfter);
    sendBody(socket, body, file.chunkSize, file.chunkIntervalMs);
}

void HttpTestServer::sendBody(QTcpSocket* socket, QByteArray body, int chunkSize, int intervalMs) {
    if (chunkSize <= 0 || body.size() <= chunkSize) {
        // Counted when handed to the socket, without headers; disconnectFromHost() still lets the
        // pending bytes go out before it closes.
        m_sent += body.size();
        socket->write(body);
        socket->disconnectFromHost();
        return;
    }
    QPointer<QTcpSocket> guard(socket);
    auto rest = std::make_shared<QByteArray>(std::move(body));
    // As a child of the socket, the timer dies with it. The first piece waits one interval too: 10
    // bytes in chunks of 4 go out as 4, 4 and 2 on three ticks.
    auto* timer = new QTimer(socket);
    timer->setInterval(intervalMs);
    connect(timer, &QTimer::timeout, this, [this, guard, rest, chunkSize, timer] {
        // Once the client has left, sending stops, and so does the count of sent bytes.
        if (!guard || guard->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        const QByteArray piece = rest->left(chunkSize);
        rest->remove(0, piece.size());
        m_sent += piece.size();
        guard->write(piece);
        if (rest->isEmpty()) {
            timer->stop();
            guard->disconnectFromHost();
        }
    });
    timer->start();
}

} // namespace vellicor::testing
