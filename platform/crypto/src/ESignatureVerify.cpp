// KXVerifyESignature: an SES_Signature (v4 or v1) is valid when
// - its signature verifies over the DER of TBS_Sign as stored with its
//   certificate,
// - the seal's maker signature verifies (v4 over eSealInfo, v1 over
//   SEQUENCE { esealInfo, cert, alg }),
// - dataHash is the digest of the signed data (SM3 for SM2),
// - the seal lists the signer when it lists anyone, and
// - a time stamp, when present, verifies over the signature value.
// An OFD signature of type "Sign" is a PKCS#7 SignedData instead: detached
// over the signed data, or attached over the data itself or its digest
// (SM3, or another digest of the same length as the content); every signer
// and every time stamp must verify. Its result has no seal.
// Any failed check answers TC_ERR_SIGNATURE_INVALID and no result.
#include "Engine.h"
#include "FileUtil.h"
#include "P7Verifier.h"
#include "SealInfo.h"
#include "SesSignature.h"
#include "TBuffer.h"
#include "tirvo_crypto.h"

namespace tc {
namespace {

class ESealResult : public TIRVO_CRYPTO::IKXVOESEAL {
public:
    std::vector<SignerVerdict> signers;
    std::unique_ptr<SealInfo> seal;

    int IsValid() override { return 1; }
    int GetSignedCertCount() override { return (int)signers.size(); }
    int IsSignedValid(long i) override { return Ok(i); }
    const char* GetSignedCert(long i) override { return Ok(i) ? At(i).cert.c_str() : nullptr; }
    time_t GetSignedTime(long i) override { return Ok(i) ? At(i).signingTime : 0; }
    int HasTimestamp(long i) override { return Ok(i) && At(i).hasTimestamp; }
    int IsTimestampValid(long i) override { return Ok(i) && At(i).timestampValid; }
    const char* GetTimestampCert(long i) override { return HasTimestamp(i) ? At(i).tsaCert.c_str() : nullptr; }
    time_t GetTimestampTime(long i) override { return HasTimestamp(i) ? At(i).timestampTime : 0; }
    TIRVO_CRYPTO::IKXSealInfo* GetSealInfo() override { return seal.get(); }

private:
    bool Ok(long i) const { return i >= 0 && (size_t)i < signers.size(); }
    const SignerVerdict& At(long i) const { return signers[(size_t)i]; }
};

// The bytes an attached signature covers: the data, or its digest.
bool CoveredBytes(const ParsedP7& p7, const unsigned char* data, size_t n, Bytes& over)
{
    over.assign(data, data + n);
    if (!p7.hasContent || p7.content == over)
        return true;
    for (const EVP_MD* md : {EVP_sm3(), EVP_sha256(), EVP_sha1(), EVP_sha384(), EVP_sha512()}) {
        Bytes h;
        if (Digest(md, data, n, h) && h == p7.content) {
            over = h;
            return true;
        }
    }
    return false;
}

int VerifyPkcs7Value(const unsigned char* data, size_t n, const ParsedP7& parsed, const unsigned char* p7,
                     size_t p7Len, std::unique_ptr<ESealResult>& out)
{
    Bytes over;
    if (!CoveredBytes(parsed, data, n, over))
        return TC_ERR_SIGNATURE_INVALID;
    P7Verifier v;
    std::unique_ptr<VerifyResult> verdict;
    int rc = v.Init(p7, p7Len, Sm2Id{kDefaultSm2Id, 16});
    if (rc == TC_OK)
        rc = v.Update(over.data(), over.size());
    if (rc == TC_OK)
        rc = v.Final(true, verdict);
    if (rc != TC_OK)
        return rc;
    if (!verdict->IsValid())
        return TC_ERR_SIGNATURE_INVALID;
    for (const SignerVerdict& s : verdict->signers)
        if (s.hasTimestamp && !s.timestampValid)
            return TC_ERR_SIGNATURE_INVALID;
    out.reset(new ESealResult());
    out->signers = verdict->signers;
    return TC_OK;
}

bool DataHashMatches(const SesParts& s, const unsigned char* data, size_t n)
{
    const EVP_MD* md = SesDigest(s.alg);
    Bytes h;
    return md && Digest(md, data, n, h) && h == s.dataHash;
}

} // namespace
} // namespace tc

namespace TIRVO_CRYPTO {

int KXVerifyESignature(const unsigned char* signedData, unsigned int len, const unsigned char* signedValue,
                       unsigned int valueLen, IKXVOESEAL** result)
{
    TC_HOOK("KXVerifyESignature");
    if (!result)
        return TC_ERR_INVALID_PARAM;
    *result = nullptr;
    if ((!signedData && len) || !signedValue || !valueLen)
        return TC_ERR_INVALID_PARAM;
    tc::ParsedP7 p7;
    if (tc::ParseSignedData(signedValue, valueLen, p7) == TC_OK) {
        std::unique_ptr<tc::ESealResult> r;
        int rc = tc::VerifyPkcs7Value(signedData, len, p7, signedValue, valueLen, r);
        if (rc == TC_OK)
            *result = r.release();
        return rc;
    }
    tc::SesParts s;
    int rc = tc::ParseSesParts(signedValue, valueLen, s);
    if (rc != TC_OK)
        return rc;
    std::unique_ptr<tc::ESealResult> r(new tc::ESealResult());
    if (tc::SealInfo::Parse(s.seal.whole.data(), s.seal.whole.size(), r->seal) != TC_OK)
        return TC_ERR_SEAL_PARSE;
    tc::SignerVerdict v;
    bool valid = tc::SesVerify(s.cert, s.alg, s.tbs, s.signature)
        && tc::SesVerify(s.seal.makerCert, s.seal.alg, s.seal.signedPart, s.seal.signature)
        && tc::DataHashMatches(s, signedData, len) && tc::SealListsSigner(s.seal, s.cert);
    if (valid && s.hasToken) {
        v.hasTimestamp = true;
        valid = v.timestampValid = tc::VerifyTimestampToken(s.token, s.signature, v.tsaCert, v.timestampTime);
    }
    if (!valid)
        return TC_ERR_SIGNATURE_INVALID;
    v.valid = true;
    v.cert = tc::Base64(s.cert.data(), s.cert.size());
    v.signingTime = s.signTime;
    r->signers.push_back(v);
    *result = r.release();
    return TC_OK;
}

int KXGetESignatureProperty(const unsigned char* signedValue, unsigned int len, TBuffer* property)
{
    TC_HOOK("KXGetESignatureProperty");
    if (!signedValue || !len || !property)
        return TC_ERR_INVALID_PARAM;
    tc::SesParts s;
    int rc = tc::ParseSesParts(signedValue, len, s);
    if (rc != TC_OK)
        return rc;
    property->Assign(reinterpret_cast<const unsigned char*>(s.propertyInfo.data()),
                     static_cast<unsigned int>(s.propertyInfo.size()));
    return TC_OK;
}

void KXFreeVOESeal(IKXVOESEAL* result)
{
    delete result;
}

} // namespace TIRVO_CRYPTO
