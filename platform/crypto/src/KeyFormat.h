// Formatting a key all or nothing. Under the key's lock a staging folder
// ".format-*" in the key folder first gets the new PIN state ("pin.new"):
// while that file is there nothing is decided. Then the new manifest and
// empty containers, seals and files folders; the old ones move into the
// staging folder ("old-*", "manifest.old"), the new ones take their place,
// and the rename of pin.new over pin decides. A failure or a pulled key
// before that puts everything back. What a kill leaves is settled by the
// next holder of the key's lock: put back while pin.new is there, else the
// staging folder (the old state) goes.
#pragma once

#include <string>

namespace tc {

class FolderLock;

class KeyFormat {
public:
    explicit KeyFormat(const FolderLock& lock) : m_lock(lock) {}
    // manifestText empty: the manifest stays. TC_OK with the new state in
    // place; otherwise the old state is whole and the code says why
    // (TC_ERR_KEY_REMOVED for a key pulled out, TC_ERR_IO).
    int Run(const std::string& pinText, const std::string& manifestText);
    // Settles a format a kill interrupted; for the lock's holder.
    static void Recover(int keyDir);
    // A staging folder's name: a format runs, or a kill left it.
    static bool IsStagingName(const char* name);

private:
    int Stage(int staging, const std::string& pinText, const std::string& manifestText) const;
    int Swap(int staging, bool newManifest) const;
    // While pin.new is in staging: the old state back in the key.
    static void PutBack(int keyDir, int staging);

    const FolderLock& m_lock;
};

} // namespace tc
