#pragma once
// Ties the life of the process to the page: the browser opener, the heartbeat
// watchdog, and the routes that feed and end them.

#include "shell/http.h"

#include <chrono>
#include <cstdint>

namespace qm {

struct App;

inline constexpr std::chrono::seconds startup_grace{15};
inline constexpr std::chrono::seconds heartbeat_limit{5};
inline constexpr std::chrono::seconds watchdog_period{2};
inline constexpr std::chrono::seconds browser_delay{1};
inline constexpr const char* page_address = "http://127.0.0.1:5000/";

http::Response heartbeat(App& app, const http::Request& request);
http::Response shutdown(App& app, const http::Request& request);

// Sets the start-up grace and starts the browser opener and the watchdog threads.
// Once no request but heartbeats has come for a whole period after some work, the
// watchdog also gives the heap's free memory back to the system.
void start_browser_watchdog(App& app);

// Counts one request received, for the watchdog's view of whether the program is idle.
void count_request(App& app);

// Monotonic time in the unit of HeartbeatState::last_heartbeat.
int64_t monotonic_now();

enum class PageState { Alive, Gone };

// A heartbeat exactly at the limit still counts as alive.
PageState page_state(int64_t last_heartbeat, int64_t now);

}  // namespace qm
