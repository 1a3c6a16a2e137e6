#pragma once

#include <atomic>
#include <cstdint>

namespace qm {

// The time of the last heartbeat, read by the watchdog and written by request threads:
// nanoseconds of the monotonic clock (std::chrono::steady_clock), so that a wall
// clock set forward or back moves nothing. At start it lies 15 seconds ahead, the
// browser's time to open the page.
struct HeartbeatState {
    std::atomic<int64_t> last_heartbeat{0};
    // Requests received, and the heartbeats among them. The page beats every two
    // seconds even when nothing else happens, so only the others show the program
    // at work.
    std::atomic<uint64_t> requests{0};
    std::atomic<uint64_t> heartbeats{0};
};

}  // namespace qm
