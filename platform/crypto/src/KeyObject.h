// A software key (one key folder) behind IKeyObject. The members below the
// interface are the building blocks for the key's operations; they are
// shared by the source files of each family:
//   KeyObject.cpp        identity, presence, session, certificates, algorithm
//   KeyObjectSign.cpp    SignP1 / SignP7 (one-shot and streamed), time stamps
//   KeyObjectAdmin.cpp   PIN change, token, P10, installation, files, random,
//                        decryption and envelopes
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "Engine.h"
#include "HttpPost.h"
#include "KeyFolder.h"
#include "Ossl.h"
#include "tirvo_crypto.h"
#include "tirvo_crypto_errors.h"

namespace tc {

class KeyObject : public TIRVO_CRYPTO::IKeyObject {
public:
    KeyObject(const KeyFolder& folder, const KeyManifest& manifest);
    virtual ~KeyObject() {}

    // -- IKeyObject --
    const char* GetKeyName() override;
    const char* GetKeySerialNumber() override;
    unsigned int GetKeyType() override;
    int Login(const char* pin, unsigned int* retries) override;
    int Logout() override;
    int IsLogin() override;
    int ModifyUserPin(const char* oldPin, const char* newPin, unsigned int* retries) override;
    int UnlockUserPin(const char* soPin, const char* newUserPin) override;
    int InitToken(const char* tokenName, const char* soPin, const char* userPin) override;
    int GetCertificateCount(unsigned int* count) override;
    int GetCertificate(unsigned int index, TCommon::TBuffer* der) override;
    int GetCurrentCertificate(unsigned int usage, TCommon::TBuffer* der) override;
    int SelectCertificate(const char* serialNumber) override;
    int SelectCertificate(unsigned int index) override;
    int GetCurrentAlgorithm(unsigned int* algorithm) override;
    int SetCurrentAlgorithm(unsigned int algorithm) override;
    int DeleteExistCertificate() override;
    int GenerateP10(unsigned int algorithm, const char* subject, unsigned int usage, unsigned int keyBits,
                    TCommon::TBuffer* request) override;
    int InstallCertificate(unsigned int algorithm, const char* subject, const unsigned char* signCert,
                           unsigned int signCertLen, const char* signSerial, const unsigned char* encCert,
                           unsigned int encCertLen, const unsigned char* sessionKey, unsigned int sessionKeyLen,
                           const unsigned char* encPrivateKey, unsigned int encPrivateKeyLen,
                           const char* encSerial, unsigned int symmAlgorithm) override;
    int GetFileCount(unsigned int* count) override;
    int GetFileName(unsigned int index, TCommon::TString* name) override;
    int ReadFile(const char* name, TCommon::TBuffer* content) override;
    int WriteFile(const char* name, const unsigned char* data, unsigned int length) override;
    int DeleteFile(const char* name) override;
    int GenerateRandom(unsigned int length, TCommon::TBuffer* random) override;
    int GenerateSymmKey(unsigned int type, TCommon::TBuffer* key) override;
    int SignP1(const unsigned char* data, unsigned int length, TCommon::TBuffer* signature,
               const unsigned char* userId, unsigned int idLength) override;
    int SignP1Init(void** context, const unsigned char* userId, unsigned int idLength) override;
    int SignP1Update(void* context, const unsigned char* data, unsigned int length) override;
    int SignP1Final(void* context, TCommon::TBuffer* signature) override;
    int SignP7(const unsigned char* data, unsigned int length, int detached, TCommon::TBuffer* signature,
               const unsigned char* userId, unsigned int idLength) override;
    int SignP7Init(int detached, void** context, const unsigned char* userId, unsigned int idLength) override;
    int SignP7Update(void* context, const unsigned char* data, unsigned int length) override;
    int SignP7Final(void* context, TCommon::TBuffer* signature) override;
    int SetTimestampServer(const char* url, const char* user, const char* password) override;
    int EnableTimestamp(bool on) override;
    int Decrypt(const unsigned char* cipher, unsigned int length, TCommon::TBuffer* plain) override;
    int DecryptEnvelope(const unsigned char* envelope, unsigned int envelopeLen, const unsigned char* encrypted,
                        unsigned int encryptedLen, TCommon::TBuffer* plain) override;
    int DecryptEnvelopeInitFile(const unsigned char* envelope, unsigned int envelopeLen, const char* targetPath,
                                void** context) override;
    int DecryptEnvelopeUpdate(void* context, const unsigned char* data, unsigned int length) override;
    int DecryptEnvelopeFinal(void* context) override;

