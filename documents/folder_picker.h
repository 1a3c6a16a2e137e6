#pragma once
// The native folder dialog through which the user picks a root folder.

#include "base/http.h"

#include <atomic>
#include <filesystem>

namespace qm::documents {

class FolderPicker {
public:
    // The dialog's helpers lie in `program_folder`; it shows `icon` when that file exists.
    FolderPicker(std::filesystem::path program_folder, std::filesystem::path icon)
        : program_folder_(std::move(program_folder)), icon_(std::move(icon))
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
    std::atomic<bool> dialog_open_{false};
};

}  // namespace qm::documents
