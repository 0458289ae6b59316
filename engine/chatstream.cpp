/*
 * Posts a chat request and turns the bytes that arrive into JSON chunks for a reader.
 * onReadyRead() feeds the parser, takeEvent() handles one event at a time, and notify() tells the
 * reader. [DONE], a failure, a cancel and the idle timer all lead to finish(), which must run only
 * once, so m_finished is tested on the way there; after it m_reply is null and may not be used.
 * Chunks decoded before a failure can still be taken.
 */
#include "engine/chatstream.h"

#include "engine/enginelog.h"

#include <boost/json.hpp>

namespace vellicor::engine {

namespace json = boost::json;

namespace {
// Of an error answer only this much is kept: the engine's message is short.
constexpr qsizetype maxErrorBody = qsizetype(1) << 20;
} // namespace

ChatStream::ChatStream(NetworkAccess nam, QNetworkRequest req, const QByteArray& body,
                       std::chrono::milliseconds idleTimeout, QObject* parent)
    : QObject(parent)
    , m_nam(std::move(nam)) {
    req.setRawHeader("Accept", "text/event-stream");
    m_reply = m_nam->post(req, body);
    connect(m_reply, &QNetworkReply::readyRead, this, &ChatStream::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ChatStream::onFinished);
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleTimeout);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        qCWarning(lcEngine) << "the engine sent nothing for" << m_idle.interval() << "ms; giving up";
        fail({ModelError::Kind::Connection, QStringLiteral("The on-device engine stopped responding.")});
    });
    m_idle.start();
}

ChatStream::~ChatStream() {
    release();
}

std::vector<json::value> ChatStream::takeChunks() {
    std::vector<json::value> out;
    out.swap(m_chunks);
    return out;
}

void ChatStream::cancel() {
    if (m_finished) return;
    fail(ModelError::cancelled());
}

void ChatStream::onReadyRead() {
    // Any bytes count as a sign of life, so the timeout limits the silence between arrivals and
    // not the length of the whole reply.
    m_idle.start();
    if (m_status == 0) m_status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray bytes = m_reply->readAll();
    // The cap applies to the sum of all pieces: with 1,048,000 bytes kept and 1,000 more arriving,
    // 576 are added to reach 1,048,576.
    if (m_status >= 300) {
        // An error answer is one JSON body, not a stream; its message is near the start.
        if (m_errorBody.size() < maxErrorBody) m_errorBody += bytes.left(maxErrorBody - m_errorBody.size());
        return;
    }
    // Bytes that end in the middle of an event add no chunk; the count taken here lets such a read
    // pass without a changed().
    const std::size_t before = m_chunks.size();
    m_parser.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                  [this](std::string_view data) { return takeEvent(data); });
    // takeEvent() may have failed the stream during feed(). finish() has then already released the
    // reply and notified the reader.
    if (m_finished) return;
    if (m_parser.overflowed()) {
        qCWarning(lcEngine) << "the engine sent an event larger than" << SseParser::maxEventBytes << "bytes";
        fail(unreadableError());
        return;
    }
    if (m_done) {
        // Nothing follows [DONE]; the reply is complete even if the connection lingers.
        finish();
        return;
    }
    if (m_chunks.size() != before) notify();
}

bool ChatStream::takeEvent(std::string_view data) {
    if (data == "[DONE]") {
        m_done = true;
        return false;
    }
    boost::system::error_code ec;
    json::value v = json::parse(data, ec);
    if (ec || !v.is_object()) {
        qCWarning(lcEngine) << "the engine sent an event that is not a JSON object";
        fail(unreadableError());
        return false;
    }
    // An error can arrive inside a stream that began with a success status. The engine's own words
    // are used when it sent some, otherwise a general sentence.
    if (v.as_object().contains("error")) {
        if (engineErrorMessage(v))
            fail(engineError(v, m_status));
        else
            fail({ModelError::Kind::Engine, QStringLiteral("The on-device engine stopped the reply with an error.")});
        return false;
    }
    m_chunks.push_back(std::move(v));
    return true;
}

void ChatStream::onFinished() {
    if (m_finished) return;
    if (m_status == 0) m_status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Bytes can still be unread when the reply finishes. They are parsed before the outcome is
    // decided, since [DONE] may be among them.
    const QByteArray rest = m_reply->readAll();
    if (m_status >= 300) {
        if (m_errorBody.size() < maxErrorBody) m_errorBody += rest.left(maxErrorBody - m_errorBody.size());
        HttpAnswer answer;
        answer.status = m_status;
        answer.body = m_errorBody;
        qCWarning(lcEngine) << "the engine answered the chat request with HTTP status" << m_status;
        fail(errorFor(answer));
        return;
    }
    if (!rest.isEmpty()) {
        m_parser.feed(std::string_view(rest.constData(), std::size_t(rest.size())),
                      [this](std::string_view data) { return takeEvent(data); });
        if (m_finished) return;
        if (m_parser.overflowed()) {
            fail(unreadableError());
            return;
        }
    }
    if (m_done) {
        finish();
        return;
    }
    // Without an HTTP status no answer came at all; past this check one had begun and broke off.
    if (m_status == 0) {
        qCWarning(lcEngine) << "chat request failed:" << m_reply->errorString();
        fail(unreachableError());
        return;
    }
    qCWarning(lcEngine) << "the engine ended the stream before it was complete:" << m_reply->errorString();
    fail({ModelError::Kind::Connection,
          QStringLiteral("The on-device engine broke off the reply before it was complete.")});
}

void ChatStream::fail(ModelError error) {
    if (m_finished) return;
    m_error = std::move(error);
    finish();
}

void ChatStream::finish() {
    // Set first, so that a later fail() or cancel() changes nothing and the first error stays.
    m_finished = true;
    m_idle.stop();
    release();
    notify();
}

void ChatStream::release() {
    if (!m_reply) return;
    QNetworkReply* reply = m_reply;
    // Cleared and disconnected before abort(), which emits finished and would otherwise run
    // onFinished() in the middle of the release.
    m_reply = nullptr;
    reply->disconnect(this);
    // Aborting the request is what makes the engine stop generating.
    if (reply->isRunning()) reply->abort();
    // Deletion waits for the event loop because this can run inside one of the reply's own
    // signals.
    reply->deleteLater();
}

void ChatStream::notify() {
    // Calls made before the event loop gets its turn share one changed().
    if (m_notifyPending) return;
    m_notifyPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so that a slot that calls cancel() can queue the next
            // one.
            m_notifyPending = false;
            Q_EMIT changed();
        },
        Qt::QueuedConnection);
}

} // namespace vellicor::engine
