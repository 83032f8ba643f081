/*
 * Reads, changes and deletes one key's folder. File methods open the parent of the wanted entry
 * through OpenSub and hand the last name to a helper that works from that descriptor; they take no
 * lock themselves. FolderLock keeps processes apart with a flock on .lock inside the folder, and
 * taking it also recovers unfinished work found there. Usable looks for such leftovers before a
 * key is used and takes the lock only when it finds some. t_held lists the paths this thread has
 * locked, so that it does not wait for itself.
 */
#include "KeyFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "BuildFolder.h"
#include "FileUtil.h"
#include "KeyFormat.h"
#include "KeyJournal.h"
#include "LockHolder.h"
#include "tirvo_crypto_errors.h"

namespace tc {

bool KeyFolder::Exists() const
{
    return HasFile("manifest");
}

// An empty rel means the key folder itself. The caller must close the descriptor returned; a
// negative value means the key or the subfolder could not be opened.
int KeyFolder::OpenSub(const std::string& rel) const
{
    int key = OpenDir(m_path);
    if (key < 0 || rel.empty())
        return key;
    int fd = OpenDirAt(key, rel);
    close(key);
    return fd;
}

namespace {

// The folder of rel's last component, opened below the key; name is that
// component.
class Parent {
public:
    Parent(const KeyFolder& f, const std::string& rel)
    {
        // "containers/a/sign.key" opens containers/a and leaves sign.key as the name; "manifest"
        // has no slash, so the key folder itself is opened.
        size_t slash = rel.rfind('/');
        name = slash == std::string::npos ? rel : rel.substr(slash + 1);
        fd = f.OpenSub(slash == std::string::npos ? "" : rel.substr(0, slash));
    }
    ~Parent()
    {
        if (fd >= 0)
            close(fd);
    }
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;
    int fd;
    std::string name;
};

} // namespace

bool KeyFolder::ReadFile(const std::string& rel, size_t maxLen, Bytes& out) const
{
    Parent d(*this, rel);
    return d.fd >= 0 && ReadFileBytesAt(d.fd, d.name, maxLen, out);
}

bool KeyFolder::WriteFile(const std::string& rel, const unsigned char* p, size_t n) const
{
    Parent d(*this, rel);
    return d.fd >= 0 && WriteFileAtomicAt(d.fd, d.name, p, n);
}

bool KeyFolder::HasFile(const std::string& rel) const
{
    Parent d(*this, rel);
    return d.fd >= 0 && IsFileAt(d.fd, d.name);
}

bool KeyFolder::RemoveFile(const std::string& rel) const
{
    Parent d(*this, rel);
    return d.fd >= 0 && IsFileAt(d.fd, d.name) && unlinkat(d.fd, d.name.c_str(), 0) == 0;
}

bool KeyFolder::MakeSub(const std::string& rel) const
{
    Parent d(*this, rel);
    return d.fd >= 0 && MakeDirAt(d.fd, d.name);
}

bool KeyFolder::RemoveSub(const std::string& rel) const
{
    Parent d(*this, rel);
    return d.fd >= 0 && RemoveTreeAt(d.fd, d.name);
}

std::vector<std::string> KeyFolder::List(const std::string& rel) const
{
    int fd = OpenSub(rel);
    if (fd < 0)
        return {};
    std::vector<std::string> names = ListDirAt(fd);
    close(fd);
    return names;
}

static unsigned ToUnsigned(const std::string& s, unsigned def)
{
    // Nine digits at most, so 999999999 is the largest value and stoul can neither throw nor
    // exceed 32 bits.
    if (s.empty() || s.size() > 9)
        return def;
    for (char c : s)
        if (c < '0' || c > '9')
            return def;
    return (unsigned)std::stoul(s);
}

int KeyFolder::LoadManifest(KeyManifest& m) const
{
    Bytes raw;
    if (!ReadFile("manifest", kMaxSmallFile, raw))
        return Exists() ? TC_ERR_KEY_DAMAGED : TC_ERR_KEY_REMOVED;
    KeyValues kv = ParseKeyValues(std::string(raw.begin(), raw.end()));
    // Absent entries come back as empty text, which ToUnsigned turns into the defaults. keyAlg
    // must be set before algorithm, whose default depends on it: 4 for SM2, otherwise 2.
    m.serial = kv["serial"];
    m.name = kv["name"];
    m.keyType = ToUnsigned(kv["keytype"], 1);
    m.keyAlg = kv["keyalg"];
    m.algorithm = ToUnsigned(kv["algorithm"], m.keyAlg == "SM2" ? 4 : 2);
    m.pinMin = ToUnsigned(kv["pinmin"], 6);
    m.pinMax = ToUnsigned(kv["pinmax"], 16);
    m.pinRuleStrong = kv["pinrule"] == "strong";
    if (kv["format"] != "1" || m.serial.empty() || (m.keyAlg != "RSA" && m.keyAlg != "SM2"))
        return TC_ERR_KEY_DAMAGED;
    return TC_OK;
}

int KeyFolder::SaveManifest(const KeyManifest& m) const
{
    std::string text = ManifestText(m);
    return WriteFile("manifest", (const unsigned char*)text.data(), text.size()) ? TC_OK : TC_ERR_IO;
}

std::string KeyFolder::ManifestText(const KeyManifest& m)
{
    KeyValues kv;
    kv["format"] = "1";
    kv["serial"] = m.serial;
    kv["name"] = m.name;
    kv["keytype"] = std::to_string(m.keyType);
    kv["keyalg"] = m.keyAlg;
    kv["algorithm"] = std::to_string(m.algorithm);
    kv["pinmin"] = std::to_string(m.pinMin);
    kv["pinmax"] = std::to_string(m.pinMax);
    kv["pinrule"] = m.pinRuleStrong ? "strong" : "none";
    return FormatKeyValues(kv);
}

std::vector<std::string> KeyFolder::Containers() const
{
    std::vector<std::string> out;
    int fd = OpenSub("containers");
    if (fd < 0)
        return out;
    for (const std::string& c : ListDirAt(fd))
        if (IsDirAt(fd, c))
            out.push_back(c);
    close(fd);
    return out;
}

bool KeyFolder::IsDataFileName(const std::string& name)
{
    return IsSafeName(name) && name[0] != '.';
}

std::vector<std::string> KeyFolder::DataFiles() const
{
    std::vector<std::string> out;
    int fd = OpenSub("files");
    if (fd < 0)
        return out;
    for (const std::string& n : ListDirAt(fd))
        if (IsDataFileName(n) && IsFileAt(fd, n))
            out.push_back(n);
    close(fd);
    return out;
}

bool KeyFolder::WriteDataFile(const std::string& name, const unsigned char* p, size_t n) const
{
    if (!MakeSub("files"))
        return false;
    int fd = OpenSub("files");
    if (fd < 0)
        return false;
    // The tc:: is needed: unqualified, the name would find the member function, which takes no
    // descriptor.
    tc::RemoveDeadTemporaries(fd);  // data files are large: no killed write piles up
    bool ok = WriteFileAtomicAt(fd, name, p, n);
    close(fd);
    return ok;
}

bool KeyFolder::MakeContainerDir(const std::string& c) const
{
    return MakeSub("containers") && MakeSub(ContainerName(c));
}

void KeyFolder::RemoveDeadTemporaries() const
{
    std::vector<std::string> dirs = {"", "files", "seals"};
    for (const std::string& c : Containers())
        dirs.push_back(ContainerName(c));
    for (const std::string& d : dirs) {
        int fd = OpenSub(d);
        if (fd >= 0) {
            tc::RemoveDeadTemporaries(fd);
            close(fd);
        }
    }
}

bool KeyFolder::HasUnfinished(int keyDir)
{
    // Looked at before every use of the key: one pass over the folder's
    // entries, nothing allocated.
    alignas(struct dirent64) char buf[4096];
    bool found = false;
    ssize_t n;
    // The read position belongs to the descriptor, so it is rewound lest an earlier listing hide
    // entries.
    if (lseek(keyDir, 0, SEEK_SET) != 0)
        return false;
    while (!found && (n = getdents64(keyDir, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at < n && !found;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
            found = KeyFormat::IsStagingName(e->d_name) || KeyJournal::IsJournalName(e->d_name);
            at += e->d_reclen;
        }
    }
    return found;
}

int KeyFolder::Usable() const
{
    const int fd = OpenDir(m_path);
    if (fd < 0 || !IsFileAt(fd, "manifest")) {
        if (fd >= 0)
            close(fd);
        return TC_ERR_KEY_REMOVED;
    }
    // flock treats each open of .lock as a separate holder, even within one thread, so a second
    // FolderLock here would wait on the first. HeldHere avoids that and leaves the holder's own
    // work in progress alone.
    const bool unfinished = !FolderLock::HeldHere(m_path) && HasUnfinished(fd);
    close(fd);
    if (!unfinished)
        return TC_OK;
    FolderLock lock(*this);  // taking it settles what is there
    return lock.Result();
}

int KeyFolder::Settle() const
{
    const int rc = Usable();
    return rc == TC_ERR_KEY_REMOVED ? TC_OK : rc;
}

namespace {

constexpr char kDeletedPrefix[] = ".deleted-";

// From here on this function hides the class of the same name above, which would have to be
// written as "class Parent".
std::string Parent(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

int KeyFolder::Delete(const std::string& root) const
{
    std::string trash = root + "/" + UniqueName(kDeletedPrefix);
    {
        FolderLock lock(*this);
        if (!lock.Ok())
            return lock.Result();
        // One rename takes the key away whole, so another process finds all of it at the path or
        // nothing. Both names must be on one file system. When the path no longer leads to the
        // locked folder, the failure is reported as a removed key, not an I/O error.
        if (rename(m_path.c_str(), trash.c_str()) != 0)
            return lock.AtItsPath() ? TC_ERR_IO : TC_ERR_KEY_REMOVED;
        SyncDir(root);
        if (Parent(m_path) != root)
            SyncDir(Parent(m_path));
    }
    RemoveTree(trash);  // what is left here goes at the next scan
    return TC_OK;
}

void RemoveRootLeftovers(const std::string& root)
{
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    for (const std::string& n : ListDirAt(fd, true)) {
        if (n.compare(0, sizeof kDeletedPrefix - 1, kDeletedPrefix) == 0 && IsDirAt(fd, n))
            RemoveTreeAt(fd, n);
        else if (BuildFolder::IsBuildName(n))
            BuildFolder::RemoveIfDead(fd, n);
    }
    close(fd);
}

std::string KeyFolder::CertName(const std::string& c, int usage)
{
    return ContainerName(c) + (usage == USAGE_SIGN ? "/sign.cer" : "/enc.cer");
}

std::string KeyFolder::KeyName(const std::string& c, int usage)
{
    return ContainerName(c) + (usage == USAGE_SIGN ? "/sign.key" : "/enc.key");
}

namespace {

// The folders whose lock this thread holds.
thread_local std::vector<std::string> t_held;

// flock with a time limit that counts only while the holder is seen
// stopped: a holder at work (however slow the machine) is waited for up to
// kKeyLockLongestWaitMs. flock itself waits without a limit.
int WaitForLock(int fd, int waitMs)
{
    const auto start = std::chrono::steady_clock::now();
    // With waitMs 300 the lock is tried at once; from about 300 ms on, the holder's state is
    // looked at every kHolderCheckMs or so, and waiting goes on until it is seen stopped or this
    // ceiling is reached. max keeps a waitMs above the usual ceiling from being cut short.
    const auto longest = start + std::chrono::milliseconds(std::max(waitMs, kKeyLockLongestWaitMs));
    auto end = start + std::chrono::milliseconds(waitMs);
    int pauseMs = 1;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return TC_OK;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return TC_ERR_IO;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            if (now >= longest || FlockHolderState(fd) == HolderState::Stopped)
                return TC_ERR_KEY_BUSY;
            end = now + std::chrono::milliseconds(kHolderCheckMs);
        }
        usleep((useconds_t)pauseMs * 1000);
        pauseMs = std::min(pauseMs * 2, 50);
    }
}

} // namespace

FolderLock::FolderLock(const KeyFolder& f, int waitMs) : m_path(f.Path())
{
    m_dir = OpenDir(m_path);
    if (m_dir < 0) {
        m_result = IsDir(m_path) ? TC_ERR_IO : TC_ERR_KEY_REMOVED;
        return;
    }
    // O_NOFOLLOW refuses a symbolic link at .lock, and O_NONBLOCK keeps the open from hanging on a
    // special file, which the S_ISREG test then turns away.
    m_fd = openat(m_dir, ".lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st;
    bool file = m_fd >= 0 && fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
    if (file)
        GiveToFolderOwner(m_dir, m_fd);
    m_result = file ? WaitForLock(m_fd, waitMs) : TC_ERR_IO;
    // Delete renames the folder while holding this lock, so a waiter can win the lock of a folder
    // already in the trash; without this test it would go on to work there.
    if (m_result == TC_OK && !AtItsPath()) {  // pulled out or deleted while waiting
        flock(m_fd, LOCK_UN);
        m_result = TC_ERR_KEY_REMOVED;
    }
    if (m_result != TC_OK)
        return;
    // Entered before recovery, so HeldHere already answers true during it. Recovery needs the
    // lock, or it could take another process's running work for abandoned.
    t_held.push_back(m_path);
    KeyFormat::Recover(m_dir);
    KeyJournal::Recover(m_dir);
}

// Only a lock that was won has an entry in t_held. That list is per thread, so the object must be
// destroyed on the thread that made it. The explicit LOCK_UN frees the lock even while a forked
// child still has a copy of the descriptor, which close alone would not.
FolderLock::~FolderLock()
{
    if (m_result == TC_OK) {
        t_held.erase(std::find(t_held.begin(), t_held.end(), m_path));
        flock(m_fd, LOCK_UN);
    }
    if (m_fd >= 0)
        close(m_fd);
    if (m_dir >= 0)
        close(m_dir);
}

bool FolderLock::HeldHere(const std::string& path)
{
    return std::find(t_held.begin(), t_held.end(), path) != t_held.end();
}

int FolderLock::Failure(int code) const
{
    return AtItsPath() ? code : TC_ERR_KEY_REMOVED;
}

bool FolderLock::AtItsPath() const
{
    struct stat now, held;
    // Device and inode together identify the folder, and the open m_dir keeps its inode number
    // from being reused. lstat does not follow links, so a symbolic link put at the path does not
    // match.
    return m_dir >= 0 && lstat(m_path.c_str(), &now) == 0 && fstat(m_dir, &held) == 0 && now.st_dev == held.st_dev
        && now.st_ino == held.st_ino;
}

std::string KeyAad(const std::string& serial, const std::string& container, int usage)
{
    // Serial 77, container a and USAGE_SIGN give tirvo-key/77/a/sign; every other usage ends in
    // /enc.
    return "tirvo-key/" + serial + "/" + container + (usage == USAGE_SIGN ? "/sign" : "/enc");
}

std::string KeyRootFromEnv()
{
    const char* root = getenv("TIRVO_KEY_ROOT");
    // A variable set to empty text counts as unset. With only HOME=/home/u set, the root is
    // /home/u/.local/share/tirvo/keys.
    if (root && *root)
        return root;
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && *xdg)
        return std::string(xdg) + "/tirvo/keys";
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/tirvo/keys";
}

} // namespace tc
