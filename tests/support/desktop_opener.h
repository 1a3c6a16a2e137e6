#pragma once
// A stand-in for the desktop's URL opener, so that a test of the real program never
// starts a browser: it writes the address it is asked to open to `folder`/opened
// (whole, or not at all).

#include "tests/support/child_process.h"

#include <filesystem>
#include <vector>

namespace qm::testing {

// Installs the stand-in in `folder` and gives the environment changes that make the
// program use it.
std::vector<EnvironmentChange> install_desktop_opener(const std::filesystem::path& folder);

}  // namespace qm::testing
