#include "shell/watchdog.h"

#include "platform/memory.h"
#include "platform/platform.h"

#include <system_error>
#include <thread>

namespace qm {

namespace {

int64_t nanoseconds(std::chrono::nanoseconds span)
{
    return span.count();
}

void open_browser()
{
    std::this_thread::sleep_for(browser_delay);
    platform::open_url(page_address);
}

// What a load leaves freed stays with the heap, in every arena its threads used,
// until it is trimmed. Trimming walks every free block, so it is done once per
// stretch of work, when a whole period has passed without any request but
// heartbeats.
class IdleTrim {
public:
    void after_period(const HeartbeatState& state)
    {
        const uint64_t heartbeats = state.heartbeats.load(std::memory_order_relaxed);
        const uint64_t work = state.requests.load(std::memory_order_relaxed) - heartbeats;
        if (work != seen_) {
            seen_ = work;
        } else if (work != trimmed_) {
            platform::return_free_memory();
            trimmed_ = work;
        }
    }

private:
    uint64_t seen_ = 0;
    uint64_t trimmed_ = 0;
};

[[noreturn]] void monitor_browser(const HeartbeatState& state)
{
    IdleTrim trim;
    for (;;) {
        std::this_thread::sleep_for(watchdog_period);
        if (page_state(state.last_heartbeat.load(), monotonic_now()) == PageState::Gone) {
            platform::exit_now(0);
        }
        trim.after_period(state);
    }
}

}  // namespace

int64_t monotonic_now()
{
    return nanoseconds(std::chrono::steady_clock::now().time_since_epoch());
}

PageState page_state(int64_t last_heartbeat, int64_t now)
{
    return now - last_heartbeat > nanoseconds(heartbeat_limit) ? PageState::Gone : PageState::Alive;
}

http::Response heartbeat(HeartbeatState& state, const http::Request&)
{
    state.heartbeats.fetch_add(1, std::memory_order_relaxed);
    state.last_heartbeat.store(monotonic_now());
    return http::Response::text(200, "OK");
}

http::Response shutdown(const http::Request&)
{
    platform::exit_now(0);
}

void count_request(HeartbeatState& state)
{
    state.requests.fetch_add(1, std::memory_order_relaxed);
}

void start_browser_watchdog(HeartbeatState& state)
{
    state.last_heartbeat.store(monotonic_now() + nanoseconds(startup_grace));
    // Without the opener the page can still be opened by hand; without the
    // watchdog the program could never end, so that failure ends the start.
    try {
        std::thread(open_browser).detach();
    } catch (const std::system_error&) {
    }
    std::thread(monitor_browser, std::cref(state)).detach();
}

}  // namespace qm
