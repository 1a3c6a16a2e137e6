/*
 * Puts an executable shell script in `folder`/bin and returns a PATH that starts with that
 * directory.
 */
#include "tests/support/desktop_opener.h"

#include "base/paths.h"

#include <cstdlib>
#include <fstream>

namespace qm::testing {

// xdg-open, found first on PATH.
std::vector<EnvironmentChange> install_desktop_opener(const std::filesystem::path& folder)
{
    const auto bin = folder / "bin";
    std::filesystem::create_directories(bin);
    const auto opener = bin / "xdg-open";
    // The script writes opened.tmp and then renames it, so whoever sees `opened` can read the
    // complete address.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$*\" > \"$(dirname \"$0\")/../opened.tmp\"\n"
                             "mv \"$(dirname \"$0\")/../opened.tmp\" \"$(dirname \"$0\")/../opened\"\n";
    using std::filesystem::perms;
    std::filesystem::permissions(opener, perms::owner_all | perms::group_read | perms::group_exec |
                                             perms::others_read | perms::others_exec);
    // The script itself needs PATH to find dirname and mv, hence a fallback when the test has
    // none.
    const char* path = std::getenv("PATH");
    return {{"PATH", utf8_of(bin) + ":" + std::string(path ? path : "/usr/bin:/bin")}};
}

}  // namespace qm::testing
