// Small file-system toolkit. Paths are narrow texts in the file system's
// encoding. No call throws; file-system errors other than a missing path end
// the call as noted.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace TCommon {

// Creates the folder and its missing parents when nothing exists at path.
void TCreateDirectory(const char* path);
// Removes the file or empty folder at path; true when something was removed.
bool TDeleteFile(const char* path);
// Last modification time in seconds since the epoch; false (time untouched)
// when nothing exists at path or it cannot be read.
bool TGetFileModifyTime(const char* path, long* time);
// Calls callback with the full path of each non-folder entry of folder (the
// whole tree when recursive != 0) whose extension (".pdf", case-sensitive)
// equals extension, or differs from it when exclude != 0; a NULL or empty
// extension passes all. False when folder does not exist, the callback
// returned 0 or the walk failed; true when the walk ended.
bool TEnumFile(const char* folder, const char* extension, int exclude, int recursive,
               std::function<int(const char*)> callback);
// Removes the direct entries of folder with that extension whose UTC
// modification date lies more than days days before today (UTC); returns how
// many were removed.
long TDeleteFilesBefore(const char* folder, const char* extension, int days);
// "<path>.tmp-XXXXXX", the pattern of a temporary file beside path (for
// mkstemp): the file name is cut, before a UTF-8 continuation byte, where
// the whole would not fit the file-name limit.
std::string TTempPattern(const std::string& path);
// The permission bits (0777) a file that replaces path takes over: those of
// the regular file there when it belongs to this user; -1 otherwise (none
// there, a link, a file of another account, whose bits say nothing of what
// the user wants for a file of theirs).
int TReplacedMode(const char* path);
// Replaces the file at path with size bytes of data, whole or not at all: a
// new temporary file beside it (TTempPattern with six characters, made with
// mode less the umask; the permissions of a file of the user's own being
// replaced are kept)
// gets every byte, an fsync and a checked close before it is renamed over
// path, and the folder is synced after (a failure of that last sync does
// not undo the rename and is not reported). False on any failure before
// (a full disk, a short write); path is then as it was, the temporary is
// gone and errno tells why.
bool TWriteFileAtomic(const char* path, const void* data, size_t size, unsigned int mode = 0666);

} // namespace TCommon
