#pragma once

#include <cstddef>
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

    // An engine's event holds a few tokens; one that grows past this is garbage, and reading it
    // on would only use up memory.
    static constexpr std::size_t maxEventBytes = 16u << 20;

    // True once a handler returned false, or an event grew past maxEventBytes.
    [[nodiscard]] bool stopped() const { return m_stopped; }
    // True when the parser stopped because an event grew too large.
    [[nodiscard]] bool overflowed() const { return m_overflowed; }
    // Bytes of an event that has not ended yet.
    [[nodiscard]] bool hasPartialEvent() const { return !m_line.empty() || m_hasData; }

private:
    bool takeLine(std::string_view line, const EventHandler& onEvent);
    void checkSize();

    std::string m_line; // an incomplete line from the previous feed
    std::string m_data; // data of the event being read
    bool m_hasData = false;
    bool m_stopped = false;
    bool m_overflowed = false;
};

} // namespace vellicor::engine
