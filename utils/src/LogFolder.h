// Folder handling of the log writer: folders are made 0700 and a log folder is
// used only when it is a real folder (no symlink) owned by this user.
#pragma once

#include <string>

namespace TCommon {
namespace LogFolder {

// Creates the missing parts of dir with mode 0700; false when dir cannot be
// made (something else is in the way).
bool Create(const std::string& dir);
// Opens dir (created when missing) for openat; -1 when it cannot be made,
// is a symlink, not a folder, owned by someone else, or writable by group or
// others (such a folder is refused, not changed).
int OpenOwned(const std::string& dir);
// The per-user folder used when the chosen one is refused:
// $XDG_RUNTIME_DIR/tirvo_log, else $XDG_CACHE_HOME/tirvo_log, else
// $HOME/.cache/tirvo_log; empty when none is known.
std::string Fallback();
// Opens name below the folder descriptor for appending, creating it 0600;
// refuses symlinks, anything but a regular file, and a file owned by someone
// else. -1 on failure.
int OpenLogFile(int dirFd, const std::string& name);

} // namespace LogFolder
} // namespace TCommon
