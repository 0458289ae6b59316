#pragma once

#include "model/modelerror.h"
#include "engine/enginehttp.h"
#include "engine/sseparser.h"

#include <QNetworkReply>
#include <QObject>
#include <QTimer>

#include <boost/json/value.hpp>

#include <chrono>
#include <optional>
#include <vector>

namespace vellicor::engine {

// One streamed chat completion: the HTTP request, its Server-Sent Events decoded into JSON
// chunks, and how it ended. The reader takes the chunks after each changed() and stops when
// isFinished(); changed() is always delivered from the event loop, never from inside a call.
class ChatStream : public QObject {
    Q_OBJECT
public:
    // Posts body with request. A stream that receives no byte for idleTimeout fails.
    ChatStream(NetworkAccess nam, QNetworkRequest request, const QByteArray& body,
               std::chrono::milliseconds idleTimeout, QObject* parent = nullptr);
    ~ChatStream() override;

    // The chunks decoded since the last call, in order.
    [[nodiscard]] std::vector<boost::json::value> takeChunks();
    [[nodiscard]] bool isFinished() const { return m_finished; }
    // How it failed, once finished; none after a complete stream.
    [[nodiscard]] const std::optional<ModelError>& error() const { return m_error; }

    // Aborts the request; the stream finishes with the cancellation error.
    void cancel();

Q_SIGNALS:
    void changed();

private:
    void onReadyRead();
    void onFinished();
    void fail(ModelError error);
    void finish();
    void notify();
    void release();
    bool takeEvent(std::string_view data);

    NetworkAccess m_nam;
    QNetworkReply* m_reply = nullptr;
    QTimer m_idle;
    SseParser m_parser;
    std::vector<boost::json::value> m_chunks;
    QByteArray m_errorBody;
    int m_status = 0;
    std::optional<ModelError> m_error;
    bool m_done = false; // data: [DONE] seen
    bool m_finished = false;
    bool m_notifyPending = false;
};

} // namespace vellicor::engine
