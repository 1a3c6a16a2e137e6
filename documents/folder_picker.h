#pragma once
// The native folder dialog through which the user picks a root folder.

#include "base/http.h"
#include "platform/folder_dialog.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qm::documents {

class FolderPicker {
public:
    // Shows the dialog and waits for the user: platform::choose_folder but in tests.
    using Chooser = std::function<std::optional<std::string>(const platform::FolderDialogRequest& request)>;

    // The dialog's helpers lie in `program_folder`; it shows `icon` when that file exists.
    FolderPicker(std::filesystem::path program_folder, std::filesystem::path icon,
                 Chooser chooser = platform::choose_folder)
        : program_folder_(std::move(program_folder)), icon_(std::move(icon)), chooser_(std::move(chooser))
    {
    }

    // GET "/browse_folder": {"status": "ok", "path": ...} in slash form, or
    // {"status": "cancelled"}. One dialog at a time: a call while one is on screen is
    // answered "cancelled" at once, so that a page that asks twice does not stack
    // dialogs the user has to close one by one; the open dialog answers its own call.
    http::Response browse(const http::Request& request);

private:
    const std::filesystem::path program_folder_;
    const std::filesystem::path icon_;
    const Chooser chooser_;
    std::atomic<bool> dialog_open_{false};
};

}  // namespace qm::documents
