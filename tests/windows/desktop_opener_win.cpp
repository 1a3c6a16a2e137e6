// The Windows twin of tests/support/desktop_opener_posix.cpp.
#include "tests/support/desktop_opener.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace qm::testing {

namespace {

bool under_wine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void register_command(HKEY classes, const wchar_t* key_name, const std::wstring& command)
{
    HKEY key = nullptr;
    LSTATUS result = ::RegCreateKeyExW(classes, key_name, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS) {
        const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
        result = ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()), bytes);
        ::RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS) {
        throw std::runtime_error("cannot register the stand-in opener: error " + std::to_string(result));
    }
}

}  // namespace

// The program opens its page with ShellExecuteW, which runs the command registered for
// the http scheme. Windows takes the current user's classes first; Wine takes only the
// machine's, and each test of the real program has a Wine prefix of its own, so the
// registration there changes nothing else.
std::vector<EnvironmentChange> install_desktop_opener(const std::filesystem::path& folder)
{
    const std::wstring command = L"\"" + std::filesystem::path(QM_TEST_OPENER).wstring() + L"\" \"" +
                                 (folder / "opened").wstring() + L"\" \"%1\"";
    if (under_wine()) {
        register_command(HKEY_LOCAL_MACHINE, L"Software\\Classes\\http\\shell\\open\\command", command);
    } else {
        register_command(HKEY_CURRENT_USER, L"Software\\Classes\\http\\shell\\open\\command", command);
    }
    return {};
}

}  // namespace qm::testing
