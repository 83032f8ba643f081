// Making, inspecting and moving software key folders for tirvo-softkey.
#pragma once

#include <string>

#include "KeyFolder.h"
#include "Ossl.h"

namespace tc {

struct NewKeyOptions {
    std::string alg = "SM2";        // "RSA" or "SM2"
    int rsaBits = 2048;
    std::string hash;               // RSA keys: "sha1" (algorithm 1) or "sha256" (2, the default)
    std::string pin, soPin;
    std::string name = "Tirvo Soft Key";
    std::string serial;             // made up when empty
    std::string commonName;         // of the issued certificate; the name when empty
    std::string certPem, keyPem;    // import instead of issuing
    std::string p12, p12Pass;
    unsigned tries = 6;
    bool strongPinRule = false;
    bool unplugged = false;
};

struct SealOptions {
    std::string serial;
    std::string picture, pictureType, name, esId;
    unsigned widthMm = 40, heightMm = 40, type = 1;
    std::string eslFile;            // add this file as it stands
};

class SoftKeyMaker {
public:
    explicit SoftKeyMaker(std::string root) : m_root(std::move(root)) {}

    int NewKey(const NewKeyOptions& o, std::string& serial, std::string& error);
    int AddSeal(const SealOptions& o, std::string& file, std::string& error);
    // One line per key; warnings names each key folder open to others and
    // each file of a key that its owner does not own.
    int List(std::string& text, std::string& warnings);
    int Plug(const std::string& serial, bool in, std::string& error);
    // Removes the key's folder (plugged or not) with everything on it, all
    // or nothing (KeyFolder::Delete); finishes deletes a kill interrupted.
    int Delete(const std::string& serial, std::string& error);
    // The user PIN, proved by the old one (costs a try when wrong), or set
    // anew with the SO PIN (also on a locked key). retries: tries left.
    int ChangePin(const std::string& serial, const std::string& oldPin, const std::string& newPin,
                  unsigned& retries, std::string& error);
    int UnlockPin(const std::string& serial, const std::string& soPin, const std::string& newPin,
                  std::string& error);

    // The folder of a key, plugged or not ("" when none).
    std::string FindKey(const std::string& serial) const;
    std::string UnpluggedDir() const { return m_root + "/.unplugged"; }

private:
    std::string m_root;
};

} // namespace tc
