#pragma once
// Ties the life of the process to the page: the browser opener, the heartbeat
// watchdog, and the routes that feed and end them.

#include "base/http.h"
#include "shell/address.h"
#include "shell/watchdog_state.h"

#include <chrono>
#include <cstdint>

namespace qm {

inline constexpr std::chrono::seconds startup_grace{15};
inline constexpr std::chrono::seconds heartbeat_limit{5};
inline constexpr std::chrono::seconds watchdog_period{2};
inline constexpr std::chrono::seconds browser_delay{1};

http::Response heartbeat(HeartbeatState& state, const http::Request& request);
http::Response shutdown(const http::Request& request);

// Sets the start-up grace and starts the browser opener and the watchdog threads.
// Once no request but heartbeats has come for a whole period after some work, the
// watchdog also gives the heap's free memory back to the system.
void start_browser_watchdog(HeartbeatState& state);

// Counts one request received, for the watchdog's view of whether the program is idle.
void count_request(HeartbeatState& state);

// Monotonic time in the unit of HeartbeatState::last_heartbeat.
int64_t monotonic_now();

enum class PageState { Alive, Gone };

// A heartbeat exactly at the limit still counts as alive.
PageState page_state(int64_t last_heartbeat, int64_t now);

}  // namespace qm
