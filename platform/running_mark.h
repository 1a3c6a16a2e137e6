#pragma once
// A mark that Quillmere runs, which other programs of the same user session can see:
// the installer and the uninstaller look for it before they replace or remove the
// program's files, which a running program holds; a start learns from it whether
// another Quillmere runs already.

namespace qm::platform {

// Whether another process held the mark already when this one took it. Unknown where
// there is no mark.
enum class MarkHolders { OnlyThis, Others, Unknown };

// Holds the mark until the process ends, however it ends.
// - Windows: the named mutex "Local\Quillmere.Running", in the session's own namespace;
//   packaging/windows/quillmere.nsi opens it by that name. The system lets it go with
//   the last process that holds it. When it cannot be made there is no mark (Unknown),
//   and the installer falls back on finding the program's file in use.
// - POSIX: nothing (Unknown); no installer looks for it there.
[[nodiscard]] MarkHolders hold_running_mark();

}  // namespace qm::platform
