#pragma once
// The desktop's own folder chooser.

#include <filesystem>
#include <optional>
#include <string>

namespace qm::platform {

struct FolderDialogRequest {
    std::string title;                       // UTF-8
    std::optional<std::filesystem::path> icon;  // the owner window's icon, when there is one
    std::filesystem::path program_folder;    // where the program's own helpers lie
};

// Shows a folder chooser owned by a hidden window that stays above all others, and
// waits for the user. Returns the chosen folder as UTF-8 text; nullopt when the user
// cancels or no dialog can be shown (no desktop, no helper, any failure).
[[nodiscard]] std::optional<std::string> choose_folder(const FolderDialogRequest& request);

}  // namespace qm::platform
