// SES_Signature (version 4, read also version 1) and the parts of its seal
// that checking needs, read from the bytes as stored; and the checks.
#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "Der.h"
#include "Ossl.h"

namespace tc {

constexpr size_t kMaxSesSize = 32u << 20;
constexpr size_t kMaxSealCertList = 256;

extern const char* const kOidSm2SignAlt;  // 1.2.156.10197.1.301.1, read as SM2 with SM3

struct SealParts {
    int version = 0;          // 4 (also header version 5) or 1
    Bytes whole;              // DER SESeal as stored
    Bytes signedPart;         // v4: eSealInfo; v1: SEQUENCE { esealInfo, cert, alg }
    Bytes makerCert;
    std::string alg;
    Bytes signature;
    std::vector<Bytes> certs;                               // certList type 1 (and v1)
    std::vector<std::pair<std::string, Bytes>> digests;     // certList type 2
};

struct SesParts {
    int layout = 0;           // 4 or 1
    int64_t version = 0;
    Bytes tbs;                // DER TBS_Sign as stored
    SealParts seal;
    time_t signTime = 0;
    Bytes dataHash;
    std::string propertyInfo;
    Bytes cert;
    std::string alg;
    Bytes signature;
    bool hasToken = false;
    Bytes token;
};

// 0, or TC_ERR_SEAL_PARSE for bytes that are no SESeal / SES_Signature.
int ParseSealParts(const unsigned char* p, size_t n, SealParts& out);
int ParseSesParts(const unsigned char* p, size_t n, SesParts& out);

// The digest that goes with a signature OID (SM3 for SM2), null if unknown.
const EVP_MD* SesDigest(const std::string& sigOid);
// 1 when sig (DER, or raw r||s for SM2) verifies over data with the
// certificate's key and the OID's algorithm, 0 otherwise.
int SesVerify(const Bytes& certDer, const std::string& sigOid, const Bytes& data, const Bytes& sig);
// Whether the seal lists the signer (certificate or digest), or lists none.
bool SealListsSigner(const SealParts& seal, const Bytes& cert);

} // namespace tc
