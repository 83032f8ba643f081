/*
 * Both directions build a fresh OpenSSL context through Prepare, which admits RSA and SM2 keys and
 * sets the RSA padding. Sizes are checked next, then OpenSSL is called twice: once for an upper
 * bound on the output, once to fill the buffer, which is cut to the real length. OpenSSL failures
 * are taken off its error queue and reported as return codes.
 */
#include "PublicKeyCrypt.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "tirvo_crypto_errors.h"

namespace tc {

namespace {

int Prepare(EVP_PKEY* key, bool encrypt, PkeyCtxPtr& ctx)
{
    bool sm2 = IsSm2Key(key);
    if (!sm2 && !IsRsaKey(key))
        return TC_ERR_UNKNOWN_ALGORITHM;
    ctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    bool ok = ctx && (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) == 1
        && (sm2 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1);
    ERR_clear_error();
    return ok ? TC_OK : TC_ERR_FAILED;
}

} // namespace

int PkEncrypt(EVP_PKEY* key, const unsigned char* p, size_t n, Bytes& out)
{
    PkeyCtxPtr ctx;
    int rc = Prepare(key, true, ctx);
    if (rc != TC_OK)
        return rc;
    // The size cap is tested first, so n + 11 cannot wrap. With a 2048-bit RSA key, 256 bytes, 245
    // bytes pass and 246 are refused.
    if (n > kMaxPkPlain || (IsRsaKey(key) && n + 11 > (size_t)EVP_PKEY_get_size(key)))
        return TC_ERR_TOO_LARGE;
    size_t len = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &len, p, n) != 1) {
        ERR_clear_error();
        return TC_ERR_FAILED;
    }
    out.assign(len, 0);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, p, n) != 1) {
        ERR_clear_error();
        out.clear();
        return TC_ERR_FAILED;
    }
    out.resize(len);
    return TC_OK;
}

int PkDecrypt(EVP_PKEY* key, const unsigned char* p, size_t n, Bytes& out)
{
    PkeyCtxPtr ctx;
    int rc = Prepare(key, false, ctx);
    if (rc != TC_OK)
        return rc;
    if (n == 0 || n > kMaxPkPlain + 1024)
        return TC_ERR_DECRYPT;
    size_t len = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, p, n) != 1) {
        ERR_clear_error();
        return TC_ERR_DECRYPT;
    }
    out.assign(len, 0);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, p, n) != 1) {
        ERR_clear_error();
        // Decryption may fail after plain text reached the buffer; clear() alone would leave those
        // bytes in memory.
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return TC_ERR_DECRYPT;
    }
    out.resize(len);
    return TC_OK;
}

} // namespace tc
