#include "platform/running_mark.h"

#include <windows.h>

namespace qm::platform {

void hold_running_mark()
{
    // Never closed: the handle is the mark, and it goes with the process. A second
    // start opens the same mutex, which changes nothing for the first.
    static const HANDLE mark = ::CreateMutexW(nullptr, FALSE, L"Local\\Quillmere.Running");
    static_cast<void>(mark);
}

}  // namespace qm::platform
