#include "platform/platform.h"

#include "platform/diagnostics.h"
#include "platform/temporary_name.h"

#include "platform/wide_text_win.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>
#include <thread>

namespace qm::platform {

namespace {

std::string system_message(DWORD error_code)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error_code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text != nullptr ? text : L"", length);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
        message.pop_back();
    }
    std::string described = "error " + std::to_string(error_code);
    if (!message.empty()) {
        // The system's own text is UTF-16 it made itself; a conversion failure here
        // would throw from inside an error's description, so it only loses the text.
        try {
            described = utf8_from_wide(message) + " (" + described + ")";
        } catch (const SystemError&) {
        }
    }
    return described;
}

std::string describe(const std::string& call, int error_code, std::string_view subject)
{
    std::string text = call;
    if (!subject.empty()) {
        text += "(";
        text += subject;
        text += ")";
    }
    text += ": ";
    text += system_message(static_cast<DWORD>(error_code));
    return text;
}

// A path for an error's text; a name that is not UTF-16 (an unpaired surrogate) is
// named as such instead of failing the error itself.
std::string subject_of(const std::filesystem::path& path)
{
    try {
        return utf8_from_path(path);
    } catch (const SystemError&) {
        return "(a name that is not text)";
    }
}

[[noreturn]] void fail(const char* call, std::string_view subject = {})
{
    throw SystemError(call, static_cast<int>(::GetLastError()), subject);
}

// Closes a handle when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void reset()
    {
        if (valid()) {
            ::CloseHandle(handle_);
        }
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// WriteFile and ReadFile count in DWORD: larger pieces go in parts.
constexpr size_t largest_transfer = size_t{1} << 30;

void write_all(HANDLE file, std::string_view content, const std::string& subject)
{
    while (!content.empty()) {
        DWORD written = 0;
        const auto piece = static_cast<DWORD>(std::min(content.size(), largest_transfer));
        if (!::WriteFile(file, content.data(), piece, &written, nullptr)) {
            fail("WriteFile", subject);
        }
        content.remove_prefix(written);
    }
}

std::filesystem::path folder_of(const std::filesystem::path& target)
{
    return target.has_parent_path() ? target.parent_path() : ".";
}

TemporaryName temporary_name(const std::filesystem::path& target)
{
    return TemporaryName::for_file(utf8_from_path(target.filename()));
}

// Creates a new temporary file for `target`, open for writing. It is shared for
// deleting only so that its own process may rename it while it is open: a cleanup by
// another run opens it unshared and so passes it over while this handle lives.
Handle create_temporary(const std::filesystem::path& folder, const TemporaryName& name, std::filesystem::path& path)
{
    for (int attempt = 0;; ++attempt) {
        path = folder / wide_from_utf8(name.with_random_part());
        HANDLE file = ::CreateFileW(system_path(path).c_str(), GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            return Handle(file);
        }
        if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100) {
            fail("CreateFileW", subject_of(path));
        }
    }
}

// Another process that has the target open without sharing its deletion (a reader,
// a virus scanner, the search indexer) makes the replacement fail for as long as it
// holds it: a few tries over about two seconds outlast such a short hold.
void move_over(const std::filesystem::path& temporary, const std::filesystem::path& target)
{
    using namespace std::chrono;
    const auto give_up = steady_clock::now() + seconds(2);
    DWORD pause_ms = 1;
    const std::wstring from = system_path(temporary);
    const std::wstring to = system_path(target);
    while (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || steady_clock::now() >= give_up) {
            throw SystemError("MoveFileExW", static_cast<int>(error), subject_of(target));
        }
        ::Sleep(pause_ms);
        pause_ms = std::min<DWORD>(pause_ms * 2, 50);
    }
}

// Removes the file behind `file`, which was opened with DELETE access, once it is closed.
void delete_on_close(HANDLE file)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition));
}

