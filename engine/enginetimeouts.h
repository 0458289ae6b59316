#pragma once

#include <chrono>

namespace vellicor::engine {

using namespace std::chrono_literals;

// How long the client waits for the engine. Tests shorten them; the defaults suit a real engine
// on loopback that may spend a long time on a big prompt before its first token.
struct EngineTimeouts {
    // The start-up probe, before the window shows.
    std::chrono::milliseconds firstProbe = 200ms;
    // Later background probes of /health. A refused connection answers at once; this only bounds
    // an engine that is alive but slow to answer, such as one busy with a long prompt.
    std::chrono::milliseconds probe = 3000ms;
    // /props and /tokenize.
    std::chrono::milliseconds request = 15s;
    // A streamed reply that sends no byte at all (not even a keep-alive) for this long fails.
    std::chrono::milliseconds streamIdle = 120s;
    // While the engine reports that it is loading, it is probed again this often.
    std::chrono::milliseconds notReadyPoll = 1000ms;
};

} // namespace vellicor::engine
