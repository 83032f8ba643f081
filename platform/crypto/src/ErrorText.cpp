// The one place that turns result codes into text.
#include "tirvo_crypto_errors.h"

namespace TIRVO_CRYPTO {

// Gives a fixed English text for a result code by a plain switch. The returned pointer is a string
// literal: it stays valid for the whole run, must not be freed or written to, and can be used from
// several threads at once. It is not null, whatever the code, so a caller may print it unchecked.
const char* ErrorText(int code)
{
    // Codes travel as int but are compared as unsigned, and the case labels are converted to the
    // same type. A negative int therefore matches the constant with the same bit pattern: -1 is
    // compared as 4294967295 where int has 32 bits. Two constants of equal value would not compile
    // here, which keeps the codes distinct.
    switch ((unsigned)code) {
    case TC_OK: return "success";
    case TC_ERR_FAILED: return "operation failed";
    case TC_ERR_INVALID_PARAM: return "invalid parameter";
    case TC_ERR_NOT_SUPPORTED: return "not supported";
    case TC_ERR_NO_MEMORY: return "out of memory";
    case TC_ERR_NOT_INITIALIZED: return "engines not initialised";
    case TC_ERR_BAD_HANDLE: return "unknown handle";
    case TC_ERR_INDEX: return "index out of range";
    case TC_ERR_IO: return "file input/output failed";
    case TC_ERR_TOO_LARGE: return "input too large";
    case TC_ERR_INJECTED: return "failure injected by the test hook";
    case TC_ERR_BAD_VALUE: return "value outside the accepted set";
    case TC_ERR_BUFFER_TOO_SMALL: return "buffer too small";
    case TC_ERR_NOT_LOGGED_IN: return "key not logged in";
    case TC_ERR_KEY_REMOVED: return "key removed";
    case TC_ERR_KEY_DAMAGED: return "key data damaged";
    case TC_ERR_NO_CONTAINER: return "no container on the key";
    case TC_ERR_NO_PRIVATE_KEY: return "no private key";
    case TC_ERR_PIN_INCORRECT: return "PIN incorrect";
    case TC_ERR_PIN_LOCKED: return "PIN locked";
    case TC_ERR_PIN_RULE: return "PIN breaks the PIN rule";
    case TC_ERR_PIN_LEN_RANGE: return "PIN length out of range";
    case TC_ERR_FILE_NOT_FOUND: return "no such file on the key";
    case TC_ERR_KEY_BUSY: return "key busy";
    case TC_ERR_CERT_PARSE: return "not a certificate";
    case TC_ERR_CERT_NOT_FOUND: return "certificate not found";
    case TC_ERR_CERT_KEY_MISMATCH: return "certificate does not match the private key";
    case TC_ERR_CERT_EXPIRED: return "certificate outside its validity period";
    case TC_ERR_CERT_SIGNATURE: return "certificate not signed by that issuer";
    case TC_ERR_CERT_REVOKED: return "certificate revoked";
    case TC_ERR_CERT_STATUS_UNKNOWN: return "certificate status unknown";
    case TC_ERR_CRL_PARSE: return "not a certificate revocation list";
    case TC_ERR_CRL_ISSUER: return "revocation list of another issuer";
    case TC_ERR_CRL_EXPIRED: return "revocation list out of date";
    case TC_ERR_P7_PARSE: return "not a PKCS#7 signed data";
    case TC_ERR_P7_NO_CONTENT: return "no signed content";
    case TC_ERR_SIGN_FAILED: return "signing failed";
    case TC_ERR_UNKNOWN_ALGORITHM: return "unknown algorithm";
    case TC_ERR_KEY_PARSE: return "public key or signature unreadable";
    case TC_ERR_SIGNATURE_INVALID: return "signature invalid";
    case TC_ERR_SEAL_PARSE: return "not an electronic seal";
    case TC_ERR_SEAL_NOT_IN_LIST: return "seal not in the collection";
    case TC_ERR_SEAL_SIGNATURE: return "seal's maker signature invalid";
    case TC_ERR_SEAL_SIGNER: return "seal does not list the signer's certificate";
    case TC_ERR_NETWORK: return "network failure";
    case TC_ERR_TSA_REFUSED: return "time-stamp authority refused";
    case TC_ERR_TSA_BAD_REPLY: return "time-stamp reply unusable";
    case TC_ERR_OCSP_BAD_REPLY: return "OCSP reply unusable";
    case TC_ERR_DECRYPT: return "decryption failed";
    case TC_ERR_ENVELOPE_PARSE: return "not an envelope";
    case TC_ERR_NOT_RECIPIENT: return "envelope not addressed to this key";
    case TC_ERR_KEY_LENGTH: return "symmetric key of the wrong length";
    // Reached by a value without a case above, be it a foreign number or a new constant not yet
    // added here. A new code needs its own line in this switch, or users see this text for it; the
    // compiler gives no error for the omission, since the default accepts what is left.
    default: return "unknown error";
    }
}

} // namespace TIRVO_CRYPTO
