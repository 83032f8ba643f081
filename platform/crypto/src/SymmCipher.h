// The EncryptType table (tirvo_crypto.h) over OpenSSL ciphers, and one
// cipher run that may be fed in pieces. Keys and the context are wiped when
// the run ends.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "Der.h"
#include "Ossl.h"

namespace tc {

struct SymmAlg {
    const EVP_CIPHER* cipher = nullptr;
    size_t keyLen = 0;
    size_t ivLen = 0;       // 0 for ECB
    bool padding = false;   // PKCS#7 for ECB and CBC
    std::string oid;        // for envelopes (CBC types only)
};

// false for a type outside the table.
bool SymmAlgOfType(unsigned type, SymmAlg& alg);
// The cipher of an envelope's content-encryption OID; false for an unknown OID.
bool SymmAlgOfOid(const std::string& oid, SymmAlg& alg);

class SymmRun {
public:
    SymmRun() = default;
    ~SymmRun();
    SymmRun(const SymmRun&) = delete;
    SymmRun& operator=(const SymmRun&) = delete;

    // iv null: zero bytes. Codes: TC_ERR_KEY_LENGTH, TC_ERR_FAILED.
    int Init(const SymmAlg& alg, bool encrypt, const unsigned char* key, size_t keyLen,
             const unsigned char* iv);
    // Appends the output of these bytes to out.
    int Update(const unsigned char* p, size_t n, Bytes& out);
    // Appends the last block; TC_ERR_DECRYPT for bad padding.
    int Final(Bytes& out);

private:
    EVP_CIPHER_CTX* m_ctx = nullptr;
    bool m_encrypt = true;
};

// A random key of that type's length.
int MakeSymmKey(unsigned type, Bytes& key);

// One-shot run with a zero IV (or the given one).
int SymmCrypt(const SymmAlg& alg, bool encrypt, const unsigned char* key, size_t keyLen,
              const unsigned char* iv, const unsigned char* p, size_t n, Bytes& out);

} // namespace tc
