#include "platform/limits.h"

#include <limits>

namespace qm::platform {

std::size_t raise_open_file_limit()
{
    // Windows sets no per-process limit on open files or sockets: the program's are
    // Win32 handles and sockets, bounded only by the system's memory (the C runtime's
    // limit of 512 streams concerns its FILE objects, which the program does not use).
    return std::numeric_limits<std::size_t>::max();
}

PathLimit path_limit()
{
    // The "\\?\" form of the wide calls takes paths of up to 32,767 UTF-16 units;
    // MAX_PATH (260) no longer binds where long paths are enabled.
    return {32'767, PathUnit::Utf16};
}

}  // namespace qm::platform
