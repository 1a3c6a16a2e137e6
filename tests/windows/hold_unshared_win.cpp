// The other program of the Windows tests that holds a document to itself:
// hold_unshared FILE MARK opens FILE sharing nothing, as an editor that keeps its
// document to itself does, then makes the file MARK to say so, and holds FILE until it
// is ended.
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        return 2;
    }
    const HANDLE held = ::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return 1;
    }
    const HANDLE mark = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark == INVALID_HANDLE_VALUE) {
        return 1;
    }
    ::CloseHandle(mark);
    ::Sleep(INFINITE);
    return 0;
}
