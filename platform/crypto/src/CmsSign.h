// PKCS#7/CMS SignedData encoder for RSA and SM2 (OpenSSL 3.0 cannot make the
// SM2 form): content type data, signed attributes content-type,
// signing-time and message-digest (DER-sorted), one signer by issuer and
// serial with its certificate. SM2: digest SM3 1.2.156.10197.1.401,
// signature SM2-with-SM3 1.2.156.10197.1.501 with the user id. RSA:
// rsaEncryption with the key's digest (SHA-1 or SHA-256).
#pragma once

#include <ctime>
#include <functional>

#include "Ossl.h"

namespace tc {

struct P7SignParams {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    const EVP_MD* md = nullptr;
    Sm2Id id{kDefaultSm2Id, 16};
    time_t signingTime = 0;
    // Content type, in eContentType and the content-type attribute.
    const char* contentType = kOidData;
    // When set: called with the signature value, fills an RFC 3161 token
    // that goes in as the signature-time-stamp unsigned attribute.
    std::function<int(const Bytes& signatureValue, Bytes& token)> timestamper;
};

// contentDigest: digest (params.md) of the content; content: null for a
// detached signature, else the bytes that are encapsulated.
int BuildSignedData(const P7SignParams& params, const Bytes& contentDigest, const Bytes* content, Bytes& out);

} // namespace tc
