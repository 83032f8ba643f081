/*
 * Wraps OpenSSL for the rest of the library: it maps digests and OIDs, tells key types apart,
 * converts certificates and keys to and from DER or PEM, and signs, verifies, hashes and encrypts.
 * Signing and verifying go through SignCtx, which needs an Init, then any number of Update calls,
 * then one Final matching the Init. The key type tests steer it: SM2 keys get an id before data
 * arrives, and Ed25519 and Ed448 keys have their data gathered until Final. Failures come back as
 * false, null, an empty value or an error code.
 */
#include "Ossl.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>

#include "FileUtil.h"
#include "tirvo_crypto_errors.h"

namespace tc {

// The customary SM2 default id, "1234567812345678", as 16 bytes without a terminating zero, so use
// its size and not strlen. Signer and verifier must use the same id or the signature fails.
const unsigned char kDefaultSm2Id[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                         '1', '2', '3', '4', '5', '6', '7', '8'};

const char* const kOidData = "1.2.840.113549.1.7.1";
const char* const kOidSignedData = "1.2.840.113549.1.7.2";
// The two Gm values are the Chinese standard's counterparts of the PKCS#7 data and signedData
// types above.
const char* const kOidGmData = "1.2.156.10197.6.1.4.2.1";
const char* const kOidGmSignedData = "1.2.156.10197.6.1.4.2.2";
const char* const kOidContentType = "1.2.840.113549.1.9.3";
const char* const kOidMessageDigest = "1.2.840.113549.1.9.4";
const char* const kOidSigningTime = "1.2.840.113549.1.9.5";
const char* const kOidTimeStampToken = "1.2.840.113549.1.9.16.2.14";
const char* const kOidTstInfo = "1.2.840.113549.1.9.16.1.4";
const char* const kOidRsaEncryption = "1.2.840.113549.1.1.1";
const char* const kOidSm2Sm3 = "1.2.156.10197.1.501";
const char* const kOidSm3 = "1.2.156.10197.1.401";

// OPENSSL_cleanse is used because a plain memset before release may be optimised away.
void SecureBytes::Wipe()
{
    if (!b.empty())
        OPENSSL_cleanse(b.data(), b.size());
    b.clear();
}

// Nothing is copied: the result points at the caller's bytes or at the static default, so the
// caller's buffer must outlive its use.
Sm2Id PickId(const unsigned char* id, unsigned int len)
{
    if (!id || len == 0)
        return Sm2Id{kDefaultSm2Id, sizeof kDefaultSm2Id};
    return Sm2Id{id, len};
}

const EVP_MD* MdForType(int t)
{
    switch (t) {
    case 0: return EVP_sha1();
    case 1: return EVP_sha256();
    case 2: return EVP_sm3();
    default: return nullptr;
    }
}

const EVP_MD* MdForOid(const std::string& oid)
{
    if (oid == "1.3.14.3.2.26") return EVP_sha1();
    if (oid == "2.16.840.1.101.3.4.2.1") return EVP_sha256();
    if (oid == "2.16.840.1.101.3.4.2.2") return EVP_sha384();
    if (oid == "2.16.840.1.101.3.4.2.3") return EVP_sha512();
    if (oid == "2.16.840.1.101.3.4.2.4") return EVP_sha224();
    if (oid == "2.16.840.1.101.3.4.2.12") return EVP_shake256();  // 512-bit output with Ed448
    if (oid == kOidSm3) return EVP_sm3();
    return nullptr;
}

// Not a full inverse of MdForOid: SHA-224 and SHAKE256 are recognised there but give an empty
// string here, so callers must handle that.
std::string OidForMd(const EVP_MD* md)
{
    switch (EVP_MD_get_type(md)) {
    case NID_sha1: return "1.3.14.3.2.26";
    case NID_sha256: return "2.16.840.1.101.3.4.2.1";
    case NID_sha384: return "2.16.840.1.101.3.4.2.2";
    case NID_sha512: return "2.16.840.1.101.3.4.2.3";
    case NID_sm3: return kOidSm3;
    default: return std::string();
    }
}

// An SM2 key can show up as its own key type or as an EC key on the SM2 group, so both forms are
// tested. A group name that can't be read counts as not SM2.
bool IsSm2Key(EVP_PKEY* key)
{
    if (!key)
        return false;
    if (EVP_PKEY_is_a(key, "SM2"))
        return true;
    if (!EVP_PKEY_is_a(key, "EC"))
        return false;
    char group[64] = {0};
    size_t len = 0;
    if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len))
        return false;
    return strcmp(group, "SM2") == 0;
}

