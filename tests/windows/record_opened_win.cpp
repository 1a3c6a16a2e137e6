// The stand-in URL opener of the Windows tests: record_opened FILE ADDRESS writes
// ADDRESS to FILE, through a temporary file so that a reader sees all or nothing.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        return 2;
    }
    const std::wstring file = argv[1];
    const std::wstring temporary = file + L".tmp";
    const int wide_length = static_cast<int>(std::wcslen(argv[2]));
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, argv[2], wide_length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, argv[2], wide_length, text.data(), length, nullptr, nullptr);
    const HANDLE out = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    const BOOL wrote = ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(out);
    return wrote && ::MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
