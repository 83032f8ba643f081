/*
 * Finds, lists, ages and deletes files through Boost.Filesystem, and replaces a file's content in
 * one step through POSIX calls. The Boost-based functions catch exceptions and report plain
 * results, so callers see false or a count. An atomic write goes through a temporary in the
 * target's own folder, because rename cannot cross file systems: it is created under a random
 * name, filled, synced and renamed over the target, and then the folder is synced.
 */
#include "TFile.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <climits>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace TCommon {

namespace fs = boost::filesystem;
namespace sys = boost::system;

namespace {

// Looks at the entry itself and not at what it points to, so a dangling symbolic link counts as
// existing.
bool Exists(const fs::path& p)
{
    sys::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    return !ec && fs::exists(st);
}

// The extension is compared with its dot and by case: "a.tar.gz" matches ".gz" only. A null or
// empty extension accepts every entry, whatever exclude says.
bool Matches(const fs::path& p, const char* extension, int exclude)
{
    if (!extension || !*extension)
        return true;
    bool same = p.extension().string() == extension;
    return exclude ? !same : same;
}

// Gives each entry of a walk (direct or whole tree); false when the walk
// failed or visit asked to stop.
template <typename Iterator, typename Visit>
bool Walk(const fs::path& folder, Visit visit)
{
    sys::error_code ec;
    Iterator it(folder, ec), end;
    if (ec)
        return false;
    while (it != end) {
        if (!visit(it->path()))
            return false;
        it.increment(ec);
        if (ec)
            return false;
    }
    return true;
}

boost::gregorian::date UtcDate(time_t t)
{
    return boost::posix_time::from_time_t(t).date();
}

} // namespace

// Creates missing parents as well. Failure is not reported, and a path that exists as something
// other than a folder is left as it is.
void TCreateDirectory(const char* path)
{
    if (!path || !*path)
        return;
    try {
        if (Exists(path))
            return;
        sys::error_code ec;
        fs::create_directories(path, ec);
    } catch (...) {
    }
}

// False also when there was nothing to remove.
bool TDeleteFile(const char* path)
{
    if (!path || !*path)
        return false;
    try {
        sys::error_code ec;
        return fs::remove(path, ec) && !ec;
    } catch (...) {
        return false;
    }
}

bool TGetFileModifyTime(const char* path, long* time)
{
    if (!path || !*path || !time)
        return false;
    try {
        sys::error_code ec;
        std::time_t t = fs::last_write_time(path, ec);
        if (ec)
            return false;
        *time = static_cast<long>(t);
        return true;
    } catch (...) {
        return false;
    }
}

// A callback that returns 0 ends the walk, and the result is then false, just as for a failed
// walk. Without a callback the tree is still walked and the result tells whether that worked.
bool TEnumFile(const char* folder, const char* extension, int exclude, int recursive,
               std::function<int(const char*)> callback)
{
    if (!folder || !*folder)
        return false;
    try {
        fs::path root(folder);
        if (!Exists(root))
            return false;
        auto visit = [&](const fs::path& entry) {
            sys::error_code ec;
            // Folders are passed over, not reported; a recursive walk still goes into them. The
            // status follows links, so a link to a folder is passed over too.
            if (fs::is_directory(fs::status(entry, ec)))
                return true;
            if (!callback || !Matches(entry, extension, exclude))
                return true;
            return callback(entry.string().c_str()) != 0;
        };
        if (recursive)
            return Walk<fs::recursive_directory_iterator>(root, visit);
        return Walk<fs::directory_iterator>(root, visit);
    } catch (...) {
        return false;
    }
}