bool IsRsaKey(EVP_PKEY* key)
{
    return key && EVP_PKEY_is_a(key, "RSA");
}

bool IsRsaPssKey(EVP_PKEY* key)
{
    return key && EVP_PKEY_is_a(key, "RSA-PSS");
}

// IsSm2Key must be ruled out as well, since an SM2 key may report the type EC.
bool IsEcKey(EVP_PKEY* key)
{
    return key && EVP_PKEY_is_a(key, "EC") && !IsSm2Key(key);
}

bool IsEdKey(EVP_PKEY* key)
{
    return key && (EVP_PKEY_is_a(key, "ED25519") || EVP_PKEY_is_a(key, "ED448"));
}

bool IsSm2SignatureOid(const std::string& oid)
{
    return oid == kOidSm2Sm3 || oid == "1.2.156.10197.1.301.1" || oid == "1.2.156.10197.1.301";
}

// Includes plain rsaEncryption, which names no digest; MdOfSignatureOid returns null for it, and
// the digest must then come from elsewhere.
bool IsRsaSignatureOid(const std::string& oid)
{
    return oid == kOidRsaEncryption || oid == "1.2.840.113549.1.1.5" || oid == "1.2.840.113549.1.1.11"
        || oid == "1.2.840.113549.1.1.12" || oid == "1.2.840.113549.1.1.13";
}

const EVP_MD* MdOfSignatureOid(const std::string& oid)
{
    if (oid == "1.2.840.113549.1.1.5") return EVP_sha1();
    if (oid == "1.2.840.113549.1.1.11") return EVP_sha256();
    if (oid == "1.2.840.113549.1.1.12") return EVP_sha384();
    if (oid == "1.2.840.113549.1.1.13") return EVP_sha512();
    if (IsSm2SignatureOid(oid)) return EVP_sm3();
    return nullptr;
}

X509Ptr ParseCert(const unsigned char* der, size_t n)
{
    // The 16 MiB bound also keeps the length within a long for the cast below.
    if (!der || n == 0 || n > (1u << 24))
        return X509Ptr();
    const unsigned char* p = der;
    // d2i_X509 moves p past what it read: a 900-byte certificate in a 904-byte buffer leaves p at
    // der + 900, and the input is refused.
    X509* x = d2i_X509(nullptr, &p, (long)n);
    if (x && p != der + n) {  // trailing bytes: not one certificate
        X509_free(x);
        x = nullptr;
    }
    return X509Ptr(x);
}

Bytes CertDer(X509* cert)
{
    Bytes out;
    // A null output asks for the length alone. The second call writes and advances the pointer it
    // is given, hence the separate p.
    int n = i2d_X509(cert, nullptr);
    if (n <= 0)
        return out;
    out.resize((size_t)n);
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

PkeyPtr ParsePrivateKeyDer(const unsigned char* der, size_t n)
{
    const unsigned char* p = der;
    return PkeyPtr(d2i_AutoPrivateKey(nullptr, &p, (long)n));
}

// On failure one of cert and key may still be set, so go by the return code. When both files are
// bad, problem names the certificate.
int ReadPemPair(const std::string& certPath, const std::string& keyPath, X509Ptr& cert, PkeyPtr& key,
                std::string* problem)
{
    std::string ignored;
    std::string& why = problem ? *problem : ignored;
    Bytes c, k;
    if (!ReadFileBytes(certPath, kMaxSmallFile, c)) {
        why = "cannot read the certificate file " + certPath + (IsFile(certPath) ? "" : " (no such file)");
        return TC_ERR_IO;
    }
    if (!ReadFileBytes(keyPath, kMaxSmallFile, k)) {
        why = "cannot read the key file " + keyPath + (IsFile(keyPath) ? "" : " (no such file)");
        return TC_ERR_IO;
    }
    // These BIOs read straight from c and k without copying, so both vectors must stay unchanged
    // until the BIOs are freed.
    BIO* cb = BIO_new_mem_buf(c.data(), (int)c.size());
    BIO* kb = BIO_new_mem_buf(k.data(), (int)k.size());
    cert.reset(PEM_read_bio_X509(cb, nullptr, nullptr, nullptr));
    key.reset(PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr));
    BIO_free(cb);
    BIO_free(kb);
    ERR_clear_error();
    // Wiped once the parser is done with it, whether or not the key was accepted.
    OPENSSL_cleanse(k.data(), k.size());
    if (!cert)
        why = certPath + " is not a PEM certificate";
    else if (!key)
        why = keyPath + " is not an unencrypted PEM private key";
    return cert && key ? TC_OK : TC_ERR_CERT_PARSE;
}

