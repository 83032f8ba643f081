// Public-key encryption and decryption of short data: RSA with PKCS#1 v1.5
// padding, SM2 in the DER form OpenSSL writes (SEQUENCE { x, y, hash,
// cipher }, GM/T 0009).
#pragma once

#include "Der.h"
#include "Ossl.h"

namespace tc {

// Data longer than this is refused before the key sees it (SM2 has no
// block limit of its own; RSA's is the key size less 11).
constexpr size_t kMaxPkPlain = 16u << 20;

// TC_ERR_UNKNOWN_ALGORITHM for keys other than RSA and SM2,
// TC_ERR_TOO_LARGE when the data does not fit.
int PkEncrypt(EVP_PKEY* key, const unsigned char* p, size_t n, Bytes& out);
// TC_ERR_DECRYPT when the key cannot open the bytes.
int PkDecrypt(EVP_PKEY* key, const unsigned char* p, size_t n, Bytes& out);

} // namespace tc
