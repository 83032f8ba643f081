// Certificate requests and certificate installation on a software key.
//
// GenerateP10 makes a new key pair of the asked usage in the selected
// container (the first one, "c0" on an empty key), seals it under the
// session beside the pair in use ("sign.key.next", "enc.key.next") and
// returns a DER PKCS#10 request signed by the new key (CertRequest.h). The
// pair in use and its certificate stay as they are.
//
// InstallCertificate takes, for each certificate, the key it belongs to: the
// pair a request left waiting, else the one in use. A waiting pair takes the
// place of the one in use only with its certificate, in one step with the
// other files (KeyJournal): a refused certificate, a failure or a kill leaves
// the key signing as before. The protection format is in tirvo_crypto.h.
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "CertRequest.h"
#include "Contexts.h"
#include "FileUtil.h"
#include "KeyJournal.h"
#include "KeyObject.h"
#include "PublicKeyCrypt.h"
#include "SymmCipher.h"

namespace tc {

namespace {

const char* const kFirstContainer = "c0";
constexpr size_t kMaxBundleCerts = 32;

// Certificates of a DER PKCS#7 bundle (certs-only SignedData), or one DER
// certificate.
std::vector<X509Ptr> BundleCerts(const unsigned char* p, size_t n)
{
    std::vector<X509Ptr> out;
    if (!p || !n)
        return out;
    const unsigned char* q = p;
    PKCS7* p7 = d2i_PKCS7(nullptr, &q, (long)n);
    STACK_OF(X509)* certs = nullptr;
    if (p7 && PKCS7_type_is_signed(p7) && p7->d.sign)
        certs = p7->d.sign->cert;
    for (int i = 0; certs && i < sk_X509_num(certs) && out.size() < kMaxBundleCerts; ++i)
        if (X509* x = sk_X509_value(certs, i))
            if (X509_up_ref(x) == 1)
                out.emplace_back(x);
    PKCS7_free(p7);
    if (out.empty())
        if (X509Ptr x = ParseCert(p, n))
            out.push_back(std::move(x));
    ERR_clear_error();
    return out;
}

std::string SerialOf(X509* x)
{
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
    char* hex = bn ? BN_bn2hex(bn) : nullptr;
    std::string s = hex ? hex : "";
    OPENSSL_free(hex);
    BN_free(bn);
    return s;
}

bool SameSerial(X509* x, const char* want)
{
    if (!want || !*want)
        return true;
    std::string a = SerialOf(x), b = want;
    auto strip = [](std::string s) {
        size_t i = s.find_first_not_of('0');
        s = i == std::string::npos ? "0" : s.substr(i);
        for (char& c : s)
            c = (char)toupper((unsigned char)c);
        return s;
    };
    return strip(a) == strip(b);
}

// The certificate of the bundle that belongs to key (and has that serial).
int PickCert(const unsigned char* p, size_t n, EVP_PKEY* key, const char* serial, Bytes& der)
{
    std::vector<X509Ptr> certs = BundleCerts(p, n);
    if (certs.empty())
        return TC_ERR_CERT_PARSE;
    for (X509Ptr& x : certs) {
        bool match = X509_check_private_key(x.get(), key) == 1;
        ERR_clear_error();
        if (match && SameSerial(x.get(), serial)) {
            der = CertDer(x.get());
            return TC_OK;
        }
    }
    return TC_ERR_CERT_KEY_MISMATCH;
}

// Session key opened with the signing key, then the PKCS#8 encryption key
// opened with it.
int OpenEncKey(EVP_PKEY* signKey, const unsigned char* sessionKey, unsigned sessionKeyLen,
               const unsigned char* encPrivateKey, unsigned encPrivateKeyLen, unsigned symmAlgorithm, PkeyPtr& out)
{
    SymmAlg alg;
    if (!SymmAlgOfType(symmAlgorithm, alg))
        return TC_ERR_BAD_VALUE;
    if (!sessionKey || !sessionKeyLen)
        return TC_ERR_INVALID_PARAM;
    Bytes key, pkcs8;
    int rc = PkDecrypt(signKey, sessionKey, sessionKeyLen, key);
    if (rc == TC_OK)
        rc = SymmCrypt(alg, false, key.data(), key.size(), nullptr, encPrivateKey, encPrivateKeyLen, pkcs8);
    if (rc == TC_OK) {
        out = ParsePrivateKeyDer(pkcs8.data(), pkcs8.size());
        ERR_clear_error();
        rc = out ? TC_OK : TC_ERR_DECRYPT;
    }
    Wipe(key);
    Wipe(pkcs8);
    return rc;
}

std::string ContainerFor(const KeyObject& k)
{
    std::string c;
    return k.CurrentContainer(c) == TC_OK ? c : kFirstContainer;
}

// A key of one usage for an installation: the pair a request left waiting
// (next), or the one in use.
struct ChosenKey {
    PkeyPtr key;
    bool next = false;
};

// What an installation puts on the key.
struct Installation {
    ChosenKey sign, enc;
    PkeyPtr opener;        // the signing key that opened the session key
    bool escrowed = false; // the encryption key came with its certificate
    Bytes signDer, encDer;
};

// The key of that usage that a certificate of the bundle (with that serial)
// belongs to, with that certificate: the waiting pair first.
int KeyForBundle(const KeyObject& k, const std::string& c, int usage, const unsigned char* p, size_t n,
                 const char* serial, ChosenKey& out, Bytes& der)
{
    int rc = TC_ERR_NO_PRIVATE_KEY;
    bool loaded = false;
    for (bool next : {true, false}) {
        PkeyPtr key;
        const int load = k.LoadPrivateKey(c, usage, key, next);
        if (load != TC_OK) {
            rc = loaded ? rc : load;
            continue;
        }
        loaded = true;
        if ((rc = PickCert(p, n, key.get(), serial, der)) == TC_OK) {
            out.key = std::move(key);
            out.next = next;
            return TC_OK;
        }
        if (rc == TC_ERR_CERT_PARSE)
            return rc;
    }
    return rc;
}

// The encryption key that came protected for the signing certificate: opened
// with the signing key being installed, else with the waiting or the used one.
int OpenEscrowedKey(const KeyObject& k, const std::string& c, Installation& in, const unsigned char* sessionKey,
                    unsigned sessionKeyLen, const unsigned char* encPrivateKey, unsigned encPrivateKeyLen,
                    unsigned symmAlgorithm, PkeyPtr& encKey)
{
    if (in.sign.key)
        return OpenEncKey(in.sign.key.get(), sessionKey, sessionKeyLen, encPrivateKey, encPrivateKeyLen,
                          symmAlgorithm, encKey);
    int rc = TC_ERR_NO_PRIVATE_KEY;
    for (bool next : {true, false}) {
        PkeyPtr signKey;
        if (k.LoadPrivateKey(c, USAGE_SIGN, signKey, next) != TC_OK)
            continue;
        rc = OpenEncKey(signKey.get(), sessionKey, sessionKeyLen, encPrivateKey, encPrivateKeyLen, symmAlgorithm,
                        encKey);
        if (rc == TC_OK) {
            in.opener = std::move(signKey);
            return TC_OK;
        }
    }
    return rc;
}

// The waiting pair's sealed file, to take the place of the one in use.
bool PromoteNext(const KeyObject& k, const std::string& c, int usage, KeyJournal& journal)
{
    Bytes sealed;
    if (!k.Folder().ReadFile(KeyFolder::NextKeyName(c, usage), kMaxSmallFile, sealed))
        return false;
    journal.Put(KeyFolder::KeyName(c, usage), sealed);
    journal.Drop(KeyFolder::NextKeyName(c, usage));
    return true;
}

// A new signing key of another algorithm changes the key's algorithm;
// algorithm gets the new current one (0: unchanged).
int PlanManifest(const KeyObject& k, EVP_PKEY* signKey, KeyJournal& journal, unsigned& algorithm)
{
    algorithm = 0;
    KeyManifest m;
    if (k.Folder().LoadManifest(m) != TC_OK)
        return TC_ERR_KEY_DAMAGED;
    const bool sm2 = IsSm2Key(signKey);
    if (m.keyAlg == (sm2 ? "SM2" : "RSA"))
        return TC_OK;
    m.keyAlg = sm2 ? "SM2" : "RSA";
    m.algorithm = algorithm = sm2 ? TIRVO_CRYPTO::KEY_ALG_SM2 : TIRVO_CRYPTO::KEY_ALG_RSA_SHA256;
    const std::string text = KeyFolder::ManifestText(m);
    journal.Put("manifest", Bytes(text.begin(), text.end()));
    return TC_OK;
}

// Every file the installation changes, into one journal.
int Plan(const KeyObject& k, const std::string& c, const Installation& in, KeyJournal& journal, unsigned& algorithm)
{
    algorithm = 0;
    int rc = TC_OK;
    if (in.sign.next) {
        if (!PromoteNext(k, c, USAGE_SIGN, journal))
            return k.FailureCode(TC_ERR_IO);
        if ((rc = PlanManifest(k, in.sign.key.get(), journal, algorithm)) != TC_OK)
            return rc;
    }
    if (!in.signDer.empty())
        journal.Put(KeyFolder::CertName(c, USAGE_SIGN), in.signDer);
    if (in.escrowed) {
        Bytes sealed;
        if ((rc = k.SealedKey(c, USAGE_ENC, in.enc.key.get(), sealed)) != TC_OK)
            return rc;
        journal.Put(KeyFolder::KeyName(c, USAGE_ENC), sealed);
    } else if (in.enc.next && !PromoteNext(k, c, USAGE_ENC, journal)) {
        return k.FailureCode(TC_ERR_IO);
    }
    if (!in.encDer.empty())
        journal.Put(KeyFolder::CertName(c, USAGE_ENC), in.encDer);
    return TC_OK;
}

} // namespace

int KeyObject::GenerateP10(unsigned int algorithm, const char* subject, unsigned int usage, unsigned int keyBits,
                           TCommon::TBuffer* request)
{
    TC_HOOK("GenerateP10");
    if (!request || !subject)
        return TC_ERR_INVALID_PARAM;
    bool sm2 = algorithm == TIRVO_CRYPTO::P10_ALG_SM2;
    if ((!sm2 && algorithm != TIRVO_CRYPTO::P10_ALG_RSA) || (usage != 1 && usage != 2))
        return TC_ERR_BAD_VALUE;
    unsigned bits = keyBits ? keyBits : 2048;
    if (!sm2 && (bits < 1024 || bits > 4096 || bits % 8))
        return TC_ERR_BAD_VALUE;
    int rc = CheckLoggedIn();
    if (rc != TC_OK)
        return rc;
    PkeyPtr key(sm2 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")
                    : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)bits));
    ERR_clear_error();
    if (!key)
        return TC_ERR_FAILED;
    Bytes der, sealed;
    if ((rc = BuildRequest(key.get(), subject, der)) != TC_OK)
        return rc;
    const int keyUsage = usage == 1 ? USAGE_SIGN : USAGE_ENC;
    const std::string c = ContainerFor(*this);
    if ((rc = SealedKey(c, keyUsage, key.get(), sealed)) != TC_OK)
        return rc;
    // Beside the pair in use, which signs on until a certificate for this
    // one is installed.
    FolderLock lock(m_folder);
    if (!lock.Ok())
        return lock.Result();
    if ((rc = CheckSessionKey(lock)) != TC_OK)
        return rc;
    if (!m_folder.MakeContainerDir(c)
        || !m_folder.WriteFile(KeyFolder::NextKeyName(c, keyUsage), sealed.data(), sealed.size()))
        return lock.Failure(TC_ERR_IO);
    return FillBuffer(request, der);
}

