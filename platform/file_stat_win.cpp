#include "platform/file_stat.h"

#include <windows.h>

namespace qm::platform {

namespace {

// FILETIME counts 100-nanosecond steps from 1601-01-01.
constexpr int64_t unix_epoch_in_filetime = 116'444'736'000'000'000;

}  // namespace

std::optional<FileStat> stat_file(const std::filesystem::path& path)
{
    // The attributes come from the folder's entry, without opening the file, which a
    // virus scanner or a sharing lock could slow or refuse.
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return std::nullopt;
    }
    const FILETIME& time = info.ftLastWriteTime;
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return FileStat{(static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                    (ticks - unix_epoch_in_filetime) * 100};
}

}  // namespace qm::platform