Handle open_null_device(DWORD access)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A folder the shell knows, as FOLDERID_RoamingAppData; nullopt when it names none.
std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id)
{
    wchar_t* folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
    std::optional<std::filesystem::path> root;
    if (SUCCEEDED(result) && folder != nullptr && *folder != L'\0') {
        root = std::filesystem::path(folder);
    }
    ::CoTaskMemFree(folder);
    return root;
}

}  // namespace

SystemError::SystemError(std::string call, int error_code, std::string_view subject)
    : std::runtime_error(describe(call, error_code, subject)), call_(std::move(call)), error_code_(error_code)
{
}

std::filesystem::path executable_folder()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            fail("GetModuleFileNameW");
        }
        // A full buffer means the name may have been cut.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> environment_variable(const char* name)
{
    const std::wstring wide_name = wide_from_utf8(name);
    std::wstring value;
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size() + 1));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        // Too small a buffer is answered with the size needed, its NUL counted.
        if (length <= value.size()) {
            value.resize(length);
            return utf8_from_wide(value);
        }
        value.resize(length - 1);
    }
}

std::optional<std::filesystem::path> default_data_root()
{
    return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> default_cache_root()
{
    return known_folder(FOLDERID_LocalAppData);
}

std::filesystem::path cache_folder_name()
{
    return L"Quillmere";
}

void exit_now(int status)
{
    // Unlike ExitProcess, no DLL is told and no runtime flushes or runs exit handlers;
    // only the diagnostics on their way to the log are let in first.
    flush_diagnostics();
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    ::ExitProcess(static_cast<UINT>(status));
}

void replace_file_atomically(const std::filesystem::path& target, std::string_view content)
{
    replace_file_atomically(target, [content](const ContentWriter& write) { write(content); });
}

void replace_file_atomically(const std::filesystem::path& target,
                             const std::function<void(const ContentWriter& write)>& produce)
{
    const std::filesystem::path folder = folder_of(target);
    std::filesystem::path temporary;
    Handle file = create_temporary(folder, temporary_name(target), temporary);
    const std::string subject = subject_of(temporary);
    try {
        produce([&](std::string_view piece) { write_all(file.get(), piece, subject); });
        if (!::FlushFileBuffers(file.get())) {
            fail("FlushFileBuffers", subject);
        }
        move_over(temporary, target);
    } catch (...) {
        delete_on_close(file.get());
        throw;
    }
    // Held until the move is done, so that no cleanup can take the file before it.
    file.reset();
}

void remove_leftover_replacements(const std::filesystem::path& target)
{
    const std::filesystem::path folder = folder_of(target);
    const TemporaryName name = temporary_name(target);
    WIN32_FIND_DATAW entry{};
    std::wstring pattern = system_path(folder);
    pattern += pattern.ends_with(L'\\') ? L"*" : L"\\*";
    HANDLE listing = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                        FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) {
        fail("FindFirstFileExW", subject_of(folder));
    }
    std::vector<std::filesystem::path> leftovers;
    do {
        // Folders and links are never the replacement's own.
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            continue;
        }
        try {
            if (name.matches(utf8_from_wide(entry.cFileName))) {
                leftovers.push_back(folder / entry.cFileName);
            }
        } catch (const SystemError&) {
            // A name that is not UTF-16 is not one of ours.
        }
    } while (::FindNextFileW(listing, &entry));
    const DWORD ended = ::GetLastError();
    ::FindClose(listing);
    if (ended != ERROR_NO_MORE_FILES) {
        throw SystemError("FindNextFileW", static_cast<int>(ended), subject_of(folder));
    }
    for (const auto& leftover : leftovers) {
        // Opened unshared: a replacement still writing it holds it open, and the open
        // fails with a sharing violation. Once closed, the file is gone.
        Handle file(::CreateFileW(system_path(leftover).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    }
}

std::string read_whole_file(const std::filesystem::path& file)
{
    Handle handle(::CreateFileW(system_path(file).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle.valid()) {
        fail("CreateFileW", subject_of(file));
    }
    std::string content;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle.get(), &size) && size.QuadPart > 0) {
        content.reserve(static_cast<size_t>(size.QuadPart));
    }
    std::array<char, 65536> buffer{};
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            fail("ReadFile", subject_of(file));
        }
        if (got == 0) {
            break;
        }
        content.append(buffer.data(), got);
    }
    return content;
}

