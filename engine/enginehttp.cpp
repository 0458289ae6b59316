/*
 * Carries single HTTP exchanges with the engine and turns what goes wrong into errors a user can
 * read. httpGet() and httpPost() start a request made by engineRequest() and leave the waiting to
 * await(), which records a timeout or a failed connection in the HttpAnswer. errorFor() sorts a
 * failed answer by what it holds, and engineError() joins the advice from adviceFor() with the
 * engine's own words. ChatStream uses the same error functions for streamed replies, so both kinds
 * of request fail with the same wording.
 */
#include "engine/enginehttp.h"

#include "engine/enginelog.h"
#include "engine/wakeup.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPointer>

#include <boost/json.hpp>

namespace vellicor::engine {

namespace json = boost::json;

namespace {

// Lets a unique_ptr own a reply. A request still running is aborted, so giving up on an exchange
// also ends its transfer, and deleteLater() keeps the object valid if this happens inside one of
// its own signals.
struct ReplyDeleter {
    void operator()(QNetworkReply* r) const {
        if (!r) return;
        if (r->isRunning()) r->abort();
        r->deleteLater();
    }
};

QCoro::Task<HttpAnswer> await(NetworkAccess nam, std::unique_ptr<QNetworkReply, ReplyDeleter> pending,
                              std::chrono::milliseconds timeout) {
    // The manager stays alive for as long as this exchange runs. The reply moves into a local
    // declared after it, so the reply goes first: the manager deletes the replies it still owns,
    // and a coroutine's locals end before its parameters.
    const NetworkAccess keep = std::move(nam);
    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply = std::move(pending);
    // Past this much unread body the reply stops reading, and so ends as not answered in time:
    // a server that is not the engine cannot make the client buffer without end.
    constexpr qint64 maxAnswerBytes = qint64(64) << 20;
    reply->setReadBufferSize(maxAnswerBytes);
    HttpAnswer answer;
    // A reply that has already finished will not emit finished again; waiting for it would last
    // until the timeout.
    bool finished = reply->isFinished();
    if (!finished) finished = co_await waitForSignal(reply.get(), &QNetworkReply::finished, timeout);
    if (!finished) {
        reply->abort();
        answer.timedOut = true;
        answer.errorString = QStringLiteral("timed out");
        co_return answer;
    }
    // The attribute is missing when no HTTP answer came, and toInt() then gives 0, which
    // errorFor() reads as unreachable.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.server = reply->rawHeader("Server");
    answer.body = reply->readAll();
    // Qt also sets an error for HTTP statuses such as 404 or 500, so a filled errorString does not
    // mean that the connection failed; the status tells the two apart.
    if (reply->error() != QNetworkReply::NoError) answer.errorString = reply->errorString();
    co_return answer;
}

} // namespace

NetworkAccess makeNetworkAccess() {
    auto nam = std::make_shared<QNetworkAccessManager>();
    // Loopback only: never through a proxy, and a redirect is an answer, not a new address.
    nam->setProxy(QNetworkProxy::NoProxy);
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return nam;
}

QNetworkRequest engineRequest(const QUrl& url, const QByteArray& apiKey) {
    QNetworkRequest req(url);
    // With no key the header is left out altogether instead of being sent with an empty token.
    if (!apiKey.isEmpty()) req.setRawHeader("Authorization", "Bearer " + apiKey);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Repeats the manager's policy on the request itself, so a redirect is not followed even if
    // the request is posted through another manager.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return req;
}

QCoro::Task<HttpAnswer> httpGet(NetworkAccess nam, QUrl url, std::chrono::milliseconds timeout,
                                QByteArray apiKey) {
    // The request starts while nam still holds the manager; the next statement passes that share
    // on to await().
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(nam->get(engineRequest(url, apiKey)));
    co_return co_await await(std::move(nam), std::move(reply), timeout);
}

QCoro::Task<HttpAnswer> httpPost(NetworkAccess nam, QUrl url, QByteArray json,
                                 std::chrono::milliseconds timeout, QByteArray apiKey) {
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(nam->post(engineRequest(url, apiKey), json));
    co_return co_await await(std::move(nam), std::move(reply), timeout);
}

// Accepts both shapes of error: the text directly under “error”, or an object there with the text
// under “message”. An empty text counts as none, so callers fall back to wording of their own.
std::optional<QString> engineErrorMessage(const json::value& body) {
    const json::object* o = body.if_object();
    if (!o) return std::nullopt;
    const json::value* err = o->if_contains("error");
    if (!err) return std::nullopt;
    if (const json::string* s = err->if_string(); s && !s->empty())
        return QString::fromUtf8(s->data(), qsizetype(s->size()));
    const json::object* eo = err->if_object();
    if (!eo) return std::nullopt;
    const json::value* msg = eo->if_contains("message");
    if (!msg || !msg->is_string() || msg->get_string().empty()) return std::nullopt;
    const json::string& s = msg->get_string();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::optional<QString> engineErrorMessage(const QByteArray& body) {
    boost::system::error_code ec;
    const json::value v = json::parse(std::string_view(body.constData(), std::size_t(body.size())), ec);
    // A body that is not JSON, such as an HTML error page, simply has no message.
    if (ec) return std::nullopt;
    return engineErrorMessage(v);
}

ModelError unreachableError() {
    return {ModelError::Kind::Connection, QStringLiteral("The on-device engine could not be reached.")};
}

ModelError statusError(int status) {
    return {ModelError::Kind::Engine,
            QStringLiteral("The on-device engine failed to answer (HTTP status %1).").arg(status)};
}

ModelError unreadableError() {
    return {ModelError::Kind::Engine,
            QStringLiteral("The on-device engine sent an answer that could not be read.")};
}

namespace {

// What a user can do about the engine's failures; the engine's words follow, for the details.
QString adviceFor(const QString& message, const QString& type, int status) {
    const auto has = [&](const char* words) { return message.contains(QLatin1String(words), Qt::CaseInsensitive); };
    if (type == QLatin1String("exceed_context_size_error") || has("exceeds the available context size"))
        return QStringLiteral("The conversation is too long for the model’s context window. Start a new chat, "
                              "or write a shorter message.");
    if (has("out of memory") || has("failed to allocate"))
        return QStringLiteral("The engine ran out of memory. Try a smaller model or a smaller context size.");
    if (has("initialize samplers") || has("grammar"))
        return QStringLiteral("The engine could not prepare this kind of answer for the model. Try the chat "
                              "style, or another model.");
    if (has("does not match the expected") || has("failed to parse"))
        return QStringLiteral("The model’s answer was not in the form the engine expects. Try again, or try "
                              "another model.");
    if (has("--jinja"))
        return QStringLiteral("The engine was started without --jinja, which tools need. Start llama-server "
                              "with --jinja.");
    if (has("image input is not supported") || has("multimodal"))
        return QStringLiteral("The model cannot read images. Send the message without the image, or use a "
                              "model with vision support.");
    // An error inside a stream comes with a success status, so the type is tested as well as the
    // status.
    if (status == 401 || type == QLatin1String("authentication_error"))
        return QStringLiteral("The engine refused the request: it wants an API key this app does not have.");
    if (status == 503 || type == QLatin1String("unavailable_error"))
        return QStringLiteral("The engine is not ready yet. Try again in a moment.");
    if (has("model name is missing") || has("model not found"))
        return QStringLiteral("The engine does not know which model to use. Start llama-server with a model "
                              "file (-m).");
    return QStringLiteral("The on-device engine could not answer.");
}

} // namespace

ModelError engineError(const json::value& body, int status) {
    const QString message = engineErrorMessage(body).value_or(QString());
    QString type;
    // Only the object form of an error can carry a type; for the plain text form it stays empty
    // and the advice rests on the message and the status.
    if (const json::object* o = body.if_object())
        if (const json::value* e = o->if_contains("error"); e && e->is_object())
            if (const json::value* t = e->get_object().if_contains("type"); t && t->is_string())
                type = QString::fromUtf8(t->get_string().data(), qsizetype(t->get_string().size()));
    qCWarning(lcEngine).noquote() << "the engine reported an error:" << status << type << message;
    const QString advice = adviceFor(message, type, status);
    // Without words from the engine there is nothing to quote, so the advice stands alone.
    if (message.isEmpty()) return {ModelError::Kind::Engine, advice};
    // Both texts go into one arg() call, which fills the places in a single pass; a %1 or %2
    // inside the engine's message is left as it is.
    return {ModelError::Kind::Engine, QStringLiteral("%1 The engine said: “%2”").arg(advice, message)};
}

ModelError cutOffError() {
    return {ModelError::Kind::CutOff,
            QStringLiteral("The reply was cut off because the model’s context window is full. Start a new "
                           "chat to go on.")};
}

// Meant for an answer the caller already holds to be a failure: a status of 200 without an error
// message would also be reported as a failed one.
ModelError errorFor(const HttpAnswer& answer) {
    // Tested first, because a timed-out answer was given up before its status was read.
    if (answer.timedOut)
        return {ModelError::Kind::Connection, QStringLiteral("The on-device engine did not answer in time.")};
    if (answer.status == 0) return unreachableError();
    boost::system::error_code ec;
    const json::value v =
        json::parse(std::string_view(answer.body.constData(), std::size_t(answer.body.size())), ec);
    // The engine's own message says more than the bare status, which is used only when the body is
    // not JSON or holds no message.
    if (!ec && engineErrorMessage(v)) return engineError(v, answer.status);
    return statusError(answer.status);
}

json::value parseBody(const QByteArray& body) {
    boost::system::error_code ec;
    json::value v = json::parse(std::string_view(body.constData(), std::size_t(body.size())), ec);
    // Throws where the functions above return their error, so a caller gets either a parsed value
    // or a ModelError. An empty body is not valid JSON and throws too.
    if (ec) throw unreadableError();
    return v;
}

} // namespace vellicor::engine