// Handles the direct entries of folder and returns how many were removed, including those removed
// before an exception. An entry that cannot be read or removed does not stop the walk.
long TDeleteFilesBefore(const char* folder, const char* extension, int days)
{
    if (!folder || !*folder || !extension)
        return 0;
    long removed = 0;
    try {
        fs::path root(folder);
        if (!Exists(root))
            return 0;
        boost::gregorian::date today = UtcDate(std::time(nullptr));
        Walk<fs::directory_iterator>(root, [&](const fs::path& entry) {
            if (entry.extension().string() != extension)
                return true;
            sys::error_code ec;
            std::time_t t = fs::last_write_time(entry, ec);
            if (ec)
                return true;
            // Counts calendar days in UTC, not periods of 24 hours. With days = 7, a file written
            // on the 1st stays on the 8th (age 7) and goes on the 9th (age 8).
            long age = (today - UtcDate(t)).days();
            if (age > days && fs::remove(entry, ec) && !ec)
                ++removed;
            return true;
        });
    } catch (...) {
    }
    return removed;
}

namespace {

const char kTempSuffix[] = ".tmp-XXXXXX";

// A short write continues from where it stopped and an interrupted one is repeated; a result of
// zero counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const unsigned char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A temporary beside path, created exclusively; -1 when none could be made.
int CreateTemporary(const std::string& path, unsigned int mode, std::string& name)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    const std::string pattern = TTempPattern(path);
    // Cuts off the six X characters, which are replaced by random ones on each attempt.
    const size_t stem = pattern.size() - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = pattern.substr(0, stem);
        for (int i = 0; i < 6; ++i)
            name += kChars[random() % (sizeof(kChars) - 1)];
        // O_EXCL makes open fail when the name is taken, even by a link, so an existing file is
        // never reused. Only that case is tried again; other errors return at once with errno set.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool SyncFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "a" gives ".", "/a" gives "/", and "/b/a" gives "/b".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0 || errno == EINVAL; // EINVAL: no folder sync on this file system
    close(fd);
    return ok;
}

} // namespace

// Keeps the last component within NAME_MAX once the 11-character suffix is added. With a NAME_MAX
// of 255, up to 244 bytes of the name remain.
std::string TTempPattern(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t room = NAME_MAX - (sizeof kTempSuffix - 1);
    size_t end = path.size();
    if (end - start > room) {
        end = start + room;
        // path[end] is the first byte dropped. If it is a UTF-8 continuation byte the cut would
        // split a character, so the cut moves back to that character's lead byte.
        while (end > start && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80)
            --end;
    }
    return path.substr(0, end) + kTempSuffix;
}

// Permission bits worth carrying over to the replacement, or -1 when path is missing, a link, not
// a regular file or owned by another user. The mask leaves out set-user-ID, set-group-ID and
// sticky bits.
int TReplacedMode(const char* path)
{
    struct stat old;
    if (!path || lstat(path, &old) != 0 || !S_ISREG(old.st_mode) || old.st_uid != geteuid())
        return -1;
    return static_cast<int>(old.st_mode & 0777);
}

// Readers of path see either the old content or the complete new one. Null data is accepted with
// size 0 and gives an empty file.
bool TWriteFileAtomic(const char* path, const void* data, size_t size, unsigned int mode)
{
    if (!path || !*path || (!data && size > 0))
        return false;
    const std::string target(path);
    std::string temp;
    const int fd = CreateTemporary(target, mode, temp);
    if (fd < 0)
        return false;
    const int kept = TReplacedMode(path);
    // The mode given to open is narrowed by the umask; fchmod sets the kept mode exactly.
    bool ok = kept < 0 || fchmod(fd, static_cast<mode_t>(kept)) == 0;
    // The sync must come before the rename, or a crash could leave the name pointing at content
    // that never reached the disk.
    ok = ok && WriteAll(fd, static_cast<const unsigned char*>(data), size) && fsync(fd) == 0;
    // close stands first so that the descriptor is released even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path) == 0;
    if (!ok) {
        // unlink may change errno, so the caller's value is saved around it.
        const int cause = errno;
        unlink(temp.c_str());
        errno = cause;
        return false;
    }
    // The new bytes are in place once the rename is done: a folder that
    // cannot be synced after it must not read as a failure, or a caller
    // would take the file for the old one (and roll back to the new).
    SyncFolderOf(target);
    return true;
}

} // namespace TCommon
