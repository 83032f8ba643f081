/*
 * Reads, writes, lists and removes files and folders, mostly relative to an open folder
 * descriptor, so that a folder renamed meanwhile does not redirect the work. The path forms of
 * writing and tree removal open the parent folder and pass the last component on to the descriptor
 * forms. A write goes to a locked temporary, is synced, and takes its final name by a rename; the
 * sweep for leftovers tries that same lock to tell a dead writer from a live one. A process-wide
 * step hook can refuse chosen steps on the way. The rest turns bytes and settings into text and
 * back.
 */
#include "FileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace tc {

namespace {

// The leading dot keeps temporaries out of listings made without hidden names. It is an array, not
// a pointer, so that sizeof minus the closing zero gives the prefix length, 5, in the sweep.
constexpr char kTmpPrefix[] = ".tmp-";

// The folder rel below dirFd in one call that refuses a link anywhere on
// the way and any way out of dirFd: -1 when it is not there so reached, -2
// when the answer is left to a walk step by step (a kernel or a filter
// without the call, a ".." on the way, any other failure).
int OpenDirBeneath(int dirFd, const std::string& rel)
{
#ifdef SYS_openat2
    // Zeroed as a whole because the kernel refuses the call when a field it does not expect is
    // set, such as a mode without O_CREAT.
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, dirFd, rel.c_str(), &how, sizeof how);
    if (fd >= 0)
        return static_cast<int>(fd);
    // These three are final answers: a component is missing, is no folder, or is a link. A walk
    // step by step would not get further, so none is tried.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
        return -1;
#else
    (void)dirFd;
    (void)rel;
#endif
    return -2;
}

// Writes all n bytes or reports failure. write() may take fewer bytes than asked, so the loop goes
// on from where the last call stopped; with n == 0 it succeeds without a call.
bool WriteAll(int fd, const unsigned char* data, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, otherwise the loop could spin without progress.
        if (w <= 0)
            return false;
        done += (size_t)w;
    }
    return true;
}

StepHook g_stepHook = nullptr;

} // namespace

void SetStepHook(StepHook hook)
{
    // A plain pointer without a lock: set it while no other thread is in these functions. Null
    // switches the hook off.
    g_stepHook = hook;
}

bool StepAllowed(const char* step)
{
    if (g_stepHook && !g_stepHook(step)) {
        // Callers look at errno after a refusal, as MakeDirAt does, so it is set to what a full
        // disk gives rather than left at some older value.
        errno = ENOSPC;
        return false;
    }
    return true;
}

bool ReadFileBytes(const std::string& path, size_t maxLen, Bytes& out)
{
    // AT_FDCWD makes a relative path start at the working directory, as with open().
    return ReadFileBytesAt(AT_FDCWD, path, maxLen, out);
}

bool ReadFileBytesAt(int dirFd, const std::string& name, size_t maxLen, Bytes& out)
{
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer; the
    // S_ISREG test below then turns it away.
    int fd = openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    // The size is checked before memory is taken for it. A file of exactly maxLen bytes is
    // accepted.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (size_t)st.st_size > maxLen) {
        close(fd);
        return false;
    }
    out.resize((size_t)st.st_size);
    size_t got = 0;
    while (got < out.size()) {
        ssize_t r = read(fd, out.data() + got, out.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        // End of file before the expected size means the file shrank after fstat. The loop stops,
        // out keeps the bytes that came, and the comparison at the end returns false. Bytes
        // appended after fstat are not read.
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    close(fd);
    out.resize(got);
    return got == (size_t)st.st_size;
}

std::string UniqueName(const std::string& prefix)
{
    // One generator per thread needs no lock. A forked child inherits the generator's state, but
    // its process id differs, so its names do too. With prefix ".tmp-", process 4321 and number 17
    // the name is ".tmp-4321-17".
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return prefix + std::to_string(getpid()) + "-" + std::to_string(rng());
}

void GiveToFolderOwner(int dirFd, int fd)
{
    struct stat dir, file;
    // The result of fchown is dropped on purpose: a file that keeps root as its owner is still
    // written. The "!" quiets compilers that warn of an unused result even under a cast to void.
    if (geteuid() == 0 && fstat(dirFd, &dir) == 0 && fstat(fd, &file) == 0
        && (file.st_uid != dir.st_uid || file.st_gid != dir.st_gid))
        (void)!fchown(fd, dir.st_uid, dir.st_gid);
}

namespace {

// Writes one file by way of a temporary in the same folder, since a rename replaces the target in
// one step only within a file system. Failed leaves the old file under its name; Done and Unsynced
// both mean that the new one has it.
WriteResult WriteAtomic(int dirFd, const std::string& name, const unsigned char* data, size_t n, bool folderOwner)
{
    // A sweep in another process may take a temporary between its creation
    // and its lock; the rename then finds it gone and the write starts over.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string tmp = UniqueName(kTmpPrefix);
        if (!StepAllowed("write"))
            return WriteResult::Failed;
        // O_EXCL makes sure the file is new, so neither an existing file nor a planted link is
        // written through. Mode 0600 applies from creation on, before any content is there.
        int fd = openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return WriteResult::Failed;
        // The owner is changed before the rename, so the final name does not appear with root's
        // ownership first.
        if (folderOwner)
            GiveToFolderOwner(dirFd, fd);
        // Order matters: the lock comes before the data so that a sweep leaves the file alone, and
        // fsync comes before the rename so that after a power loss the new name does not stand for
        // missing data.
        bool ok = flock(fd, LOCK_EX) == 0 && WriteAll(fd, data, n) && fsync(fd) == 0;
        if (ok && renameat(dirFd, tmp.c_str(), dirFd, name.c_str()) == 0) {
            close(fd);  // the lock is held until the temporary's name is gone
            // The rename has already happened, so a refused or failed sync can no longer count as
            // Failed.
            return StepAllowed("sync") && SyncDir(dirFd) ? WriteResult::Done : WriteResult::Unsynced;
        }
        // errno is saved before close and unlinkat can change it. It stays 0 when lock, write or
        // fsync failed, so that only a rename that found its temporary gone (ENOENT) leads to
        // another attempt.
        int err = ok ? errno : 0;
        close(fd);
        unlinkat(dirFd, tmp.c_str(), 0);
        if (err != ENOENT)
            return WriteResult::Failed;
    }
    return WriteResult::Failed;
}

} // namespace

