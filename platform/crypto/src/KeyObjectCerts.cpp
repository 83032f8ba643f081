// Certificate requests and certificate installation on a software key.
//
// GenerateP10 makes a new key pair of the asked usage in the selected
// container (the first one, "c0" on an empty key), seals it under the
// session, drops the certificate of that usage (it no longer matches) and
// returns a DER PKCS#10 request signed by the new key: SHA-256 with RSA, or
// SM2 with SM3 and the id "1234567812345678".
//
// InstallCertificate: see the protection format in tirvo_crypto.h.
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "Contexts.h"
#include "FileUtil.h"
#include "KeyObject.h"
#include "PublicKeyCrypt.h"
#include "SymmCipher.h"

namespace tc {

namespace {

const char* const kFirstContainer = "c0";
constexpr size_t kMaxBundleCerts = 32;

// Attribute names OpenSSL does not know, as orders write them.
std::string AttributeName(const std::string& key)
{
    if (key == "E" || key == "e" || key == "EMAIL" || key == "email")
        return "emailAddress";
    if (key == "S" || key == "s")
        return "ST";
    return key;
}

// The parts of a distinguished name between unescaped separators, with the
// escapes ("\," "\=" "\\" ...) undone in each part's value; false for a
// dangling escape or a part without a name.
bool SplitName(const std::string& text, char sep, std::vector<std::pair<std::string, std::string>>& parts)
{
    std::string cur;
    std::vector<std::string> raw;
    bool escaped = false;
    for (char c : text) {
        if (escaped) {
            cur += '\\';
            cur += c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == sep) {
            raw.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (escaped)
        return false;
    raw.push_back(cur);
    for (const std::string& part : raw) {
        size_t b = part.find_first_not_of(' ');
        if (b == std::string::npos)
            continue;
        size_t eq = part.find('=');
        if (eq == std::string::npos || eq <= b)
            return false;
        std::string key = part.substr(b, eq - b), raw = part.substr(eq + 1), value;
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        raw.erase(0, raw.find_first_not_of(' '));
        while (raw.size() > 1 && raw.back() == ' ' && raw[raw.size() - 2] != '\\')
            raw.pop_back();
        for (size_t i = 0; i < raw.size(); ++i)
            value += raw[i] == '\\' && i + 1 < raw.size() ? raw[++i] : raw[i];
        parts.emplace_back(AttributeName(key), value);
    }
    return !parts.empty();
}

// "CN=a,O=b,C=CN" or "/C=CN/O=b/CN=a"; a text without "=" is the common
// name. Names as OpenSSL knows them (short, long or dotted), plus E and S;
// a separator inside a value is escaped with a backslash.
bool ParseSubject(const std::string& text, X509_NAME* name)
{
    if (text.find('=') == std::string::npos)
        return !text.empty()
            && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)text.c_str(), -1, -1, 0);
    const bool slashes = text[0] == '/';
    std::vector<std::pair<std::string, std::string>> parts;
    if (!SplitName(slashes ? text.substr(1) : text, slashes ? '/' : ',', parts))
        return false;
    for (const auto& p : parts)
        if (!X509_NAME_add_entry_by_txt(name, p.first.c_str(), MBSTRING_UTF8, (const unsigned char*)p.second.c_str(),
                                        -1, -1, 0))
            return false;
    return X509_NAME_entry_count(name) > 0;
}

int BuildRequest(EVP_PKEY* key, const char* subject, Bytes& der)
{
    X509_REQ* req = X509_REQ_new();
    X509_NAME* name = X509_NAME_new();
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    bool sm2 = IsSm2Key(key);
    int rc = TC_ERR_FAILED;
    if (req && name && md) {
        if (!ParseSubject(subject, name)) {
            rc = TC_ERR_BAD_VALUE;
        } else if (X509_REQ_set_version(req, 0) && X509_REQ_set_subject_name(req, name)
                   && X509_REQ_set_pubkey(req, key)
                   && EVP_DigestSignInit_ex(md.get(), &pctx, sm2 ? "SM3" : "SHA256", nullptr, nullptr, key, nullptr) == 1
                   && (!sm2 || EVP_PKEY_CTX_set1_id(pctx, kDefaultSm2Id, 16) == 1)
                   && X509_REQ_sign_ctx(req, md.get()) > 0) {
            unsigned char* p = nullptr;
            int n = i2d_X509_REQ(req, &p);
            if (n > 0) {
                der.assign(p, p + n);
                rc = TC_OK;
            }
            OPENSSL_free(p);
        }
    }
    ERR_clear_error();
    X509_NAME_free(name);
    X509_REQ_free(req);
    return rc;
}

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
    Bytes der;
    if ((rc = BuildRequest(key.get(), subject, der)) != TC_OK)
        return rc;
    int keyUsage = usage == 1 ? USAGE_SIGN : USAGE_ENC;
    std::string c = ContainerFor(*this);
    DropSigner();
    if ((rc = SealPrivateKey(c, keyUsage, key.get())) != TC_OK)
        return rc;
    std::string oldCert = KeyFolder::CertName(c, keyUsage);
    if (m_folder.HasFile(oldCert) && !m_folder.RemoveFile(oldCert))
        return TC_ERR_IO;
    if (keyUsage == USAGE_SIGN && m_manifest.keyAlg != (sm2 ? "SM2" : "RSA")) {
        KeyManifest m = m_manifest;
        m.keyAlg = sm2 ? "SM2" : "RSA";
        m.algorithm = sm2 ? TIRVO_CRYPTO::KEY_ALG_SM2 : TIRVO_CRYPTO::KEY_ALG_RSA_SHA256;
        if (m_folder.SaveManifest(m) != TC_OK)
            return TC_ERR_IO;
        std::lock_guard<std::mutex> lock(m_session->m);
        m_session->algorithm = m.algorithm;
    }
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
    if ((!signCert || !signCertLen) && (!encCert || !encCertLen))
        return TC_ERR_INVALID_PARAM;
    if (algorithm != TIRVO_CRYPTO::P10_ALG_RSA && algorithm != TIRVO_CRYPTO::P10_ALG_SM2)
        return TC_ERR_BAD_VALUE;
    int rc = CheckLoggedIn();
    if (rc != TC_OK)
        return rc;
    std::string c = ContainerFor(*this);
    PkeyPtr signKey, encKey;
    Bytes signDer, encDer;
    bool withEncKey = encPrivateKey && encPrivateKeyLen;
    if ((signCert && signCertLen) || withEncKey) {
        if ((rc = LoadPrivateKey(c, USAGE_SIGN, signKey)) != TC_OK)
            return rc;
        if (IsSm2Key(signKey.get()) != (algorithm == TIRVO_CRYPTO::P10_ALG_SM2))
            return TC_ERR_BAD_VALUE;
    }
    if (signCert && signCertLen && (rc = PickCert(signCert, signCertLen, signKey.get(), signSerial, signDer)) != TC_OK)
        return rc;
    if (encCert && encCertLen) {
        if (withEncKey)
            rc = OpenEncKey(signKey.get(), sessionKey, sessionKeyLen, encPrivateKey, encPrivateKeyLen, symmAlgorithm,
                            encKey);
        else
            rc = LoadPrivateKey(c, USAGE_ENC, encKey);
        if (rc == TC_OK)
            rc = PickCert(encCert, encCertLen, encKey.get(), encSerial, encDer);
        if (rc != TC_OK)
            return rc;
    }
    // Everything checked: the keys and certificates go onto the key together
    // or not at all (a full disk leaves the container as it was).
    std::vector<std::pair<std::string, Bytes>> files;
    Bytes sealed;
    if (withEncKey && encKey) {
        if ((rc = SealedKey(c, USAGE_ENC, encKey.get(), sealed)) != TC_OK)
            return rc;
        files.emplace_back("enc.key", sealed);
    }
    if (!signDer.empty())
        files.emplace_back("sign.cer", signDer);
    if (!encDer.empty())
        files.emplace_back("enc.cer", encDer);
    DropSigner();
    if (!m_folder.MakeContainerDir(c))
        return FailureCode(TC_ERR_IO);
    int dir = m_folder.OpenSub(KeyFolder::ContainerName(c));
    bool ok = dir >= 0 && WriteFilesAtomicAt(dir, files);
    if (dir >= 0)
        close(dir);
    return ok ? TC_OK : FailureCode(TC_ERR_IO);
}

} // namespace tc
