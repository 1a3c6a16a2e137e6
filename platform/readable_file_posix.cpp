#include "platform/readable_file.h"

#include "platform/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::platform {

struct ReadableFile::Impl {
    int fd = -1;
    std::string name;
    FileFacts facts;

    // Also runs when the constructor throws after creating impl_, so a failed fstat leaves no
    // descriptor open.
    ~Impl()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

ReadableFile::ReadableFile(const std::filesystem::path& file) : impl_(std::make_unique<Impl>())
{
    impl_->name = file.string();
    // Non-blocking so that a pipe put at the path meanwhile cannot hold the open up;
    // reads of a regular file ignore the flag.
    impl_->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (impl_->fd < 0) {
        throw SystemError("open", errno, impl_->name);
    }
    struct stat info {};
    if (::fstat(impl_->fd, &info) != 0) {
        throw SystemError("fstat", errno, impl_->name);
    }
    FileFacts& facts = impl_->facts;
    facts.kind = S_ISREG(info.st_mode) ? FileKind::Regular : FileKind::Other;
    facts.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    // Widened before multiplying: 1 s and 500'000'000 ns give 1'500'000'000.
    facts.modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    // Device 1 with inode 5 gives 2^40 + 5.
    facts.identity = (static_cast<uint64_t>(info.st_dev) << 40) ^ static_cast<uint64_t>(info.st_ino);
    if (facts.kind == FileKind::Regular) {
        // Documents are read front to back; a larger read-ahead keeps the disk busy.
        ::posix_fadvise(impl_->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

OpenedFile open_readable(const std::filesystem::path& file)
{
    try {
        return {OpenOutcome::Opened, std::make_shared<const ReadableFile>(file)};
    } catch (const SystemError&) {
        // Nothing that can be reached is there (a folder on the way that cannot be
        // searched included): missing; a file that is there is the failure.
        if (path_kind(file) == PathKind::Missing) {
            return {OpenOutcome::Missing, nullptr};
        }
        throw;
    }
}

ReadableFile::~ReadableFile() = default;
// A moved-from object holds a null impl_; it may only be destroyed or assigned to.
ReadableFile::ReadableFile(ReadableFile&&) noexcept = default;
ReadableFile& ReadableFile::operator=(ReadableFile&&) noexcept = default;

const FileFacts& ReadableFile::facts() const
{
    return impl_->facts;
}

size_t ReadableFile::read_at(uint64_t offset, char* buffer, size_t size) const
{
    // Only an interrupted call is repeated, at the same offset; a short count goes back to the
    // caller.
    for (;;) {
        ssize_t got = ::pread(impl_->fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<size_t>(got);
        }
        if (errno != EINTR) {
            throw SystemError("pread", errno, impl_->name);
        }
    }
}

}  // namespace qm::platform
