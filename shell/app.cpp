// Quillmere: the start sequence. The program has no window of its own; it serves
// its page on 127.0.0.1:5000 and lives as long as that page does.

#include "platform/diagnostics.h"
#include "platform/platform.h"
#include "platform/running_mark.h"
#include "shell/address.h"
#include "shell/http_front.h"
#include "shell/program.h"
#include "shell/routes.h"
#include "shell/second_start.h"
#include "shell/start.h"
#include "shell/watchdog.h"

#include <filesystem>

namespace {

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
    // Held while the executable is, so that the installer knows it is in use. Where it
    // says no other Quillmere runs, the question (a connection that Windows takes a
    // second or two to see refused) is spared.
    if (qm::platform::hold_running_mark() != qm::platform::MarkHolders::OnlyThis) {
        qm::end_if_quillmere_serves();
    }
    // The program's parts live until the process ends; they are never destroyed,
    // because the process only ever ends by immediate termination once it serves.
    auto locations = qm::resolve_locations(base_folder());
    // Before any thread starts and before the database is opened, so that every
    // diagnostic of this run goes there; the log is made by the first one.
    qm::platform::send_diagnostics_to(locations.data_dir / "quillmere.log");
    auto* program = new qm::Program(std::move(locations));
    auto* routes = new std::vector<qm::http::Route>(qm::route_table(*program));
    auto* front = new qm::HttpFront(program->heartbeat, *routes);
    program->settings.load();
    {
        // What a run that ended before its forgetting was done, or a config.json edited by
        // hand, left of files outside the roots goes too.
        std::lock_guard lock(program->data_lock);
        program->library.roots_changed_while_locked();
    }
    // Bound before the watchdog starts, so that a port already taken ends the
    // program before a browser is asked to open, unless Quillmere serves there.
    if (!front->bind(qm::served_host, qm::served_port)) {
        qm::end_second_start();
    }
    qm::start_browser_watchdog(program->heartbeat);
    if (!front->run()) {
        return 1;
    }
    return 1;  // the server stops only when it fails
}