    // -- building blocks --
    const KeyFolder& Folder() const { return m_folder; }
    const KeyManifest& Manifest() const { return m_manifest; }
    std::shared_ptr<KeySession> Session() const { return m_session; }
    // TC_ERR_KEY_REMOVED once the folder has gone; settles what a kill left
    // unfinished on the key first (KeyFolder::Settle), or gives the lock's code.
    int CheckPresent() const;
    // The start of a call: TC_ERR_INVALID_PARAM when its arguments are
    // invalid, else CheckPresent().
    int CheckCall(bool invalidArgs) const { return invalidArgs ? TC_ERR_INVALID_PARAM : CheckPresent(); }
    // The code of a failed read or write: TC_ERR_KEY_REMOVED when the key
    // was pulled out meanwhile, else `code`.
    int FailureCode(int code) const { return m_present && m_folder.Exists() ? code : TC_ERR_KEY_REMOVED; }
    // CheckPresent(), then TC_ERR_NOT_LOGGED_IN without a session.
    int CheckLoggedIn() const;
    void SetPresent(bool present);
    bool IsPresent() const { return m_present; }
    bool SameKey(const std::string& folderPath, const std::string& serial) const;
    // A new name from the manifest (a rescan, or InitToken here). Names
    // handed out by GetKeyName stay readable while the object lives.
    void Rename(const std::string& name);
    // The selected container (the first one when none is selected).
    int CurrentContainer(std::string& container) const;
    int LoadCertificate(const std::string& container, int usage, Bytes& der) const;
    // Needs a session: the private key of that usage, unsealed; with next,
    // the pair a certificate request left waiting for its certificate.
    int LoadPrivateKey(const std::string& container, int usage, PkeyPtr& key, bool next = false) const;
    // The session's signing key and certificate of the selected container,
    // unsealed and parsed once per session and reused while their files
    // stay the same. Needs a session.
    int Signer(std::shared_ptr<const SignerCache>& signer) const;
    // Drops the cached signer (certificates or keys changed here).
    void DropSigner();
    // A private key sealed for this key with the session's master key.
    int SealedKey(const std::string& container, int usage, EVP_PKEY* key, Bytes& sealed) const;
    // Under the key's lock, before keys sealed by the session are written:
    // TC_ERR_NOT_LOGGED_IN (and the session ends) when another process
    // formatted the key since the login, so that its master key is stale.
    int CheckSessionKey(const FolderLock& lock) const;
    // Current algorithm 1/2/4.
    unsigned CurrentAlgorithm() const;
    // Digest of the current algorithm: SHA-1, SHA-256 or SM3.
    const EVP_MD* CurrentDigest() const;

    // The authority of SetTimestampServer. Shared, never copied: the
    // password exists once and is wiped when the last user lets go.
    struct TimestampServer {
        std::string url;
        HttpCredentials credentials;
        TimestampServer(const char* u, const char* user, const char* password)
            : url(u ? u : ""), credentials(user, password) {}
    };
    struct TimestampConfig {
        bool enabled = false;
        std::shared_ptr<const TimestampServer> server;
    };
    TimestampConfig Timestamp() const;

private:
    KeyFolder m_folder;
    KeyManifest m_manifest;
    std::shared_ptr<KeySession> m_session;
    std::atomic<bool> m_present{true};
    mutable std::mutex m_mutex;  // guards m_timestamp and m_names
    TimestampConfig m_timestamp;
    std::list<std::string> m_names;  // every name shown, the current last
};

// One list of all certificates of a key: (container, usage) in order.
struct CertSlot {
    std::string container;
    int usage;
};
std::vector<CertSlot> ListCertSlots(const KeyFolder& folder);

} // namespace tc