void open_url(const std::string& url, UrlOpening opening)
{
    const std::wstring wide_url = wide_from_utf8(url);
    // The shell may take a while to start the browser; nobody waits for it. Without a
    // thread to spare it is asked from here.
    const auto ask_shell = [wide_url] {
        const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        const auto result = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(nullptr, L"open", wide_url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) {
            std::fprintf(stderr, "Could not open the browser (ShellExecuteW: %d)\n", static_cast<int>(result));
        }
        if (SUCCEEDED(com)) {
            ::CoUninitialize();
        }
    };
    if (opening == UrlOpening::Asked) {
        ask_shell();
        return;
    }
    try {
        std::thread(ask_shell).detach();
    } catch (const std::system_error&) {
        ask_shell();
    }
}

std::optional<std::string> run_and_capture(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments)
{
    std::wstring command_line;
    try {
        append_command_line_argument(command_line, program.native());
        for (const auto& argument : arguments) {
            append_command_line_argument(command_line, wide_from_utf8(argument));
        }
    } catch (const SystemError&) {
        return std::nullopt;
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_pipe = nullptr;
    HANDLE write_pipe = nullptr;
    if (!::CreatePipe(&read_pipe, &write_pipe, &inheritable, 0)) {
        return std::nullopt;
    }
    Handle read_end(read_pipe);
    Handle write_end(write_pipe);
    ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    Handle input = open_null_device(GENERIC_READ);
    Handle error = open_null_device(GENERIC_WRITE);
    if (!input.valid() || !error.valid()) {
        return std::nullopt;
    }

    // The child inherits these three handles and no other, whatever other threads
    // have open meanwhile: a stray copy of the pipe's write end would keep the read
    // below from ever ending.
    std::array<HANDLE, 3> inherited{input.get(), write_end.get(), error.get()};
    SIZE_T attributes_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
    std::vector<unsigned char> attributes_storage(attributes_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size)) {
        return std::nullopt;
    }
    const bool listed = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                                    sizeof(HANDLE) * inherited.size(), nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = write_end.get();
    startup.StartupInfo.hStdError = error.get();
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    const bool started = listed && ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                                    CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                                    nullptr, &startup.StartupInfo, &process);
    ::DeleteProcThreadAttributeList(attributes);
    write_end.reset();
    if (!started) {
        return std::nullopt;
    }
    Handle child(process.hProcess);
    ::CloseHandle(process.hThread);

    std::string output;
    std::array<char, 4096> buffer{};
    DWORD got = 0;
    // The read fails with ERROR_BROKEN_PIPE once the child has closed its end.
    while (::ReadFile(read_end.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
        output.append(buffer.data(), got);
    }
    DWORD exit_code = 1;
    if (::WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0 || !::GetExitCodeProcess(child.get(), &exit_code) ||
        exit_code != 0) {
        return std::nullopt;
    }
    return output;
}

PathKind path_kind(const std::filesystem::path& path)
{
    std::wstring name;
    try {
        name = system_path(path);
    } catch (const SystemError&) {
        return PathKind::Missing;
    }
    // Opening the path follows links, as a look at its attributes alone would not.
    Handle handle(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!handle.valid() || !::GetFileInformationByHandle(handle.get(), &facts)) {
        return PathKind::Missing;
    }
    return (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder : PathKind::Other;
}

PathStyle path_style()
{
    return PathStyle::Windows;
}

}  // namespace qm::platform
