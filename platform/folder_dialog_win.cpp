#include "platform/folder_dialog.h"

#include "platform/platform.h"
#include "platform/wide_text_win.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <thread>
#include <type_traits>

namespace qm::platform {

namespace {

// A process without a visible window station (a service, a session without a
// desktop) can show nothing to anyone.
bool desktop_available()
{
    USEROBJECTFLAGS flags{};
    const HWINSTA station = ::GetProcessWindowStation();
    return station != nullptr && ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

class Apartment {
public:
    Apartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~Apartment()
    {
        if (SUCCEEDED(result_)) {
            ::CoUninitialize();
        }
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    bool entered() const { return SUCCEEDED(result_); }

private:
    HRESULT result_;
};

template <typename Interface>
class Held {
public:
    Held() = default;
    ~Held()
    {
        if (pointer_ != nullptr) {
            pointer_->Release();
        }
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Interface* operator->() const { return pointer_; }
    Interface** out() { return &pointer_; }

private:
    Interface* pointer_ = nullptr;
};

struct IconDestroyer {
    void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

// The .ico file's image nearest `size` pixels; none when the file is no icon.
Icon load_icon(const std::filesystem::path& file, int size)
{
    return Icon(static_cast<HICON>(::LoadImageW(nullptr, file.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE)));
}

constexpr const wchar_t* owner_class = L"QuillmereFolderDialogOwner";

bool owner_class_registered()
{
    static const bool registered = [] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = ::DefWindowProcW;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.lpszClassName = owner_class;
        return ::RegisterClassExW(&type) != 0;
    }();
    return registered;
}

// The part of the screen that windows may take on the monitor the user is at (where the
// mouse is: the browser's click that asked for the dialog), in that monitor's pixels.
RECT work_area()
{
    POINT cursor{};
    ::GetCursorPos(&cursor);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!::GetMonitorInfoW(::MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
        return screen;
    }
    return monitor.rcWork;
}

// The dialog's owner: never shown, above all other windows so that the dialog it owns
// is too (the program has no window of its own to raise it from a browser's click),
// and carrying the program's icon and the dialog's title. It covers the work area, over
// whose middle the dialog is put.
class OwnerWindow {
public:
    OwnerWindow(const std::wstring& title, const std::optional<std::filesystem::path>& icon) : area_(work_area())
    {
        if (!owner_class_registered()) {
            return;
        }
        handle_ = ::CreateWindowExW(WS_EX_TOPMOST, owner_class, title.c_str(), WS_POPUP, area_.left,
                                    area_.top, area_.right - area_.left, area_.bottom - area_.top, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
        if (handle_ != nullptr && icon) {
            big_ = load_icon(*icon, ::GetSystemMetrics(SM_CXICON));
            small_ = load_icon(*icon, ::GetSystemMetrics(SM_CXSMICON));
            give_icons_to(handle_);
        }
    }
    ~OwnerWindow()
    {
        if (handle_ != nullptr) {
            ::DestroyWindow(handle_);
        }
    }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    HWND get() const { return handle_; }

    // Puts `window` in the middle of the work area, kept whole within it.
    void centre(HWND window) const
    {
        RECT frame{};
        if (!::GetWindowRect(window, &frame)) {
            return;
        }
        const LONG width = frame.right - frame.left;
        const LONG height = frame.bottom - frame.top;
        const LONG left = std::max(area_.left, area_.left + (area_.right - area_.left - width) / 2);
        const LONG top = std::max(area_.top, area_.top + (area_.bottom - area_.top - height) / 2);
        ::SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    void give_icons_to(HWND window) const
    {
        if (big_) {
            ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_.get()));
        }
        if (small_) {
            ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_.get()));
        }
    }

private:
    RECT area_;
    Icon big_;
    Icon small_;
    HWND handle_ = nullptr;
};

// Gives the owner's icons to the windows it comes to own on this thread, as they are
// first activated, and puts each in the middle of the screen then: the dialog, which is
// what the user sees, takes no icon from its owner by itself, and it opens where its
// owner begins, the screen's corner, or where it was last. Later activations leave it
// where the user moved it.
class IconsForOwnedWindows {
public:
    explicit IconsForOwnedWindows(const OwnerWindow& owner)
    {
        owner_ = &owner;
        hook_ = ::SetWindowsHookExW(WH_CBT, on_window_event, nullptr, ::GetCurrentThreadId());
    }
    ~IconsForOwnedWindows()
    {
        if (hook_ != nullptr) {
            ::UnhookWindowsHookEx(hook_);
        }
        owner_ = nullptr;
        placed_.clear();
    }
    IconsForOwnedWindows(const IconsForOwnedWindows&) = delete;
    IconsForOwnedWindows& operator=(const IconsForOwnedWindows&) = delete;

private:
    static LRESULT CALLBACK on_window_event(int code, WPARAM first, LPARAM second)
    {
        if (code == HCBT_ACTIVATE && owner_ != nullptr) {
            const auto window = reinterpret_cast<HWND>(first);
            if (::GetWindow(window, GW_OWNER) == owner_->get() && !placed_.contains(window)) {
                placed_.insert(window);
                owner_->give_icons_to(window);
                owner_->centre(window);
            }
        }
        return ::CallNextHookEx(nullptr, code, first, second);
    }

    static thread_local const OwnerWindow* owner_;
    static thread_local std::set<HWND> placed_;
    HHOOK hook_ = nullptr;
};

thread_local const OwnerWindow* IconsForOwnedWindows::owner_ = nullptr;
thread_local std::set<HWND> IconsForOwnedWindows::placed_;

// Runs on a thread of its own: the dialog needs a single-threaded apartment, which
// the caller's thread may not be, and pumps its messages there until it is closed.
std::optional<std::string> run_dialog(const FolderDialogRequest& request)
{
    const Apartment apartment;
    if (!apartment.entered()) {
        return std::nullopt;
    }
    const std::wstring title = wide_from_utf8(request.title);
    const OwnerWindow owner(title, request.icon);
    if (owner.get() == nullptr) {
        return std::nullopt;
    }
    Held<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.out())))) {
        return std::nullopt;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog->GetOptions(&options)) ||
        FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM)) ||
        FAILED(dialog->SetTitle(title.c_str()))) {
        return std::nullopt;
    }
    const IconsForOwnedWindows icons(owner);
    // Cancelling answers HRESULT_FROM_WIN32(ERROR_CANCELLED): nothing chosen, as any failure.
    if (FAILED(dialog->Show(owner.get()))) {
        return std::nullopt;
    }
    Held<IShellItem> item;
    PWSTR path = nullptr;
    if (FAILED(dialog->GetResult(item.out())) || FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        return std::nullopt;
    }
    const std::wstring chosen(path);
    ::CoTaskMemFree(path);
    if (chosen.empty()) {
        return std::nullopt;
    }
    return utf8_from_wide(chosen);
}

}  // namespace

std::optional<std::string> choose_folder(const FolderDialogRequest& request)
{
    if (!desktop_available()) {
        return std::nullopt;
    }
    std::optional<std::string> chosen;
    std::exception_ptr fault;
    std::thread dialog([&] {
        try {
            chosen = run_dialog(request);
        } catch (const SystemError& error) {
            // A title or a path that is no Unicode text: no dialog, as for any failure.
            std::fprintf(stderr, "Folder dialog failed: %s\n", error.what());
        } catch (...) {
            fault = std::current_exception();
        }
    });
    dialog.join();
    if (fault) {
        std::rethrow_exception(fault);
    }
    return chosen;
}

}  // namespace qm::platform
