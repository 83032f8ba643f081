// Result codes of libtirvo_crypto. Every call returns 0 for success or one of
// these codes; none throws. ErrorText gives the one English text of a code.
#pragma once

#define TC_OK                       0x00000000

// General
#define TC_ERR_FAILED               0x04000001  // unspecified failure
#define TC_ERR_INVALID_PARAM        0x04000002  // null pointer, empty input, bad length
#define TC_ERR_NOT_SUPPORTED        0x04000003  // call or variant not supported by this build
#define TC_ERR_NO_MEMORY            0x04000004
#define TC_ERR_NOT_INITIALIZED      0x04000005  // InitEngines has not run
#define TC_ERR_BAD_HANDLE           0x04000006  // unknown key box, collection or context
#define TC_ERR_INDEX                0x04000007  // index out of range
#define TC_ERR_IO                   0x04000008  // reading or writing a file failed
#define TC_ERR_TOO_LARGE            0x04000009  // input larger than the named limit
#define TC_ERR_INJECTED             0x0400000A  // default code of the test hook
#define TC_ERR_BAD_VALUE            0x04000012  // a value outside the accepted set
#define TC_ERR_BUFFER_TOO_SMALL     0x04000015  // result does not fit the caller's buffer
#define TC_ERR_NOT_LOGGED_IN        0x04000021  // the key has no open session

// Keys and PINs
#define TC_ERR_KEY_REMOVED          0x04010001  // the key's folder is gone
#define TC_ERR_KEY_DAMAGED          0x04010002  // manifest or key files unreadable
#define TC_ERR_NO_CONTAINER         0x04010003  // no certificate/key of that usage
#define TC_ERR_NO_PRIVATE_KEY       0x04010004
#define TC_ERR_PIN_INCORRECT        0x04020001  // wrong PIN, tries left > 0
#define TC_ERR_PIN_LOCKED           0x04020002  // no tries left
#define TC_ERR_PIN_RULE             0x04021000  // the PIN breaks the key's PIN rule
#define TC_ERR_PIN_LEN_RANGE        0x0A000027  // PIN length out of range (GM/T 0016)
#define TC_ERR_FILE_NOT_FOUND       0x04010005  // no data file of that name on the key
#define TC_ERR_KEY_BUSY             0x04010006  // another call held the key's lock past the time limit

// Certificates
#define TC_ERR_CERT_PARSE           0x04030001  // bytes are no X.509 certificate
#define TC_ERR_CERT_NOT_FOUND       0x04030002
#define TC_ERR_CERT_KEY_MISMATCH    0x04030003
#define TC_ERR_CERT_EXPIRED         0x04030004  // outside its validity period
#define TC_ERR_CERT_SIGNATURE       0x04030005  // not signed by the given issuer
#define TC_ERR_CERT_REVOKED         0x04030006  // revoked (CRL or OCSP)
#define TC_ERR_CERT_STATUS_UNKNOWN  0x04030007  // the OCSP responder does not know it
#define TC_ERR_CRL_PARSE            0x04030008  // bytes are no CRL
#define TC_ERR_CRL_ISSUER           0x04030009  // the CRL is of another issuer
#define TC_ERR_CRL_EXPIRED          0x0403000A  // the CRL is past its nextUpdate or not yet issued

// Signatures and verification
#define TC_ERR_P7_PARSE             0x04040001  // bytes are no PKCS#7/CMS SignedData
#define TC_ERR_P7_NO_CONTENT        0x04040002  // detached signature and no data given
#define TC_ERR_SIGN_FAILED          0x04040003
#define TC_ERR_UNKNOWN_ALGORITHM    0x04040004
#define TC_ERR_KEY_PARSE            0x04040005  // public key or signature unreadable
#define TC_ERR_SIGNATURE_INVALID    0x04040006  // a signature check failed

// Seals
#define TC_ERR_SEAL_PARSE           0x04050001  // bytes are no SESeal (v4 or v1)
#define TC_ERR_SEAL_NOT_IN_LIST     0x04050002
#define TC_ERR_SEAL_SIGNATURE       0x04050003  // the seal's maker signature does not verify
#define TC_ERR_SEAL_SIGNER          0x04050004  // the seal does not list the signer's certificate

// Time stamps and network
#define TC_ERR_NETWORK              0x04060001  // connection, HTTP status or time limit
#define TC_ERR_TSA_REFUSED          0x04060002  // the authority did not grant a token
#define TC_ERR_TSA_BAD_REPLY        0x04060003  // reply unreadable or for another request
#define TC_ERR_OCSP_BAD_REPLY       0x04060004  // OCSP reply unusable, unsigned or for another request

// Encryption and envelopes
#define TC_ERR_DECRYPT              0x04070001  // wrong key, wrong padding or damaged cipher text
#define TC_ERR_ENVELOPE_PARSE       0x04070002  // bytes are no CMS EnvelopedData we can open
#define TC_ERR_NOT_RECIPIENT        0x04070003  // the envelope is not addressed to this key
#define TC_ERR_KEY_LENGTH           0x04070004  // symmetric key of the wrong length

namespace TIRVO_CRYPTO {
// English text of a code ("unknown error" for a code not listed above).
__attribute__((visibility("default"))) const char* ErrorText(int code);
}
