// Certificate requests: DER PKCS#10 with a subject as certificate orders
// write it, signed by the new key.
#pragma once

#include "Ossl.h"

namespace tc {

// subject "CN=a,O=b,C=CN" or "/C=CN/O=b/CN=a" (a text without "=" is the
// common name); names as OpenSSL knows them, plus E and S; a separator
// inside a value is escaped with a backslash. Signed with SHA-256 (RSA) or
// SM3 with the id "1234567812345678" (SM2). TC_ERR_BAD_VALUE for a subject
// that cannot be written.
int BuildRequest(EVP_PKEY* key, const char* subject, Bytes& der);

} // namespace tc
