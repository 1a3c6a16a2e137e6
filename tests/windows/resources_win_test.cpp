// What Windows reads of quillmere.exe before it runs it: the manifest that makes it long-path
// and per-monitor DPI aware, and the icon Explorer shows at every size up to 256 pixels.
#include "platform/wide_text_win.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <string_view>

namespace qm::testing {
namespace {

// The build's path of the executable, which under Wine is a Linux one: its Z: drive.
std::wstring executable()
{
    std::wstring path = program_path().native();
    if (path.starts_with(L'/')) {
        path = L"Z:" + path;
    }
    for (wchar_t& c : path) {
        c = c == L'/' ? L'\\' : c;
    }
    return path;
}

class ResourcesOnWindows : public ::testing::Test {
protected:
    ResourcesOnWindows()
        : module_(::LoadLibraryExW(executable().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    {
    }
    ~ResourcesOnWindows() override
    {
        if (module_ != nullptr) {
            ::FreeLibrary(module_);
        }
    }

    // The bytes of resource 1 of `type`; empty when there is none.
    std::string_view resource(LPCWSTR type) const
    {
        const HRSRC found = module_ == nullptr ? nullptr : ::FindResourceW(module_, MAKEINTRESOURCEW(1), type);
        const HGLOBAL loaded = found == nullptr ? nullptr : ::LoadResource(module_, found);
        if (loaded == nullptr) {
            return {};
        }
        return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module_, found)};
    }

    HMODULE module_;
};

TEST_F(ResourcesOnWindows, TheManifestAsksForLongPathsPerMonitorDpiAndUtf8)
{
    ASSERT_NE(module_, nullptr) << platform::utf8_from_wide(executable()) << ": " << ::GetLastError();
    const std::string_view manifest = resource(RT_MANIFEST);
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    for (const std::string_view wanted :
         {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
          ">PerMonitorV2, PerMonitor</dpiAwareness>", ">true/pm</dpiAware>",
          "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>",
          "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>", "level=\"asInvoker\""}) {
        EXPECT_NE(manifest.find(wanted), std::string_view::npos) << wanted;
    }
    // Filled in by the build: no placeholder is left.
    EXPECT_EQ(manifest.find('@'), std::string_view::npos);
}

TEST_F(ResourcesOnWindows, TheIconHasA256PixelImage)
{
    ASSERT_NE(module_, nullptr) << platform::utf8_from_wide(executable()) << ": " << ::GetLastError();
    // A group icon: a header of three words, then an entry of 14 bytes an image, whose
    // first byte is its width (0 for 256).
    const std::string_view group = resource(RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u);
    const size_t count = static_cast<unsigned char>(group[4]) | (static_cast<unsigned char>(group[5]) << 8);
    ASSERT_EQ(group.size(), 6 + 14 * count);
    bool large = false;
    for (size_t i = 0; i < count; ++i) {
        large = large || group[6 + 14 * i] == 0;
    }
    EXPECT_TRUE(large) << count << " images, none of 256 pixels";
}

}  // namespace
}  // namespace qm::testing
