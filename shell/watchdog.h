#pragma once
// Ties the life of the process to the page: the browser opener, the heartbeat
// watchdog, and the routes that feed and end them.

#include "shell/http.h"

namespace qm {

struct App;

http::Response heartbeat(App& app, const http::Request& request);
http::Response shutdown(App& app, const http::Request& request);

// Sets the start-up grace and starts the browser opener and the watchdog threads.
void start_browser_watchdog(App& app);

}  // namespace qm