bool PrivateKeyDer(EVP_PKEY* key, SecureBytes& out)
{
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    if (!info)
        return false;
    int n = i2d_PKCS8_PRIV_KEY_INFO(info, nullptr);
    bool ok = n > 0;
    if (ok) {
        out.b.resize((size_t)n);
        unsigned char* p = out.b.data();
        // The second pass must write exactly the length the first one announced. info is freed on
        // success and failure alike.
        ok = i2d_PKCS8_PRIV_KEY_INFO(info, &p) == n;
    }
    PKCS8_PRIV_KEY_INFO_free(info);
    return ok;
}

// Shared by the sign and verify starts. It resets the gathered data and the context, so an object
// can be started again. A null digest is accepted just for Ed25519 and Ed448 keys.
bool SignCtx::Init(EVP_PKEY* key, const EVP_MD* md, Sm2Id id, bool sign, EVP_PKEY_CTX** pctxOut)
{
    m_sign = sign;
    m_oneShot = IsEdKey(key);
    m_data.clear();
    m_ctx.reset(EVP_MD_CTX_new());
    if (!m_ctx || !key || (!md && !m_oneShot))
        return false;
    bool sm2 = IsSm2Key(key);
    EVP_PKEY_CTX* pctx = nullptr;
    // EdDSA hashes internally, and OpenSSL requires that no digest be named for it.
    const char* mdName = m_oneShot ? nullptr : EVP_MD_get0_name(md);
    int ok = sign ? EVP_DigestSignInit_ex(m_ctx.get(), &pctx, mdName, nullptr, nullptr, key, nullptr)
                  : EVP_DigestVerifyInit_ex(m_ctx.get(), &pctx, mdName, nullptr, nullptr, key, nullptr);
    if (ok != 1)
        return false;
    // The id is hashed ahead of the message, so it must be set before the first Update.
    if (sm2 && EVP_PKEY_CTX_set1_id(pctx, id.p, id.n) != 1)
        return false;
    // pctx belongs to m_ctx; the caller may configure it but must not free it.
    if (pctxOut)
        *pctxOut = pctx;
    return true;
}

// The order matters: the padding must be PSS before OpenSSL accepts an MGF1 digest or salt length.
// The id is there to fill the parameter; Init uses it for SM2 keys alone.
bool SignCtx::InitVerifyPss(EVP_PKEY* key, const EVP_MD* md, const EVP_MD* mgf1, int saltLen)
{
    EVP_PKEY_CTX* pctx = nullptr;
    return (IsRsaKey(key) || IsRsaPssKey(key)) && Init(key, md, Sm2Id{kDefaultSm2Id, 16}, false, &pctx)
        && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1
        && EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, mgf1) == 1 && EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, saltLen) == 1;
}

bool SignCtx::InitSign(EVP_PKEY* key, const EVP_MD* md, Sm2Id id)
{
    return Init(key, md, id, true);
}

bool SignCtx::InitVerify(EVP_PKEY* key, const EVP_MD* md, Sm2Id id)
{
    return Init(key, md, id, false);
}

bool SignCtx::Update(const unsigned char* p, size_t n)
{
    if (!m_ctx)
        return false;
    if (n == 0)
        return true;
    if (m_oneShot) {
        // Written as a subtraction so the sum can't overflow; m_data never exceeds the limit. With
        // 67108860 bytes held, 4 more fit and 5 are refused.
        if (n > kMaxOneShot - m_data.size())
            return false;
        m_data.insert(m_data.end(), p, p + n);
        return true;
    }
    return (m_sign ? EVP_DigestSignUpdate(m_ctx.get(), p, n) : EVP_DigestVerifyUpdate(m_ctx.get(), p, n)) == 1;
}

