// Runs a program under lowered limits: limited_launcher DESCRIPTORS THREADS PROGRAM
// [ARGUMENTS...]. DESCRIPTORS sets the open-file limit, soft and hard, so that the
// program cannot raise it; THREADS the limit on the user's processes and threads.
// A 0 leaves that limit as it is.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool lower(int resource, const char* value)
{
    const rlim_t limit = std::strtoull(value, nullptr, 10);
    if (limit == 0) {
        return true;
    }
    const rlimit both{limit, limit};
    return ::setrlimit(resource, &both) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DESCRIPTORS THREADS PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    if (!lower(RLIMIT_NOFILE, argv[1]) || !lower(RLIMIT_NPROC, argv[2])) {
        std::perror("setrlimit");
        return 2;
    }
    ::execv(argv[3], argv + 3);
    std::perror("execv");
    return 2;
}