// Works in two phases: all contents are written and synced under temporary names, and only then do
// the renames begin. Running out of space while writing thus touches no target. An empty list just
// syncs the folder.
bool WriteFilesAtomicAt(int dirFd, const std::vector<std::pair<std::string, Bytes>>& files)
{
    std::vector<std::pair<std::string, int>> temps;  // name, descriptor (locked)
    bool ok = true;
    for (size_t i = 0; ok && i < files.size(); ++i) {
        std::string tmp = UniqueName(kTmpPrefix);
        int fd = StepAllowed("write")
            ? openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)
            : -1;
        // The break leaves ok true; the size comparison after the loop catches it. With three
        // files and a failed second open, temps holds 1 entry, 1 != 3, and no rename is started.
        if (fd < 0)
            break;
        temps.emplace_back(tmp, fd);
        GiveToFolderOwner(dirFd, fd);
        ok = flock(fd, LOCK_EX) == 0 && WriteAll(fd, files[i].second.data(), files[i].second.size()) && fsync(fd) == 0;
    }
    ok = ok && temps.size() == files.size();
    // Counts the renames that worked, and so is also the index of the first temporary that still
    // has its own name. The first failure ends the loop; files renamed before it keep their new
    // content.
    size_t renamed = 0;
    while (ok && renamed < temps.size()) {
        ok = StepAllowed("rename")
            && renameat(dirFd, temps[renamed].first.c_str(), dirFd, files[renamed].first.c_str()) == 0;
        renamed += ok;
    }
    // Entries below renamed already carry their final names and must not be unlinked by the old
    // ones.
    for (size_t i = renamed; i < temps.size(); ++i)
        unlinkat(dirFd, temps[i].first.c_str(), 0);
    // Closing releases the locks, so it waits until no temporary name is left for a sweep to find.
    for (const auto& t : temps)
        close(t.second);
    // SyncDir stands first so that it runs even when ok is false: renames done before a failure
    // are made to last as well.
    return SyncDir(dirFd) && ok;
}

bool WriteFileAtomicAt(int dirFd, const std::string& name, const unsigned char* data, size_t n)
{
    return WriteAtomic(dirFd, name, data, n, true) == WriteResult::Done;
}

WriteResult WriteFileAtomicAtResult(int dirFd, const std::string& name, const unsigned char* data, size_t n)
{
    return WriteAtomic(dirFd, name, data, n, true);
}

bool WriteFileAtomic(const std::string& path, const unsigned char* data, size_t n)
{
    size_t slash = path.rfind('/');
    // "a/b/c" gives folder "a/b", "/c" gives "/", and "c" gives ".". In the last case slash is
    // npos, and npos + 1 wraps to 0, so that the substr below yields the whole path.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    bool ok = WriteAtomic(dirFd, path.substr(slash + 1), data, n, false) == WriteResult::Done;
    close(dirFd);
    return ok;
}

bool WriteFileAtomic(const std::string& path, const std::string& text)
{
    return WriteFileAtomic(path, (const unsigned char*)text.data(), text.size());
}

