#pragma once
// Where the program's diagnostics go: what it writes to stderr (failed requests,
// failed scans, what a scan left out).

#include <filesystem>

namespace qm::platform {

// Sends the rest of the process's diagnostics to `log`, from every thread, where the
// platform gives a program no terminal to write them to (a Windows program of the GUI
// subsystem). There, the log is opened only when a line comes, so a run that has
// nothing to say writes nothing into the data folder; at the run's first line a log
// over 1 MiB is first moved to `log` + ".old" (replacing an older one), so the log and
// its predecessor stay bounded however many runs write to them. A log that cannot be
// opened drops the lines meanwhile and is tried again at the next ones.
// QUILLMERE_DIAGNOSTICS=stderr in the environment keeps stderr as it is. Elsewhere
// stderr stays. Called once, early, before the program's threads start.
void send_diagnostics_to(const std::filesystem::path& log);

// Waits until what this thread wrote to stderr before is in the log (a few seconds at
// most); at once where stderr stays. exit_now calls it, so that the last lines of a
// run that ends itself are kept.
void flush_diagnostics();

}  // namespace qm::platform
