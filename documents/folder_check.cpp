#include "documents/folder_check.h"

#include "base/paths.h"
#include "platform/platform.h"

#include <filesystem>

namespace qm::documents {

namespace {

const char* style_name(platform::PathStyle style)
{
    return style == platform::PathStyle::Windows ? "windows" : "posix";
}

}  // namespace

http::Response check_folder(const http::Request& request)
{
    const std::string text = request.param("path");
    const char* style = style_name(platform::path_style());
    // A NUL would cut the path short at the system call and answer for another one.
    if (!fits_a_path(text) || text.find('\0') != std::string::npos) {
        return http::Response::json(Json{{"status", "invalid"}, {"path_style", style}});
    }
    // The same two tests as the scan's: something must exist at the path as stored,
    // and the folder walked is the one its lexically normal form names.
    const std::filesystem::path path = path_from_utf8(text);
    const bool exists = !text.empty() && platform::path_kind(path) != platform::PathKind::Missing;
    const bool folder = exists && platform::path_kind(path.lexically_normal()) == platform::PathKind::Folder;
    return http::Response::json(Json{{"status", "ok"},
                                     {"absolute", path.is_absolute()},
                                     {"exists", exists},
                                     {"folder", folder},
                                     {"path_style", style}});
}

}  // namespace qm::documents
