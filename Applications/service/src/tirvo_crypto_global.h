// What the request handlers of the service share besides the cryptography
// library itself: the SM2 signer id, the time text of the replies and the
// reading and writing of the local files that requests name.
#pragma once

#include <QString>

#include <functional>

#include "TBuffer.h"
#include "TString.h"

// The default SM2 signer id "1234567812345678", passed with every signing,
// digest and verification call.
extern const unsigned char pbUserID[16];
const unsigned int kUserIDLength = 16;

// Seconds since the epoch as 14 digits of local time (yyyymmddhhmmss);
// empty when the time cannot be converted. Reentrant.
TCommon::TString GeneralizedTimeFormat(long t);

// Local files named by requests must be given as absolute paths without a
// NUL character, and are reached only through paths no other account can
// turn elsewhere (SafePath): a link of another account at any step, or a
// folder on the way that another account may rename things in, refuses the
// request (logged with the step), whatever lies behind it.
// An input is opened only when it is a regular file (the descriptor, -1 when
// refused or unopenable; close it with close()).
int OpenInputFile(const QString& path);
// The path to write path through, or empty when it may not be written: its
// folder an existing folder reached as above (links of the user or root
// resolved), and the name in it absent or a regular file (never a link, a
// folder or a device). Writers use the path returned.
QString WritableTarget(const QString& path);
// Whether a new file can be made in the folder of target (a path from
// WritableTarget; a probe made and removed): tells a folder that cannot be
// written from other failures.
bool CanMakeFileIn(const QString& target);

// The largest input file a request reads whole (the library call takes all
// of it at once): 256 MiB. Streamed inputs have no such limit.
const unsigned long long kMaxWholeFileSize = 256ULL * 1024 * 1024;
// Whole input file into buffer, read once into the buffer's own memory: 1,
// or 0 (buffer empty) when the path is refused, cannot be read, is larger
// than kMaxWholeFileSize or grew while read. An empty file gives 1.
int LoadFileContent(const QString& path, TCommon::TBuffer& buffer);
// Writes len bytes to path through a temporary file in the same folder,
// renamed over the target only when complete: 1, or 0 when the target is
// refused (WritableTarget) or the write fails; a failure leaves the old
// file and no temporary file.
int SaveFileContent(const QString& path, const unsigned char* data, unsigned int len);

// Reads the open input file fd to its end in chunks of kStreamChunkSize bytes
// (the last may be shorter; an empty file gives none) and hands each to
// update, stopping at the first nonzero result, which goes to *updateResult.
enum class StreamOutcome { Done, UpdateFailed, ReadError, NoMemory };
const unsigned int kStreamChunkSize = 10485760;
StreamOutcome StreamChunks(int fd, const std::function<int(const unsigned char*, unsigned int)>& update,
                           int* updateResult);
