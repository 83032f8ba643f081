// IKXESignature: builds one SES_Signature version 4 (DER):
//   SES_Signature { TBS_Sign { 4, SESeal as given, GeneralizedTime now,
//     BIT STRING dataHash, IA5String propertyInfo }, OCTET STRING cert,
//     signature OID, BIT STRING signature, [0] EXPLICIT BIT STRING token OPTIONAL }
// The signature over the DER of TBS_Sign comes from ISignatureEvent::OnSignP1
// and must verify with the certificate given; the token over the signature
// value comes from OnTimeStamp and is left out when that callback fails.
// A seal whose maker signature fails, or that lists signers but not this
// certificate, is refused before anything is signed.
#include <openssl/err.h>

#include "Contexts.h"
#include "Engine.h"
#include "SealInfo.h"
#include "SesSignature.h"
#include "tirvo_crypto.h"

namespace tc {
namespace {

constexpr int H_ESIGNATURE = H_DECRYPT_ENVELOPE + 1;
constexpr unsigned kSignatureCapacity = 1024;   // DER SM2 or RSA up to 8192 bits
constexpr unsigned kTokenCapacity = 64u << 10;
constexpr unsigned kMaxHash = 64;
constexpr size_t kMaxPropertyInfo = 4096;
const char* const kOidSha256Rsa = "1.2.840.113549.1.1.11";
const char* const kOidSha1Rsa = "1.2.840.113549.1.1.5";

class ESignatureBuilder : public TIRVO_CRYPTO::IKXESignature {
public:
    explicit ESignatureBuilder(TIRVO_CRYPTO::ISignatureEvent* event) : m_event(event) {}
    virtual ~ESignatureBuilder() {}

    int SetSeal(const unsigned char* seal, unsigned int len) override;
    int SetDataHash(const unsigned char* digest, unsigned int len) override;
    int SetCert(const unsigned char* der, unsigned int len) override;
    int SetPropertyInfo(const char* path) override;
    int Sign() override;
    int GetSignature(unsigned char* out, unsigned int* len) override;

private:
    int SignatureAlg(const Bytes& tbs, Bytes& sig, std::string& oid) const;

