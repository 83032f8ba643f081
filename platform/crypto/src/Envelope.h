// CMS EnvelopedData (RFC 5652) with key transport recipients:
//   ContentInfo { envelopedData, [0] EnvelopedData {
//     version 0, recipientInfos SET { KeyTransRecipientInfo {
//       version 0, IssuerAndSerialNumber, keyEncryptionAlgorithm, encryptedKey } },
//     EncryptedContentInfo { data, contentEncryptionAlgorithm { cipher, IV },
//       [0] IMPLICIT encryptedContent OPTIONAL } } }
// RSA recipients: rsaEncryption (PKCS#1 v1.5); SM2 recipients: SM2
// encryption 1.2.156.10197.1.301.3 with the key in OpenSSL's DER form.
// Without encryptedContent the content travels apart (split form).
#pragma once

#include <string>
#include <vector>

#include "Der.h"
#include "Ossl.h"
#include "SymmCipher.h"

namespace tc {

constexpr size_t kMaxRecipients = 64;

// Everything of an envelope but its encrypted content.
struct EnvelopeParams {
    X509* recipient = nullptr;
    SymmAlg alg;
    Bytes iv;
    Bytes encryptedKey;
};

// Encrypts the content key for the recipient; fills keyEncryption fields.
int WrapContentKey(X509* recipient, const Bytes& contentKey, Bytes& encryptedKey);

// The envelope's bytes up to its encrypted content: followed by exactly
// contentLen bytes of cipher text (or nothing when !withContent) they make
// the whole DER envelope.
Bytes EnvelopePrefix(const EnvelopeParams& params, bool withContent, uint64_t contentLen);

struct ParsedRecipient {
    Bytes issuerAndSerial;   // whole DER, when the recipient is named so
    Bytes keyId;             // subjectKeyIdentifier, otherwise
    std::string keyAlgOid;
    Bytes encryptedKey;
};

struct ParsedEnvelope {
    std::vector<ParsedRecipient> recipients;
    std::string contentAlgOid;
    Bytes iv;
    bool hasContent = false;
    Bytes content;
};

// DER, or BER that OpenSSL can read (made canonical first).
// TC_ERR_ENVELOPE_PARSE for anything else.
int ParseEnvelope(const unsigned char* p, size_t n, ParsedEnvelope& out);

// The content key for our certificate and private key:
// TC_ERR_NOT_RECIPIENT when no recipient names the certificate.
int UnwrapContentKey(const ParsedEnvelope& env, X509* cert, EVP_PKEY* key, SymmAlg& alg, Bytes& contentKey);

} // namespace tc
