#include "platform/dir_scan.h"

#include "platform/platform.h"
#include "platform/wide_text_win.h"

#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <memory>
#include <utility>

namespace qm::platform {

namespace {

// A handle holds a HANDLE, or this once it has been moved from (no file is ever
// given this value: it names the current process).
constexpr FolderHandle::Native no_handle = -1;

HANDLE handle_of(FolderHandle::Native native)
{
    return reinterpret_cast<HANDLE>(native);
}

FolderHandle::Native native_of(HANDLE handle)
{
    return reinterpret_cast<FolderHandle::Native>(handle);
}

// Enough to list a folder, open below it and read its id and attributes. Every share
// mode, so that the user may rename or delete what the scan has open.
constexpr ACCESS_MASK folder_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG every_share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Larger buffers gain little locally, and a network share refuses more.
constexpr DWORD listing_bytes = 64 * 1024;

// ERROR_STOPPED_ON_SYMLINK, which MinGW's headers do not name.
constexpr int stopped_on_link = 681;

// Opening relative to a folder's handle, and naming the folder a handle holds
// whatever the length of its path, are NT's own calls, which no Win32 function
// offers; ntdll is in every process and exports them.
struct NtCalls {
    decltype(&::NtCreateFile) create_file;
    decltype(&::NtQueryObject) query_object;
    decltype(&::RtlNtStatusToDosError) error_of;
};

template <typename Function>
Function ntdll_function(const char* name)
{
    const FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), name);
    if (found == nullptr) {
        throw SystemError("GetProcAddress", static_cast<int>(::GetLastError()), name);
    }
    // Through the function type that converts to any other without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

const NtCalls& nt()
{
    static const NtCalls calls{ntdll_function<decltype(&::NtCreateFile)>("NtCreateFile"),
                               ntdll_function<decltype(&::NtQueryObject)>("NtQueryObject"),
                               ntdll_function<decltype(&::RtlNtStatusToDosError)>("RtlNtStatusToDosError")};
    return calls;
}

// A name as UTF-8. A Windows name may hold an unpaired surrogate, which no UTF-8 can:
// such a name is written in WTF-8 (each lone surrogate as UTF-8 would write its code
// point), so it stays distinct from every other name, and the scan, which finds it
// not UTF-8, leaves it out.
std::string narrow(std::wstring_view text)
{
    try {
        return utf8_from_wide(text);
    } catch (const SystemError&) {
    }
    std::string bytes;
    bytes.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t point = text[i];
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (point < 0x80) {
            bytes += static_cast<char>(point);
        } else if (point < 0x800) {
            bytes += static_cast<char>(0xC0 | (point >> 6));
            bytes += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            bytes += static_cast<char>(0xE0 | (point >> 12));
            bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (point >> 18));
            bytes += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return bytes;
}

FILE_ATTRIBUTE_TAG_INFO attributes_of(HANDLE handle, std::wstring_view subject)
{
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof(info))) {
        throw SystemError("GetFileInformationByHandleEx", static_cast<int>(::GetLastError()), narrow(subject));
    }
    return info;
}

// How an entry with these attributes and reparse tag stands for something else. Only a
// name surrogate names another place; any other reparse point (a cloud file's
// placeholder, a deduplicated file) shows its own content through its filter.
LinkForm link_form(ULONG attributes, ULONG reparse_tag)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || !IsReparseTagNameSurrogate(reparse_tag)) {
        return LinkForm::None;
    }
    return reparse_tag == IO_REPARSE_TAG_MOUNT_POINT ? LinkForm::Junction : LinkForm::SymbolicLink;
}

