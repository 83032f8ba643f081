// Verification of PKCS#7 SignedData by our own code, streamed, with several
// signers and RFC 3161 time stamps. Signers: SM2 (with the user id), RSA
// PKCS#1 v1.5 and RSA-PSS, ECDSA, Ed25519 and Ed448. A signer whose
// algorithm is none of these cannot be checked: Final answers
// TC_ERR_UNKNOWN_ALGORITHM instead of a verdict.
#pragma once

#include <memory>

#include "CmsParse.h"
#include "Ossl.h"
#include "tirvo_crypto.h"

namespace tc {

struct SignerVerdict {
    bool valid = false;
    std::string cert;       // Base64 DER
    time_t signingTime = 0;
    bool hasTimestamp = false;
    bool timestampValid = false;
    std::string tsaCert;    // Base64 DER
    time_t timestampTime = 0;
};

class VerifyResult : public TIRVO_CRYPTO::IKXVOS {
public:
    std::vector<SignerVerdict> signers;

    int IsValid() override;
    int GetSignedCertCount() override { return (int)signers.size(); }
    int IsSignedValid(long i) override { return Ok(i) && signers[(size_t)i].valid; }
    const char* GetSignedCert(long i) override { return Ok(i) ? signers[(size_t)i].cert.c_str() : nullptr; }
    time_t GetSignedTime(long i) override { return Ok(i) ? signers[(size_t)i].signingTime : 0; }
    int HasTimestamp(long i) override { return Ok(i) && signers[(size_t)i].hasTimestamp; }
    int IsTimestampValid(long i) override { return Ok(i) && signers[(size_t)i].timestampValid; }
    const char* GetTimestampCert(long i) override
    {
        return Ok(i) && signers[(size_t)i].hasTimestamp ? signers[(size_t)i].tsaCert.c_str() : nullptr;
    }
    time_t GetTimestampTime(long i) override { return Ok(i) ? signers[(size_t)i].timestampTime : 0; }

private:
    bool Ok(long i) const { return i >= 0 && (size_t)i < signers.size(); }
};

class P7Verifier {
public:
    int Init(const unsigned char* p7, size_t n, Sm2Id id);
    // External data, in pieces.
    int Update(const unsigned char* p, size_t n);
    // dataGiven false: an attached signature is checked over its content.
    int Final(bool dataGiven, std::unique_ptr<VerifyResult>& result);

private:
    struct Signer {
        X509Ptr cert;
        Bytes certDer;
        const EVP_MD* md = nullptr;
        MdCtxPtr hash;
        SignCtx direct;     // signers without signed attributes
        bool usable = false;
        bool unsupported = false;
        bool pss = false;
        const EVP_MD* sigMd = nullptr;   // digest inside the signature (PSS may differ)
        const EVP_MD* mgf1 = nullptr;
        int saltLen = 20;
    };
    bool SetUpSigner(const P7SignerInfo& si, Signer& s);
    bool InitCheck(Signer& s, SignCtx& ctx);
    bool CheckSigner(const P7SignerInfo& si, Signer& s, const Bytes& digest);
    void CheckTimestamp(const P7SignerInfo& si, SignerVerdict& v);

    ParsedP7 m_p7;
    std::vector<Signer> m_signers;
    Bytes m_id;
    size_t m_seen = 0;        // bytes of external data so far
    bool m_mismatch = false;  // external data differs from the content
    bool m_updated = false;
    bool m_insideToken = false;
    friend bool VerifyTimestampToken(const Bytes&, const Bytes&, std::string&, time_t&);
};

// Verifies a token's signature over its TSTInfo and the imprint over value.
bool VerifyTimestampToken(const Bytes& token, const Bytes& value, std::string& tsaCert, time_t& genTime);

} // namespace tc
