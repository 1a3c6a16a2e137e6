/*
 * Lets the page ask for a folder through a native dialog, shown by chooser_, and returns the
 * chosen path as JSON. A request that arrives while a dialog is open gets the same "cancelled"
 * answer as a user who backs out.
 */
#include "documents/folder_picker.h"

#include "base/paths.h"

#include <algorithm>

namespace qm::documents {

namespace {

constexpr const char* dialog_title = "בחר ספרייה";

// Held while this request shows the one dialog that may be open.
class DialogClaim {
public:
    // exchange sets the flag and returns its old value in one atomic step, so of two simultaneous
    // requests only one sees false and holds the claim.
    explicit DialogClaim(std::atomic<bool>& open) : open_(open), held_(!open.exchange(true)) {}
    ~DialogClaim()
    {
        // A refused claim must leave the flag alone, or it would release the dialog still open for
        // another request.
        if (held_) {
            open_.store(false);
        }
    }
    DialogClaim(const DialogClaim&) = delete;
    DialogClaim& operator=(const DialogClaim&) = delete;
    bool held() const { return held_; }

private:
    std::atomic<bool>& open_;
    bool held_;
};

}  // namespace

http::Response FolderPicker::browse(const http::Request&)
{
    DialogClaim claim(dialog_open_);
    if (!claim.held()) {
        return http::Response::status_answer("cancelled");
    }
    platform::FolderDialogRequest request{dialog_title, std::nullopt, program_folder_};
    std::error_code error;
    if (std::filesystem::is_regular_file(icon_, error)) {
        request.icon = icon_;
    }
    auto chosen = chooser_(request);
    if (!chosen) {
        return http::Response::status_answer("cancelled");
    }
    return http::Response::json(Json{{"status", "ok"}, {"path", with_forward_slashes(std::move(*chosen))}});
}

}  // namespace qm::documents
