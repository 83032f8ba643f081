// Digests: SHA-1, SHA-256, SM3, and SM3 with the SM2 Z value of a public key.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>

#include "Contexts.h"
#include "Engine.h"
#include "Handles.h"
#include "Ossl.h"
#include "TBuffer.h"
#include "tirvo_crypto.h"

namespace {

using tc::Bytes;

// The uncompressed point of a 65-byte point, 64-byte x||y, or a DER SPKI.
bool PublicPoint(const unsigned char* key, unsigned n, Bytes& xy)
{
    // The form is chosen by length first. 65 bytes starting with 04 lose that byte, exactly 64
    // bytes are taken as they stand, and anything else, including 65 bytes with another first
    // byte, is tried as DER.
    if (n == 65 && key[0] == 0x04) {
        xy.assign(key + 1, key + 65);
        return true;
    }
    if (n == 64) {
        xy.assign(key, key + 64);
        return true;
    }
    const unsigned char* p = key;
    tc::PkeyPtr pk(d2i_PUBKEY(nullptr, &p, (long)n));
    unsigned char pt[65];
    size_t len = 0;
    // Only an SM2 key whose point comes back as 04 followed by 64 bytes is accepted; xy stays
    // untouched otherwise.
    bool ok = pk && tc::IsSm2Key(pk.get())
        && EVP_PKEY_get_octet_string_param(pk.get(), OSSL_PKEY_PARAM_PUB_KEY, pt, sizeof pt, &len) && len == 65
        && pt[0] == 0x04;
    // A failed parse leaves entries in OpenSSL's per-thread error queue, which could mislead a
    // later reader of that queue.
    ERR_clear_error();
    if (ok)
        xy.assign(pt + 1, pt + 65);
    return ok;
}

// Z is SM3 over the ID's bit length, the ID, a, b, Gx, Gy and the key's x and y. With a 16-byte ID
// that is 2 + 16 + 128 + 64 = 210 bytes, starting 00 80 for 128 bits.
bool Sm2Z(const Bytes& xy, tc::Sm2Id id, Bytes& z)
{
    // The bit length has to fit two bytes: 8191 * 8 = 65528 does, 8192 * 8 = 65536 does not.
    if (id.n > 8191)
        return false;
    EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *gx = BN_new(), *gy = BN_new();
    bool ok = g && p && a && b && gx && gy && EC_GROUP_get_curve(g, p, a, b, nullptr)
        && EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), gx, gy, nullptr);
    Bytes in;
    if (ok) {
        unsigned bits = (unsigned)id.n * 8;
        in.push_back((unsigned char)(bits >> 8));
        in.push_back((unsigned char)bits);
        in.insert(in.end(), id.p, id.p + id.n);
        for (BIGNUM* v : {a, b, gx, gy}) {
            unsigned char buf[32];
            // Padding to 32 bytes keeps leading zeros; a shorter number would shift all that
            // follows and change Z.
            ok = ok && BN_bn2binpad(v, buf, 32) == 32;
            in.insert(in.end(), buf, buf + 32);
        }
        in.insert(in.end(), xy.begin(), xy.end());
        ok = ok && tc::Digest(EVP_sm3(), in.data(), in.size(), z);
    }
    // The free functions accept null, so this one exit also serves a failed allocation.
    BN_free(p);
    BN_free(a);
    BN_free(b);
    BN_free(gx);
    BN_free(gy);
    EC_GROUP_free(g);
    return ok;
}

struct DigestCtx {
    tc::MdCtxPtr ctx;
};

} // namespace

namespace TIRVO_CRYPTO {

int DigestInit(DigestType type, void** context, const unsigned char* publicKey, unsigned int publicKeyLen,
               const unsigned char* userId, unsigned int idLength)
{
    TC_HOOK("DigestInit");
    if (!context)
        return TC_ERR_INVALID_PARAM;
    *context = nullptr;
    const EVP_MD* md = tc::MdForType(type);
    if (!md)
        return TC_ERR_BAD_VALUE;
    std::unique_ptr<DigestCtx> c(new DigestCtx());
    c->ctx.reset(EVP_MD_CTX_new());
    if (!c->ctx || EVP_DigestInit_ex(c->ctx.get(), md, nullptr) != 1)
        return TC_ERR_FAILED;
    // Z goes in ahead of the caller's data, as SM2 signing expects. For other digest types, or
    // without a key, the key and ID are ignored and the digest is plain.
    if (publicKey && publicKeyLen && type == DIGEST_SM3) {
        Bytes xy, z;
        if (!PublicPoint(publicKey, publicKeyLen, xy))
            return TC_ERR_KEY_PARSE;
        if (!Sm2Z(xy, tc::PickId(userId, idLength), z))
            return TC_ERR_FAILED;
        EVP_DigestUpdate(c->ctx.get(), z.data(), z.size());
    }
    *context = c.release();
    // The later calls look the pointer up under this kind before casting it, so an unregistered
    // context would be refused.
    tc::RegisterHandle(*context, tc::H_DIGEST);
    return TC_OK;
}

int DigestUpdate(void* context, const unsigned char* data, unsigned int length)
{
    TC_HOOK("DigestUpdate");
    if (!tc::HasHandle(context, tc::H_DIGEST))
        return TC_ERR_BAD_HANDLE;
    if (!data && length)
        return TC_ERR_INVALID_PARAM;
    if (length == 0)
        return TC_OK;
    return EVP_DigestUpdate(static_cast<DigestCtx*>(context)->ctx.get(), data, length) == 1 ? TC_OK
                                                                                           : TC_ERR_FAILED;
}

// Ends the context whatever the result: once the handle is taken, the unique_ptr frees it on every
// return. A null digest just discards the context.
int DigestFinal(void* context, TBuffer* digest)
{
    if (!tc::TakeHandle(context, tc::H_DIGEST))
        return TC_ERR_BAD_HANDLE;
    std::unique_ptr<DigestCtx> c(static_cast<DigestCtx*>(context));
    TC_HOOK("DigestFinal");
    if (!digest)
        return TC_OK;
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(c->ctx.get(), d, &n) != 1)
        return TC_ERR_FAILED;
    return tc::FillBuffer(digest, tc::Bytes(d, d + n));
}

int GetDigest(DigestType type, const unsigned char* data, unsigned int length, TBuffer* digest,
              const unsigned char* publicKey, unsigned int publicKeyLen, const unsigned char* userId,
              unsigned int idLength)
{
    TC_HOOK("GetDigest");
    if (!digest || (!data && length))
        return TC_ERR_INVALID_PARAM;
    void* ctx = nullptr;
    int rc = DigestInit(type, &ctx, publicKey, publicKeyLen, userId, idLength);
    if (rc != TC_OK)
        return rc;
    // Empty input passes through as a success, so the result is then the digest of the empty
    // message, or of Z alone.
    rc = DigestUpdate(ctx, data, length);
    if (rc != TC_OK) {
        // Called only to release the context; the code of the failed update is what the caller
        // gets.
        DigestFinal(ctx, nullptr);
        return rc;
    }
    return DigestFinal(ctx, digest);
}

} // namespace TIRVO_CRYPTO
