// libFuzzer target for the chat-file reader. Whatever the bytes, decoding must not crash, must
// give the same result however the bytes are cut into pieces (as a file is read in chunks), and
// whatever decodes must encode and decode again to the same records.
#include "core/chatfile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vellicor;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<QList<Conversation>> decoded = chatfile::decode(bytes);
    const std::size_t piece = size > 0 ? 1 + data[0] % 13 : 1;
    const std::optional<QList<Conversation>> inPieces = chatfile::decode(bytes, piece);
    if (decoded.has_value() != inPieces.has_value() || (decoded && *decoded != *inPieces)) std::abort();
    if (!decoded) return 0;
    const std::string encoded = chatfile::encode(*decoded);
    const std::optional<QList<Conversation>> again = chatfile::decode(encoded);
    if (!again || *again != *decoded) std::abort();
    if (chatfile::encode(*again) != encoded) std::abort();
    return 0;
}
