/*
 * Identifies a file by opening its path briefly and reading the volume serial number and file
 * index from the handle; a failed path conversion, open or query gives nullopt.
 */
#include "platform/file_identity.h"

#include "platform/platform.h"
#include "platform/wide_text_win.h"

#include <windows.h>

namespace qm::platform {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path)
{
    // Opened only to ask, sharing everything, so that a file another handle holds
    // (SQLite's own) is still seen.
    std::wstring name;
    try {
        name = system_path(path);
    } catch (const SystemError&) {
        return std::nullopt;
    }
    // Backup semantics let a folder open too, and without FILE_FLAG_OPEN_REPARSE_POINT a link
    // leads to its target.
    HANDLE file = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Kept in a flag so that the handle is closed whether or not the query succeeds.
    const bool known = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (!known) {
        return std::nullopt;
    }
    // Widened before the shift, which would overflow 32 bits: high 1 and low 2 give 0x100000002.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace qm::platform
