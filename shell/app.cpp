// Quillmere: the start sequence. The program has no window of its own; it serves
// its page on 127.0.0.1:5000 and lives as long as that page does.

#include "platform/platform.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/http_front.h"
#include "shell/routes.h"
#include "shell/start.h"
#include "shell/watchdog.h"

#include <exception>

namespace {

constexpr const char* listen_host = "127.0.0.1";
constexpr int listen_port = 5000;

std::filesystem::path base_folder()
{
    try {
        return qm::platform::executable_folder();
    } catch (const qm::platform::SystemError&) {
        return std::filesystem::current_path();
    }
}

}  // namespace

int main()
{
    qm::bound_heaps();
    // The state lives until the process ends; it is never destroyed, because the
    // process only ever ends by immediate termination once it serves.
    auto* app = new qm::App;
    app->app_title = qm::APP_TITLE;
    app->locations = qm::resolve_locations(base_folder());
    app->shared.current_config = qm::settings::default_config();

    auto* front = new qm::HttpFront(*app, qm::route_table());
    qm::settings::load_config(*app);
    // Bound before the watchdog starts, so that a port already taken ends the
    // program before a browser is asked to open.
    if (!front->bind(listen_host, listen_port)) {
        return 1;
    }
    qm::start_browser_watchdog(*app);
    if (!front->run()) {
        return 1;
    }
    return 1;  // the server stops only when it fails
}
