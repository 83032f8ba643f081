#include "KeyFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
    return MakeDir0700(FilesDir()) && WriteFileAtomic(DataFilePath(name), p, n);
}

std::string KeyFolder::CertPath(const std::string& c, int usage) const
{
    return ContainerDir(c) + (usage == USAGE_SIGN ? "/sign.cer" : "/enc.cer");
}

std::string KeyFolder::KeyPath(const std::string& c, int usage) const
{
    return ContainerDir(c) + (usage == USAGE_SIGN ? "/sign.key" : "/enc.key");
}

FolderLock::FolderLock(const KeyFolder& f)
{
    m_fd = open(f.LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

FolderLock::~FolderLock()
{
    if (m_fd >= 0) {
        flock(m_fd, LOCK_UN);
        close(m_fd);
    }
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
