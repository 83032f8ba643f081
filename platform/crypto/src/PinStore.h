// The key's PIN state ("pin" file, key=value):
//   kdf=scrypt, n, r, p              scrypt parameters (N=65536, r=8, p=1)
//   user.salt, user.wrap             salt and master key sealed (AES-256-GCM)
//   so.salt, so.wrap                 under scrypt(PIN); hex
//   user.tries, so.tries, maxtries   tries left, and the reset value (6)
// The master key (32 random bytes) seals the private keys. A wrong PIN
// costs a try, written before the PIN is tested (a kill during the test
// costs it too); a check that cannot run to its end for another reason
// (damaged state, no memory, the key pulled out meanwhile) gives it back.
// 0 tries refuses every PIN until the SO PIN sets a new user PIN. All
// changes hold the key's lock, waited for at most kKeyLockWaitMs
// (TC_ERR_KEY_BUSY after it); the files are reached through the folder
// opened under the lock, so a key pulled out meanwhile keeps a whole state.
#pragma once

#include <string>

#include "KeyFolder.h"
#include "Ossl.h"

namespace tc {

constexpr unsigned kDefaultMaxTries = 6;

class PinStore {
public:
    explicit PinStore(const KeyFolder& folder, const KeyManifest& manifest)
        : m_folder(folder), m_manifest(manifest) {}

    // New PIN file for a new master key.
    int Create(const std::string& userPin, const std::string& soPin, const Bytes& master,
               unsigned maxTries = kDefaultMaxTries);
    // Tests the user PIN; on success master holds the master key. Also
    // removes the leftovers of killed writes on the key.
    int Login(const std::string& pin, SecureBytes& master, unsigned* retries);
    int ChangeUser(const std::string& oldPin, const std::string& newPin, unsigned* retries);
    int UnlockWithSo(const std::string& soPin, const std::string& newUserPin);
    // Length range and, for "pinrule=strong", no repeated-digit or straight
    // sequence PINs.
    int CheckRule(const std::string& pin) const;

private:
    int Test(const FolderLock& lock, const std::string& who, const std::string& pin, SecureBytes& master,
             unsigned* retries);
    // Proves `who`'s PIN, then seals the master key under the new user PIN.
    int ReplaceUserPin(const std::string& who, const std::string& pin, const std::string& newUserPin,
                       unsigned* retries);
    int Wrap(const std::string& who, const std::string& pin, const Bytes& master, std::string& salt,
             std::string& wrap) const;

    KeyFolder m_folder;
    KeyManifest m_manifest;
};

} // namespace tc
