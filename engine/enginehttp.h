#pragma once

#include "model/modelerror.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <boost/json/value.hpp>

#include <chrono>
#include <memory>
#include <optional>

// Plain request/answer exchanges with the engine (health, props, tokenize) and the error texts
// of a failed exchange. Streams are in ChatStream.
namespace vellicor::engine {

using NetworkAccess = std::shared_ptr<QNetworkAccessManager>;

// A network access manager for loopback: no proxy, no redirects followed.
[[nodiscard]] NetworkAccess makeNetworkAccess();

// Where an engine listens and what requests to it carry.
struct EngineEndpoint {
    QUrl baseUrl;
    QByteArray apiKey;          // sent as a bearer token when set (the app's own engine)
    QString model;              // named in every chat request when set (an engine serving several)
    std::optional<bool> vision; // none while /props has not been read

    [[nodiscard]] QUrl url(const QString& path) const { return baseUrl.resolved(QUrl(path)); }
};

// A JSON request to url, as the engine expects it, with the key when there is one.
[[nodiscard]] QNetworkRequest engineRequest(const QUrl& url, const QByteArray& apiKey = {});

struct HttpAnswer {
    int status = 0;    // 0 when no HTTP answer came
    QByteArray server; // the Server header
    QByteArray body;
    bool timedOut = false;
    QString errorString; // the transport's own words, for the log
};

// Resolves to the answer, or to status 0 when nothing answered within timeout.
QCoro::Task<HttpAnswer> httpGet(NetworkAccess nam, QUrl url, std::chrono::milliseconds timeout,
                                QByteArray apiKey = {});
QCoro::Task<HttpAnswer> httpPost(NetworkAccess nam, QUrl url, QByteArray json,
                                 std::chrono::milliseconds timeout, QByteArray apiKey = {});

// The engine's own error message in a body of the shape {"error": {"message": ...}}.
[[nodiscard]] std::optional<QString> engineErrorMessage(const boost::json::value& body);
[[nodiscard]] std::optional<QString> engineErrorMessage(const QByteArray& body);

// The error for an answer that is not a success: a sentence a user can act on followed by the
// engine's own words where it sent any, otherwise a sentence naming what failed.
[[nodiscard]] ModelError errorFor(const HttpAnswer& answer);

// The error for the engine's own error object ({"message", "type"}), in the same words; logged.
[[nodiscard]] ModelError engineError(const boost::json::value& body, int status);

// The error of a reply that ended because the context window was full.
[[nodiscard]] ModelError cutOffError();

// Error texts shared by the requests.
[[nodiscard]] ModelError unreachableError();
[[nodiscard]] ModelError statusError(int status);
[[nodiscard]] ModelError unreadableError();

// Parses an answer body as JSON; throws unreadableError() when it is not.
[[nodiscard]] boost::json::value parseBody(const QByteArray& body);

} // namespace vellicor::engine
