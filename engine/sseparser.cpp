/*
 * Turns reads of arbitrary length into lines, and lines into events. feed() cuts at each newline
 * and passes whole lines to takeLine(), which gathers data fields and calls the handler at a blank
 * line; a line without its newline waits in m_line for the next feed. Once m_stopped is set,
 * feed() does nothing more.
 */
#include "engine/sseparser.h"

#include <cstring>

namespace vellicor::engine {

void SseParser::feed(std::string_view bytes, const EventHandler& onEvent) {
    while (!m_stopped && !bytes.empty()) {
        const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
        if (!nl) {
            m_line.append(bytes);
            checkSize();
            return;
        }
        const auto len = std::size_t(static_cast<const char*>(nl) - bytes.data());
        if (m_line.empty()) {
            if (!takeLine(bytes.substr(0, len), onEvent)) m_stopped = true;
        } else {
            m_line.append(bytes.substr(0, len));
            const std::string line = std::move(m_line);
            m_line.clear();
            if (!takeLine(line, onEvent)) m_stopped = true;
        }
        bytes.remove_prefix(len + 1);
        // Runs after each line too, since an event made of many short data lines grows in m_data
        // while m_line stays empty.
        checkSize();
    }
}

void SseParser::checkSize() {
    if (m_line.size() + m_data.size() <= maxEventBytes) return;
    m_overflowed = m_stopped = true;
    m_line = {};
    m_data = {};
}

bool SseParser::takeLine(std::string_view line, const EventHandler& onEvent) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
        // m_hasData, not the length of m_data, decides whether there is an event: a lone "data:"
        // line delivers an empty one, while repeated blank lines deliver nothing.
        if (!m_hasData) return true;
        m_hasData = false;
        // The handler gets a view into m_data, which is cleared right after, so it must copy what
        // it wants to keep.
        const bool go = onEvent(m_data);
        m_data.clear();
        return go;
    }
    if (line.front() == ':') return true; // keep-alive comment
    std::string_view field = line;
    std::string_view value;
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        field = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field != "data") return true; // event, id and retry mean nothing to us
    if (m_hasData) m_data.push_back('\n');
    m_data.append(value);
    m_hasData = true;
    return true;
}

} // namespace vellicor::engine
