#pragma once

#include "core/records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The chat file: every conversation as one compact JSON array.
namespace vellicor::chatfile {

// The file's text for the list, keys in record order, optional fields without a value left out.
// Throws std::runtime_error when stored messages cannot be read from their file.
[[nodiscard]] std::string encode(const QList<Conversation>& conversations);
// One conversation's object, appended to out: the file is these, comma-separated, in brackets.
// Stored messages are copied from their file; false when they could not be read from it. With
// messages, where the messages array went in out (from its opening to just after its closing
// bracket).
[[nodiscard]] bool encodeConversation(std::string& out, const Conversation& conversation,
                                      std::pair<std::size_t, std::size_t>* messages = nullptr);
// About how many bytes the conversation's object takes (never much less), to reserve room.
[[nodiscard]] std::size_t estimatedSize(const Conversation& conversation);

// The conversations in the bytes, in file order, or nothing when any part does not decode
// (not JSON, invalid UTF-8, a wrong type, a missing required key, an unknown role). A UTF-8 byte
// order mark before the text is skipped. The bytes
// are taken pieceSize at a time, as a file is read in chunks.
[[nodiscard]] std::optional<QList<Conversation>> decode(std::string_view bytes,
                                                        std::size_t pieceSize = std::size_t(-1));

enum class ReadOutcome {
    Loaded,      // decoded
    Missing,     // no file
    Unreadable,  // a file, but it could not be read
    Undecodable, // read, but not a valid chat file
};

struct ReadResult {
    ReadOutcome outcome = ReadOutcome::Missing;
    QList<Conversation> conversations;
    // The file's bytes are exactly what encode() gives for the (cleaned) conversations: saving
    // them unchanged, in this order, would write the same file.
    bool asWritten = false;
};

// A clean-up applied to each conversation as it is read.
using Cleaner = Conversation (*)(Conversation);

// Reads and decodes the file at path, parsing as it reads so that the file's bytes are never
// all in memory at once, and passes each conversation through clean (if given).
[[nodiscard]] ReadResult read(const QString& path, Cleaner clean = nullptr);

// The clean-up of a file's replies: empty replies without a card go, and the model's turn marker
// and the white space around a reply's text.
[[nodiscard]] Conversation cleanReplies(Conversation conversation);

// An open chat file that stored messages are read from. It reads what the file held when it was
// opened, also after a newer file took its name (the writer replaces the file, never changes it).
class Source {
public:
    explicit Source(int fd)
        : m_fd(fd) {}
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    // Appends the size bytes at offset to out; false when they could not all be read.
    [[nodiscard]] bool read(qint64 offset, qint64 size, std::string& out) const;
    // Calls use with the size bytes at offset, mapped into memory for as long as it runs (read
    // into memory where they cannot be mapped); false when they are not all in the file.
    bool withBytes(qint64 offset, qint64 size, const std::function<void(std::string_view)>& use) const;

private:
    const int m_fd;
};

// Like read with cleanReplies, and checking the whole file just as strictly, but without decoding
// the messages of a conversation whose text is exactly what the writer gives for the cleaned
// record: those are left in the file, which stays open (StoredMessages says where). Other
// conversations are decoded at once.
[[nodiscard]] ReadResult readDeferred(const QString& path);

// Stored messages decoded and cleaned, or nothing when they could not be read or decoded.
[[nodiscard]] std::optional<QList<ChatMessage>> loadMessages(const StoredMessages& stored);

// Where each stored message begins in the messages array, counted from its opening bracket, and
// where the array's closing bracket is: count + 1 offsets, message i taking the bytes from its
// offset up to the one before the next (a comma, or the closing bracket). Found by one scan for
// the writer's spelling of a message's start, without decoding; nothing when the array cannot be
// read, or is not count messages between brackets, or is 4 GiB or more.
[[nodiscard]] std::optional<std::vector<quint32>> messageStarts(const StoredMessages& stored);
// The stored message in the bytes from..to of the array, decoded and cleaned as loadMessages
// does it; nothing when it cannot be read or the bytes are not one message.
[[nodiscard]] std::optional<ChatMessage> loadMessage(const StoredMessages& stored, quint32 from, quint32 to);

} // namespace vellicor::chatfile
