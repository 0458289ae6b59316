#pragma once

#include "core/records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

// The chat file: every conversation as one compact JSON array.
namespace vellicor::chatfile {

// The file's text for the list, keys in record order, optional fields without a value left out.
[[nodiscard]] std::string encode(const QList<Conversation>& conversations);

// The conversations in the bytes, in file order, or nothing when any part does not decode
// (not JSON, invalid UTF-8, a wrong type, a missing required key, an unknown role). The bytes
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
};

// Reads and decodes the file at path, parsing as it reads so that the file's bytes are never
// all in memory at once.
[[nodiscard]] ReadResult read(const QString& path);

} // namespace vellicor::chatfile
