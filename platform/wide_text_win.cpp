#include "platform/wide_text_win.h"

#include "platform/platform.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace qm::platform {

namespace {

// The conversion functions count in int; longer text is converted in no single call.
int checked_length(size_t length, const char* call)
{
    if (length > static_cast<size_t>(INT_MAX)) {
        throw SystemError(call, ERROR_INSUFFICIENT_BUFFER);
    }
    return static_cast<int>(length);
}

bool is_separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// `text`, whose root ends at `root_length`, with its separators as backslashes, no
// repeated ones, "." dropped and ".." folded into the name before it (and dropped at the
// root). Names are left exactly as they are: no trailing dot or blank is taken off.
std::wstring folded(std::wstring_view text, size_t root_length)
{
    std::wstring root(text.substr(0, root_length));
    std::replace(root.begin(), root.end(), L'/', L'\\');
    std::vector<std::wstring_view> names;
    size_t at = root_length;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && !is_separator(text[end])) {
            ++end;
        }
        const std::wstring_view name = text.substr(at, end - at);
        if (name == L"..") {
            if (!names.empty()) {
                names.pop_back();
            }
        } else if (!name.empty() && name != L".") {
            names.push_back(name);
        }
        at = end + 1;
    }
    std::wstring result = std::move(root);
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0 || (!result.empty() && result.back() != L'\\')) {
            result += L'\\';
        }
        result += names[i];
    }
    // A separator the path ended in stays: it asks for a folder.
    if (!names.empty() && is_separator(text.back())) {
        result += L'\\';
    }
    return result;
}

// The full path of a relative one (or one rooted on the current drive), from the
// system's idea of the current folder.
std::wstring full_path_of(const std::wstring& given)
{
    std::wstring full(given.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            throw SystemError("GetFullPathNameW", static_cast<int>(::GetLastError()));
        }
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

}  // namespace

std::wstring system_path(const std::filesystem::path& path)
{
    const std::wstring& given = path.native();
    if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\") || given.starts_with(L"\\??\\")) {
        return given;
    }
    if (given.empty()) {
        throw SystemError("GetFullPathNameW", ERROR_PATH_NOT_FOUND);
    }
    // A share: \\server\share\..., whose two names are its root.
    if (given.size() > 2 && is_separator(given[0]) && is_separator(given[1]) && !is_separator(given[2])) {
        size_t root = 2;
        for (int names = 0; names < 2 && root < given.size(); ++names) {
            while (root < given.size() && !is_separator(given[root])) {
                ++root;
            }
            if (names == 0 && root < given.size()) {
                ++root;
            }
        }
        return L"\\\\?\\UNC\\" + folded(given, root).substr(2);
    }
    // A drive's full path, C:\...: folded here, since GetFullPathNameW would take a last
    // name such as CON.pdf for the device.
    if (given.size() >= 3 && given[1] == L':' && is_separator(given[2])) {
        return L"\\\\?\\" + folded(given, 3);
    }
    const std::wstring full = full_path_of(given);
    if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) {
        return full;  // a device the relative name stood for: no file of the library
    }
    return system_path(full);
}

std::wstring wide_from_utf8(std::string_view text)
{
    // The system call rejects a length of 0 as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    const int length = checked_length(text.size(), "MultiByteToWideChar");
    const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        throw SystemError("MultiByteToWideChar", static_cast<int>(::GetLastError()));
    }
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), needed) != needed) {
        throw SystemError("MultiByteToWideChar", static_cast<int>(::GetLastError()));
    }
    return wide;
}

std::string utf8_from_wide(std::wstring_view text)
{
    if (text.empty()) {
        return {};
    }
    const int length = checked_length(text.size(), "WideCharToMultiByte");
    const int needed =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        throw SystemError("WideCharToMultiByte", static_cast<int>(::GetLastError()));
    }
    std::string narrow(static_cast<size_t>(needed), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, narrow.data(), needed, nullptr,
                              nullptr) != needed) {
        throw SystemError("WideCharToMultiByte", static_cast<int>(::GetLastError()));
    }
    return narrow;
}

void append_command_line_argument(std::wstring& line, std::wstring_view argument)
{
    if (!line.empty()) {
        line += L' ';
    }
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    // Backslashes are held back until the next character shows whether they precede a quote. For
    // a\"b the count is 1 at the quote, so 1 * 2 + 1 = 3 backslashes go before it, read back as
    // one backslash and a literal quote.
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except before a quote, where each is doubled.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace qm::platform