    TIRVO_CRYPTO::ISignatureEvent* m_event;
    Bytes m_seal, m_hash, m_cert, m_result;
    std::string m_path;
    bool m_hasPath = false;
};

int ESignatureBuilder::SetSeal(const unsigned char* seal, unsigned int len)
{
    std::unique_ptr<SealInfo> parsed;
    if (!seal || !len)
        return TC_ERR_INVALID_PARAM;
    if (SealInfo::Parse(seal, len, parsed) != TC_OK)
        return TC_ERR_SEAL_PARSE;
    if (parsed->Version() != 4)
        return TC_ERR_BAD_VALUE;  // a version 4 signature carries a version 4 seal
    m_seal.assign(seal, seal + len);
    return TC_OK;
}

int ESignatureBuilder::SetDataHash(const unsigned char* digest, unsigned int len)
{
    if (!digest || !len || len > kMaxHash)
        return TC_ERR_INVALID_PARAM;
    m_hash.assign(digest, digest + len);
    return TC_OK;
}

int ESignatureBuilder::SetCert(const unsigned char* der, unsigned int len)
{
    if (!der || !len)
        return TC_ERR_INVALID_PARAM;
    X509Ptr x = ParseCert(der, len);
    ERR_clear_error();
    if (!x)
        return TC_ERR_CERT_PARSE;
    m_cert.assign(der, der + len);
    return TC_OK;
}

int ESignatureBuilder::SetPropertyInfo(const char* path)
{
    if (!path || strlen(path) > kMaxPropertyInfo)
        return TC_ERR_INVALID_PARAM;
    m_path = path;
    m_hasPath = true;
    return TC_OK;
}

// SM2 signatures as DER; RSA by the digest the key used.
int ESignatureBuilder::SignatureAlg(const Bytes& tbs, Bytes& sig, std::string& oid) const
{
    X509Ptr x = ParseCert(m_cert.data(), m_cert.size());
    PkeyPtr key(x ? X509_get_pubkey(x.get()) : nullptr);
    ERR_clear_error();
    if (!key)
        return TC_ERR_KEY_PARSE;
    if (IsSm2Key(key.get())) {
        sig = Sm2SignatureToDer(sig.data(), sig.size());
        oid = kOidSm2Sm3;
        return SesVerify(m_cert, oid, tbs, sig) ? TC_OK : TC_ERR_CERT_KEY_MISMATCH;
    }
    if (!IsRsaKey(key.get()))
        return TC_ERR_UNKNOWN_ALGORITHM;
    for (const char* o : {kOidSha256Rsa, kOidSha1Rsa})
        if (SesVerify(m_cert, o, tbs, sig)) {
            oid = o;
            return TC_OK;
        }
    return TC_ERR_CERT_KEY_MISMATCH;
}

int ESignatureBuilder::Sign()
{
    TC_HOOK("IKXESignature::Sign");
    if (!m_event || m_seal.empty() || m_hash.empty() || m_cert.empty() || !m_hasPath)
        return TC_ERR_INVALID_PARAM;
    m_result.clear();
    // A signature that could never verify is not made.
    SealParts seal;
    if (ParseSealParts(m_seal.data(), m_seal.size(), seal) != TC_OK)
        return TC_ERR_SEAL_PARSE;
    if (!SesVerify(seal.makerCert, seal.alg, seal.signedPart, seal.signature))
        return TC_ERR_SEAL_SIGNATURE;
    if (!SealListsSigner(seal, m_cert))
        return TC_ERR_SEAL_SIGNER;
    Bytes tbs = DerSeq({DerInt(4), m_seal, DerGenTime(time(nullptr)), DerBitString(m_hash.data(), m_hash.size()),
                        DerString(der::IA5, m_path)});
    Bytes sig(kSignatureCapacity);
    unsigned sigLen = kSignatureCapacity;
    int rc = m_event->OnSignP1(tbs.data(), (unsigned)tbs.size(), sig.data(), &sigLen);
    if (rc != TC_OK)
        return rc;
    if (sigLen == 0 || sigLen > kSignatureCapacity)
        return TC_ERR_SIGN_FAILED;
    sig.resize(sigLen);
    std::string oid;
    if ((rc = SignatureAlg(tbs, sig, oid)) != TC_OK)
        return rc;
    std::vector<Bytes> parts = {tbs, DerOctets(m_cert), DerOid(oid), DerBitString(sig.data(), sig.size())};
    Bytes token(kTokenCapacity);
    unsigned tokenLen = kTokenCapacity;
    if (m_event->OnTimeStamp(sig.data(), (unsigned)sig.size(), token.data(), &tokenLen) == TC_OK && tokenLen > 0
        && tokenLen <= kTokenCapacity)
        parts.push_back(DerTLV(der::CTX0, DerBitString(token.data(), tokenLen)));
    m_result = DerSeq(parts);
    return TC_OK;
}

int ESignatureBuilder::GetSignature(unsigned char* out, unsigned int* len)
{
    if (!len)
        return TC_ERR_INVALID_PARAM;
    if (m_result.empty())
        return TC_ERR_FAILED;  // Sign has not succeeded
    unsigned need = (unsigned)m_result.size();
    if (!out) {
        *len = need;
        return TC_OK;
    }
    if (*len < need) {
        *len = need;
        return TC_ERR_BUFFER_TOO_SMALL;
    }
    std::copy(m_result.begin(), m_result.end(), out);
    *len = need;
    return TC_OK;
}

} // namespace
} // namespace tc

namespace TIRVO_CRYPTO {

IKXESignature* IKXESignature::Create(ISignatureEvent* event)
{
    if (!event)
        return nullptr;
    auto* s = new (std::nothrow) tc::ESignatureBuilder(event);
    if (s)
        tc::RegisterHandle(static_cast<IKXESignature*>(s), tc::H_ESIGNATURE);
    return s;
}

void IKXESignature::Destroy(IKXESignature* signature)
{
    if (signature && tc::TakeHandle(signature, tc::H_ESIGNATURE))
        delete static_cast<tc::ESignatureBuilder*>(signature);
}

} // namespace TIRVO_CRYPTO
