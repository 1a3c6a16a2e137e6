#pragma once
// Where the program's diagnostics go: what it writes to stderr (failed requests,
// failed scans, what a scan left out).

#include <filesystem>

namespace qm::platform {

// Sends the rest of the process's diagnostics to `log`, from every thread, where the
// platform gives a program no terminal to write them to (a Windows program of the GUI
// subsystem). There, a log over 1 MiB is first moved to `log` + ".old" (replacing an
// older one), so the log and its predecessor stay bounded however many runs write to
// them; QUILLMERE_DIAGNOSTICS=stderr in the environment keeps stderr as it is, and a
// log that cannot be opened leaves stderr as it is too. Elsewhere stderr stays.
// Called once, early, before the program's threads start.
void send_diagnostics_to(const std::filesystem::path& log);

}  // namespace qm::platform
