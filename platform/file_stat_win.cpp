#include "platform/file_stat.h"

#include "platform/platform.h"
#include "platform/wide_text_win.h"

#include <windows.h>

namespace qm::platform {

namespace {

// FILETIME counts 100-nanosecond steps from 1601-01-01.
constexpr int64_t unix_epoch_in_filetime = 116'444'736'000'000'000;

// What a cloud filter (OneDrive's, and any other on the Cloud Files API) marks a file
// with whose content it fetches when the file is opened or read; the older offline
// mark means the same for remote storage.
// FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS and FILE_ATTRIBUTE_RECALL_ON_OPEN, which
// MinGW's headers do not name.
constexpr DWORD recall_on_data_access = 0x0040'0000;
constexpr DWORD recall_on_open = 0x0004'0000;
constexpr DWORD online_only = recall_on_data_access | recall_on_open | FILE_ATTRIBUTE_OFFLINE;

}  // namespace

std::optional<FileStat> stat_file(const std::filesystem::path& path)
{
    // The attributes come from the folder's entry, without opening the file, which a
    // virus scanner or a sharing lock could slow or refuse and a cloud filter would
    // answer by downloading it.
    WIN32_FILE_ATTRIBUTE_DATA info{};
    try {
        if (!::GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
            return std::nullopt;
        }
    } catch (const SystemError&) {
        return std::nullopt;
    }
    const FILETIME& time = info.ftLastWriteTime;
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return FileStat{(static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                    (ticks - unix_epoch_in_filetime) * 100,
                    (info.dwFileAttributes & online_only) != 0 ? Residence::OnlineOnly : Residence::Local};
}

}  // namespace qm::platform
