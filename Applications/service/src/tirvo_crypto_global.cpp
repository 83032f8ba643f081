/*
 * File access for requests, built on POSIX descriptors, plus a time formatter. OpenInputFile and
 * WritableTarget turn a path into a checked descriptor or a resolved name, and the load and save
 * functions go through them and do not open the given path themselves. StreamChunks reads a
 * descriptor piece by piece for data that need not be held whole. Failures come back as -1, 0,
 * false, an empty value or a StreamOutcome, not as exceptions thrown here.
 */
#include "tirvo_crypto_global.h"

#include "SafePath.h"
#include "TFile.h"
#include "TLog.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const unsigned char pbUserID[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                    '1', '2', '3', '4', '5', '6', '7', '8'};

// Gives 14 digits in local time, or an empty string when the time cannot be converted. tm_mon
// counts from 0, so March is 2 and is written 03.
TCommon::TString GeneralizedTimeFormat(long t)
{
    time_t value = static_cast<time_t>(t);
    struct tm parts;
    if (!localtime_r(&value, &parts))
        return TCommon::TString();
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return TCommon::TString::FromUTF8(text);
}

namespace {

// A NUL would end the name the system sees before the one the page gave.
bool IsAbsolute(const QString& path)
{
    return !path.isEmpty() && path.startsWith(QLatin1Char('/')) && !path.contains(QChar(0));
}

// Reads until count bytes or the end of the file; -1 on a read error.
long long ReadFull(int fd, unsigned char* data, size_t count)
{
    // A read may return less than was asked for, so it is repeated; a result below count therefore
    // means the end of the file, which StreamChunks relies on.
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, data + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long long>(done);
}

bool WriteAll(int fd, const unsigned char* data, size_t count)
{
    // A write may take only part of the data; the rest is sent in the next round.
    while (count > 0) {
        ssize_t n = ::write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Returns a descriptor the caller must close, or -1. The folder is opened first and the name then
// looked up inside it, so the folder's path is not walked a second time.
int OpenInputFile(const QString& path)
{
    if (!IsAbsolute(path))
        return -1;
    QByteArray why;
    const QByteArray resolved = SafePath::Resolve(QFile::encodeName(path), &why);
    const int slash = resolved.lastIndexOf('/');
    // For a file right under the root, such as "/a", slash is 0; the lower bound of 1 keeps "/" as
    // the folder.
    const int folder = why.isEmpty() ? SafePath::OpenFolder(resolved.left(std::max(slash, 1)), &why) : -1;
    if (folder < 0) {
        TLOG_WARNING << "Refused a request's input, which " << why.constData();
        return -1;
    }
    const QByteArray name = resolved.mid(slash + 1);
    // The last name was resolved above: a link put there since is not followed.
    int fd = name.isEmpty() ? -1 : ::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    ::close(folder);
    if (fd < 0)
        return -1;
    struct stat st;
    // Checks the opened file itself and not its name. The non-blocking open lets a FIFO get this
    // far without waiting for a writer, to be refused here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // Blocking reads again now that it is known to be a regular file.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Finds out by really making a file beside target and removing it again. mkostemp writes the final
// name into probe, which is then the name to unlink.
bool CanMakeFileIn(const QString& target)
{
    QByteArray probe = QFile::encodeName(QFileInfo(target).path()) + "/.tirvo-probe-XXXXXX";
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

// Returns the path with its folder resolved, or an empty string when refused. Nothing is created,
// and a file that does not exist yet is accepted.
QString WritableTarget(const QString& path)
{
    if (!IsAbsolute(path) || path.endsWith(QLatin1Char('/')))
        return QString();
    const QByteArray native = QFile::encodeName(path);
    const QByteArray name = native.mid(native.lastIndexOf('/') + 1);
    if (name == "." || name == "..")
        return QString();
    QByteArray why;
    const QByteArray folderPath = SafePath::Resolve(native.left(std::max(native.lastIndexOf('/'), 1)), &why);
    const int folder = why.isEmpty() ? SafePath::OpenFolder(folderPath, &why) : -1;
    if (folder < 0) {
        TLOG_WARNING << "Refused a request's output, whose folder " << why.constData();
        return QString();
    }
    struct stat st;
    // The last name is not followed: a symbolic link there is no regular file and is refused. Of
    // the errors, only a missing file is acceptable.
    const bool fits = fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? S_ISREG(st.st_mode)
                                                                                      : errno == ENOENT;
    ::close(folder);
    if (!fits)
        return QString();
    // The root folder is replaced by nothing, or the result would start with two slashes.
    return QFile::decodeName((folderPath == "/" ? QByteArray() : folderPath) + "/" + name);
}

// Returns 1 on success and 0 on failure. The buffer is emptied first, so an empty file gives 1
// with an empty buffer and a failure leaves no old content.
int LoadFileContent(const QString& path, TCommon::TBuffer& buffer)
{
    buffer.Empty();
    int fd = OpenInputFile(path);
    if (fd < 0)
        return 0;
    int ok = 0;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<unsigned long long>(st.st_size) <= kMaxWholeFileSize) {
        // Read once into the buffer's own block; one byte more than the size
        // shows a file that grew meanwhile (refused: it was measured).
        const size_t size = static_cast<size_t>(st.st_size);
        unsigned char* block = static_cast<unsigned char*>(std::malloc(size + 1));
        const long long n = block ? ReadFull(fd, block, size + 1) : -1;
        // With a measured size of 10, 11 bytes are asked for: 11 read means the file grew and is
        // refused, while 7 read means it shrank and is taken as it is.
        if (n >= 0 && static_cast<size_t>(n) <= size) {
            ok = 1;
            if (n > 0) {
                buffer.Attach(block, static_cast<unsigned int>(n));
                // The block now belongs to the buffer; clearing the pointer turns the free below
                // into a no-op.
                block = nullptr;
            }
        }
        std::free(block);
    }
    ::close(fd);
    return ok;
}

// Writes a temporary file and renames it over the target, so a reader of the target finds the old
// content or the new, not a half-written file. Returns 1 on success; on failure the temporary file
// is removed.
int SaveFileContent(const QString& path, const unsigned char* data, unsigned int len)
{
    const QString target = WritableTarget(path);
    if (target.isEmpty())
        return 0;
    const QByteArray native = QFile::encodeName(target);
    QByteArray temp = QByteArray::fromStdString(TCommon::TTempPattern(native.toStdString()));
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return 0;
    // A file of the user's replaced keeps its permission bits; a new one
    // (or one replacing another account's file) stays 0600.
    const int kept = TCommon::TReplacedMode(native.constData());
    bool ok = kept < 0 || fchmod(fd, static_cast<mode_t>(kept)) == 0;
    // fsync comes before the rename, so the target's name is not given to data that has not
    // reached the disk.
    ok = ok && WriteAll(fd, data, len) && fsync(fd) == 0;
    // close stands first so that it runs even after a failure; its own error counts too, as it can
    // report a failed write.
    ok = (::close(fd) == 0) && ok;
    // Checked again just before the rename: nothing swapped in meanwhile.
    ok = ok && WritableTarget(path) == target && ::rename(temp.constData(), native.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok ? 1 : 0;
}

// Reads from the descriptor's current position and leaves closing it to the caller. For an empty
// file update is not called, and the outcome is Done with a result of 0.
StreamOutcome StreamChunks(int fd, const std::function<int(const unsigned char*, unsigned int)>& update,
                           int* updateResult)
{
    *updateResult = 0;
    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[kStreamChunkSize]);
    if (!chunk)
        return StreamOutcome::NoMemory;
    for (;;) {
        long long have = ReadFull(fd, chunk.get(), kStreamChunkSize);
        if (have < 0)
            return StreamOutcome::ReadError;
        if (have == 0)
            return StreamOutcome::Done;
        *updateResult = update(chunk.get(), static_cast<unsigned int>(have));
        // A nonzero result stops the stream and stays in updateResult for the caller.
        if (*updateResult != 0)
            return StreamOutcome::UpdateFailed;
        // A short chunk is the last one, which saves a read. A file of exactly two chunks takes a
        // third read, which returns 0 and ends the loop above.
        if (have < kStreamChunkSize)
            return StreamOutcome::Done;
    }
}
