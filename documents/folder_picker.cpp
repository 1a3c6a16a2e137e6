#include "documents/folder_picker.h"

#include "platform/folder_dialog.h"
#include "shell/app.h"
#include "shell/slash_form.h"

#include <algorithm>

namespace qm::documents {

namespace {

constexpr const char* dialog_title = "בחר ספרייה";

// Held while this request shows the one dialog that may be open.
class DialogClaim {
public:
    explicit DialogClaim(std::atomic<bool>& open) : open_(open), held_(!open.exchange(true)) {}
    ~DialogClaim()
    {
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

http::Response browse_folder(App& app, const http::Request&)
{
    // A second call while a dialog is open is answered at once; the open dialog
    // stays and gives its own answer to the first call.
    DialogClaim claim(app.documents.dialog_open);
    if (!claim.held()) {
        return http::Response::status_answer("cancelled");
    }
    platform::FolderDialogRequest request{dialog_title, std::nullopt, app.locations.base_dir};
    const std::filesystem::path icon = app.locations.static_dir / "app_icon.ico";
    std::error_code error;
    if (std::filesystem::is_regular_file(icon, error)) {
        request.icon = icon;
    }
    auto chosen = platform::choose_folder(request);
    if (!chosen) {
        return http::Response::status_answer("cancelled");
    }
    return http::Response::json(Json{{"status", "ok"}, {"path", slash_form(std::move(*chosen))}});
}

}  // namespace qm::documents
