/*
 * Carries out calls on one software key: PIN login, certificate lookup and selection, algorithm
 * choice, private key sealing and unsealing, and timestamp settings. Login puts the master key
 * into the session found by the key's serial; the private key methods fail with
 * TC_ERR_NOT_LOGGED_IN until it is there. The session also keeps the selected container and
 * algorithm, with the first container and the manifest's algorithm as fallbacks. The session's
 * mutex guards that state, while m_mutex guards the names and timestamp settings. File access and
 * cryptography run outside both mutexes, on copies where they need session data.
 */
#include "KeyObject.h"

#include <openssl/crypto.h>
#include <strings.h>

#include "Contexts.h"
#include "FileUtil.h"
#include "PinStore.h"
#include "TBuffer.h"

namespace tc {

KeyObject::KeyObject(const KeyFolder& folder, const KeyManifest& manifest)
    : m_folder(folder), m_manifest(manifest), m_session(Engine::Get().Session(manifest.serial))
{
    // The list starts with one name, so back() is valid in GetKeyName and Rename.
    m_names.push_back(manifest.name);
}

const char* KeyObject::GetKeyName()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_names.back().c_str();
}

void KeyObject::Rename(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The new name is appended instead of overwriting the last one, since GetKeyName has handed
    // out pointers into these strings. Renaming to the current name adds nothing.
    if (m_names.back() != name)
        m_names.push_back(name);
}

const char* KeyObject::GetKeySerialNumber()
{
    return m_manifest.serial.c_str();
}

unsigned int KeyObject::GetKeyType()
{
    return m_manifest.keyType;
}

// Usable may have to settle an interrupted operation under the key's lock, so this can wait and
// return TC_ERR_KEY_BUSY. CurrentContainer and CheckLoggedIn therefore call it before they take
// the session's mutex.
int KeyObject::CheckPresent() const
{
    // Nothing is read from a half-done format or installation.
    return m_present ? m_folder.Usable() : TC_ERR_KEY_REMOVED;
}

void KeyObject::SetPresent(bool present)
{
    m_present = present;
    if (!present)
        Logout();  // pulling the key out ends its session
}

bool KeyObject::SameKey(const std::string& folderPath, const std::string& serial) const
{
    return m_folder.Path() == folderPath && m_manifest.serial == serial;
}

int KeyObject::Login(const char* pin, unsigned int* retries)
{
    TC_HOOK("Login");
    int rc = CheckCall(!pin);
    if (rc != TC_OK)
        return rc;
    SecureBytes master;
    PinStore store(m_folder, m_manifest);
    // The slow PIN check fills a local buffer before the session's mutex is taken, so other users
    // of the session are not held up by it.
    rc = store.Login(pin, master, retries);
    std::lock_guard<std::mutex> lock(m_session->m);
    // Ends the earlier session even when the PIN check failed: a wrong PIN logs out a user who was
    // logged in.
    m_session->End();
    if (rc != TC_OK)
        return rc;
    m_session->master.b.swap(master.b);
    m_session->loggedIn = true;
    return TC_OK;
}

int KeyObject::Logout()
{
    std::lock_guard<std::mutex> lock(m_session->m);
    m_session->End();
    return TC_OK;
}

void KeyObject::DropSigner()
{
    std::lock_guard<std::mutex> lock(m_session->m);
    // Only the cached signer goes; the login and the selections stay.
    m_session->signer.reset();
}

int KeyObject::CheckLoggedIn() const
{
    int rc = CheckPresent();
    if (rc != TC_OK)
        return rc;
    std::lock_guard<std::mutex> lock(m_session->m);
    return m_session->loggedIn ? TC_OK : TC_ERR_NOT_LOGGED_IN;
}

// Gives 0 for every failure, so a removed or busy key looks the same as one that is not logged in.
int KeyObject::IsLogin()
{
    return CheckLoggedIn() == TC_OK ? 1 : 0;
}

// The order defines the index taken by GetCertificate and SelectCertificate: by container, signing
// before encryption. With both certificates in c0 and only an encryption one in c1, index 0 is c0
// signing, 1 is c0 encryption and 2 is c1 encryption. The list is built anew on each call, so an
// index can shift when certificates change.
std::vector<CertSlot> ListCertSlots(const KeyFolder& folder)
{
    std::vector<CertSlot> slots;
    for (const std::string& c : folder.Containers()) {
        if (folder.HasFile(KeyFolder::CertName(c, USAGE_SIGN)))
            slots.push_back({c, USAGE_SIGN});
        if (folder.HasFile(KeyFolder::CertName(c, USAGE_ENC)))
            slots.push_back({c, USAGE_ENC});
    }
    return slots;
}

int KeyObject::LoadCertificate(const std::string& container, int usage, Bytes& der) const
{
    // An empty file counts as a missing certificate.
    if (!m_folder.ReadFile(KeyFolder::CertName(container, usage), kMaxSmallFile, der) || der.empty())
        return FailureCode(TC_ERR_CERT_NOT_FOUND);
    return TC_OK;
}

