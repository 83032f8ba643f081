#include "KeyFormat.h"

#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "FileUtil.h"
#include "KeyFolder.h"
#include "tirvo_crypto_errors.h"

namespace tc {

namespace {

constexpr char kStagingPrefix[] = ".format-";
constexpr char kNewPin[] = "pin.new";
constexpr char kNewManifest[] = "manifest.new";
constexpr char kOldManifest[] = "manifest.old";
const char* const kSubs[] = {"containers", "seals", "files"};

std::string Old(const char* sub)
{
    return std::string("old-") + sub;
}

bool Move(int fromDir, const std::string& from, int toDir, const std::string& to)
{
    return StepAllowed("rename") && renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0;
}

bool WriteText(int dir, const char* name, const std::string& text)
{
    return WriteFileAtomicAt(dir, name, (const unsigned char*)text.data(), text.size());
}

// A second name of the manifest in staging (a copy where links cannot be made).
bool KeepOldManifest(int key, int staging)
{
    if (!StepAllowed("link"))
        return false;
    if (linkat(key, "manifest", staging, kOldManifest, 0) == 0)
        return true;
    Bytes old;
    return (errno == EPERM || errno == EOPNOTSUPP) && ReadFileBytesAt(key, "manifest", kMaxSmallFile, old)
        && WriteFileAtomicAt(staging, kOldManifest, old.data(), old.size());
}

} // namespace

int KeyFormat::Run(const std::string& pinText, const std::string& manifestText)
{
    const int key = m_lock.Dir();
    const std::string name = UniqueName(kStagingPrefix);
    if (!MakeDirAt(key, name))
        return m_lock.AtItsPath() ? TC_ERR_IO : TC_ERR_KEY_REMOVED;
    int staging = OpenDirAt(key, name);
    int rc = staging < 0 ? TC_ERR_IO : Stage(staging, pinText, manifestText);
    if (rc == TC_OK)
        rc = Swap(staging, !manifestText.empty());
    if (staging >= 0) {
        if (rc != TC_OK)
            PutBack(key, staging);
        close(staging);
    }
    SyncDir(key);
    if (StepAllowed("remove"))  // the old state after a success; what is left goes at the next lock
        RemoveTreeAt(key, name);
    if (rc != TC_OK && !m_lock.AtItsPath())
        return TC_ERR_KEY_REMOVED;
    return rc;
}

// Everything the new state needs, written before anything of the old moves.
int KeyFormat::Stage(int staging, const std::string& pinText, const std::string& manifestText) const
{
    bool ok = WriteText(staging, kNewPin, pinText);
    for (const char* sub : kSubs)
        ok = ok && MakeDirAt(staging, sub);
    if (ok && !manifestText.empty())
        ok = WriteText(staging, kNewManifest, manifestText) && KeepOldManifest(m_lock.Dir(), staging);
    ok = ok && SyncDir(staging);
    if (!ok)
        return TC_ERR_IO;
    return m_lock.AtItsPath() ? TC_OK : TC_ERR_KEY_REMOVED;
}

// Moves the old folders aside and the new ones in; the PIN state's rename
// decides. A key pulled out before that keeps its old state.
int KeyFormat::Swap(int staging, bool newManifest) const
{
    const int key = m_lock.Dir();
    for (const char* sub : kSubs) {
        if (IsDirAt(key, sub) && !Move(key, sub, staging, Old(sub)))
            return TC_ERR_IO;
        if (!Move(staging, sub, key, sub))
            return TC_ERR_IO;
    }
    if (newManifest && !Move(staging, kNewManifest, key, "manifest"))
        return TC_ERR_IO;
    if (!m_lock.AtItsPath())
        return TC_ERR_KEY_REMOVED;
    return Move(staging, kNewPin, key, "pin") ? TC_OK : TC_ERR_IO;
}

void KeyFormat::PutBack(int key, int staging)
{
    if (!IsFileAt(staging, kNewPin))
        return;  // decided: the new state stays
    for (const char* sub : kSubs) {
        if (!IsDirAt(staging, Old(sub)))
            continue;
        RemoveTreeAt(key, sub);  // the new, empty one
        renameat(staging, Old(sub).c_str(), key, sub);
    }
    if (IsFileAt(staging, kOldManifest))
        renameat(staging, kOldManifest, key, "manifest");
    SyncDir(key);
}

bool KeyFormat::IsStagingName(const char* name)
{
    return strncmp(name, kStagingPrefix, sizeof kStagingPrefix - 1) == 0;
}

void KeyFormat::Recover(int key)
{
    for (const std::string& n : ListDirAt(key, true)) {
        if (!IsStagingName(n.c_str()) || !IsDirAt(key, n))
            continue;
        int staging = OpenDirAt(key, n);
        if (staging >= 0) {
            PutBack(key, staging);
            close(staging);
        }
        RemoveTreeAt(key, n);
        SyncDir(key);
    }
}

} // namespace tc
