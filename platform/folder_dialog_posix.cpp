#include "platform/folder_dialog.h"

#include "platform/platform.h"

namespace qm::platform {

namespace {

// The toolkit runs in a helper process of its own for each dialog: a fresh toolkit
// instance every time, and none in the server's threads.
constexpr const char* helper_name = "quillmere-folder-dialog";

bool desktop_available()
{
    const auto set = [](const char* name) {
        auto value = environment_variable(name);
        return value && !value->empty();
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

std::optional<std::string> choose_folder(const FolderDialogRequest& request)
{
    if (!desktop_available()) {
        return std::nullopt;
    }
    const std::filesystem::path helper = request.program_folder / helper_name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(helper, error)) {
        return std::nullopt;
    }
    std::vector<std::string> arguments{request.title};
    if (request.icon) {
        arguments.push_back(request.icon->string());
    }
    auto chosen = run_and_capture(helper, arguments);
    if (!chosen || chosen->empty()) {
        return std::nullopt;
    }
    return chosen;
}

}  // namespace qm::platform
