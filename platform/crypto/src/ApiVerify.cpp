// VerifySignatureP1/P7 (one-shot and streamed) and TimestampSign.
#include <openssl/err.h>

#include <new>

#include "Contexts.h"
#include "Engine.h"
#include "Handles.h"
#include "P7Verifier.h"
#include "TBuffer.h"
#include "Timestamp.h"

namespace {

using tc::Bytes;

// RSA: the digest is not known in advance, so SHA-256 and SHA-1 both run.
struct P1Verify {
    tc::PkeyPtr key;
    // Chooses the members in use: sm2ctx for an SM2 key, h256 and h1 for an RSA key.
    bool sm2 = false;
    tc::SignCtx sm2ctx;
    tc::MdCtxPtr h256, h1;
    // Kept from Init until Final: converted by Sm2SignatureToDer for SM2, the caller's bytes as
    // given for RSA.
    Bytes sig;
};

// Finishes the running digest h and checks sig against it with PKCS#1 v1.5 padding. Finishing uses
// h up, so each digest context serves for one call only. Any OpenSSL failure counts as a signature
// that does not match.
bool RsaVerify(EVP_PKEY* key, const EVP_MD* md, EVP_MD_CTX* h, const Bytes& sig)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(h, d, &n) != 1)
        return false;
    tc::PkeyCtxPtr c(EVP_PKEY_CTX_new(key, nullptr));
    // The digest is already computed, so EVP_PKEY_verify gets d itself; md must name the same hash
    // because the padding encodes which one was used.
    bool ok = c && EVP_PKEY_verify_init(c.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PADDING) == 1
        && EVP_PKEY_CTX_set_signature_md(c.get(), md) == 1
        && EVP_PKEY_verify(c.get(), sig.data(), sig.size(), d, n) == 1;
    // A mismatch is normal here, as one of the two hashes is expected to fail, so its errors must
    // not stay in the queue.
    ERR_clear_error();
    return ok;
}

struct P7Verify {
    tc::P7Verifier v;
};

} // namespace

