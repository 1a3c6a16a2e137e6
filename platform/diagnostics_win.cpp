#include "platform/diagnostics.h"

#include <windows.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace qm::platform {

namespace {

constexpr std::uintmax_t log_limit = std::uintmax_t{1} << 20;

bool diagnostics_stay_on_stderr()
{
    const wchar_t* choice = ::_wgetenv(L"QUILLMERE_DIAGNOSTICS");
    return choice != nullptr && std::wcscmp(choice, L"stderr") == 0;
}

}  // namespace

void send_diagnostics_to(const std::filesystem::path& log)
{
    if (diagnostics_stay_on_stderr()) {
        return;
    }
    std::error_code error;
    if (std::filesystem::file_size(log, error) > log_limit && !error) {
        auto old = log;
        old += L".old";
        // When the move fails the log keeps growing: diagnostics are never dropped.
        ::MoveFileExW(log.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    // freopen closes the stream even when it then fails to open the file: the file is
    // tried first, so a log that cannot be written leaves stderr as it was.
    FILE* probe = ::_wfopen(log.c_str(), L"a");
    if (probe == nullptr) {
        return;
    }
    std::fclose(probe);
    // The C runtime's stderr is what std::cerr and fputs(stderr) write through, in
    // every thread; reopened, it takes both. Unbuffered, so a line is in the file as
    // soon as it is written and nothing is lost when the process is ended at once
    // (the runtime treats line buffering as full buffering).
    if (::_wfreopen(log.c_str(), L"a", stderr) == nullptr) {
        return;
    }
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // Whatever asks the system for its error handle (a child process's inheritance)
    // gets the same file.
    ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stderr))));
}

}  // namespace qm::platform