void RemoveDeadTemporaries(int dirFd)
{
    // closedir closes the descriptor it was given, so it gets a duplicate and dirFd stays open for
    // the caller.
    int fd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return;
    }
    rewinddir(d);  // the duplicate shares its position with dirFd
    // Names are gathered first and removed later, since it is unspecified what readdir returns for
    // entries that change while it reads.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (strncmp(e->d_name, kTmpPrefix, sizeof kTmpPrefix - 1) == 0)
            names.push_back(e->d_name);
    closedir(d);
    // A writer holds its temporary's lock until the rename; a free lock is
    // a writer that died (the kernel let go of its lock).
    for (const std::string& n : names) {
        // Non-blocking, so that a FIFO of that name cannot stop the sweep.
        int t = openat(dirFd, n.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (t < 0)
            continue;
        struct stat st;
        // LOCK_NB makes a lock held by a live writer show as a failure instead of a wait. An flock
        // belongs to the open file, so a writer in another thread of this process is respected as
        // well.
        if (fstat(t, &st) == 0 && S_ISREG(st.st_mode) && flock(t, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirFd, n.c_str(), 0);
        close(t);
    }
}

void RemoveDeadTemporaries(const std::string& dir)
{
    int fd = OpenDir(dir);
    if (fd >= 0) {
        RemoveDeadTemporaries(fd);
        close(fd);
    }
}

int OpenDir(const std::string& path)
{
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

int OpenDirAt(int dirFd, const std::string& rel)
{
    // Lets the result of a failed open be passed straight in. AT_FDCWD is negative too and is
    // refused here.
    if (dirFd < 0)
        return -1;
    // Two steps or more in one call where the kernel can.
    if (rel.find('/') != std::string::npos) {
        const int beneath = OpenDirBeneath(dirFd, rel);
        if (beneath != -2)
            return beneath;
    }
    // The first step opens from dirFd itself: no copy of it to close again.
    int fd = -1;
    // Walks the components one at a time, skipping empty ones: "a//b/" opens "a", then "b" below
    // it. O_NOFOLLOW covers just the last component of a path, so opening a single component each
    // time applies it to all of them.
    size_t pos = 0;
    while (pos < rel.size()) {
        size_t end = rel.find('/', pos);
        if (end == std::string::npos)
            end = rel.size();
        std::string part = rel.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty())
            continue;
        int next = openat(fd >= 0 ? fd : dirFd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        // The previous folder is closed once the next is open, or has failed to open. At the first
        // step fd is -1, which keeps the caller's dirFd from being closed.
        if (fd >= 0)
            close(fd);
        if (next < 0)
            return -1;
        fd = next;
    }
    // Without any component the caller still gets a descriptor of its own to close. Being a
    // duplicate, it shares its read position with dirFd.
    return fd >= 0 ? fd : fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
}

bool IsFileAt(int dirFd, const std::string& name)
{
    struct stat st;
    return fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool IsDirAt(int dirFd, const std::string& name)
{
    struct stat st;
    return fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirAt(int dirFd, const std::string& name)
{
    if (IsDirAt(dirFd, name))
        return true;
    if (StepAllowed("mkdir") && mkdirat(dirFd, name.c_str(), 0700) == 0) {
        // The new folder is opened again because changing the owner needs a descriptor. If that
        // fails, the folder still exists and the result stays true.
        int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            GiveToFolderOwner(dirFd, fd);
            close(fd);
        }
        return true;
    }
    // errno comes from the hook or from mkdirat. EEXIST means that something took the name after
    // the first check, which is fine if it is a folder.
    return errno == EEXIST && IsDirAt(dirFd, name);
}

bool RemoveTreeAt(int dirFd, const std::string& name)
{
    int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)  // no folder (or a link to one): the name alone goes
        return unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT;
    // Hidden names are included, as one entry left behind would make the removal of the folder
    // fail. Results of the inner calls are not looked at: the AT_REMOVEDIR below fails if
    // something remains. One descriptor stays open per level of depth.
    for (const std::string& n : ListDirAt(fd, true))
        RemoveTreeAt(fd, n);
    close(fd);
    // ENOENT counts as success, since another process may have removed the folder first.
    return unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

std::vector<std::string> ListDirAt(int dirFd, bool withHidden)
{
    std::vector<std::string> names;
    int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // its own position
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        // Once fdopendir succeeds the stream owns fd and closedir closes it; only after a failure
        // is it closed by hand. The empty list returned then looks the same as that of an empty
        // folder.
        if (fd >= 0)
            close(fd);
        return names;
    }
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        if (!withHidden && n[0] == '.')
            continue;
        names.push_back(n);
    }
    closedir(d);
    // readdir gives no useful order. Sorting goes by byte value, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

bool SyncDir(int dirFd)
{
    return fsync(dirFd) == 0 || errno == EINVAL;  // EINVAL: a file system without folder sync
}

bool SyncDir(const std::string& path)
{
    int fd = OpenDir(path);
    if (fd < 0)
        return false;
    bool ok = SyncDir(fd);
    close(fd);
    return ok;
}

bool MakeDir0700(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) == 0)
        return true;
    // IsDir does not follow links, so a link to a folder under this name gives false, unlike in
    // MakeDirs0700.
    return errno == EEXIST && IsDir(path);
}

