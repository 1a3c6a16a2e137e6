/*
 * Covers file replacement, leftover cleanup, file reading, child processes and folder lookup with
 * POSIX and Linux calls. A replacement writes a locked temporary file beside its target and
 * renames it over the target. The cleanup finds abandoned ones by the same name pattern and takes
 * a held lock as the sign of a live writer, so both sides must keep to the same naming and
 * locking. Failed file operations throw SystemError built from errno, while environment lookups
 * and run_and_capture answer nullopt.
 */
#include "platform/platform.h"

#include "platform/temporary_name.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>
#include <thread>

extern char** environ;

namespace qm::platform {

namespace {

// With ENOENT and the subject "/a/b", the call "open" gives "open(/a/b): No such file or
// directory"; an empty subject drops the parentheses.
std::string describe(const std::string& call, int error_code, std::string_view subject)
{
    std::string text = call;
    if (!subject.empty()) {
        text += "(";
        text += subject;
        text += ")";
    }
    text += ": ";
    text += std::strerror(error_code);
    return text;
}

// Reads errno itself, so call it straight after the failed call, before anything else can
// overwrite the value.
[[noreturn]] void fail(const char* call, std::string_view subject = {})
{
    throw SystemError(call, errno, subject);
}

// Closes a descriptor when it goes out of scope; the value -1 means none.
class FileDescriptor {
public:
    // Takes ownership, and accepts the -1 of a failed open, so a result can be wrapped first and
    // checked afterwards.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }
    int get() const { return fd_; }
    // Gives up the descriptor, which something else now closes.
    void release() { fd_ = -1; }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        // Makes a second reset, or the destructor after an early one, harmless: the number may
        // already belong to a file opened since.
        fd_ = -1;
    }

private:
    int fd_;
};

void write_all(int fd, std::string_view content, const std::string& subject)
{
    while (!content.empty()) {
        // One call may take only part of the data: if 4 of 10 bytes are written, the view shrinks
        // to the last 6 and the loop goes on.
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write", subject);
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
}

std::filesystem::path folder_of(const std::filesystem::path& target)
{
    // A bare name such as "notes.txt" has an empty parent, which could not be opened as a folder.
    return target.has_parent_path() ? target.parent_path() : ".";
}

TemporaryName temporary_name(const std::filesystem::path& target)
{
    return TemporaryName::for_file(target.filename().string());
}

// Arguments in the form posix_spawn wants; the strings stay owned by `storage`.
std::vector<char*> argv_of(std::vector<std::string>& storage)
{
    // The entries point into the strings' own buffers, so `storage` must stay alive and unchanged
    // until the spawn call has returned.
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& s : storage) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

// The base class is initialised first, so describe still reads `call` before it is moved into the
// member.
SystemError::SystemError(std::string call, int error_code, std::string_view subject)
    : std::runtime_error(describe(call, error_code, subject)), call_(std::move(call)), error_code_(error_code)
{
}

std::filesystem::path executable_folder()
{
    std::array<char, PATH_MAX> buffer{};
    // readlink adds no terminating NUL, so the returned length alone marks the end of the path.
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length < 0) {
        fail("readlink", "/proc/self/exe");
    }
    return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(length))).parent_path();
}