// Opens `path` (system_path) as a folder, following a link there.
HANDLE open_folder_path(const std::wstring& path)
{
    const HANDLE opened = ::CreateFileW(path.c_str(), folder_access, every_share, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        throw SystemError("CreateFileW", static_cast<int>(::GetLastError()), narrow(path));
    }
    // Backup semantics open a file as well.
    try {
        if ((attributes_of(opened, path).FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            throw SystemError("CreateFileW", ERROR_DIRECTORY, narrow(path));
        }
    } catch (...) {
        ::CloseHandle(opened);
        throw;
    }
    return opened;
}

enum class Reparse { Open, Follow };

// Opens `name` in the folder `parent`, or the NT path `name` when `parent` is null;
// the NT status when that fails.
NTSTATUS open_below(HANDLE parent, std::wstring_view name, ULONG options, Reparse reparse, HANDLE& opened)
{
    UNICODE_STRING object_name{};
    object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    object_name.Buffer = const_cast<PWSTR>(name.data());
    // Case-sensitive: the name is the one the listing gave.
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &object_name, 0, parent, nullptr);
    IO_STATUS_BLOCK status{};
    options |= FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;
    if (reparse == Reparse::Open) {
        options |= FILE_OPEN_REPARSE_POINT;
    }
    return nt().create_file(&opened, folder_access, &attributes, &status, nullptr, 0, every_share, FILE_OPEN, options,
                            nullptr, 0);
}

// The same for a folder, which is opened or reported: throws SystemError.
HANDLE open_folder_below(HANDLE parent, std::wstring_view name, Reparse reparse, std::string_view subject)
{
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (const NTSTATUS status = open_below(parent, name, FILE_DIRECTORY_FILE, reparse, opened); !NT_SUCCESS(status)) {
        throw SystemError("NtCreateFile", static_cast<int>(nt().error_of(status)), subject);
    }
    return opened;
}

// The kind of a link or junction in `folder`, by what it leads to: a folder when it
// opens as one, else a file (whether it leads to a file or nowhere).
EntryKind link_kind(HANDLE folder, std::wstring_view name, LinkForm form)
{
    HANDLE target = INVALID_HANDLE_VALUE;
    if (!NT_SUCCESS(open_below(folder, name, FILE_DIRECTORY_FILE, Reparse::Follow, target))) {
        return entry_kind(form, LinkTarget::Nothing);
    }
    ::CloseHandle(target);
    return entry_kind(form, LinkTarget::Folder);
}

EntryKind kind_of(HANDLE folder, const FILE_FULL_DIR_INFO& entry, std::wstring_view name)
{
    // For a reparse point the listing gives its tag where it would give the size of
    // the extended attributes.
    if (const LinkForm form = link_form(entry.FileAttributes, entry.EaSize); form != LinkForm::None) {
        return link_kind(folder, name, form);
    }
    return entry_kind(LinkForm::None, (entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? LinkTarget::Folder
                                                                                               : LinkTarget::Other);
}

// The NT name of the folder a handle holds, as it is now (\??\C:\a\b, or a device
// path). GetFinalPathNameByHandleW would give the same, but fails on long paths
// under Wine.
std::wstring nt_name(HANDLE handle)
{
    // The largest name there is: a UNICODE_STRING counts at most 65535 bytes.
    constexpr ULONG size = sizeof(UNICODE_STRING) + 65536;
    const std::unique_ptr<std::byte[]> buffer(new std::byte[size]);
    if (const NTSTATUS status = nt().query_object(handle, ObjectNameInformation, buffer.get(), size, nullptr);
        !NT_SUCCESS(status)) {
        throw SystemError("NtQueryObject", static_cast<int>(nt().error_of(status)));
    }
    const auto& name = *reinterpret_cast<const UNICODE_STRING*>(buffer.get());
    return {name.Buffer, name.Length / sizeof(wchar_t)};
}

}  // namespace

