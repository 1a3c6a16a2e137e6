// The Windows twin of tests/shell/writer_hold_posix.cpp.
#include "tests/shell/writer_hold.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace qm::testing {

// Sharing only reads makes other attempts to write, rename or delete the file fail while the
// handle is open. OPEN_EXISTING makes a missing file an error instead of creating it.
WriterHold::WriterHold(const std::filesystem::path& file)
    : handle_(reinterpret_cast<std::intptr_t>(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)))
{
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null.
    if (reinterpret_cast<HANDLE>(handle_) == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot hold a file open (error " + std::to_string(::GetLastError()) + ")");
    }
}

WriterHold::~WriterHold()
{
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace qm::testing
