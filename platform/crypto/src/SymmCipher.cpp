/*
 * Maps type numbers and OIDs to OpenSSL ciphers through two tables and runs those ciphers over
 * data. A SymmAlg from either lookup goes to SymmRun::Init, then any number of Update calls append
 * output and Final ends the run; SymmCrypt does the whole sequence in one call. Update and Final
 * refuse to work without the context m_ctx, and Final drops it, so another run needs Init again.
 */
#include "SymmCipher.h"

#include <openssl/err.h>

#include "tirvo_crypto.h"

namespace tc {

namespace {

struct Row {
    unsigned type;
    const EVP_CIPHER* (*cipher)();
    size_t keyLen;
    size_t ivLen;
    bool padding;
    const char* oid;
};

// CFB and OFB work as streams, so their output is as long as the input and padding is off; ECB
// rows have no IV. The default type is AES-256-CBC, and the SM2 envelope type gives only the
// content cipher, SM4-CBC.
const Row kRows[] = {
    {TIRVO_CRYPTO::ENC_DEFAULT, EVP_aes_256_cbc, 32, 16, true, "2.16.840.1.101.3.4.1.42"},
    {TIRVO_CRYPTO::ENC_SM4_ECB, EVP_sm4_ecb, 16, 0, true, ""},
    {TIRVO_CRYPTO::ENC_SM4_CBC, EVP_sm4_cbc, 16, 16, true, "1.2.156.10197.1.104.2"},
    {TIRVO_CRYPTO::ENC_SM4_CFB, EVP_sm4_cfb128, 16, 16, false, ""},
    {TIRVO_CRYPTO::ENC_SM4_OFB, EVP_sm4_ofb, 16, 16, false, ""},
    {TIRVO_CRYPTO::ENC_AES128_ECB, EVP_aes_128_ecb, 16, 0, true, ""},
    {TIRVO_CRYPTO::ENC_AES128_CBC, EVP_aes_128_cbc, 16, 16, true, "2.16.840.1.101.3.4.1.2"},
    {TIRVO_CRYPTO::ENC_AES128_CFB, EVP_aes_128_cfb128, 16, 16, false, ""},
    {TIRVO_CRYPTO::ENC_AES128_OFB, EVP_aes_128_ofb, 16, 16, false, ""},
    {TIRVO_CRYPTO::ENC_AES256_ECB, EVP_aes_256_ecb, 32, 0, true, ""},
    {TIRVO_CRYPTO::ENC_AES256_CBC, EVP_aes_256_cbc, 32, 16, true, "2.16.840.1.101.3.4.1.42"},
    {TIRVO_CRYPTO::ENC_AES256_CFB, EVP_aes_256_cfb128, 32, 16, false, ""},
    {TIRVO_CRYPTO::ENC_AES256_OFB, EVP_aes_256_ofb, 32, 16, false, ""},
    {TIRVO_CRYPTO::ENC_SM2_ENVELOPE, EVP_sm4_cbc, 16, 16, true, "1.2.156.10197.1.104.2"},
};

// Content ciphers met in envelopes made by others.
struct OidRow {
    const char* oid;
    const EVP_CIPHER* (*cipher)();
    size_t keyLen;
};
const OidRow kOidRows[] = {
    {"2.16.840.1.101.3.4.1.2", EVP_aes_128_cbc, 16},
    {"2.16.840.1.101.3.4.1.22", EVP_aes_192_cbc, 24},
    {"2.16.840.1.101.3.4.1.42", EVP_aes_256_cbc, 32},
    {"1.2.156.10197.1.104.2", EVP_sm4_cbc, 16},
    {"1.2.840.113549.3.7", EVP_des_ede3_cbc, 24},
};

} // namespace

bool SymmAlgOfType(unsigned type, SymmAlg& alg)
{
    for (const Row& r : kRows)
        if (r.type == type) {
            alg.cipher = r.cipher();
            alg.keyLen = r.keyLen;
            alg.ivLen = r.ivLen;
            alg.padding = r.padding;
            alg.oid = r.oid;
            return alg.cipher != nullptr;
        }
    return false;
}

bool SymmAlgOfOid(const std::string& oid, SymmAlg& alg)
{
    for (const OidRow& r : kOidRows)
        if (oid == r.oid) {
            alg.cipher = r.cipher();
            alg.keyLen = r.keyLen;
            // Taken from the cipher because these rows differ: 16 bytes for AES and SM4, 8 for
            // triple DES.
            alg.ivLen = (size_t)EVP_CIPHER_get_iv_length(alg.cipher);
            alg.padding = true;
            alg.oid = oid;
            return alg.cipher != nullptr;
        }
    return false;
}

int MakeSymmKey(unsigned type, Bytes& key)
{
    SymmAlg alg;
    if (!SymmAlgOfType(type, alg))
        return TC_ERR_BAD_VALUE;
    key.assign(alg.keyLen, 0);
    return RandomBytes(key.data(), key.size()) ? TC_OK : TC_ERR_FAILED;
}

SymmRun::~SymmRun()
{
    EVP_CIPHER_CTX_free(m_ctx);  // cleans the key schedule
}

int SymmRun::Init(const SymmAlg& alg, bool encrypt, const unsigned char* key, size_t keyLen,
                  const unsigned char* iv)
{
    if (!alg.cipher)
        return TC_ERR_BAD_VALUE;
    if (!key || keyLen != alg.keyLen)
        return TC_ERR_KEY_LENGTH;
    unsigned char zero[EVP_MAX_IV_LENGTH] = {0};
    EVP_CIPHER_CTX_free(m_ctx);
    m_ctx = EVP_CIPHER_CTX_new();
    m_encrypt = encrypt;
    bool ok = m_ctx
        && EVP_CipherInit_ex(m_ctx, alg.cipher, nullptr, key, alg.ivLen ? (iv ? iv : zero) : nullptr,
                             encrypt ? 1 : 0)
            == 1
        && EVP_CIPHER_CTX_set_padding(m_ctx, alg.padding ? 1 : 0) == 1;
    ERR_clear_error();
    return ok ? TC_OK : TC_ERR_FAILED;
}

int SymmRun::Update(const unsigned char* p, size_t n, Bytes& out)
{
    if (!m_ctx)
        return TC_ERR_BAD_HANDLE;
    // EVP lengths are int: feed large inputs in slices.
    const size_t kSlice = 1u << 24;
    // 40 MiB goes in as slices of 16, 16 and 8 MiB. If one fails, the output of the earlier ones
    // stays in out.
    while (n > 0) {
        size_t take = n < kSlice ? n : kSlice;
        size_t at = out.size();
        // The spare block is for bytes held back from earlier calls: in CBC encryption 10 bytes
        // write nothing, and 10 more write 16. The second resize trims to what was written.
        out.resize(at + take + EVP_MAX_BLOCK_LENGTH);
        int w = 0;
        if (EVP_CipherUpdate(m_ctx, out.data() + at, &w, p, (int)take) != 1) {
            out.resize(at);
            ERR_clear_error();
            return TC_ERR_FAILED;
        }
        out.resize(at + (size_t)w);
        p += take;
        n -= take;
    }
    return TC_OK;
}

int SymmRun::Final(Bytes& out)
{
    if (!m_ctx)
        return TC_ERR_BAD_HANDLE;
    size_t at = out.size();
    out.resize(at + EVP_MAX_BLOCK_LENGTH);
    int w = 0;
    int ok = EVP_CipherFinal_ex(m_ctx, out.data() + at, &w);
    ERR_clear_error();
    // With padding, 16 input bytes encrypt to 32 in all, since a full block of padding is added
    // here. On failure out returns to its size before the call.
    out.resize(ok == 1 ? at + (size_t)w : at);
    EVP_CIPHER_CTX_free(m_ctx);
    m_ctx = nullptr;
    if (ok != 1)
        return m_encrypt ? TC_ERR_FAILED : TC_ERR_DECRYPT;
    return TC_OK;
}

int SymmCrypt(const SymmAlg& alg, bool encrypt, const unsigned char* key, size_t keyLen,
              const unsigned char* iv, const unsigned char* p, size_t n, Bytes& out)
{
    SymmRun run;
    // out is emptied before p is read, so the input must not lie in out.
    out.clear();
    int rc = run.Init(alg, encrypt, key, keyLen, iv);
    if (rc == TC_OK)
        rc = run.Update(p, n, out);
    if (rc == TC_OK)
        rc = run.Final(out);
    if (rc != TC_OK) {
        // Decrypted blocks are appended before Final can find bad padding, so they are wiped, not
        // just dropped.
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
    }
    return rc;
}

} // namespace tc
