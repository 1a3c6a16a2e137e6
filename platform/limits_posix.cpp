#include "platform/limits.h"

#include "platform/platform.h"

#include <climits>

#include <sys/resource.h>

#include <cerrno>
#include <limits>

namespace qm::platform {

std::size_t raise_open_file_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        throw SystemError("getrlimit", errno, "RLIMIT_NOFILE");
    }
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // Some systems refuse an unlimited soft value even under an unlimited hard one;
        // the limit then stays where it was, which still works.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > std::numeric_limits<std::size_t>::max()) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

PathLimit path_limit()
{
    // PATH_MAX (4,096 on Linux) is the most a path given to a system call may hold.
    return {PATH_MAX, PathUnit::Byte};
}

}  // namespace qm::platform
