// File helpers of the PDF signature library. No path ever reaches a shell.
#ifndef KX_FILE_IO_H
#define KX_FILE_IO_H

#include <cstdio>
#include <functional>
#include <string>

namespace KXFileIO {

// Creates a new, uniquely named empty file in the folder of `target`
// (target + ".tmp" + random suffix) and stores its path; false on failure.
bool MakeTempBeside(const char* target, std::string* tempPath);
// Renames temp over target; on failure temp is removed and false returned.
bool ReplaceFile(const char* temp, const char* target);
// Writes target through a temporary file beside it: `write` fills the open
// file; target is replaced only when everything was written and flushed.
bool SaveThroughTemp(const char* target, const std::function<bool(FILE*)>& write);
// Copies src to dst (created or truncated); false on any short read or write.
bool CopyBytes(const char* src, const char* dst);
// Creates the folder and its missing parents; 1 when it exists afterwards.
int EnsureDirectory(const char* path);
// Size of a regular file, or -1 when there is none.
long long FileSize(const char* path);

}  // namespace KXFileIO

#endif
