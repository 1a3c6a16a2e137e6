#include "platform/running_mark.h"

#include <windows.h>

namespace qm::platform {

MarkHolders hold_running_mark()
{
    // Never closed: the handle is the mark, and it goes with the process. A second
    // start opens the same mutex, which changes nothing for the first.
    const HANDLE mark = ::CreateMutexW(nullptr, FALSE, L"Local\\Quillmere.Running");
    if (mark == nullptr) {
        return MarkHolders::Unknown;
    }
    return ::GetLastError() == ERROR_ALREADY_EXISTS ? MarkHolders::Others : MarkHolders::OnlyThis;
}

}  // namespace qm::platform
