#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vellicor::engine {

// Splits a Server-Sent Events byte stream into events. Bytes are buffered until the blank line
// that ends an event, so an event (or a UTF-8 character) split across reads arrives whole.
// Comment lines (": ping") and fields other than data are skipped.
class SseParser {
public:
    // Called with the data of each complete event (its data lines joined by "\n"). Returning false
    // stops the parser: the rest of this feed and every later one are ignored.
    using EventHandler = std::function<bool(std::string_view data)>;

    void feed(std::string_view bytes, const EventHandler& onEvent);

    // True once a handler returned false.
    [[nodiscard]] bool stopped() const { return m_stopped; }
    // Bytes of an event that has not ended yet.
    [[nodiscard]] bool hasPartialEvent() const { return !m_line.empty() || m_hasData; }

private:
    bool takeLine(std::string_view line, const EventHandler& onEvent);

    std::string m_line; // an incomplete line from the previous feed
    std::string m_data; // data of the event being read
    bool m_hasData = false;
    bool m_stopped = false;
};

} // namespace vellicor::engine