FolderHandle FolderHandle::open(const std::filesystem::path& path)
{
    return FolderHandle(native_of(open_folder_path(system_path(path))));
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : native_(std::exchange(other.native_, no_handle)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    if (this != &other) {
        if (native_ != no_handle) {
            ::CloseHandle(handle_of(native_));
        }
        native_ = std::exchange(other.native_, no_handle);
    }
    return *this;
}

FolderHandle::~FolderHandle()
{
    if (native_ != no_handle) {
        ::CloseHandle(handle_of(native_));
    }
}

FolderHandle FolderHandle::open_subfolder(const std::string& name) const
{
    const std::wstring wide = wide_from_utf8(name);
    // An empty name would open this folder again.
    if (wide.empty() || wide.size() > UNICODE_STRING_MAX_CHARS) {
        throw SystemError("NtCreateFile", ERROR_INVALID_NAME, name);
    }
    // The reparse point itself, never its target; then a symbolic link is refused, and
    // a junction or any other reparse point (a cloud file's placeholder, a deduplicated
    // folder) is opened again, followed or through the filter that shows its content.
    FolderHandle folder(native_of(open_folder_below(handle_of(native_), wide, Reparse::Open, name)));
    const FILE_ATTRIBUTE_TAG_INFO info = attributes_of(handle_of(folder.native_), wide);
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return folder;
    }
    if (link_form(info.FileAttributes, info.ReparseTag) == LinkForm::SymbolicLink) {
        throw SystemError("NtCreateFile", stopped_on_link, name);
    }
    return FolderHandle(native_of(open_folder_below(handle_of(native_), wide, Reparse::Follow, name)));
}

FolderHandle FolderHandle::open_parent() const
{
    // NT opens no ".." relative to a handle: the parent is found by the folder's
    // present name, which is where openat(fd, "..") would lead too. It keeps its
    // trailing backslash, so that a volume's root opens as a folder rather than as
    // the volume; a root, whose name ends so already, holds itself, as "/" does.
    std::wstring name = nt_name(handle_of(native_));
    if (!name.ends_with(L'\\')) {
        name.resize(name.find_last_of(L'\\') + 1);
    }
    return FolderHandle(native_of(open_folder_below(nullptr, name, Reparse::Follow, narrow(name))));
}

FolderId FolderHandle::id() const
{
    const HANDLE handle = handle_of(native_);
    FILE_ID_INFO full{};
    if (::GetFileInformationByHandleEx(handle, FileIdInfo, &full, sizeof(full))) {
        // A file id has 128 bits on ReFS, of which NTFS uses the low 64.
        uint64_t low = 0;
        uint64_t high = 0;
        std::memcpy(&low, full.FileId.Identifier, sizeof(low));
        std::memcpy(&high, full.FileId.Identifier + sizeof(low), sizeof(high));
        return {full.VolumeSerialNumber, low ^ high};
    }
    // Older systems and some file systems know only the 64-bit index.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        throw SystemError("GetFileInformationByHandle", static_cast<int>(::GetLastError()));
    }
    return {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::vector<FolderEntry> FolderHandle::list() const
{
    const HANDLE handle = handle_of(native_);
    // Aligned for the entries' 64-bit fields, as new aligns every array.
    const std::unique_ptr<std::byte[]> buffer(new std::byte[listing_bytes]);
    std::vector<FolderEntry> entries;
    // Restarted, so that a folder listed again is listed whole.
    for (FILE_INFO_BY_HANDLE_CLASS request = FileFullDirectoryRestartInfo;; request = FileFullDirectoryInfo) {
        if (!::GetFileInformationByHandleEx(handle, request, buffer.get(), listing_bytes)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_NO_MORE_FILES) {
                return entries;
            }
            throw SystemError("GetFileInformationByHandleEx", static_cast<int>(error));
        }
        for (const std::byte* at = buffer.get();;) {
            const auto& entry = *reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
            const std::wstring_view name(entry.FileName, entry.FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                entries.push_back({narrow(name), kind_of(handle, entry, name)});
            }
            if (entry.NextEntryOffset == 0) {
                break;
            }
            at += entry.NextEntryOffset;
        }
    }
}

}  // namespace qm::platform
