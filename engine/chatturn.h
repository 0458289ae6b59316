#pragma once

#include "model/languagemodel.h"

#include <QString>

#include <boost/json/value.hpp>

#include <map>
#include <string>

namespace vellicor::engine {

// A tool call as the engine streamed it; arguments are the model's JSON text.
struct StreamedToolCall {
    QString id;
    QString name;
    std::string arguments;
};

// What one streamed chat completion has said so far, merged from its chunks: the reply text,
// the tool calls (merged by index, arguments concatenated from every delta) and the usage.
class ChatTurn {
public:
    // Merges one chunk; true when the reply text grew.
    bool apply(const boost::json::value& chunk);

    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] std::vector<StreamedToolCall> toolCalls() const;
    [[nodiscard]] bool hasToolCalls() const { return !m_calls.empty(); }
    [[nodiscard]] const Usage& usage() const { return m_usage; }
    // The last finish_reason the engine sent ("stop", "length", "tool_calls"), or empty.
    [[nodiscard]] const QString& finishReason() const { return m_finishReason; }
    // Ended because the context window was full or a token limit was reached.
    [[nodiscard]] bool wasCutOff() const { return m_finishReason == QLatin1String("length"); }

private:
    void applyToolCall(const boost::json::object& delta);

    QString m_text;
    std::map<std::int64_t, StreamedToolCall> m_calls;
    std::int64_t m_lastIndex = -1;
    Usage m_usage;
    QString m_finishReason;
};

} // namespace vellicor::engine