int KeyObject::InstallCertificate(unsigned int algorithm, const char* subject, const unsigned char* signCert,
                                  unsigned int signCertLen, const char* signSerial, const unsigned char* encCert,
                                  unsigned int encCertLen, const unsigned char* sessionKey,
                                  unsigned int sessionKeyLen, const unsigned char* encPrivateKey,
                                  unsigned int encPrivateKeyLen, const char* encSerial, unsigned int symmAlgorithm)
{
    TC_HOOK("InstallCertificate");
    (void)subject;  // the certificates carry their subjects
    const bool withSign = signCert && signCertLen, withEnc = encCert && encCertLen;
    if (!withSign && !withEnc)
        return TC_ERR_INVALID_PARAM;
    if (algorithm != TIRVO_CRYPTO::P10_ALG_RSA && algorithm != TIRVO_CRYPTO::P10_ALG_SM2)
        return TC_ERR_BAD_VALUE;
    int rc = CheckLoggedIn();
    if (rc != TC_OK)
        return rc;
    const std::string c = ContainerFor(*this);
    FolderLock lock(m_folder);
    if (!lock.Ok())
        return lock.Result();
    if ((rc = CheckSessionKey(lock)) != TC_OK)
        return rc;
    Installation in;
    if (withSign && (rc = KeyForBundle(*this, c, USAGE_SIGN, signCert, signCertLen, signSerial, in.sign, in.signDer))
            != TC_OK)
        return rc;
    in.escrowed = withEnc && encPrivateKey && encPrivateKeyLen;
    if (in.escrowed) {
        rc = OpenEscrowedKey(*this, c, in, sessionKey, sessionKeyLen, encPrivateKey, encPrivateKeyLen, symmAlgorithm,
                             in.enc.key);
        if (rc == TC_OK)
            rc = PickCert(encCert, encCertLen, in.enc.key.get(), encSerial, in.encDer);
    } else if (withEnc) {
        rc = KeyForBundle(*this, c, USAGE_ENC, encCert, encCertLen, encSerial, in.enc, in.encDer);
    }
    if (rc != TC_OK)
        return rc;
    EVP_PKEY* signKey = in.sign.key ? in.sign.key.get() : in.opener.get();
    if (signKey && IsSm2Key(signKey) != (algorithm == TIRVO_CRYPTO::P10_ALG_SM2))
        return TC_ERR_BAD_VALUE;
    KeyJournal journal(lock);
    unsigned newAlgorithm = 0;
    if ((rc = Plan(*this, c, in, journal, newAlgorithm)) != TC_OK)
        return rc;
    DropSigner();
    if ((rc = journal.Commit()) != TC_OK)
        return rc;
    if (newAlgorithm) {
        std::lock_guard<std::mutex> sessionLock(m_session->m);
        m_session->algorithm = newAlgorithm;
    }
    return TC_OK;
}

} // namespace tc
