// File helpers of the key store: bounded reads, atomic 0600 writes, 0700
// folders, sorted listings and the key=value text of manifests.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Der.h"

namespace tc {

// Test hook: asked before each step that takes space or moves a name in
// the key store ("write", "mkdir", "link", "rename", "remove") and before
// the folder's sync that makes a written file's new name last ("sync"); a
// step it refuses fails as on a full disk. The hook may also act (pull the
// key out). Unset outside tests.
using StepHook = bool (*)(const char* step);
void SetStepHook(StepHook hook);
bool StepAllowed(const char* step);

// Named limits for files read from key folders.
constexpr size_t kMaxSmallFile = 1u << 20;      // manifests, certificates, keys
constexpr size_t kMaxSealFile = 16u << 20;      // seal files (pictures inside)
constexpr size_t kMaxDataFile = 64u << 20;      // data files on a key

// false when missing, unreadable, no regular file (a FIFO is not waited
// for) or larger than maxLen; the last component is not followed.
bool ReadFileBytes(const std::string& path, size_t maxLen, Bytes& out);
// The same for a name in the open folder dirFd.
bool ReadFileBytesAt(int dirFd, const std::string& name, size_t maxLen, Bytes& out);
// Temporary file ".tmp-*" beside the target, fsync, rename, fsync of the
// folder; mode 0600. The writer holds an flock on its temporary until the
// rename, which tells a live write from the leftover of a killed one.
bool WriteFileAtomic(const std::string& path, const unsigned char* data, size_t n);
bool WriteFileAtomic(const std::string& path, const std::string& text);
// The same for a name in the open folder dirFd, a folder of the key store:
// run as root, the file gets the folder's owner (a user's key stays usable
// by that user).
bool WriteFileAtomicAt(int dirFd, const std::string& name, const unsigned char* data, size_t n);
// What such a write came to. Unsynced: the new file holds the name, but the
// folder's sync failed, so a power loss may bring the old one back; the
// bool form counts that as a failure.
enum class WriteResult { Failed, Done, Unsynced };
WriteResult WriteFileAtomicAtResult(int dirFd, const std::string& name, const unsigned char* data, size_t n);
// Several files of one folder: all are written to temporaries first, then
// renamed, so that a full disk leaves every one as it was.
bool WriteFilesAtomicAt(int dirFd, const std::vector<std::pair<std::string, Bytes>>& files);
// Removes the temporaries in the folder whose writer is gone (killed or
// pulled out before its rename); those of running writes stay. For folders
// of the key store only: elsewhere a ".tmp-*" may be another program's.
void RemoveDeadTemporaries(int dirFd);
void RemoveDeadTemporaries(const std::string& dir);
// An open folder (O_DIRECTORY, not following a symlink), -1 on failure.
int OpenDir(const std::string& path);
// The folder rel ("a/b") below the open folder dirFd, every component
// reached without following a link; "" is dirFd itself (a new descriptor).
int OpenDirAt(int dirFd, const std::string& rel);
// Regular file, folder (links not followed) of that name in dirFd.
bool IsFileAt(int dirFd, const std::string& name);
bool IsDirAt(int dirFd, const std::string& name);
// fd given to dirFd's owner when run as root and they differ.
void GiveToFolderOwner(int dirFd, int fd);
// mkdirat 0700 (given to dirFd's owner, as WriteFileAtomicAt), also when the folder exists (not when a link is there).
bool MakeDirAt(int dirFd, const std::string& name);
// Removes name in dirFd, a folder with all in it; links are removed, not
// followed.
bool RemoveTreeAt(int dirFd, const std::string& name);
// Names in the open folder, as ListDir.
std::vector<std::string> ListDirAt(int dirFd, bool withHidden = false);
// fsync of a folder, so that a rename in it survives a power loss.
bool SyncDir(int dirFd);
bool SyncDir(const std::string& path);
// prefix, the process id and a random number: a name no other process or
// call picks.
std::string UniqueName(const std::string& prefix);
bool MakeDir0700(const std::string& path);       // also when it exists
// With parents; links on the way (a home reached through one) are followed:
// for paths a user gives, such as the key root.
bool MakeDirs0700(const std::string& path);
bool IsDir(const std::string& path);
bool IsFile(const std::string& path);
// Also when another process removes the same tree at the same time.
bool RemoveTree(const std::string& path);
// Names in a folder (no "." / ".."), sorted; dot names left out unless asked.
std::vector<std::string> ListDir(const std::string& path, bool withHidden = false);
// A name that is safe as one path component.
bool IsSafeName(const std::string& name);

using KeyValues = std::map<std::string, std::string>;
KeyValues ParseKeyValues(const std::string& text);
std::string FormatKeyValues(const KeyValues& kv);

std::string ToHex(const unsigned char* p, size_t n, bool upper = false);
bool FromHex(const std::string& text, Bytes& out);
std::string Base64(const unsigned char* p, size_t n);
bool FromBase64(const std::string& text, Bytes& out);  // white space ignored

} // namespace tc
