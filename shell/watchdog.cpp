#include "shell/watchdog.h"

#include "platform/platform.h"
#include "shell/app.h"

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

[[noreturn]] void monitor_browser(const HeartbeatState& state)
{
    for (;;) {
        std::this_thread::sleep_for(watchdog_period);
        if (page_state(state.last_heartbeat.load(), monotonic_now()) == PageState::Gone) {
            platform::exit_now(0);
        }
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

http::Response heartbeat(App& app, const http::Request&)
{
    app.heartbeat.last_heartbeat.store(monotonic_now());
    return http::Response::text(200, "OK");
}

http::Response shutdown(App&, const http::Request&)
{
    platform::exit_now(0);
}

void start_browser_watchdog(App& app)
{
    app.heartbeat.last_heartbeat.store(monotonic_now() + nanoseconds(startup_grace));
    std::thread(open_browser).detach();
    std::thread(monitor_browser, std::cref(app.heartbeat)).detach();
}

}  // namespace qm
