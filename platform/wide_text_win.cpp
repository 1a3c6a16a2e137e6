/*
 * Converts text between UTF-8 and UTF-16 and builds a Windows command line one quoted argument at
 * a time. Each conversion calls the system twice, first to measure and then to fill a string of
 * exactly that size, and malformed input throws SystemError instead of being replaced.
 */
#include "platform/wide_text_win.h"

#include "platform/platform.h"

#include <windows.h>

#include <climits>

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

}  // namespace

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