int KeyObject::GetCertificateCount(unsigned int* count)
{
    TC_HOOK("GetCertificateCount");
    int rc = CheckCall(!count);
    if (rc != TC_OK)
        return rc;
    *count = (unsigned)ListCertSlots(m_folder).size();
    return TC_OK;
}

int KeyObject::GetCertificate(unsigned int index, TCommon::TBuffer* der)
{
    TC_HOOK("GetCertificate");
    int rc = CheckCall(!der);
    if (rc != TC_OK)
        return rc;
    std::vector<CertSlot> slots = ListCertSlots(m_folder);
    if (index >= slots.size())
        return TC_ERR_INDEX;
    Bytes b;
    if ((rc = LoadCertificate(slots[index].container, slots[index].usage, b)) != TC_OK)
        return rc;
    return FillBuffer(der, b);
}

// The session's selection counts only while that container still exists; otherwise the first one
// listed is used. The stale selection is not cleared, so it applies again if the container
// returns.
int KeyObject::CurrentContainer(std::string& container) const
{
    int rc = CheckPresent();
    if (rc != TC_OK)
        return rc;
    std::vector<std::string> all = m_folder.Containers();
    {
        std::lock_guard<std::mutex> lock(m_session->m);
        for (const std::string& c : all)
            if (c == m_session->container) {
                container = c;
                return TC_OK;
            }
    }
    if (all.empty())
        return TC_ERR_NO_CONTAINER;
    container = all.front();
    return TC_OK;
}

int KeyObject::GetCurrentCertificate(unsigned int usage, TCommon::TBuffer* der)
{
    TC_HOOK("GetCurrentCertificate");
    if (!der || usage > 1)
        return der ? TC_ERR_BAD_VALUE : TC_ERR_INVALID_PARAM;
    std::string c;
    int rc = CurrentContainer(c);
    if (rc != TC_OK)
        return rc;
    Bytes b;
    if ((rc = LoadCertificate(c, usage == 1 ? USAGE_SIGN : USAGE_ENC, b)) != TC_OK)
        return rc;
    return FillBuffer(der, b);
}

// Hex digits of the certificate's serial number, or an empty string when the certificate cannot be
// parsed. BN_bn2hex writes whole bytes, so serial 10 comes out as "0A"; StripZeros evens that out
// before comparing.
static std::string SerialHex(const Bytes& der)
{
    X509Ptr x = ParseCert(der.data(), der.size());
    if (!x)
        return std::string();
    const ASN1_INTEGER* s = X509_get0_serialNumber(x.get());
    BIGNUM* bn = ASN1_INTEGER_to_BN(s, nullptr);
    char* hex = bn ? BN_bn2hex(bn) : nullptr;
    std::string out = hex ? hex : "";
    OPENSSL_free(hex);
    BN_free(bn);
    return out;
}

// Keeps the last character, so "000" becomes "0" and "00A1" becomes "A1"; an empty string stays
// empty.
static std::string StripZeros(std::string s)
{
    size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0')
        ++i;
    return s.substr(i);
}

int KeyObject::SelectCertificate(const char* serialNumber)
{
    TC_HOOK("SelectCertificate");
    int rc = CheckCall(!serialNumber);
    if (rc != TC_OK)
        return rc;
    std::string want = StripZeros(serialNumber);
    for (const CertSlot& s : ListCertSlots(m_folder)) {
        Bytes der;
        // One unreadable certificate must not keep the others from being found.
        if (LoadCertificate(s.container, s.usage, der) != TC_OK)
            continue;
        // An empty request is refused here because it would otherwise match a certificate whose
        // serial could not be read. Case and leading zeros do not matter: "0a1f" finds "A1F".
        if (!want.empty() && strcasecmp(StripZeros(SerialHex(der)).c_str(), want.c_str()) == 0) {
            std::lock_guard<std::mutex> lock(m_session->m);
            // The whole container is selected, so the choice also decides which certificate
            // GetCurrentCertificate returns for the other usage.
            m_session->container = s.container;
            return TC_OK;
        }
    }
    return TC_ERR_CERT_NOT_FOUND;
}

int KeyObject::SelectCertificate(unsigned int index)
{
    TC_HOOK("SelectCertificate");
    int rc = CheckPresent();
    if (rc != TC_OK)
        return rc;
    std::vector<CertSlot> slots = ListCertSlots(m_folder);
    if (index >= slots.size())
        return TC_ERR_INDEX;
    std::lock_guard<std::mutex> lock(m_session->m);
    m_session->container = slots[index].container;
    return TC_OK;
}

unsigned KeyObject::CurrentAlgorithm() const
{
    std::lock_guard<std::mutex> lock(m_session->m);
    // Zero in the session means nothing was chosen yet.
    return m_session->algorithm ? m_session->algorithm : m_manifest.algorithm;
}

