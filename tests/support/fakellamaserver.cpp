/*
 * Plays a llama.cpp server on a local TCP port, with answers that a test scripts beforehand. Bytes
 * collect in a buffer for each connection until a request is complete; then the API key is checked
 * and the path decides the answer. A chat request uses up the next script, whose steps are sent
 * one by one as chunked server-sent events, with optional delays, stalls or a broken connection.
 * Fields such as health and tokenizeStatus steer the replies, while counters and lists record what
 * clients did. Everything runs in callbacks, so the event loop of the server's thread has to keep
 * turning.
 */
#include "fakellamaserver.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <boost/json.hpp>

namespace vellicor::testing {

namespace json = boost::json;

namespace {

// Passes the length along with the UTF-8 bytes, so a zero character inside the text does not cut
// it short.
json::string jstr(const QString& s) {
    const QByteArray u = s.toUtf8();
    return json::string(std::string_view(u.constData(), std::size_t(u.size())));
}

// The serializer writes everything on one line and escapes line breaks inside strings. event()
// needs this, since a raw line break would end the data line early.
QByteArray bytes(const json::value& v) {
    const std::string s = json::serialize(v);
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Other codes get a placeholder phrase, so a script may use one such as 429 and still produce a
// complete status line.
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

FakeLlamaServer::FakeLlamaServer(QObject* parent)
    : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &FakeLlamaServer::onNewConnection);
}

FakeLlamaServer::~FakeLlamaServer() = default;

// Binds to the loopback address only. With port 0 the system picks a free port, so url() is useful
// only once this has returned true.
bool FakeLlamaServer::listen(quint16 port) {
    return m_server.listen(QHostAddress::LocalHost, port);
}

QUrl FakeLlamaServer::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void FakeLlamaServer::onNewConnection() {
    // One signal may stand for several waiting connections, so the loop takes them until none is
    // left.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The flag is still set only if the connection ended in the middle of a stream. The
            // server clears it before ending a stream itself, so its own endings are not counted
            // as the client's.
            if (socket->property("streaming").toBool()) ++clientDisconnects;
            socket->setProperty("streaming", false);
            // The map is keyed by the socket pointer, so the entry has to go before the socket
            // does. Deletion is deferred because the socket is still emitting this signal.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

// May run several times for one request, as head and body can arrive in pieces; it returns early
// until everything is there.
void FakeLlamaServer::onReadyRead(QTcpSocket* socket) {
    QByteArray& buf = m_buffers[socket];
    buf += socket->readAll();
    const qsizetype end = buf.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> lines = buf.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // Stays 0 without a Content-Length header, so a GET is complete at the blank line.
    qsizetype length = 0;
    QByteArray authorization;
    for (const QByteArray& l : lines) {
        const qsizetype colon = l.indexOf(':');
        // Header names are compared in lower case because HTTP ignores their case. Trimming also
        // removes the carriage return that splitting at line feeds leaves behind.
        if (colon > 0 && l.left(colon).trimmed().toLower() == "content-length")
            length = l.mid(colon + 1).trimmed().toLongLong();
        if (colon > 0 && l.left(colon).trimmed().toLower() == "authorization")
            authorization = l.mid(colon + 1).trimmed();
    }
    // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a body of 50 bytes,
    // nothing happens before 154 bytes are in.
    if (buf.size() < end + 4 + length) return;
    const QByteArray body = buf.mid(end + 4, length);
    // The request has been copied out by now. buf must not be used after a reply, because the
    // disconnect handler removes the map entry it refers to.
    buf.clear();
    // /health answers without a key. Refused requests are counted but never reach handle(), so
    // they do not appear in paths.
    if (!apiKey.isEmpty() && requestLine.value(1) != "/health" && authorization != "Bearer " + apiKey) {
        ++refusedRequests;
        respond(socket, 401,
                errorBody(401, QStringLiteral("Invalid API Key"), QStringLiteral("authentication_error")));
        return;
    }
    handle(socket, requestLine.value(0), requestLine.value(1), body);
}

// Leaves out the blank line that ends the head, so that respond() can add a length and stream()
// the chunked encoding.
QByteArray FakeLlamaServer::headers(int status, const QByteArray& contentType) const {
    QByteArray h = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    if (sendServerHeader) h += "Server: llama.cpp\r\n";
    h += "Content-Type: " + contentType + "\r\n";
    return h;
}

void FakeLlamaServer::respond(QTcpSocket* socket, int status, const QByteArray& body,
                              const QByteArray& contentType) {
    QByteArray out = headers(status, contentType);
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    socket->write(out);
    // Closes only after the pending bytes are written, so the answer is not cut off.
    socket->disconnectFromHost();
}

// The order of the checks matters: acting as another server overrides everything, and loading
// overrides every route except /health, which reports it itself. Paths are compared whole, so one
// with a query string ends in the 404.
void FakeLlamaServer::handle(QTcpSocket* socket, const QByteArray& method, const QByteArray& path,
                             const QByteArray& body) {
    paths.append(path);
    // Answers every path with status 200, /health included, so a client cannot recognize the
    // server by the status alone. The reply is written by hand because headers() would not name
    // another server.
    if (actAsOtherServer) {
        const QByteArray page = "<html><body>It works!</body></html>";
        socket->write("HTTP/1.1 200 OK\r\nServer: Apache\r\nContent-Type: text/html\r\nContent-Length: " +
                      QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        socket->disconnectFromHost();
        return;
    }
    const QByteArray loading =
        errorBody(503, QStringLiteral("Loading model"), QStringLiteral("unavailable_error"));
    if (path == "/health") {
        if (health == Health::Loading)
            respond(socket, 503, loading);
        else
            respond(socket, 200, R"({"status":"ok"})");
        return;
    }
    if (health == Health::Loading) {
        respond(socket, 503, loading);
        return;
    }
    if (path == "/props" && method == "GET") {
        json::object settings{{"n_ctx", contextSize},
                              {"params", json::object{{"temperature", 0.8}, {"top_k", 40}}}};
        json::object props{{"default_generation_settings", std::move(settings)},
                           {"total_slots", 1},
                           {"model_path", "model.gguf"},
                           {"modalities", json::object{{"vision", vision}, {"audio", false}}},
                           {"chat_template", "{{ messages }}"},
                           {"build_info", "b0-fake"}};
        respond(socket, 200, bytes(props));
        return;
    }
    if (path == "/tokenize" && method == "POST") {
        // Comes before the body is read, so the chosen failure applies to malformed requests as
        // well.
        if (tokenizeStatus != 200) {
            respond(socket, tokenizeStatus,
                    errorBody(tokenizeStatus, QStringLiteral("Tokenizer failed"),
                              QStringLiteral("server_error")));
            return;
        }
        boost::system::error_code ec;
        const json::value req = json::parse(std::string_view(body.constData(), std::size_t(body.size())), ec);
        // A body that does not parse, is no object or has no "content" gives a null pointer here,
        // and all three end in the same 400.
        const json::value* content =
            ec || !req.is_object() ? nullptr : req.get_object().if_contains("content");
        if (!content || !content->is_string()) {
            respond(socket, 400,
                    errorBody(400, QStringLiteral("\"content\" must be provided"),
                              QStringLiteral("invalid_request_error")));
            return;
        }
        // One token per started group of four bytes: a stand-in tokenizer with a countable result.
        const std::size_t n = (content->get_string().size() + 3) / 4;
        // Five bytes give (5 + 3) / 4 = 2 tokens, numbered 100 and 101; empty content gives none.
        // Bytes of UTF-8 are counted, so an accented letter can count as two.
        json::array tokens;
        for (std::size_t i = 0; i < n; ++i)
            tokens.push_back(std::int64_t(100 + i));
        const QByteArray answer = bytes(json::object{{"tokens", std::move(tokens)}});
        if (tokenizeDelayMs > 0) {
            // The client may leave during the delay and the socket be deleted. The guard is then
            // null, and the state check covers a socket that is closed but not yet deleted.
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(tokenizeDelayMs, this, [this, guard, answer] {
                if (guard && guard->state() == QAbstractSocket::ConnectedState) respond(guard, 200, answer);
            });
        } else {
            respond(socket, 200, answer);
        }
        return;
    }
    if (path == "/v1/chat/completions" && method == "POST") {
        boost::system::error_code ec;
        json::value req = json::parse(std::string_view(body.constData(), std::size_t(body.size())), ec);
        // Such a request is not recorded and uses up no script.
        if (ec) {
            respond(socket, 500,
                    errorBody(500, QStringLiteral("Failed to parse the request"),
                              QStringLiteral("server_error")));
            return;
        }
        chatRequests.append(std::move(req));
        // Sent after the request is stored and before a script is taken, so a directly connected
        // slot can read the request at the end of chatRequests and still add the script that
        // answers it.
        Q_EMIT chatRequestReceived();
        // Scripts are used once, in order; when none is left the reply is a plain "OK".
        ChatScript script =
            chatScripts.isEmpty() ? textReply({QStringLiteral("OK")}) : chatScripts.takeFirst();
        if (script.status != 200) {
            respond(socket, script.status, script.body);
            return;
        }
        stream(socket, std::move(script));
        return;
    }
    respond(socket, 404, errorBody(404, QStringLiteral("File Not Found"), QStringLiteral("not_found_error")));
}

void FakeLlamaServer::stream(QTcpSocket* socket, ChatScript script) {
    // Set before the first byte goes out, so a client that leaves at any later point of the stream
    // is counted.
    socket->setProperty("streaming", true);
    socket->write(headers(200, "text/event-stream") +
                  "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    runStep(socket, std::move(script.steps));
}

// Takes one step off the list and hands the rest to the next call, so the list itself holds the
// position in the script.
void FakeLlamaServer::runStep(QTcpSocket* socket, QList<Step> steps) {
    QPointer<QTcpSocket> guard(socket);
    if (steps.isEmpty()) {
        // A chunk of size zero ends a chunked body. The flag is cleared before closing so that the
        // disconnect handler does not count this as the client leaving.
        socket->write("0\r\n\r\n");
        socket->setProperty("streaming", false);
        socket->disconnectFromHost();
        return;
    }
    const Step step = steps.takeFirst();
    // Holds its own copy of the remaining steps, because with a delay it runs after this function
    // has returned.
    auto act = [this, guard, step, steps]() mutable {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState) return;
        switch (step.kind) {
        case Step::Kind::Write:
            if (beforeStreamWrite) beforeStreamWrite();
            // The chunk size is hexadecimal: 26 bytes are announced as 1a. A Write step needs at
            // least one byte, since size 0 would end the body.
            guard->write(QByteArray::number(step.bytes.size(), 16) + "\r\n" + step.bytes + "\r\n");
            guard->flush();
            // Steps without a delay run nested inside this call, which is why each chunk is
            // flushed first instead of waiting for the event loop.
            runStep(guard, std::move(steps));
            break;
        case Step::Kind::Close:
            guard->setProperty("streaming", false);
            // Drops the connection without the closing chunk, so the client sees a body that
            // breaks off.
            guard->abort();
            break;
        // The streaming flag stays set, so a client that gives up waiting is counted in
        // clientDisconnects.
        case Step::Kind::Stall:
            break; // holds the connection and sends nothing more
        }
    };
    if (step.delayMs > 0)
        QTimer::singleShot(step.delayMs, this, std::move(act));
    else
        act();
}

QByteArray FakeLlamaServer::event(const json::value& chunk) {
    return "data: " + bytes(chunk) + "\n\n";
}

// finish_reason is an explicit null until the chunk that ends the answer.
json::value FakeLlamaServer::chunk(json::object delta, const char* finishReason) {
    json::object choice;
    choice["finish_reason"] = finishReason ? json::value(finishReason) : json::value(nullptr);
    choice["index"] = 0;
    choice["delta"] = std::move(delta);
    return json::object{{"choices", json::array{std::move(choice)}},
                        {"created", 1700000000},
                        {"id", "chatcmpl-fake"},
                        {"model", "fake"},
                        {"system_fingerprint", "b0-fake"},
                        {"object", "chat.completion.chunk"}};
}

QByteArray FakeLlamaServer::contentEvent(const QString& piece) {
    return event(chunk(json::object{{"content", jstr(piece)}}));
}

// choices is empty here, so a client must not expect a first choice in every event.
QByteArray FakeLlamaServer::usageEvent(qint64 promptTokens, qint64 completionTokens) {
    return event(json::object{
        {"choices", json::array{}},
        {"created", 1700000000},
        {"id", "chatcmpl-fake"},
        {"model", "fake"},
        {"object", "chat.completion.chunk"},
        {"usage", json::object{{"completion_tokens", completionTokens},
                               {"prompt_tokens", promptTokens},
                               {"total_tokens", promptTokens + completionTokens}}},
        {"timings", json::object{{"prompt_n", promptTokens}, {"predicted_n", completionTokens}}}});
}

// Builds the events in the order role, pieces, stop, usage, end marker. Two pieces make six steps,
// and a completionTokens of 0 is replaced by the number of pieces, here 2.
FakeLlamaServer::ChatScript FakeLlamaServer::textReply(const QStringList& pieces, qint64 promptTokens,
                                                       qint64 completionTokens) {
    ChatScript s;
    s.steps.append(
        {Step::Kind::Write, event(chunk(json::object{{"role", "assistant"}, {"content", nullptr}})), 0});
    for (const QString& p : pieces)
        s.steps.append({Step::Kind::Write, contentEvent(p), 0});
    s.steps.append({Step::Kind::Write, event(chunk(json::object{}, "stop")), 0});
    s.steps.append({Step::Kind::Write,
                    usageEvent(promptTokens, completionTokens ? completionTokens : pieces.size()), 0});
    s.steps.append({Step::Kind::Write, done(), 0});
    return s;
}

FakeLlamaServer::ChatScript FakeLlamaServer::toolCallReply(const QList<ScriptedCall>& calls,
                                                           qint64 promptTokens, qint64 completionTokens) {
    ChatScript s;
    s.steps.append(
        {Step::Kind::Write, event(chunk(json::object{{"role", "assistant"}, {"content", nullptr}})), 0});
    for (int i = 0; i < calls.size(); ++i) {
        const ScriptedCall& c = calls[i];
        // Runs at least once, so a call without argument pieces still sends its id and name, with
        // empty arguments.
        for (int p = 0; p < std::max<qsizetype>(1, c.argumentPieces.size()); ++p) {
            json::object function;
            // Only the first event of a call carries name, id and type. Later ones have just the
            // index and the next piece, so the client has to join them by index.
            if (p == 0) function["name"] = jstr(c.name);
            function["arguments"] = jstr(c.argumentPieces.value(p));
            json::object call{{"index", i}};
            if (p == 0) {
                call["id"] = jstr(c.id);
                call["type"] = "function";
            }
            call["function"] = std::move(function);
            s.steps.append({Step::Kind::Write,
                            event(chunk(json::object{{"tool_calls", json::array{std::move(call)}}})), 0});
        }
    }
    s.steps.append({Step::Kind::Write, event(chunk(json::object{}, "tool_calls")), 0});
    // Unlike in textReply(), a completionTokens of 0 is sent as it is.
    s.steps.append({Step::Kind::Write, usageEvent(promptTokens, completionTokens), 0});
    s.steps.append({Step::Kind::Write, done(), 0});
    return s;
}

// The status must differ from 200: handle() sends the body only then, and would otherwise stream
// the empty list of steps.
FakeLlamaServer::ChatScript FakeLlamaServer::errorReply(int status, const QByteArray& body) {
    ChatScript s;
    s.status = status;
    s.body = body;
    return s;
}

// Fills in only the JSON; the HTTP status is given to respond() separately, so callers pass the
// same code twice.
QByteArray FakeLlamaServer::errorBody(int code, const QString& message, const QString& type) {
    return bytes(json::object{
        {"error", json::object{{"code", code}, {"message", jstr(message)}, {"type", jstr(type)}}}});
}

} // namespace vellicor::testing