namespace {

bool IsDirFollowed(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool MakeDirs0700(const std::string& path)
{
    // Starts at 1 so that a leading "/" is not taken for an empty part. For "/a/b" the parts are
    // "/a" at pos 2 and "/a/b" at pos 4, the end. An empty path skips the loop and fails in the
    // final check.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            // The second IsDirFollowed accepts a folder that another process made between the
            // first check and mkdir.
            if (!part.empty() && !IsDirFollowed(part) && mkdir(part.c_str(), 0700) != 0 && !IsDirFollowed(part))
                return false;
        }
    }
    return IsDirFollowed(path);
}

bool IsDir(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RemoveTree(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return errno == ENOENT;
    bool ok = RemoveTreeAt(dirFd, path.substr(slash + 1));
    close(dirFd);
    return ok;
}

std::vector<std::string> ListDir(const std::string& path, bool withHidden)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::vector<std::string> names = ListDirAt(fd, withHidden);
    close(fd);
    return names;
}

bool IsSafeName(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative
    // and fail the "< 0x20" test. That test also refuses a zero byte, which would cut the name
    // short in c_str().
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20)
            return false;
    return true;
}

KeyValues ParseKeyValues(const std::string& text)
{
    KeyValues kv;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // The first "=" splits the line, so a value may contain more of them: "b=x=y" gives key
        // "b" and value "x=y". Lines without "=" are skipped, a repeated key keeps its last value,
        // and spaces or a carriage return are not trimmed.
        size_t eq = line.find('=');
        if (eq == std::string::npos || line[0] == '#')
            continue;
        kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

std::string FormatKeyValues(const KeyValues& kv)
{
    std::string out;
    for (const auto& e : kv) {
        std::string v = e.second;
        // A newline inside a value would start a new line and read back as another entry, so it is
        // dropped. Keys are written as they are: to read back, a key must hold no "=" or newline
        // and not begin with "#".
        v.erase(std::remove(v.begin(), v.end(), '\n'), v.end());
        out += e.first + "=" + v + "\n";
    }
    return out;
}

std::string ToHex(const unsigned char* p, size_t n, bool upper)
{
    static const char* lo = "0123456789abcdef";
    static const char* up = "0123456789ABCDEF";
    const char* d = upper ? up : lo;
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s;
}

bool FromHex(const std::string& text, Bytes& out)
{
    // An odd length is refused before out is touched, while a bad digit further on leaves the
    // bytes decoded so far in out. Empty text is valid and gives no bytes.
    if (text.size() % 2)
        return false;
    out.clear();
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        // "1f" gives h = 1 and l = 15, hence 1 * 16 + 15 = 31.
        int h = val(text[i]), l = val(text[i + 1]);
        if (h < 0 || l < 0)
            return false;
        out.push_back((unsigned char)(h * 16 + l));
    }
    return true;
}

std::string Base64(const unsigned char* p, size_t n)
{
    // Four characters for every three bytes begun, plus one for the zero that EVP_EncodeBlock
    // appends. For n = 4 that is 4 * 2 + 1 = 9, of which the resize below keeps 8. The length is
    // passed as int, so n must fit in one.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    int w = n ? EVP_EncodeBlock((unsigned char*)&out[0], p, (int)n) : 0;
    out.resize((size_t)w);
    return out;
}

bool FromBase64(const std::string& text, Bytes& out)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (!isspace((unsigned char)c))
            clean.push_back(c);
    // Text of nothing but white space is refused, so the empty result of Base64 for zero bytes
    // does not decode again. The check also makes the look at the last two characters below valid.
    if (clean.empty() || clean.size() % 4)
        return false;
    out.assign(clean.size() / 4 * 3, 0);
    int n = EVP_DecodeBlock(out.data(), (const unsigned char*)clean.data(), (int)clean.size());
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts padding as zero bytes, so these are taken off again: "QQ==" decodes
    // to n = 3 with pad = 2, which leaves 1 byte.
    size_t pad = 0;
    if (clean[clean.size() - 1] == '=')
        ++pad;
    if (clean[clean.size() - 2] == '=')
        ++pad;
    out.resize((size_t)n - pad);
    return true;
}

} // namespace tc
