// libFuzzer target for what the engine sends while it streams a reply. Whatever the bytes, the
// event splitter and the merging of chunks must not crash, and the events must come out the same
// however the bytes are cut into reads.
#include "engine/chatturn.h"
#include "engine/sseparser.h"

#include <boost/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> events(std::string_view bytes, std::size_t piece, bool* overflowed) {
    vellicor::engine::SseParser parser;
    std::vector<std::string> out;
    for (std::size_t at = 0; at < bytes.size() && !parser.stopped(); at += piece)
        parser.feed(bytes.substr(at, piece), [&](std::string_view data) {
            out.emplace_back(data);
            return data != "[DONE]";
        });
    *overflowed = parser.overflowed();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    bool overflowWhole = false;
    bool overflowCut = false;
    const std::vector<std::string> whole = events(bytes, bytes.size() + 1, &overflowWhole);
    const std::vector<std::string> cut = events(bytes, size > 0 ? 1 + data[0] % 7 : 1, &overflowCut);
    if (whole != cut || overflowWhole != overflowCut) std::abort();

    vellicor::engine::ChatTurn turn;
    for (const std::string& event : whole) {
        boost::system::error_code ec;
        const boost::json::value v = boost::json::parse(event, ec);
        if (ec || !v.is_object()) continue;
        turn.apply(v);
    }
    (void)turn.toolCalls();
    (void)turn.text().size();
    return 0;
}
