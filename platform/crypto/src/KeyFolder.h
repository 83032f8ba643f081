// Layout of one software key, a folder below the key root:
//
//   manifest                 key=value: format=1, serial, name, keytype (1),
//                            keyalg (RSA|SM2), algorithm (1|2|4),
//                            pinmin, pinmax (6, 16), pinrule (none|strong)
//   pin                      PIN state (PinStore.h): salts, wrapped master key,
//                            tries left for user and SO PIN
//   containers/<name>/       sign.cer, sign.key, enc.cer, enc.key
//                            (*.cer DER certificates; *.key PKCS#8 sealed with
//                            AES-256-GCM under the master key, see KeyCipher)
//                            sign.key.next, enc.key.next: pairs made for a
//                            certificate request, waiting for their
//                            certificate (they replace sign.key, enc.key
//                            only when it is installed)
//   seals/<name>.esl         DER SESeal files
//   files/<name>             data files
//   .lock                    flock for every change of the key across
//                            processes
//   .format-*, .install-*,   what an interrupted format or installation left
//   .install                 (KeyFormat, KeyJournal), settled under the lock
//                            before the key is read or written again
//
// Folder mode 0700, files 0600, every write atomic. Folders whose name starts
// with "." (the test CA, unplugged keys, temporaries, ".deleted-*" keys being
// removed) are no keys. Nothing below the key root follows a link: the key
// folder and everything in it is reached from the key folder's descriptor,
// each step without following a link, files without blocking (a FIFO is no
// file of the key); links above the root are the user's and are followed.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Der.h"

namespace tc {

struct KeyManifest {
    std::string serial;
    std::string name;
    unsigned keyType = 1;
    std::string keyAlg;       // "RSA" or "SM2"
    unsigned algorithm = 2;   // default current algorithm
    unsigned pinMin = 6;
    unsigned pinMax = 16;
    bool pinRuleStrong = false;
};

enum KeyUsage { USAGE_ENC = 0, USAGE_SIGN = 1 };

class KeyFolder {
public:
    KeyFolder() = default;
    explicit KeyFolder(std::string path) : m_path(std::move(path)) {}

    const std::string& Path() const { return m_path; }
    bool Exists() const;
    // TC_OK for a key: this one rule tells keys for every scan.
    int LoadManifest(KeyManifest& m) const;
    int SaveManifest(const KeyManifest& m) const;
    static std::string ManifestText(const KeyManifest& m);
    std::vector<std::string> Containers() const;

    // Names relative to the key folder, for the calls below.
    static std::string ContainerName(const std::string& c) { return "containers/" + c; }
    static std::string CertName(const std::string& c, int usage);
    static std::string KeyName(const std::string& c, int usage);
    // A key pair of a certificate request, waiting for its certificate.
    static std::string NextKeyName(const std::string& c, int usage) { return KeyName(c, usage) + ".next"; }
    static std::string SealName(const std::string& file) { return "seals/" + file; }
    static std::string DataFileName(const std::string& file) { return "files/" + file; }
    // The folder rel below the key (or the key folder for ""), -1 when it
    // is missing or a link is on the way.
    int OpenSub(const std::string& rel) const;
    bool ReadFile(const std::string& rel, size_t maxLen, Bytes& out) const;
    bool WriteFile(const std::string& rel, const unsigned char* p, size_t n) const;
    bool HasFile(const std::string& rel) const;     // a regular file
    bool RemoveFile(const std::string& rel) const;  // a regular file only
    bool MakeSub(const std::string& rel) const;     // its parent must exist
    bool RemoveSub(const std::string& rel) const;   // with all in it
    std::vector<std::string> List(const std::string& rel) const;

