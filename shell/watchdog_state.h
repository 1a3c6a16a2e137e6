#pragma once

#include <atomic>
#include <cstdint>

namespace qm {

// The time of the last heartbeat, read by the watchdog and written by request threads.
struct HeartbeatState {
    std::atomic<int64_t> last_heartbeat{0};
};

}  // namespace qm
