/*
 * Gives access to single messages of a stored chat without decoding the rest. One scan finds the
 * offsets; each row is then decoded when first asked for, and its id is noted for rowOf.
 */
#include "core/storedmessagerows.h"

#include "core/chatfile.h"

namespace vellicor {

std::optional<StoredMessageRows> StoredMessageRows::index(const StoredMessages& stored) {
    std::optional<std::vector<quint32>> starts = chatfile::messageStarts(stored);
    if (!starts) return std::nullopt;
    StoredMessageRows rows;
    // Holds one more entry than there are messages, the last closing the final one: 3 messages
    // give 4 entries.
    rows.m_starts = std::move(*starts);
    return rows;
}

const ChatMessage* StoredMessageRows::at(qsizetype row, const StoredMessages& stored) {
    if (m_failed || row < 0 || row >= count()) return nullptr;
    if (const auto it = m_decoded.find(row); it != m_decoded.end()) return &it->second;
    // A message runs up to the comma (or bracket) before the next one's start.
    std::optional<ChatMessage> message =
        stored.count == count()
            ? chatfile::loadMessage(stored, m_starts[std::size_t(row)], m_starts[std::size_t(row) + 1] - 1)
            : std::nullopt;
    if (!message) {
        m_failed = true;
        return nullptr;
    }
    // With a repeated id the lowest decoded row wins: row 5, then row 2, leaves 2, and row 7 later
    // changes nothing.
    const auto known = m_rows.constFind(message->id);
    if (known == m_rows.cend() || *known > row) m_rows.insert(message->id, row);
    return &m_decoded.emplace(row, std::move(*message)).first->second;
}

} // namespace vellicor
