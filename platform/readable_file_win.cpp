#include "platform/readable_file.h"

#include "platform/platform.h"
#include "platform/wide_text_win.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

namespace qm::platform {

namespace {

// FILETIME counts 100-nanosecond steps from 1601-01-01.
constexpr int64_t unix_epoch_in_filetime = 116'444'736'000'000'000;

int64_t unix_nanoseconds(const FILETIME& time)
{
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - unix_epoch_in_filetime) * 100;
}

// ReadFile takes a 32-bit count; a larger request is answered in part, as any read may be.
constexpr size_t largest_read = size_t{1} << 30;

// Whether the open of `file` failed with `error` because nothing is there: a name
// not found, or nothing the folder's entry tells of (which needs no opening).
bool nothing_at(const std::filesystem::path& file, int error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:  // a file where a folder of the path should be
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return true;
    default: break;
    }
    try {
        return ::GetFileAttributesW(system_path(file).c_str()) == INVALID_FILE_ATTRIBUTES;
    } catch (const SystemError&) {
        return true;
    }
}

}  // namespace

struct ReadableFile::Impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string name;
    FileFacts facts;

    ~Impl()
    {
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
    }
};

ReadableFile::ReadableFile(const std::filesystem::path& file) : impl_(std::make_unique<Impl>())
{
    impl_->name = utf8_from_path(file);
    // Every sharing mode, so that the user may rename, replace or delete the file while
    // it is served. Backup semantics open a folder too, which then tells it is none.
    impl_->handle = ::CreateFileW(system_path(file).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (impl_->handle == INVALID_HANDLE_VALUE) {
        throw SystemError("CreateFileW", static_cast<int>(::GetLastError()), impl_->name);
    }
    // A device or a pipe has no file facts; it is only ever refused.
    if (::GetFileType(impl_->handle) != FILE_TYPE_DISK) {
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(impl_->handle, &info)) {
        throw SystemError("GetFileInformationByHandle", static_cast<int>(::GetLastError()), impl_->name);
    }
    FileFacts& facts = impl_->facts;
    facts.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Other : FileKind::Regular;
    facts.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.modified_ns = unix_nanoseconds(info.ftLastWriteTime);
    const uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts.identity = (static_cast<uint64_t>(info.dwVolumeSerialNumber) << 40) ^ index;
}

OpenedFile open_readable(const std::filesystem::path& file)
{
    using namespace std::chrono;
    const auto give_up = steady_clock::now() + seconds(1);
    DWORD pause_ms = 5;
    for (;;) {
        try {
            return {OpenOutcome::Opened, std::make_shared<const ReadableFile>(file)};
        } catch (const SystemError& error) {
            if (error.error_code() != ERROR_SHARING_VIOLATION && error.error_code() != ERROR_LOCK_VIOLATION) {
                // Nothing that can be reached is there: missing; a file that is there is the failure.
                if (nothing_at(file, error.error_code())) {
                    return {OpenOutcome::Missing, nullptr};
                }
                throw;
            }
            if (steady_clock::now() >= give_up) {
                return {OpenOutcome::InUse, nullptr};
            }
        }
        ::Sleep(pause_ms);
        pause_ms = std::min<DWORD>(pause_ms * 2, 100);
    }
}

ReadableFile::~ReadableFile() = default;
ReadableFile::ReadableFile(ReadableFile&&) noexcept = default;
ReadableFile& ReadableFile::operator=(ReadableFile&&) noexcept = default;

const FileFacts& ReadableFile::facts() const
{
    return impl_->facts;
}

size_t ReadableFile::read_at(uint64_t offset, char* buffer, size_t size) const
{
    // The handle is synchronous: the offset in OVERLAPPED places this read alone, and
    // the handle's own position, which this file never uses, is all that moves.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(impl_->handle, buffer, static_cast<DWORD>(std::min(size, largest_read)), &got, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) {
            return 0;
        }
        throw SystemError("ReadFile", static_cast<int>(error), impl_->name);
    }
    return got;
}

}  // namespace qm::platform