namespace TIRVO_CRYPTO {

int VerifySignatureP1Init(const unsigned char* cert, unsigned int certLen, const unsigned char* signature,
                          unsigned int sigLen, void** context, const unsigned char* userId, unsigned int idLength)
{
    TC_HOOK("VerifySignatureP1Init");
    if (!context || !signature || !sigLen || !cert || !certLen)
        return TC_ERR_INVALID_PARAM;
    *context = nullptr;
    tc::X509Ptr x = tc::ParseCert(cert, certLen);
    ERR_clear_error();
    if (!x)
        return TC_ERR_CERT_PARSE;
    std::unique_ptr<P1Verify> c(new P1Verify());
    // X509_get_pubkey returns a reference of its own, so the key outlives x, which is freed when
    // this call returns.
    c->key.reset(X509_get_pubkey(x.get()));
    ERR_clear_error();
    if (!c->key)
        return TC_ERR_KEY_PARSE;
    c->sm2 = tc::IsSm2Key(c->key.get());
    if (c->sm2) {
        c->sig = tc::Sm2SignatureToDer(signature, sigLen);
        // The user id matters only for SM2, where it is hashed in ahead of the data. It must
        // therefore be known before the first Update.
        if (!c->sm2ctx.InitVerify(c->key.get(), EVP_sm3(), tc::PickId(userId, idLength)))
            return TC_ERR_KEY_PARSE;
    } else if (tc::IsRsaKey(c->key.get())) {
        c->sig.assign(signature, signature + sigLen);
        c->h256.reset(EVP_MD_CTX_new());
        c->h1.reset(EVP_MD_CTX_new());
        if (!c->h256 || !c->h1 || EVP_DigestInit_ex(c->h256.get(), EVP_sha256(), nullptr) != 1
            || EVP_DigestInit_ex(c->h1.get(), EVP_sha1(), nullptr) != 1)
            return TC_ERR_FAILED;
    } else {
        return TC_ERR_UNKNOWN_ALGORITHM;
    }
    *context = c.release();
    tc::RegisterHandle(*context, tc::H_VERIFY_P1);
    return TC_OK;
}

int VerifySignatureP1Update(void* context, const unsigned char* data, unsigned int length)
{
    TC_HOOK("VerifySignatureP1Update");
    if (!tc::HasHandle(context, tc::H_VERIFY_P1))
        return TC_ERR_BAD_HANDLE;
    if (!data && length)
        return TC_ERR_INVALID_PARAM;
    auto* c = static_cast<P1Verify*>(context);
    // Empty input leaves the digests unchanged; returning here also keeps a null pointer with
    // length 0 away from them.
    if (length == 0)
        return TC_OK;
    if (c->sm2)
        return c->sm2ctx.Update(data, length) ? TC_OK : TC_ERR_FAILED;
    // Both hashes must see the same bytes, since only Final finds out which one the signer used.
    bool ok = EVP_DigestUpdate(c->h256.get(), data, length) == 1 && EVP_DigestUpdate(c->h1.get(), data, length) == 1;
    return ok ? TC_OK : TC_ERR_FAILED;
}

int VerifySignatureP1Final(void* context, int* valid)
{
    if (!tc::TakeHandle(context, tc::H_VERIFY_P1))
        return TC_ERR_BAD_HANDLE;
    std::unique_ptr<P1Verify> c(static_cast<P1Verify*>(context));
    TC_HOOK("VerifySignatureP1Final");
    // Without valid the call only disposes of the context; VerifySignatureP1 uses this to clean up
    // after a failed Update.
    if (!valid)
        return TC_OK;
    if (c->sm2)
        *valid = c->sm2ctx.FinalVerify(c->sig.data(), c->sig.size());
    else
        *valid = (RsaVerify(c->key.get(), EVP_sha256(), c->h256.get(), c->sig)
                  || RsaVerify(c->key.get(), EVP_sha1(), c->h1.get(), c->sig))
            ? 1
            : 0;
    // The return code says that the check ran, not that the signature holds; the verdict is in
    // valid.
    return TC_OK;
}

int VerifySignatureP1(const unsigned char* data, unsigned int dataLen, const unsigned char* signature,
                      unsigned int sigLen, const unsigned char* cert, unsigned int certLen, int* valid,
                      const unsigned char* userId, unsigned int idLength)
{
    TC_HOOK("VerifySignatureP1");
    if (!valid || (!data && dataLen))
        return TC_ERR_INVALID_PARAM;
    void* ctx = nullptr;
    int rc = VerifySignatureP1Init(cert, certLen, signature, sigLen, &ctx, userId, idLength);
    if (rc != TC_OK)
        return rc;
    rc = VerifySignatureP1Update(ctx, data, dataLen);
    if (rc != TC_OK) {
        VerifySignatureP1Final(ctx, nullptr);
        return rc;
    }
    // Final takes the context back, so nothing is left to free here.
    return VerifySignatureP1Final(ctx, valid);
}

int VerifySignatureP7Init(const unsigned char* p7, unsigned int p7Len, void** context, const unsigned char* userId,
                          unsigned int idLength)
{
    TC_HOOK("VerifySignatureP7Init");
    if (!context || !p7 || !p7Len)
        return TC_ERR_INVALID_PARAM;
    *context = nullptr;
    std::unique_ptr<P7Verify> c(new (std::nothrow) P7Verify());
    if (!c)
        return TC_ERR_NO_MEMORY;
    int rc;
    try {  // the parsed signature copies its content
        rc = c->v.Init(p7, p7Len, tc::PickId(userId, idLength));
    } catch (const std::bad_alloc&) {
        return TC_ERR_NO_MEMORY;
    }
    if (rc != TC_OK)
        return rc;
    *context = c.release();
    tc::RegisterHandle(*context, tc::H_VERIFY_P7);
    return TC_OK;
}

int VerifySignatureP7Update(void* context, const unsigned char* data, unsigned int length)
{
    TC_HOOK("VerifySignatureP7Update");
    if (!tc::HasHandle(context, tc::H_VERIFY_P7))
        return TC_ERR_BAD_HANDLE;
    if (!data && length)
        return TC_ERR_INVALID_PARAM;
    return static_cast<P7Verify*>(context)->v.Update(data, length);
}

// Common end of the one-shot and streamed P7 checks. It consumes the context even when result is
// null, and passes dataGiven on to the verifier. On success the caller owns the result and returns
// it through ReleaseVerification.
static int FinishP7(void* context, IKXVOS** result, bool dataGiven)
{
    if (!tc::TakeHandle(context, tc::H_VERIFY_P7))
        return TC_ERR_BAD_HANDLE;
    std::unique_ptr<P7Verify> c(static_cast<P7Verify*>(context));
    TC_HOOK("VerifySignatureP7Final");
    if (!result)
        return TC_OK;
    *result = nullptr;
    std::unique_ptr<tc::VerifyResult> r;
    int rc = c->v.Final(dataGiven, r);
    if (rc == TC_OK)
        *result = r.release();
    return rc;
}

int VerifySignatureP7Final(void* context, IKXVOS** result)
{
    return FinishP7(context, result, false);
}

int VerifySignatureP7(const unsigned char* data, unsigned int dataLen, const unsigned char* p7, unsigned int p7Len,
                      IKXVOS** result, const unsigned char* userId, unsigned int idLength)
{
    TC_HOOK("VerifySignatureP7");
    if (!result || (!data && dataLen))
        return TC_ERR_INVALID_PARAM;
    *result = nullptr;
    void* ctx = nullptr;
    int rc = VerifySignatureP7Init(p7, p7Len, &ctx, userId, idLength);
    if (rc != TC_OK)
        return rc;
    // Tests the pointer, not the length: non-null data with dataLen 0 still counts as given, and
    // dataGiven below is then true. Null data leaves the verifier without an Update.
    if (data)
        static_cast<P7Verify*>(ctx)->v.Update(data, dataLen);
    return FinishP7(ctx, result, data != nullptr);
}

void ReleaseVerification(IKXVOS* result)
{
    delete result;
}

int TimestampSign(const unsigned char* data, unsigned int length, DigestType type, const char* url, const char* user,
                  const char* password, TBuffer* token)
{
    TC_HOOK("TimestampSign");
    const EVP_MD* md = tc::MdForType(type);
    // Tested before md, so a call with both a missing token and an unknown digest type reports the
    // missing parameter.
    if (!token || !url || !*url || (!data && length))
        return TC_ERR_INVALID_PARAM;
    if (!md)
        return TC_ERR_BAD_VALUE;
    Bytes tok;
    tc::HttpCredentials credentials(user, password);
    int rc = tc::RequestTimestamp(data, length, md, url, &credentials, tok);
    if (rc != TC_OK)
        return rc;
    return tc::FillBuffer(token, tok);
}

} // namespace TIRVO_CRYPTO