const EVP_MD* KeyObject::CurrentDigest() const
{
    switch (CurrentAlgorithm()) {
    case TIRVO_CRYPTO::KEY_ALG_RSA_SHA1: return EVP_sha1();
    case TIRVO_CRYPTO::KEY_ALG_SM2: return EVP_sm3();
    default: return EVP_sha256();
    }
}

int KeyObject::GetCurrentAlgorithm(unsigned int* algorithm)
{
    TC_HOOK("GetCurrentAlgorithm");
    int rc = CheckCall(!algorithm);
    if (rc != TC_OK)
        return rc;
    *algorithm = CurrentAlgorithm();
    return TC_OK;
}

// Accepts only algorithms that fit the key's type. The choice lives in the session; the manifest
// is not rewritten.
int KeyObject::SetCurrentAlgorithm(unsigned int algorithm)
{
    TC_HOOK("SetCurrentAlgorithm");
    int rc = CheckPresent();
    if (rc != TC_OK)
        return rc;
    bool sm2 = m_manifest.keyAlg == "SM2";
    bool ok = sm2 ? algorithm == TIRVO_CRYPTO::KEY_ALG_SM2
                  : (algorithm == TIRVO_CRYPTO::KEY_ALG_RSA_SHA1 || algorithm == TIRVO_CRYPTO::KEY_ALG_RSA_SHA256);
    if (!ok)
        return TC_ERR_BAD_VALUE;
    std::lock_guard<std::mutex> lock(m_session->m);
    m_session->algorithm = algorithm;
    return TC_OK;
}

// The sealed data is bound to serial, container and usage but not to the file name, so a waiting
// pair opens with the same binding as an installed one. A file copied from another container or
// usage fails to open and gives TC_ERR_KEY_DAMAGED.
int KeyObject::LoadPrivateKey(const std::string& container, int usage, PkeyPtr& key, bool next) const
{
    Bytes master;
    {
        std::lock_guard<std::mutex> lock(m_session->m);
        if (!m_session->loggedIn)
            return TC_ERR_NOT_LOGGED_IN;
        master = m_session->master.b;
    }
    Bytes sealed;
    const std::string name = next ? KeyFolder::NextKeyName(container, usage) : KeyFolder::KeyName(container, usage);
    bool read = m_folder.ReadFile(name, kMaxSmallFile, sealed);
    SecureBytes plain;
    bool ok = read && OpenGcm(master, KeyAad(m_manifest.serial, container, usage), sealed.data(),
                              sealed.size(), plain);
    // Wiped before any of the returns below, so no path leaves this copy of the master key in
    // memory.
    OPENSSL_cleanse(master.data(), master.size());
    if (!read)
        return FailureCode(TC_ERR_NO_PRIVATE_KEY);
    if (!ok)
        return TC_ERR_KEY_DAMAGED;
    key = ParsePrivateKeyDer(plain.b.data(), plain.b.size());
    return key ? TC_OK : TC_ERR_KEY_DAMAGED;
}

// The caller holds the key's lock, so the PIN state cannot change during the comparison. A session
// whose master key no longer matches it is ended, and the user has to log in again.
int KeyObject::CheckSessionKey(const FolderLock& lock) const
{
    Bytes master;
    {
        std::lock_guard<std::mutex> sessionLock(m_session->m);
        if (!m_session->loggedIn)
            return TC_ERR_NOT_LOGGED_IN;
        master = m_session->master.b;
    }
    const bool current = PinStore::IsCurrentMaster(lock, master);
    OPENSSL_cleanse(master.data(), master.size());
    if (current)
        return TC_OK;
    std::lock_guard<std::mutex> sessionLock(m_session->m);
    m_session->End();
    return TC_ERR_NOT_LOGGED_IN;
}

int KeyObject::SealedKey(const std::string& container, int usage, EVP_PKEY* key, Bytes& sealed) const
{
    Bytes master;
    {
        std::lock_guard<std::mutex> lock(m_session->m);
        if (!m_session->loggedIn)
            return TC_ERR_NOT_LOGGED_IN;
        master = m_session->master.b;
    }
    SecureBytes der;
    // The binding must be built exactly as in LoadPrivateKey, or the key could never be opened
    // again.
    bool ok = PrivateKeyDer(key, der)
        && SealGcm(master, KeyAad(m_manifest.serial, container, usage), der.b.data(), der.b.size(), sealed);
    OPENSSL_cleanse(master.data(), master.size());
    return ok ? TC_OK : TC_ERR_FAILED;
}

int KeyObject::SetTimestampServer(const char* url, const char* user, const char* password)
{
    TC_HOOK("SetTimestampServer");
    auto server = std::make_shared<const TimestampServer>(url, user, password);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The server object is replaced, not modified, so a configuration copied earlier by Timestamp
    // keeps the server it started with.
    m_timestamp.server = std::move(server);
    return TC_OK;
}

int KeyObject::EnableTimestamp(bool on)
{
    TC_HOOK("EnableTimestamp");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timestamp.enabled = on;
    return TC_OK;
}

KeyObject::TimestampConfig KeyObject::Timestamp() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timestamp;
}

} // namespace tc
