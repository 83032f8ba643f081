// Bounded parser of PKCS#7/CMS SignedData (also the GM/T 0010 content
// types 1.2.156.10197.6.1.4.2.*), as far as verification needs it.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "Der.h"

namespace tc {

constexpr size_t kMaxP7Size = 64u << 20;  // bigger signatures are refused
constexpr size_t kMaxSigners = 64;
constexpr size_t kMaxCerts = 256;

struct P7SignerInfo {
    Bytes sid;                // whole IssuerAndSerialNumber, or the key id
    bool sidIsKeyId = false;
    std::string digestOid;
    std::string sigOid;
    Bytes sigParams;          // DER of the signature algorithm's parameters, if any
    bool hasAttrs = false;
    Bytes attrsForSig;        // signed attributes with the SET tag
    bool hasMessageDigest = false;
    Bytes messageDigest;
    std::string contentTypeAttr;
    time_t signingTime = 0;
    Bytes signature;
    bool hasToken = false;
    Bytes token;              // RFC 3161 TimeStampToken (ContentInfo)
};

struct ParsedP7 {
    std::string eContentType;
    bool hasContent = false;
    Bytes content;
    std::vector<Bytes> certs;
    std::vector<P7SignerInfo> signers;
};

// Content types: GM/T 0010 "data" and PKCS#7 "data" are one type.
bool SameContentType(const std::string& a, const std::string& b);

// 0 or TC_ERR_P7_PARSE.
int ParseSignedData(const unsigned char* der, size_t n, ParsedP7& out);

} // namespace tc
