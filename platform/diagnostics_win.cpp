#include "platform/diagnostics.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

namespace qm::platform {

namespace {

constexpr std::uintmax_t log_limit = std::uintmax_t{1} << 20;
constexpr DWORD pipe_buffer = 64 * 1024;
// A flush waits at most this long: a log on a disk that hangs never holds the process.
constexpr DWORD flush_wait_ms = 5000;

bool diagnostics_stay_on_stderr()
{
    const wchar_t* choice = ::_wgetenv(L"QUILLMERE_DIAGNOSTICS");
    return choice != nullptr && std::wcscmp(choice, L"stderr") == 0;
}

// stderr writes into a pipe of the process's own; one thread moves what comes through
// it into the log, which it opens only then. So the log (and whatever the data folder
// holds) is made by the first line, not by the start. Never freed: it lives as long as
// the process's stderr.
struct LogPipe {
    std::filesystem::path log;
    HANDLE pipe = INVALID_HANDLE_VALUE;  // the reading end, overlapped
    HANDLE read_done = nullptr;          // the overlapped reads' event, manual reset
    HANDLE flush_asked = nullptr;        // auto reset
    HANDLE flushed = nullptr;            // auto reset
    HANDLE thread = nullptr;
    std::mutex flushing;  // one flush at a time
    // The thread's own.
    bool first_piece = true;
    std::array<char, pipe_buffer> buffer{};
};

std::atomic<LogPipe*> active{nullptr};

// Appends a piece to the log, which is opened for it and closed after: it is never held
// open, so the user may move or delete it while the program runs.
void append(LogPipe& pipe, DWORD size)
{
    if (std::exchange(pipe.first_piece, false)) {
        std::error_code error;
        if (std::filesystem::file_size(pipe.log, error) > log_limit && !error) {
            auto old = pipe.log;
            old += L".old";
            // When the move fails the log keeps growing: diagnostics are never dropped for it.
            ::MoveFileExW(pipe.log.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
    }
    HANDLE file = ::CreateFileW(pipe.log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;  // nowhere to write it: dropped, and the next piece tries again
    }
    DWORD written = 0;
    ::WriteFile(file, pipe.buffer.data(), size, &written, nullptr);
    ::CloseHandle(file);
}

// Starts a read of the pipe; false when the pipe is broken (stderr was closed).
bool start_read(LogPipe& pipe, OVERLAPPED& overlapped, DWORD size)
{
    overlapped = OVERLAPPED{};
    overlapped.hEvent = pipe.read_done;
    ::ResetEvent(pipe.read_done);
    return ::ReadFile(pipe.pipe, pipe.buffer.data(), size, nullptr, &overlapped) || ::GetLastError() == ERROR_IO_PENDING;
}

// What the pipe holds now, into the log.
void move_what_is_there(LogPipe& pipe)
{
    DWORD available = 0;
    while (::PeekNamedPipe(pipe.pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        OVERLAPPED overlapped;
        DWORD got = 0;
        if (!start_read(pipe, overlapped, std::min(available, pipe_buffer)) ||
            !::GetOverlappedResult(pipe.pipe, &overlapped, &got, TRUE) || got == 0) {
            return;
        }
        append(pipe, got);
    }
}

DWORD WINAPI move_into_log(void* parameter)
{
    LogPipe& pipe = *static_cast<LogPipe*>(parameter);
    for (;;) {
        OVERLAPPED overlapped;
        if (!start_read(pipe, overlapped, pipe_buffer)) {
            break;
        }
        const HANDLE waits[] = {pipe.read_done, pipe.flush_asked};
        const bool flush = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
        if (flush) {
            ::CancelIoEx(pipe.pipe, &overlapped);
        }
        // A read cancelled after it took bytes still gives them.
        DWORD got = 0;
        const bool read = ::GetOverlappedResult(pipe.pipe, &overlapped, &got, TRUE);
        const DWORD failure = read ? ERROR_SUCCESS : ::GetLastError();
        if (got > 0) {
            append(pipe, got);
        }
        if (flush) {
            move_what_is_there(pipe);
            ::SetEvent(pipe.flushed);
        }
        if (!read && failure != ERROR_OPERATION_ABORTED) {
            break;
        }
    }
    return 0;
}

}  // namespace

void send_diagnostics_to(const std::filesystem::path& log)
{
    if (diagnostics_stay_on_stderr() || active.load() != nullptr) {
        return;
    }
    const std::wstring name = L"\\\\.\\pipe\\quillmere-diagnostics-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(::GetTickCount64());
    auto* pipe = new LogPipe;
    pipe->log = log;
    pipe->pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                    pipe_buffer, 0, nullptr);
    pipe->read_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pipe->flush_asked = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    pipe->flushed = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE writing_end = pipe->pipe == INVALID_HANDLE_VALUE
                             ? INVALID_HANDLE_VALUE
                             : ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const int descriptor =
        writing_end == INVALID_HANDLE_VALUE ? -1 : ::_open_osfhandle(reinterpret_cast<intptr_t>(writing_end), _O_WRONLY | _O_TEXT);
    if (descriptor >= 0 && pipe->read_done && pipe->flush_asked && pipe->flushed) {
        pipe->thread = ::CreateThread(nullptr, 0, move_into_log, pipe, 0, nullptr);
    }
    if (pipe->thread == nullptr) {
        // stderr stays as it was; what was made goes, but for the LogPipe, which is small.
        if (descriptor >= 0) {
            ::_close(descriptor);
        } else if (writing_end != INVALID_HANDLE_VALUE) {
            ::CloseHandle(writing_end);
        }
        return;
    }
    // The stream is given a descriptor of its own first (a GUI program's has none), which
    // then becomes the pipe's writing end. The C runtime's stderr is what std::cerr and
    // fputs(stderr) write through, in every thread; reopened, it takes both. Unbuffered,
    // so a line is in the pipe as soon as it is written (the runtime treats line
    // buffering as full buffering).
    if (::_wfreopen(L"NUL", L"w", stderr) == nullptr || ::_dup2(descriptor, ::_fileno(stderr)) != 0) {
        ::_close(descriptor);
        return;
    }
    ::_close(descriptor);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // Whatever asks the system for its error handle (a child process's inheritance)
    // gets the same pipe.
    ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stderr))));
    active.store(pipe);
}

void flush_diagnostics()
{
    std::fflush(stderr);
    LogPipe* pipe = active.load();
    if (pipe == nullptr) {
        return;
    }
    std::lock_guard lock(pipe->flushing);
    ::ResetEvent(pipe->flushed);
    ::SetEvent(pipe->flush_asked);
    // A thread that ended (stderr closed) flushes nothing more.
    const HANDLE waits[] = {pipe->flushed, pipe->thread};
    ::WaitForMultipleObjects(2, waits, FALSE, flush_wait_ms);
}

}  // namespace qm::platform