bool SignCtx::FinalSign(Bytes& sig)
{
    size_t n = 0;
    if (m_oneShot) {
        // The first call, with no output buffer, just reports the size needed.
        if (!m_ctx || EVP_DigestSign(m_ctx.get(), nullptr, &n, m_data.data(), m_data.size()) != 1)
            return false;
        sig.resize(n);
        if (EVP_DigestSign(m_ctx.get(), sig.data(), &n, m_data.data(), m_data.size()) != 1)
            return false;
        sig.resize(n);
        return true;
    }
    if (!m_ctx || EVP_DigestSignFinal(m_ctx.get(), nullptr, &n) != 1)
        return false;
    sig.resize(n);
    // The context is not used again: signing it in place spares a copy of it.
    EVP_MD_CTX_set_flags(m_ctx.get(), EVP_MD_CTX_FLAG_FINALISE);
    if (EVP_DigestSignFinal(m_ctx.get(), sig.data(), &n) != 1)
        return false;
    // The size reported first is an upper bound. DER-encoded EC and SM2 signatures often come out
    // a few bytes shorter, so the unused tail is cut off.
    sig.resize(n);
    return true;
}

int SignCtx::FinalVerify(const unsigned char* sig, size_t n)
{
    if (!m_ctx)
        return 0;
    int r = m_oneShot ? EVP_DigestVerify(m_ctx.get(), sig, n, m_data.data(), m_data.size())
                      : EVP_DigestVerifyFinal(m_ctx.get(), sig, n);
    ERR_clear_error();
    // OpenSSL returns 0 or a negative value for different failures; both become 0, so an internal
    // error never reads as valid.
    return r == 1 ? 1 : 0;
}

Bytes Sm2SignatureToDer(const unsigned char* sig, size_t n)
{
    if (n != 64)
        return Bytes(sig, sig + n);
    // Each 32-byte half becomes one INTEGER, r first and then s.
    return DerSeq({DerIntBytes(sig, 32), DerIntBytes(sig + 32, 32)});
}

bool Digest(const EVP_MD* md, const unsigned char* p, size_t n, Bytes& out)
{
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Empty input is hashed from a valid empty string, so p may be null when n is 0.
    if (!md || EVP_Digest(n ? p : (const unsigned char*)"", n, buf, &len, md, nullptr) != 1)
        return false;
    out.assign(buf, buf + len);
    return true;
}

bool RandomBytes(unsigned char* p, size_t n)
{
    return n == 0 || RAND_bytes(p, (int)n) == 1;
}

// The output has the nonce in bytes 0 to 11, the tag in 12 to 27 and the ciphertext from 28, so
// 100 bytes of input give 128. aad is authenticated but not stored; OpenGcm needs the same value
// again.
bool SealGcm(const Bytes& key, const std::string& aad, const unsigned char* p, size_t n, Bytes& out)
{
    if (key.size() != 32)
        return false;
    out.assign(28 + n, 0);
    // A new random nonce for each call, because repeating one under the same key breaks GCM.
    if (!RandomBytes(out.data(), 12))
        return false;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0;
    // The update with a null output feeds aad. The tag can be read only after the final step, so
    // it is written into its reserved place last.
    bool ok = c && EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1
        && EVP_EncryptUpdate(c, nullptr, &len, (const unsigned char*)aad.data(), (int)aad.size()) == 1
        && EVP_EncryptUpdate(c, out.data() + 28, &len, p, (int)n) == 1
        && EVP_EncryptFinal_ex(c, out.data() + 28 + len, &len) == 1
        && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12) == 1;
    EVP_CIPHER_CTX_free(c);
    return ok;
}

bool OpenGcm(const Bytes& key, const std::string& aad, const unsigned char* p, size_t n, SecureBytes& out)
{
    // 28 bytes is the nonce and tag alone, which opens to an empty plaintext.
    if (key.size() != 32 || n < 28)
        return false;
    out.b.assign(n - 28, 0);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    // The tag must be set before the final step, which is where it is compared.
    bool ok = c && EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), p) == 1
        && EVP_DecryptUpdate(c, nullptr, &len, (const unsigned char*)aad.data(), (int)aad.size()) == 1
        && EVP_DecryptUpdate(c, out.b.data(), &len, p + 28, (int)(n - 28)) == 1
        && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, (void*)(p + 12)) == 1
        && EVP_DecryptFinal_ex(c, out.b.data() + len, &fin) == 1;
    EVP_CIPHER_CTX_free(c);
    // Decryption writes plaintext before the tag has been checked, so on failure it is wiped and
    // not handed out.
    if (!ok)
        out.Wipe();
    return ok;
}

} // namespace tc
