// SignP1 and SignP7 of a software key, one-shot and streamed.
#include <openssl/err.h>

#include "CmsSign.h"
#include "Contexts.h"
#include "Handles.h"
#include "KeyObject.h"
#include "TBuffer.h"
#include "Timestamp.h"

namespace tc {

namespace {

// Content kept for an attached PKCS#7 is capped (it is held in memory).
const size_t kMaxAttachedContent = 1u << 31;

struct SignMaterial {
    PkeyPtr key;
    X509Ptr cert;
    const EVP_MD* md = nullptr;
    Bytes id;
};

int LoadSigner(KeyObject& k, const unsigned char* userId, unsigned idLen, SignMaterial& m)
{
    int rc = k.CheckLoggedIn();
    if (rc != TC_OK)
        return rc;
    std::string c;
    Bytes der;
    if ((rc = k.CurrentContainer(c)) != TC_OK || (rc = k.LoadCertificate(c, USAGE_SIGN, der)) != TC_OK
        || (rc = k.LoadPrivateKey(c, USAGE_SIGN, m.key)) != TC_OK)
        return rc;
    m.cert = ParseCert(der.data(), der.size());
    if (!m.cert)
        return TC_ERR_CERT_PARSE;
    if (X509_check_private_key(m.cert.get(), m.key.get()) != 1) {
        ERR_clear_error();
        return TC_ERR_CERT_KEY_MISMATCH;
    }
    m.md = IsSm2Key(m.key.get()) ? EVP_sm3() : k.CurrentDigest();
    Sm2Id id = PickId(userId, idLen);
    m.id.assign(id.p, id.p + id.n);
    return TC_OK;
}

struct P1Context {
    SignMaterial m;
    SignCtx ctx;
};

struct P7Context {
    KeyObject* owner = nullptr;
    SignMaterial m;
    MdCtxPtr hash;
    bool detached = true;
    Bytes content;
    KeyObject::TimestampConfig ts;
};

} // namespace

int KeyObject::SignP1(const unsigned char* data, unsigned int length, TCommon::TBuffer* signature,
                      const unsigned char* userId, unsigned int idLength)
{
    TC_HOOK("SignP1");
    void* ctx = nullptr;
    if (!signature || (!data && length))
        return TC_ERR_INVALID_PARAM;
    int rc = SignP1Init(&ctx, userId, idLength);
    if (rc != TC_OK)
        return rc;
    rc = SignP1Update(ctx, data, length);
    if (rc != TC_OK) {
        SignP1Final(ctx, nullptr);
        return rc;
    }
    return SignP1Final(ctx, signature);
}

int KeyObject::SignP1Init(void** context, const unsigned char* userId, unsigned int idLength)
{
    TC_HOOK("SignP1Init");
    if (!context)
        return TC_ERR_INVALID_PARAM;
    *context = nullptr;
    std::unique_ptr<P1Context> c(new P1Context());
    int rc = LoadSigner(*this, userId, idLength, c->m);
    if (rc != TC_OK)
        return rc;
    if (!c->ctx.InitSign(c->m.key.get(), c->m.md, Sm2Id{c->m.id.data(), c->m.id.size()}))
        return TC_ERR_SIGN_FAILED;
    *context = c.release();
    RegisterHandle(*context, H_SIGN_P1);
    return TC_OK;
}

int KeyObject::SignP1Update(void* context, const unsigned char* data, unsigned int length)
{
    TC_HOOK("SignP1Update");
    if (!HasHandle(context, H_SIGN_P1))
        return TC_ERR_BAD_HANDLE;
    if (!data && length)
        return TC_ERR_INVALID_PARAM;
    return static_cast<P1Context*>(context)->ctx.Update(data, length) ? TC_OK : TC_ERR_SIGN_FAILED;
}

int KeyObject::SignP1Final(void* context, TCommon::TBuffer* signature)
{
    if (!TakeHandle(context, H_SIGN_P1))
        return TC_ERR_BAD_HANDLE;
    std::unique_ptr<P1Context> c(static_cast<P1Context*>(context));
    TC_HOOK("SignP1Final");
    if (!signature)
        return TC_OK;
    Bytes sig;
    if (!c->ctx.FinalSign(sig))
        return TC_ERR_SIGN_FAILED;
    return FillBuffer(signature, sig);
}

int KeyObject::SignP7(const unsigned char* data, unsigned int length, int detached, TCommon::TBuffer* signature,
                      const unsigned char* userId, unsigned int idLength)
{
    TC_HOOK("SignP7");
    if (!signature || (!data && length))
        return TC_ERR_INVALID_PARAM;
    void* ctx = nullptr;
    int rc = SignP7Init(detached, &ctx, userId, idLength);
    if (rc != TC_OK)
        return rc;
    rc = SignP7Update(ctx, data, length);
    if (rc != TC_OK) {
        SignP7Final(ctx, nullptr);
        return rc;
    }
    return SignP7Final(ctx, signature);
}

int KeyObject::SignP7Init(int detached, void** context, const unsigned char* userId, unsigned int idLength)
{
    TC_HOOK("SignP7Init");
    if (!context)
        return TC_ERR_INVALID_PARAM;
    *context = nullptr;
    std::unique_ptr<P7Context> c(new P7Context());
    int rc = LoadSigner(*this, userId, idLength, c->m);
    if (rc != TC_OK)
        return rc;
    c->owner = this;
    c->detached = detached != 0;
    c->ts = Timestamp();
    c->hash.reset(EVP_MD_CTX_new());
    if (!c->hash || EVP_DigestInit_ex(c->hash.get(), c->m.md, nullptr) != 1)
        return TC_ERR_FAILED;
    *context = c.release();
    RegisterHandle(*context, H_SIGN_P7);
    return TC_OK;
}

int KeyObject::SignP7Update(void* context, const unsigned char* data, unsigned int length)
{
    TC_HOOK("SignP7Update");
    if (!HasHandle(context, H_SIGN_P7))
        return TC_ERR_BAD_HANDLE;
    if (!data && length)
        return TC_ERR_INVALID_PARAM;
    auto* c = static_cast<P7Context*>(context);
    if (length == 0)
        return TC_OK;
    if (!c->detached) {
        if (c->content.size() + length > kMaxAttachedContent)
            return TC_ERR_TOO_LARGE;
        try {
            c->content.insert(c->content.end(), data, data + length);
        } catch (const std::bad_alloc&) {
            return TC_ERR_NO_MEMORY;
        }
    }
    return EVP_DigestUpdate(c->hash.get(), data, length) == 1 ? TC_OK : TC_ERR_FAILED;
}

int KeyObject::SignP7Final(void* context, TCommon::TBuffer* signature)
{
    if (!TakeHandle(context, H_SIGN_P7))
        return TC_ERR_BAD_HANDLE;
    std::unique_ptr<P7Context> c(static_cast<P7Context*>(context));
    TC_HOOK("SignP7Final");
    if (!signature)
        return TC_OK;
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int dn = 0;
    if (EVP_DigestFinal_ex(c->hash.get(), d, &dn) != 1)
        return TC_ERR_FAILED;
    P7SignParams prm;
    prm.cert = c->m.cert.get();
    prm.key = c->m.key.get();
    prm.md = c->m.md;
    prm.id = Sm2Id{c->m.id.data(), c->m.id.size()};
    prm.signingTime = time(nullptr);
    if (c->ts.enabled) {
        if (c->ts.url.empty())
            return TC_ERR_INVALID_PARAM;
        const EVP_MD* tsMd = IsSm2Key(prm.key) ? EVP_sm3() : EVP_sha256();
        KeyObject::TimestampConfig ts = c->ts;
        prm.timestamper = [ts, tsMd](const Bytes& value, Bytes& token) {
            return RequestTimestamp(value.data(), value.size(), tsMd, ts.url, ts.user, ts.password, token);
        };
    }
    Bytes out;
    int rc = BuildSignedData(prm, Bytes(d, d + dn), c->detached ? nullptr : &c->content, out);
    if (rc != TC_OK)
        return rc;
    return FillBuffer(signature, out);
}

} // namespace tc
