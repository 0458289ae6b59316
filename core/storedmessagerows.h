#pragma once

#include "core/records.h"

#include <QHash>
#include <QUuid>

#include <optional>
#include <unordered_map>
#include <vector>

namespace vellicor {

// The rows of a conversation shown while its messages are only in the chat file: where each
// message is in the stored array, found by one scan when the rows are made, and the messages
// decoded so far, each the first time its row is asked for. Memory grows with the rows shown.
class StoredMessageRows {
public:
    // Nothing when the stored messages cannot be read or are not their count of messages as the
    // writer spells them.
    [[nodiscard]] static std::optional<StoredMessageRows> index(const StoredMessages& stored);

    [[nodiscard]] qsizetype count() const { return qsizetype(m_starts.size()) - 1; }
    // The message at row, decoded from stored (where the same messages are now: a save moves
    // them unchanged); nullptr when it cannot be read or decoded, and for every row from then on.
    [[nodiscard]] const ChatMessage* at(qsizetype row, const StoredMessages& stored);
    // The first row decoded so far with the message id, or -1.
    [[nodiscard]] qsizetype rowOf(const QUuid& id) const { return m_rows.value(id, -1); }
    // A row did not decode: the messages cannot all be read.
    [[nodiscard]] bool failed() const { return m_failed; }

private:
    std::vector<quint32> m_starts;
    std::unordered_map<qsizetype, ChatMessage> m_decoded; // by row; elements stay where they are
    QHash<QUuid, qsizetype> m_rows;
    bool m_failed = false;
};

} // namespace vellicor
