#include "KeyFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "FileUtil.h"
#include "tirvo_crypto_errors.h"

namespace tc {

bool KeyFolder::Exists() const
{
    return IsDir(m_path) && IsFile(m_path + "/manifest");
}

static unsigned ToUnsigned(const std::string& s, unsigned def)
{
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
    if (!ReadFileBytes(m_path + "/manifest", kMaxSmallFile, raw))
        return Exists() ? TC_ERR_KEY_DAMAGED : TC_ERR_KEY_REMOVED;
    KeyValues kv = ParseKeyValues(std::string(raw.begin(), raw.end()));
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
    return WriteFileAtomic(m_path + "/manifest", FormatKeyValues(kv)) ? TC_OK : TC_ERR_IO;
}

std::vector<std::string> KeyFolder::Containers() const
{
    std::vector<std::string> out;
    for (const std::string& c : ListDir(m_path + "/containers"))
        if (IsDir(ContainerDir(c)))
            out.push_back(c);
    return out;
}

bool KeyFolder::IsDataFileName(const std::string& name)
{
    return IsSafeName(name) && name[0] != '.';
}

std::vector<std::string> KeyFolder::DataFiles() const
{
    std::vector<std::string> out;
    for (const std::string& n : ListDir(FilesDir()))
        if (IsDataFileName(n) && IsFile(DataFilePath(n)))
            out.push_back(n);
    return out;
}

bool KeyFolder::WriteDataFile(const std::string& name, const unsigned char* p, size_t n) const
{
    if (!MakeDir0700(FilesDir()))
        return false;
    tc::RemoveDeadTemporaries(FilesDir());  // data files are large: no killed write piles up
    return WriteFileAtomic(DataFilePath(name), p, n);
}

bool KeyFolder::MakeContainerDir(const std::string& c) const
{
    return MakeDir0700(m_path + "/containers") && MakeDir0700(ContainerDir(c));
}

void KeyFolder::RemoveDeadTemporaries() const
{
    std::vector<std::string> dirs = {m_path, FilesDir(), SealsDir()};
    for (const std::string& c : Containers())
        dirs.push_back(ContainerDir(c));
    for (const std::string& d : dirs)
        tc::RemoveDeadTemporaries(d);
}

namespace {

constexpr char kDeletedPrefix[] = ".deleted-";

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
        if (rename(m_path.c_str(), trash.c_str()) != 0)
            return lock.AtItsPath() ? TC_ERR_IO : TC_ERR_KEY_REMOVED;
        SyncDir(root);
        if (Parent(m_path) != root)
            SyncDir(Parent(m_path));
    }
    RemoveTree(trash);  // what is left here goes at the next scan
    return TC_OK;
}

void RemoveDeletedKeys(const std::string& root)
{
    for (const std::string& n : ListDir(root, true))
        if (n.compare(0, sizeof kDeletedPrefix - 1, kDeletedPrefix) == 0 && IsDir(root + "/" + n))
            RemoveTree(root + "/" + n);
}

std::string KeyFolder::CertPath(const std::string& c, int usage) const
{
    return ContainerDir(c) + (usage == USAGE_SIGN ? "/sign.cer" : "/enc.cer");
}

std::string KeyFolder::KeyPath(const std::string& c, int usage) const
{
    return ContainerDir(c) + (usage == USAGE_SIGN ? "/sign.key" : "/enc.key");
}

namespace {

// flock with a time limit: flock itself waits without one.
int WaitForLock(int fd, int waitMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    int pauseMs = 1;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return TC_OK;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return TC_ERR_IO;
        if (std::chrono::steady_clock::now() >= end)
            return TC_ERR_KEY_BUSY;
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
    m_fd = openat(m_dir, ".lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    m_result = m_fd < 0 ? TC_ERR_IO : WaitForLock(m_fd, waitMs);
    if (m_result == TC_OK && !AtItsPath()) {  // pulled out or deleted while waiting
        flock(m_fd, LOCK_UN);
        m_result = TC_ERR_KEY_REMOVED;
    }
}

FolderLock::~FolderLock()
{
    if (m_result == TC_OK)
        flock(m_fd, LOCK_UN);
    if (m_fd >= 0)
        close(m_fd);
    if (m_dir >= 0)
        close(m_dir);
}

bool FolderLock::AtItsPath() const
{
    struct stat now, held;
    return m_dir >= 0 && lstat(m_path.c_str(), &now) == 0 && fstat(m_dir, &held) == 0 && now.st_dev == held.st_dev
        && now.st_ino == held.st_ino;
}

std::string KeyAad(const std::string& serial, const std::string& container, int usage)
{
    return "tirvo-key/" + serial + "/" + container + (usage == USAGE_SIGN ? "/sign" : "/enc");
}

std::string KeyRootFromEnv()
{
    const char* root = getenv("TIRVO_KEY_ROOT");
    if (root && *root)
        return root;
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && *xdg)
        return std::string(xdg) + "/tirvo/keys";
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/tirvo/keys";
}

} // namespace tc
