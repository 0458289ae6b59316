// libFuzzer target for the chat-file reader. Whatever the bytes, decoding must not crash, must
// give the same result however the bytes are cut into pieces (as a file is read in chunks), and
// whatever decodes must encode and decode again to the same records. The reader that leaves
// messages in the file must agree with the one that decodes everything: the same outcome, the
// same records once their messages are loaded (also each message read on its own from where the
// scan of its array found it), the same bytes when saved.
#include "core/chatfile.h"

#include <QString>

#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace {

void compareDeferred(std::string_view bytes) {
    using namespace vellicor;
    static const int fd = ::memfd_create("chatfile", 0);
    if (fd < 0) std::abort();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
        std::abort();
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    const chatfile::ReadResult full = chatfile::read(path, &chatfile::cleanReplies);
    chatfile::ReadResult lazy = chatfile::readDeferred(path);
    if (lazy.outcome != full.outcome || lazy.asWritten != full.asWritten ||
        lazy.conversations.size() != full.conversations.size())
        std::abort();
    if (chatfile::encode(lazy.conversations) != chatfile::encode(full.conversations)) std::abort();
    for (qsizetype i = 0; i < lazy.conversations.size(); ++i) {
        Conversation c = lazy.conversations[i];
        if (!c.messagesLoaded) {
            const std::optional<QList<ChatMessage>> messages = chatfile::loadMessages(*c.stored);
            if (!messages) std::abort();
            // Each message read on its own, from where the scan of the array puts it, is the same.
            const std::optional<std::vector<quint32>> starts = chatfile::messageStarts(*c.stored);
            if (!starts || qsizetype(starts->size()) != messages->size() + 1) std::abort();
            for (qsizetype m = 0; m < messages->size(); ++m) {
                const std::size_t at = std::size_t(m);
                if (chatfile::loadMessage(*c.stored, (*starts)[at], (*starts)[at + 1] - 1) != messages->at(m))
                    std::abort();
            }
            c.messages = *messages;
            c.messagesLoaded = true;
        }
        c.stored.reset();
        if (c != full.conversations[i]) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vellicor;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<QList<Conversation>> decoded = chatfile::decode(bytes);
    const std::size_t piece = size > 0 ? 1 + data[0] % 13 : 1;
    const std::optional<QList<Conversation>> inPieces = chatfile::decode(bytes, piece);
    if (decoded.has_value() != inPieces.has_value() || (decoded && *decoded != *inPieces)) std::abort();
    compareDeferred(bytes);
    if (!decoded) return 0;
    const std::string encoded = chatfile::encode(*decoded);
    const std::optional<QList<Conversation>> again = chatfile::decode(encoded);
    if (!again || *again != *decoded) std::abort();
    if (chatfile::encode(*again) != encoded) std::abort();
    return 0;
}
