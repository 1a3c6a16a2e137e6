// The Windows twin of tests/documents/unreadable_file_posix.cpp. A file held without
// sharing is in use, not unreadable (open_pdf_win_test.cpp): here it is a file the system
// refuses to read. Under Wine, the Linux kernel's file without a read bit, which its Z:
// drive shows; no such file is at hand on Windows itself.
#include "tests/documents/unreadable_file.h"

#include <windows.h>

namespace qm::testing {

UnreadableFile::UnreadableFile(const std::filesystem::path&)
{
    const std::filesystem::path kernel_file = L"Z:\\proc\\sys\\vm\\compact_memory";
    if (::GetFileAttributesW(kernel_file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    const HANDLE handle = ::CreateFileW(kernel_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return;
    }
    if (::GetLastError() == ERROR_ACCESS_DENIED) {
        path_ = kernel_file;
    }
}

UnreadableFile::~UnreadableFile() = default;

}  // namespace qm::testing
