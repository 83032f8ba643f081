// KXVerifyESignature: an SES_Signature (v4 or v1) is valid when
// - its signature verifies over the DER of TBS_Sign as stored with its
//   certificate,
// - the seal's maker signature verifies (v4 over eSealInfo, v1 over
//   SEQUENCE { esealInfo, cert, alg }),
// - dataHash is the digest of the signed data (SM3 for SM2),
// - the seal lists the signer when it lists anyone, and
// - a time stamp, when present, verifies over the signature value.
// Any failed check answers TC_ERR_SIGNATURE_INVALID and no result.
#include "Engine.h"
#include "FileUtil.h"
#include "P7Verifier.h"
#include "SealInfo.h"
#include "SesSignature.h"
#include "tirvo_crypto.h"

namespace tc {
namespace {

class ESealResult : public TIRVO_CRYPTO::IKXVOESEAL {
public:
    std::string cert;
    time_t signTime = 0;
    bool hasToken = false;
    std::string tsaCert;
    time_t tokenTime = 0;
    std::unique_ptr<SealInfo> seal;

    int IsValid() override { return 1; }
    int GetSignedCertCount() override { return 1; }
    int IsSignedValid(long i) override { return i == 0; }
    const char* GetSignedCert(long i) override { return i == 0 ? cert.c_str() : nullptr; }
    time_t GetSignedTime(long i) override { return i == 0 ? signTime : 0; }
    int HasTimestamp(long i) override { return i == 0 && hasToken; }
    int IsTimestampValid(long i) override { return i == 0 && hasToken; }
    const char* GetTimestampCert(long i) override { return i == 0 && hasToken ? tsaCert.c_str() : nullptr; }
    time_t GetTimestampTime(long i) override { return i == 0 && hasToken ? tokenTime : 0; }
    TIRVO_CRYPTO::IKXSealInfo* GetSealInfo() override { return seal.get(); }
};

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
    tc::SesParts s;
    int rc = tc::ParseSesParts(signedValue, valueLen, s);
    if (rc != TC_OK)
        return rc;
    std::unique_ptr<tc::ESealResult> r(new tc::ESealResult());
    if (tc::SealInfo::Parse(s.seal.whole.data(), s.seal.whole.size(), r->seal) != TC_OK)
        return TC_ERR_SEAL_PARSE;
    bool valid = tc::SesVerify(s.cert, s.alg, s.tbs, s.signature)
        && tc::SesVerify(s.seal.makerCert, s.seal.alg, s.seal.signedPart, s.seal.signature)
        && tc::DataHashMatches(s, signedData, len) && tc::SealListsSigner(s.seal, s.cert);
    if (valid && s.hasToken) {
        r->hasToken = true;
        valid = tc::VerifyTimestampToken(s.token, s.signature, r->tsaCert, r->tokenTime);
    }
    if (!valid)
        return TC_ERR_SIGNATURE_INVALID;
    r->cert = tc::Base64(s.cert.data(), s.cert.size());
    r->signTime = s.signTime;
    *result = r.release();
    return TC_OK;
}

void KXFreeVOESeal(IKXVOESEAL* result)
{
    delete result;
}

} // namespace TIRVO_CRYPTO
