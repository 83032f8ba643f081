// OpenSSL adapter: owning pointers, digests by number and OID, keys and
// certificates from DER, signing and verifying with the SM2 id set.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "Der.h"

namespace tc {

struct OsslFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, OsslFree>;
using X509Ptr = std::unique_ptr<X509, OsslFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslFree>;

// Byte vector wiped when it goes.
struct SecureBytes {
    Bytes b;
    SecureBytes() = default;
    explicit SecureBytes(size_t n) : b(n) {}
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    ~SecureBytes() { Wipe(); }
    void Wipe();
};

extern const unsigned char kDefaultSm2Id[16];

// The id to use: the caller's, or the default for null/empty.
struct Sm2Id {
    const unsigned char* p;
    size_t n;
};
Sm2Id PickId(const unsigned char* id, unsigned int len);

// Digest type number 0/1/2 -> EVP_MD (null for others).
const EVP_MD* MdForType(int digestType);
const EVP_MD* MdForOid(const std::string& oid);
std::string OidForMd(const EVP_MD* md);

// Known OIDs
extern const char* const kOidData;
extern const char* const kOidSignedData;
extern const char* const kOidGmData;
extern const char* const kOidGmSignedData;
extern const char* const kOidContentType;
extern const char* const kOidMessageDigest;
extern const char* const kOidSigningTime;
extern const char* const kOidTimeStampToken;
extern const char* const kOidTstInfo;
extern const char* const kOidRsaEncryption;
extern const char* const kOidSm2Sm3;
extern const char* const kOidSm3;

bool IsSm2Key(EVP_PKEY* key);
bool IsRsaKey(EVP_PKEY* key);   // rsaEncryption keys
bool IsRsaPssKey(EVP_PKEY* key);  // RSASSA-PSS keys (signing only)
bool IsEcKey(EVP_PKEY* key);    // EC keys other than SM2
bool IsEdKey(EVP_PKEY* key);    // Ed25519, Ed448 (sign the message itself)
bool IsSm2SignatureOid(const std::string& oid);
bool IsRsaSignatureOid(const std::string& oid);
// Digest implied by a signature OID such as sha256WithRSAEncryption (null if none).
const EVP_MD* MdOfSignatureOid(const std::string& oid);

X509Ptr ParseCert(const unsigned char* der, size_t n);
Bytes CertDer(X509* cert);
PkeyPtr ParsePrivateKeyDer(const unsigned char* der, size_t n);  // PKCS#8
bool PrivateKeyDer(EVP_PKEY* key, SecureBytes& out);             // PKCS#8
// A PEM certificate file and a PEM private key file (unencrypted).
// TC_ERR_IO when either cannot be read, TC_ERR_CERT_PARSE when either is
// not PEM; problem (when given) names the file and the cause.
int ReadPemPair(const std::string& certPath, const std::string& keyPath, X509Ptr& cert, PkeyPtr& key,
                std::string* problem = nullptr);

// Streamed sign/verify over data with the digest; SM2 gets the id. EdDSA
// keys take no digest: their data is gathered (up to kMaxOneShot bytes) and
// signed or verified at Final.
class SignCtx {
public:
    static constexpr size_t kMaxOneShot = 64u << 20;
    bool InitSign(EVP_PKEY* key, const EVP_MD* md, Sm2Id id);
    bool InitVerify(EVP_PKEY* key, const EVP_MD* md, Sm2Id id);
    // RSA-PSS with that MGF1 digest and salt length.
    bool InitVerifyPss(EVP_PKEY* key, const EVP_MD* md, const EVP_MD* mgf1, int saltLen);
    bool Update(const unsigned char* p, size_t n);
    bool FinalSign(Bytes& sig);
    // 1 valid, 0 invalid
    int FinalVerify(const unsigned char* sig, size_t n);

private:
    bool Init(EVP_PKEY* key, const EVP_MD* md, Sm2Id id, bool sign, EVP_PKEY_CTX** pctx = nullptr);
    MdCtxPtr m_ctx;
    bool m_sign = false;
    bool m_oneShot = false;
    Bytes m_data;
};

// A 64-byte raw r||s SM2 value as DER SEQUENCE { r, s }; others unchanged.
Bytes Sm2SignatureToDer(const unsigned char* sig, size_t n);

bool Digest(const EVP_MD* md, const unsigned char* p, size_t n, Bytes& out);
bool RandomBytes(unsigned char* p, size_t n);

// AES-256-GCM with a 12-byte nonce and 16-byte tag: nonce || tag || cipher.
bool SealGcm(const Bytes& key, const std::string& aad, const unsigned char* p, size_t n, Bytes& out);
bool OpenGcm(const Bytes& key, const std::string& aad, const unsigned char* p, size_t n, SecureBytes& out);

} // namespace tc
