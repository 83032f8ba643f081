// The key-and-seal selection exchange between the signing service and
// sealpick: one shared memory segment of kSegmentSize bytes, created by the
// service (QSharedMemory, mode 0600, a fresh key per exchange) and attached
// by sealpick under the key given as its only argument.
//
// The key is a native key: the path of a key file that the service makes
// exclusively, under a random name, in the user's private 0700 folder, so
// that no other account can make or replace the file the System V key is
// derived from. sealpick attaches only to a segment that this user created,
// owns and keeps at mode 0600 (IsOwnPrivateSegment).
//
// Layout: a text starts at byte 0 and ends at the first zero byte; there is
// no length field. A text is one compact UTF-8 JSON object and is always
// shorter than the segment, so at least one zero byte follows it.
//   1. The service writes the request into the fresh, zero-filled segment
//      (WriteRequest), starts sealpick and waits for it to end.
//   2. sealpick reads the request (ReadText), and writes its answer once
//      (WriteAnswer): the request's bytes are set to zero, then the answer is
//      copied to byte 0; what follows it is zero.
//   3. The service reads the answer (ReadText), then zeroes the whole
//      segment (Wipe: the answer holds the PIN) and detaches.
// Every scan stops at the segment's end: a text without a zero byte inside
// the segment is no text. Neither side logs a text of this exchange.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace KeySealExchange {

constexpr int kSegmentSize = 102400;

// Length of the text at byte 0, or -1 when no zero byte ends it in size bytes.
inline int TextLength(const void* segment, int size)
{
    if (!segment || size <= 0) return -1;
    const void* end = std::memchr(segment, 0, static_cast<size_t>(size));
    return end ? static_cast<int>(static_cast<const char*>(end) - static_cast<const char*>(segment)) : -1;
}

// The text at byte 0; a null QByteArray when it is not ended inside the segment.
inline QByteArray ReadText(const void* segment, int size)
{
    const int n = TextLength(segment, size);
    return n < 0 ? QByteArray() : QByteArray(static_cast<const char*>(segment), n);
}

// Service side: the request into a fresh segment. False (nothing written)
// when the text would leave no zero byte after it.
inline bool WriteRequest(void* segment, int size, const QByteArray& text)
{
    if (!segment || text.size() >= size) return false;
    std::memcpy(segment, text.constData(), static_cast<size_t>(text.size()));
    std::memset(static_cast<char*>(segment) + text.size(), 0, static_cast<size_t>(size - text.size()));
    return true;
}

// sealpick side: clears the request's bytes, then copies the answer to byte
// 0. False (nothing changed) when the request is not ended inside the segment
// or the answer would leave no zero byte after it.
inline bool WriteAnswer(void* segment, int size, const QByteArray& text)
{
    const int old = TextLength(segment, size);
    if (old < 0 || text.size() >= size) return false;
    std::memset(segment, 0, static_cast<size_t>(old));
    std::memcpy(segment, text.constData(), static_cast<size_t>(text.size()));
    return true;
}

// The identifier of the segment QSharedMemory derives from a native key
// (the key file with project id 'Q', as Qt does), or -1 when none exists.
inline int SegmentId(const QString& nativeKey)
{
    const key_t key = ftok(QFile::encodeName(nativeKey).constData(), 'Q');
    return key == -1 ? -1 : shmget(key, 0, 0);
}

// True only when the segment under nativeKey was created by this user, is
// owned by this user and has mode 0600: one of another account (which could
// read the answer, the PIN in it) is refused.
inline bool IsOwnPrivateSegment(const QString& nativeKey)
{
    const int id = SegmentId(nativeKey);
    shmid_ds status;
    if (id == -1 || shmctl(id, IPC_STAT, &status) != 0) return false;
    const uid_t me = geteuid();
    return status.shm_perm.cuid == me && status.shm_perm.uid == me && (status.shm_perm.mode & 0777) == 0600;
}

// Service side, after reading the answer: the whole segment to zero.
inline void Wipe(void* segment, int size)
{
    if (!segment || size <= 0) return;
    volatile char* p = static_cast<volatile char*>(segment);
    for (int i = 0; i < size; ++i) p[i] = 0;
}

} // namespace KeySealExchange
