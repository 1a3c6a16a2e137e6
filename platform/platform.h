#pragma once
// What the program needs from the operating system. Each platform has one
// implementation file (platform_posix.cpp, platform_win.cpp), chosen by the build;
// shared code never asks which platform it runs on.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

// A failed system call: which call, on what, and the errno it left.
class SystemError : public std::runtime_error {
public:
    SystemError(std::string call, int error_code, std::string_view subject = {});
    const std::string& call() const noexcept { return call_; }
    int error_code() const noexcept { return error_code_; }

private:
    std::string call_;
    int error_code_;
};

// The folder that holds the running executable.
std::filesystem::path executable_folder();

// An environment variable's value; nullopt when it is not set.
[[nodiscard]] std::optional<std::string> environment_variable(const char* name);

// Where per-user program data lives when APPDATA names nothing
// ($XDG_DATA_HOME, else ~/.local/share, on POSIX systems).
[[nodiscard]] std::optional<std::filesystem::path> default_data_root();

// Where per-user data that can be made again lives, kept off a roaming profile when
// LOCALAPPDATA names nothing (the local application-data folder on Windows;
// $XDG_CACHE_HOME, else ~/.cache, on POSIX systems), and the name of the program's
// folder under it, as the platform's custom writes it.
[[nodiscard]] std::optional<std::filesystem::path> default_cache_root();
[[nodiscard]] std::filesystem::path cache_folder_name();

// Ends the process at once: no exit handlers, no destructors, no flushing.
[[noreturn]] void exit_now(int status);

// Replaces `target` with `content` so that, whatever happens meanwhile (a failed
// write, a full disk, the process ending), the file holds either its earlier
// content or the new content, never a mixture or a cut. The temporary file lives
// in the target's folder, under a name that tells it is the program's own and for
// which target, and is removed when the replacement fails.
void replace_file_atomically(const std::filesystem::path& target, std::string_view content);

// Appends one piece of a file's new content.
using ContentWriter = std::function<void(std::string_view piece)>;

// The same replacement with the content written piece by piece by `produce`, so that
// a large file never has to sit in memory as one text. Whatever `produce` throws
// leaves the target as it was and is passed on.
void replace_file_atomically(const std::filesystem::path& target,
                             const std::function<void(const ContentWriter& write)>& produce);

// Removes the temporary files that replacements of `target` left in its folder when
// a process ended during one: the regular files named exactly as such a replacement
// names them, and nothing else. One that a running replacement still writes is passed
// over where the file system can tell (a lock the writer holds). A file that cannot be
// removed stays; throws SystemError when the folder cannot be listed.
void remove_leftover_replacements(const std::filesystem::path& target);

// Reads a whole file; throws SystemError when it cannot be opened or read.
std::string read_whole_file(const std::filesystem::path& file);

// Whether open_url may hand its request to a thread of its own and return at once
// (Background), or has asked the desktop when it returns (Asked), for a process that
// ends right after.
enum class UrlOpening { Background, Asked };

// Asks the desktop to open `url` in the user's browser. The helper is started
// directly, without a shell, with its output discarded; its result is not awaited.
void open_url(const std::string& url, UrlOpening opening = UrlOpening::Background);

// Runs `program` with `arguments` (no shell), waits for it to end and returns what it
// wrote to its standard output; nullopt when it could not be started or did not exit
// with status 0. Its standard input and error are the null device.
[[nodiscard]] std::optional<std::string> run_and_capture(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments);

// What lies at a path, links followed: nothing that can be reached, a folder, or
// something else (a file, a device).
enum class PathKind { Missing, Folder, Other };
PathKind path_kind(const std::filesystem::path& path);

// How the platform writes paths and compares names: POSIX (one root "/", names that
// differ by case are different) or Windows (drive letters and network shares, names
// equal regardless of case).
enum class PathStyle { Posix, Windows };
PathStyle path_style();

}  // namespace qm::platform
