// GenerateSymmKey, EncryptSymm / DecryptSymm and their streamed file forms.
#include "CipherFile.h"
#include "Contexts.h"
#include "Engine.h"
#include "SymmCipher.h"
#include "tirvo_crypto.h"

namespace tc {

namespace {

// Runs symmetric encryption and decryption through shared helpers, with a flag for the direction.
// OneShot works in memory; the streamed form goes through StartFile, then FeedFile as often as
// needed, then EndFile, with a CipherFile as the state between calls. The direction is also fixed
// in the handle kind, so a context begun for encryption is refused by the decrypting calls and the
// other way round. EndFile uses up the context whatever its result.
int OneShot(bool encrypt, TIRVO_CRYPTO::EncryptType type, const unsigned char* data, unsigned int length,
            const unsigned char* key, unsigned int keyLen, TCommon::TBuffer* out)
{
    if (!out || (!data && length) || !key)
        return TC_ERR_INVALID_PARAM;
    SymmAlg alg;
    if (!SymmAlgOfType(type, alg))
        return TC_ERR_BAD_VALUE;
    Bytes result;
    // The one-shot form has no IV parameter and passes null here, whereas the file form passes on
    // the caller's iv.
    int rc = SymmCrypt(alg, encrypt, key, keyLen, nullptr, data, length, result);
    if (rc == TC_OK)
        rc = FillBuffer(out, result);
    // Wiped on failure too, since a decryption may leave plaintext in the local buffer.
    Wipe(result);
    return rc;
}

int StartFile(bool encrypt, TIRVO_CRYPTO::EncryptType type, const char* outPath, const unsigned char* iv,
              const unsigned char* key, unsigned int keyLen, void** context)
{
    if (!context)
        return TC_ERR_INVALID_PARAM;
    *context = nullptr;
    // Checked after *context was cleared, so a caller that ignores the return code still finds
    // null there.
    if (!outPath || !*outPath || !key)
        return TC_ERR_INVALID_PARAM;
    SymmAlg alg;
    if (!SymmAlgOfType(type, alg))
        return TC_ERR_BAD_VALUE;
    std::unique_ptr<CipherFile> c(new CipherFile());
    // The cipher is set up before the output is opened, so a key that Init refuses leaves the
    // output path untouched.
    int rc = c->run.Init(alg, encrypt, key, keyLen, iv);
    if (rc != TC_OK)
        return rc;
    if (!c->out.Open(outPath))
        return TC_ERR_IO;
    *context = c.release();
    RegisterHandle(*context, encrypt ? H_SYMM_ENCRYPT : H_SYMM_DECRYPT);
    return TC_OK;
}

int FeedFile(int kind, void* context, const unsigned char* data, unsigned int length)
{
    if (!HasHandle(context, kind))
        return TC_ERR_BAD_HANDLE;
    return static_cast<CipherFile*>(context)->Feed(data, length);
}

int EndFile(int kind, void* context, const char* call)
{
    if (!TakeHandle(context, kind))
        return TC_ERR_BAD_HANDLE;
    // Ownership is taken before the hook and Finish, so the context is freed on any way out,
    // including a failed Finish.
    std::unique_ptr<CipherFile> c(static_cast<CipherFile*>(context));
    TC_HOOK(call);
    return c->Finish();
}

} // namespace
} // namespace tc

namespace TIRVO_CRYPTO {

int GenerateSymmKey(EncryptType type, TBuffer* key)
{
    TC_HOOK("GenerateSymmKey");
    if (!key)
        return TC_ERR_INVALID_PARAM;
    tc::Bytes k;
    int rc = tc::MakeSymmKey(type, k);
    if (rc == TC_OK)
        rc = tc::FillBuffer(key, k);
    // The local copy of the key is cleared whether or not it reached the caller's buffer.
    tc::Wipe(k);
    return rc;
}

int EncryptSymm(EncryptType type, const unsigned char* data, unsigned int length, const unsigned char* key,
                unsigned int keyLen, TBuffer* out)
{
    TC_HOOK("EncryptSymm");
    return tc::OneShot(true, type, data, length, key, keyLen, out);
}

int DecryptSymm(EncryptType type, const unsigned char* data, unsigned int length, const unsigned char* key,
                unsigned int keyLen, TBuffer* out)
{
    TC_HOOK("DecryptSymm");
    return tc::OneShot(false, type, data, length, key, keyLen, out);
}

int EncryptSymmInit(EncryptType type, const char* outPath, const unsigned char* iv, const unsigned char* key,
                    unsigned int keyLen, void** context)
{
    TC_HOOK("EncryptSymmInit");
    return tc::StartFile(true, type, outPath, iv, key, keyLen, context);
}

int EncryptSymmUpdate(void* context, const unsigned char* data, unsigned int length)
{
    TC_HOOK("EncryptSymmUpdate");
    return tc::FeedFile(tc::H_SYMM_ENCRYPT, context, data, length);
}

int EncryptSymmFinal(void* context)
{
    return tc::EndFile(tc::H_SYMM_ENCRYPT, context, "EncryptSymmFinal");
}

int DecryptSymmInit(EncryptType type, const char* outPath, const unsigned char* iv, const unsigned char* key,
                    unsigned int keyLen, void** context)
{
    TC_HOOK("DecryptSymmInit");
    return tc::StartFile(false, type, outPath, iv, key, keyLen, context);
}

int DecryptSymmUpdate(void* context, const unsigned char* data, unsigned int length)
{
    TC_HOOK("DecryptSymmUpdate");
    return tc::FeedFile(tc::H_SYMM_DECRYPT, context, data, length);
}

int DecryptSymmFinal(void* context)
{
    return tc::EndFile(tc::H_SYMM_DECRYPT, context, "DecryptSymmFinal");
}

} // namespace TIRVO_CRYPTO
