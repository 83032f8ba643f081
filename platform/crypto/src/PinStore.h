// The key's PIN state ("pin" file, key=value):
//   kdf=scrypt
//   user.n, user.r, user.p           scrypt parameters of each wrap (N=65536,
//   so.n, so.r, so.p                 r=8, p=1); older files have one n, r, p
//                                    for both, read as they are
//   user.salt, user.wrap             salt and master key sealed (AES-256-GCM)
//   so.salt, so.wrap                 under scrypt(PIN); hex
//   user.tries, so.tries, maxtries   tries left, and the reset value (6)
//   user.pending, so.pending         a check running: its try is taken
//   master.check                     HMAC-SHA256 of a fixed text under the
//                                    master key: tells a session whose key
//                                    another process formatted (older files
//                                    get it at their next right PIN)
// The master key (32 random bytes) seals the private keys. A check takes its
// try before the PIN is tested, marked as its own (".pending", with the
// process id); the step that answers settles it: kept for a wrong PIN, the
// full count for the right one. A check that cannot come to an answer
// (damaged state, no memory, the key pulled out meanwhile, killed, a write
// that fails) gives the try back, at once or through its mark at the next
// check. 0 tries refuses every PIN until the SO PIN sets a new user PIN.
// Setting a PIN seals the wraps whose PIN is known at today's cost. All
// changes hold the key's lock (TC_ERR_KEY_BUSY when its holder stays
// stopped or hung past the limits of KeyFolder.h); the files are reached
// through the folder opened under the lock, so a key pulled out meanwhile
// keeps a whole state.
#pragma once

#include <cstdint>
#include <string>

#include "FileUtil.h"
#include "KeyFolder.h"
#include "Ossl.h"

namespace tc {

constexpr unsigned kDefaultMaxTries = 6;

// scrypt parameters of one wrap. N = 2^16: about 0.18 s per guess on one
// core (64 MiB), the cost a copied key folder puts on offline guessing.
struct PinCost {
    uint64_t n = 65536, r = 8, p = 1;
};

class PinStore {
public:
    explicit PinStore(const KeyFolder& folder, const KeyManifest& manifest)
        : m_folder(folder), m_manifest(manifest) {}

    // New PIN file for a new master key.
    int Create(const std::string& userPin, const std::string& soPin, const Bytes& master,
               unsigned maxTries = kDefaultMaxTries, const PinCost& cost = PinCost());
    // Tests the user PIN; on success master holds the master key. Also
    // removes the leftovers of killed writes on the key.
    int Login(const std::string& pin, SecureBytes& master, unsigned* retries);
    int ChangeUser(const std::string& oldPin, const std::string& newPin, unsigned* retries);
    int UnlockWithSo(const std::string& soPin, const std::string& newUserPin);
    // Proves the SO PIN, then in one step under the same lock: a new master
    // key sealed under both PINs, empty containers, seals and files, and
    // newName in the manifest (kept when empty). All or nothing (KeyFormat).
    int Format(const std::string& soPin, const std::string& userPin, const std::string& newName,
               const PinCost& cost = PinCost());
    // The tries of who as the next check will find them: a try marked by a
    // check that came to no answer counts as given back. Empty when the
    // state has no count.
    static std::string TriesShown(const KeyValues& kv, const std::string& who);
    // Length range and, for "pinrule=strong", no repeated-digit or straight
    // sequence PINs.
    int CheckRule(const std::string& pin) const;
    // For the lock's holder: whether master is the key's master key now (a
    // session keeps it in memory; a format by another process replaces it).
    // True also when the state keeps no check value.
    static bool IsCurrentMaster(const FolderLock& lock, const Bytes& master);

private:
    int Test(const FolderLock& lock, const std::string& who, const std::string& pin, SecureBytes& master,
             unsigned* retries);
    // Proves `who`'s PIN, then seals the master key under the new user PIN.
    int ReplaceUserPin(const std::string& who, const std::string& pin, const std::string& newUserPin,
                       unsigned* retries);
    // The PIN file of a new master key.
    int NewState(const std::string& userPin, const std::string& soPin, const Bytes& master, unsigned maxTries,
                 const PinCost& cost, std::string& text) const;
    // Seals master under pin into who's salt, wrap and cost in kv.
    int Wrap(const std::string& who, const std::string& pin, const Bytes& master, const PinCost& cost,
             KeyValues& kv) const;

    KeyFolder m_folder;
    KeyManifest m_manifest;
};

} // namespace tc
