#include "platform/diagnostics.h"

namespace qm::platform {

// A POSIX program keeps the stderr it was given: a terminal, a journal or a pipe.
void send_diagnostics_to(const std::filesystem::path&) {}

}  // namespace qm::platform
