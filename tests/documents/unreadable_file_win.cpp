// The Windows twin of tests/documents/unreadable_file_posix.cpp.
#include "tests/documents/unreadable_file.h"

#include <windows.h>

namespace qm::testing {

UnreadableFile::UnreadableFile(const std::filesystem::path& file)
{
    // Share mode 0 makes other attempts to open the file for reading fail for as long as this
    // handle stays open; OPEN_EXISTING creates nothing when the file is missing.
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                        nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        held_ = reinterpret_cast<std::intptr_t>(handle);
        path_ = file;
    }
}

UnreadableFile::~UnreadableFile()
{
    // path_ is set only after a successful open, so it also tells whether held_ is a handle to
    // close.
    if (path_) {
        ::CloseHandle(reinterpret_cast<HANDLE>(held_));
    }
}

}  // namespace qm::testing
