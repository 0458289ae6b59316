// libFuzzer target for the chat-file reader. Whatever the bytes, decoding must not crash, and
// whatever decodes must encode and decode again to the same records.
#include "core/chatfile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vellicor;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<QList<Conversation>> decoded = chatfile::decode(bytes);
    if (!decoded)
        return 0;
    const std::string encoded = chatfile::encode(*decoded);
    const std::optional<QList<Conversation>> again = chatfile::decode(encoded);
    if (!again || *again != *decoded)
        std::abort();
    if (chatfile::encode(*again) != encoded)
        std::abort();
    return 0;
}
