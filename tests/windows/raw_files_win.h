#pragma once
// Files and folders made, and removed, through the \\?\ form: what no plain Win32 path
// names (CON.pdf, which the temporary folder's removal takes for the device) and what
// is deeper than 260 characters.

#include "base/paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qm::testing {

class RawFiles {
public:
    RawFiles() = default;
    RawFiles(const RawFiles&) = delete;
    RawFiles& operator=(const RawFiles&) = delete;
    // Removes what it made, deepest first.
    ~RawFiles()
    {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            if (!::DeleteFileW(raw(*it).c_str())) {
                ::RemoveDirectoryW(raw(*it).c_str());
            }
        }
    }

    void make_folder(const std::filesystem::path& folder)
    {
        ASSERT_TRUE(::CreateDirectoryW(raw(folder).c_str(), nullptr)) << utf8_of(folder) << ": " << ::GetLastError();
        made_.push_back(folder);
    }

    void write(const std::filesystem::path& file, const std::string& content)
    {
        const HANDLE out = ::CreateFileW(raw(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(out, INVALID_HANDLE_VALUE) << "cannot make " << utf8_of(file) << ": " << ::GetLastError();
        made_.push_back(file);
        DWORD written = 0;
        const BOOL wrote = ::WriteFile(out, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        ::CloseHandle(out);
        ASSERT_TRUE(wrote && written == content.size());
    }

private:
    static std::wstring raw(const std::filesystem::path& path) { return L"\\\\?\\" + path.native(); }

    std::vector<std::filesystem::path> made_;
};

}  // namespace qm::testing
