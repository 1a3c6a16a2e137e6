#include "shell/watchdog.h"

#include "shell/app.h"

namespace qm {

// Not built yet: the routes answer 404 and no thread is started.
http::Response heartbeat(App&, const http::Request&) { return http::Response::not_found(); }
http::Response shutdown(App&, const http::Request&) { return http::Response::not_found(); }
void start_browser_watchdog(App&) {}

}  // namespace qm
