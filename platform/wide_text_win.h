#pragma once
// The one place where the Windows twins turn the program's UTF-8 text into the
// UTF-16 the wide Win32 functions take, and back. Text that is not valid UTF-8
// (or unpaired UTF-16 surrogates) is an error, never a guess in the ANSI code page.

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::platform {

// UTF-16 of `text`; throws SystemError("MultiByteToWideChar") when it is not UTF-8.
std::wstring wide_from_utf8(std::string_view text);

// UTF-8 of `text`; throws SystemError("WideCharToMultiByte") when it is not UTF-16.
std::string utf8_from_wide(std::wstring_view text);

// Appends `argument` to a command line, quoted so that CommandLineToArgvW and the C
// runtime read it back as it is.
void append_command_line_argument(std::wstring& line, std::wstring_view argument);

// The form of `path` that every Win32 call on a file or folder is given: absolute, with
// backslashes, "." and ".." folded, and the \\?\ prefix (\\?\UNC\ for a share), under
// which neither the limit of 260 characters nor the rewriting of names applies, so that a
// deep file and a file named as a device (CON.pdf, NUL.pdf) or with a trailing dot are
// the files the folder lists. A path with such a prefix already is left as it is; a
// relative one is taken from the current folder. Throws SystemError for an empty path.
std::wstring system_path(const std::filesystem::path& path);

// A path as UTF-8 (its native form is UTF-16 on Windows).
inline std::string utf8_from_path(const std::filesystem::path& path)
{
    return utf8_from_wide(path.native());
}

}  // namespace qm::platform