    // Paths for messages and tests.
    std::string ContainerDir(const std::string& c) const { return m_path + "/" + ContainerName(c); }
    std::string CertPath(const std::string& c, int usage) const { return m_path + "/" + CertName(c, usage); }
    std::string KeyPath(const std::string& c, int usage) const { return m_path + "/" + KeyName(c, usage); }
    std::string SealsDir() const { return m_path + "/seals"; }
    std::string FilesDir() const { return m_path + "/files"; }
    // Data files: one path component that is no dot name (dot names are the
    // store's own temporaries).
    static bool IsDataFileName(const std::string& name);
    std::vector<std::string> DataFiles() const;
    std::string DataFilePath(const std::string& name) const { return FilesDir() + "/" + name; }
    // Creates or replaces a data file atomically (files/ made when missing);
    // first removes what killed writes left in files/.
    bool WriteDataFile(const std::string& name, const unsigned char* p, size_t n) const;
    // containers/<c>/ made when missing; false when the key folder is gone
    // (a key being deleted is not brought back).
    bool MakeContainerDir(const std::string& c) const;
    // Removes the leftovers of killed writes in every folder of the key.
    void RemoveDeadTemporaries() const;
    // All or nothing: under the key's lock the folder leaves the root's view
    // in one rename (to a ".deleted-*" folder in root), then it is removed;
    // what a kill leaves of that is finished by RemoveRootLeftovers. TC_OK;
    // TC_ERR_KEY_BUSY (a PIN change held the lock past the limits) or
    // TC_ERR_KEY_REMOVED with the key as it was.
    int Delete(const std::string& root) const;
    // Before the key is read: an operation a kill left unfinished in the
    // folder is settled under the key's lock. TC_OK when there was none or it
    // is settled now (also when the folder is gone: the caller tells that),
    // else the lock's code (TC_ERR_KEY_BUSY...). A thread that holds the
    // key's lock has settled it already.
    int Settle() const;
    // Exists() and Settle() in one look: TC_ERR_KEY_REMOVED without a key
    // here, else what Settle() gives.
    int Usable() const;
    // Whether the open key folder holds such an operation: a format's
    // staging folder, or an installation's journal. Reads the folder from
    // its start (its read position moves).
    static bool HasUnfinished(int keyDir);
    std::string PinPath() const { return m_path + "/pin"; }
    std::string LockPath() const { return m_path + "/.lock"; }

private:
    std::string m_path;
};

// How long a call waits for the key's lock: a PIN check takes about 0.2 s
// and holds it; a PIN change holds it for two, an unlock for three, far
// longer on a loaded machine. After kKeyLockWaitMs a holder stopped (by a
// signal or a tracer) gets TC_ERR_KEY_BUSY; one still at work is waited for,
// checked every kHolderCheckMs, up to kKeyLockLongestWaitMs (a holder hung
// that long gets TC_ERR_KEY_BUSY too, not an endless wait).
constexpr int kKeyLockWaitMs = 5000;
constexpr int kHolderCheckMs = 1000;
constexpr int kKeyLockLongestWaitMs = 120000;

// The key's lock (flock on ".lock") for the scope, and the key folder open
// under it: files reached through Dir() follow the folder when it is pulled
// out meanwhile, so the state written there stays whole. Taking it settles
// a format that a kill interrupted (KeyFormat).
class FolderLock {
public:
    explicit FolderLock(const KeyFolder& f, int waitMs = kKeyLockWaitMs);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // TC_OK; TC_ERR_KEY_REMOVED when the folder is gone or was moved while
    // waiting; TC_ERR_KEY_BUSY when the lock stayed taken for waitMs by a
    // stopped holder, or for kKeyLockLongestWaitMs;
    // TC_ERR_IO when the lock file cannot be made.
    int Result() const { return m_result; }
    bool Ok() const { return m_result == 0; }
    int Dir() const { return m_dir; }
    // Whether the folder is still at its path (not pulled out or deleted).
    bool AtItsPath() const;
    // The code of a read or write that failed under the lock:
    // TC_ERR_KEY_REMOVED when the key was pulled out meanwhile, else code.
    int Failure(int code) const;
    // Whether this thread holds the lock of the folder at path.
    static bool HeldHere(const std::string& path);

private:
    std::string m_path;
    int m_dir = -1;
    int m_fd = -1;
    int m_result;
};

// What kills left in the root, removed at every scan: deletes that a kill
// interrupted (".deleted-*") are finished, and the build folders of new keys
// (".tmp-*") whose builder is gone go.
void RemoveRootLeftovers(const std::string& root);


// AAD binding a sealed private key to its key, container and usage.
std::string KeyAad(const std::string& serial, const std::string& container, int usage);

// The key root: $TIRVO_KEY_ROOT, else $XDG_DATA_HOME/tirvo/keys, else
// $HOME/.local/share/tirvo/keys.
std::string KeyRootFromEnv();

} // namespace tc