// An unset variable gives nullopt and one set to nothing gives an empty string; the folder lookups
// below treat both as absent.
std::optional<std::string> environment_variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<std::filesystem::path> default_data_root()
{
    // A relative value is ignored. With XDG_DATA_HOME=data and HOME=/home/u the result is
    // /home/u/.local/share.
    if (auto xdg = environment_variable("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return std::filesystem::path(*xdg);
    }
    if (auto home = environment_variable("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home) / ".local" / "share";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> default_cache_root()
{
    if (auto xdg = environment_variable("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return std::filesystem::path(*xdg);
    }
    if (auto home = environment_variable("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home) / ".cache";
    }
    return std::nullopt;
}

std::filesystem::path cache_folder_name()
{
    return "quillmere";
}

// Skips exit handlers, static destructors and the flushing of stdio buffers, so output still
// buffered is lost.
void exit_now(int status)
{
    ::_exit(status);
}

void replace_file_atomically(const std::filesystem::path& target, std::string_view content)
{
    replace_file_atomically(target, [content](const ContentWriter& write) { write(content); });
}

void replace_file_atomically(const std::filesystem::path& target,
                             const std::function<void(const ContentWriter& write)>& produce)
{
    // The temporary file shares the target's folder because a rename cannot cross file systems.
    const std::filesystem::path folder = folder_of(target);
    const TemporaryName name = temporary_name(target);
    // mkstemps puts letters and digits in place of the X's.
    std::string temporary = (folder / name.with_random_part('X')).string();
    // The suffix length tells mkstemps how many characters after the X's to leave alone. It
    // rewrites `temporary` in place, so later steps use the real name.
    FileDescriptor fd(::mkstemps(temporary.data(), static_cast<int>(name.suffix.size())));
    if (fd.get() < 0) {
        fail("mkstemps", temporary);
    }
    // Held until the file is closed, so that a cleanup by another run passes it over
    // while it is being written (remove_leftover_replacements). Where the file system
    // has no such locks, the write goes on without.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    // Any failure from here to the rename, an exception from `produce` included, removes the
    // temporary file and leaves the target as it was.
    try {
        // mkstemp makes the file private; the result should carry the usual mode.
        mode_t mask = ::umask(0);
        ::umask(mask);
        // With a umask of 022 this gives 0666 & ~022 = 0644.
        if (::fchmod(fd.get(), 0666 & ~mask) != 0) {
            fail("fchmod", temporary);
        }
        produce([&](std::string_view piece) { write_all(fd.get(), piece, temporary); });
        // The content must be on disk before the rename; otherwise a crash could leave the
        // target's name on an incomplete file.
        if (::fsync(fd.get()) != 0) {
            fail("fsync", temporary);
        }
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            fail("rename", target.string());
        }
        fd.reset();  // the lock goes only now: until the rename, the file is in use
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename is durable only once the folder's entry is on disk too; a failure
    // here leaves a complete file either way, so it is not reported.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
}

void remove_leftover_replacements(const std::filesystem::path& target)
{
    const std::filesystem::path folder = folder_of(target);
    const TemporaryName name = temporary_name(target);
    FileDescriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() < 0) {
        fail("open", folder.string());
    }
    // On success the stream takes over the descriptor; on failure `folder_fd` still owns and
    // closes it.
    DIR* opened = ::fdopendir(folder_fd.get());
    if (opened == nullptr) {
        fail("fdopendir", folder.string());
    }
    folder_fd.release();  // the listing owns the descriptor now
    const auto close_listing = [](DIR* listing) { ::closedir(listing); };
    std::unique_ptr<DIR, decltype(close_listing)> listing(opened, close_listing);
    const int descriptor = ::dirfd(opened);
    // Names are gathered first and deleted afterwards, so the folder does not change under
    // readdir.
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(opened)) {
        if (name.matches(entry->d_name)) {
            leftovers.emplace_back(entry->d_name);
        }
    }
    for (const std::string& leftover : leftovers) {
        // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps a FIFO of a matching name from
        // stalling the open. What cannot be opened, or is no regular file, is skipped without an
        // error.
        FileDescriptor file(
            ::openat(descriptor, leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info {};
        if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        // A file still locked is being written by a run that is alive.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            continue;
        }
        ::unlinkat(descriptor, leftover.c_str(), 0);
    }
}

std::string read_whole_file(const std::filesystem::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        fail("open", file.string());
    }
    std::string content;
    struct stat info {};
    // The size only saves reallocations. The loop reads until end of file, so a file that grows or
    // reports size 0 is still read in full.
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
        content.reserve(static_cast<size_t>(info.st_size));
    }
    std::array<char, 65536> buffer{};
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("read", file.string());
        }
        if (got == 0) {
            break;
        }
        content.append(buffer.data(), static_cast<size_t>(got));
    }
    return content;
}

// The helper is started before this returns, whatever `opening` says.
void open_url(const std::string& url, UrlOpening)
{
    // The URL is an argv entry of its own and no shell parses it here, so it needs no quoting.
    std::vector<std::string> storage{"xdg-open", url};
    auto argv = argv_of(storage);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv.data(), environ) == 0) {
        // Reaped by a thread of its own so that no zombie is left and nobody waits.
        // Without a thread to spare the child stays a zombie until the program
        // ends, which harms nothing.
        try {
            // `pid` is captured by value because this function returns while the thread may still
            // be waiting.
            std::thread([pid] {
                int status = 0;
                ::waitpid(pid, &status, 0);
            }).detach();
        } catch (const std::system_error&) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

// Gives the program's standard output, but only if it starts and exits with status 0. Its error
// output is discarded.
std::optional<std::string> run_and_capture(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments)
{
    std::array<int, 2> pipe_fds{};
    // O_CLOEXEC keeps both ends out of children that other threads start meanwhile; a stray write
    // end would hold off the end of file.
    if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    FileDescriptor read_end(pipe_fds[0]);
    FileDescriptor write_end(pipe_fds[1]);

    std::vector<std::string> storage{program.string()};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    auto argv = argv_of(storage);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy made as descriptor 1 does not carry the close-on-exec flag, so it survives into the
    // program.
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, storage.front().c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end must go before the reading starts, or the loop below would never
    // see end of file.
    write_end.reset();
    if (spawned != 0) {
        return std::nullopt;
    }

    std::string output;
    std::array<char, 4096> buffer{};
    // Read everything before waiting: a child with more output than the pipe holds blocks in its
    // write and could not exit.
    for (;;) {
        ssize_t got = ::read(read_end.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        output.append(buffer.data(), static_cast<size_t>(got));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal counts as failed, like one with a nonzero status, and the output
    // collected is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

PathKind path_kind(const std::filesystem::path& path)
{
    struct stat facts {};
    // stat follows links, so a link to a folder is a Folder and a dangling one is Missing. Any
    // other failure, such as a denied search permission, also counts as Missing.
    if (::stat(path.c_str(), &facts) != 0) {
        return PathKind::Missing;
    }
    return S_ISDIR(facts.st_mode) ? PathKind::Folder : PathKind::Other;
}

PathStyle path_style()
{
    return PathStyle::Posix;
}

}  // namespace qm::platform
