#include "platform/diagnostics.h"

#include <cstdio>

namespace qm::platform {

// A POSIX program keeps the stderr it was given: a terminal, a journal or a pipe.
void send_diagnostics_to(const std::filesystem::path&) {}

void flush_diagnostics()
{
    std::fflush(stderr);
}

}  // namespace qm::platform
