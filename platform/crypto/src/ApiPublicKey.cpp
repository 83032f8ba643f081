// Encrypt for a certificate's public key, one-shot and into a file.
#include <openssl/err.h>

#include "Contexts.h"
#include "Engine.h"
#include "OutFile.h"
#include "PublicKeyCrypt.h"
#include "tirvo_crypto.h"

namespace tc {
namespace {

// Encrypts data under the public key of a certificate, either in one call or collected piece by
// piece for an output file. The streamed form does no encryption until the end: EncryptInitFile
// stores the key and opens the output, EncryptUpdate appends plaintext to memory, and EncryptFinal
// encrypts the whole and commits the file. The context carries the first stage's key and any
// Update error to Final, and its destructor wipes the collected plaintext on every path.
struct PkFileContext {
    PkeyPtr key;
    OutFile out;
    Bytes data;
    int broken = TC_OK;  // a failed Update: Final writes nothing
    ~PkFileContext() { Wipe(data); }
};

int KeyOfCert(const unsigned char* cert, unsigned int certLen, PkeyPtr& key)
{
    if (!cert || !certLen)
        return TC_ERR_INVALID_PARAM;
    X509Ptr x = ParseCert(cert, certLen);
    if (x)
        key.reset(X509_get_pubkey(x.get()));
    // Parsing may leave entries in OpenSSL's error queue even when it ends well, so the queue is
    // emptied before either outcome is reported.
    ERR_clear_error();
    if (!x)
        return TC_ERR_CERT_PARSE;
    return key ? TC_OK : TC_ERR_KEY_PARSE;
}

} // namespace
} // namespace tc

namespace TIRVO_CRYPTO {

int Encrypt(const unsigned char* data, unsigned int length, const unsigned char* cert, unsigned int certLen,
            TBuffer* out)
{
    TC_HOOK("Encrypt");
    if (!out || (!data && length))
        return TC_ERR_INVALID_PARAM;
    tc::PkeyPtr key;
    int rc = tc::KeyOfCert(cert, certLen, key);
    tc::Bytes cipher;
    if (rc == TC_OK)
        rc = tc::PkEncrypt(key.get(), data, length, cipher);
    return rc == TC_OK ? tc::FillBuffer(out, cipher) : rc;
}

int EncryptInitFile(const unsigned char* cert, unsigned int certLen, const char* outPath, void** context)
{
    TC_HOOK("EncryptInitFile");
    if (!context)
        return TC_ERR_INVALID_PARAM;
    *context = nullptr;
    if (!outPath || !*outPath)
        return TC_ERR_INVALID_PARAM;
    std::unique_ptr<tc::PkFileContext> c(new tc::PkFileContext());
    int rc = tc::KeyOfCert(cert, certLen, c->key);
    if (rc != TC_OK)
        return rc;
    // The key type is settled before Open, so a certificate with an unsupported key never touches
    // the output path.
    if (!tc::IsRsaKey(c->key.get()) && !tc::IsSm2Key(c->key.get()))
        return TC_ERR_UNKNOWN_ALGORITHM;
    if (!c->out.Open(outPath))
        return TC_ERR_IO;
    *context = c.release();
    tc::RegisterHandle(*context, tc::H_PK_ENCRYPT);
    return TC_OK;
}

int EncryptUpdate(void* context, const unsigned char* data, unsigned int length)
{
    TC_HOOK("EncryptUpdate");
    if (!tc::HasHandle(context, tc::H_PK_ENCRYPT))
        return TC_ERR_BAD_HANDLE;
    auto* c = static_cast<tc::PkFileContext*>(context);
    if (!data && length)
        return c->broken = TC_ERR_INVALID_PARAM;
    // The limit applies to the total of all calls, not to one piece; a total of exactly
    // kMaxPkPlain is accepted. The error is stored as well as returned, so later good pieces
    // cannot hide the gap from Final.
    if (c->data.size() + length > tc::kMaxPkPlain)
        return c->broken = TC_ERR_TOO_LARGE;
    c->data.insert(c->data.end(), data, data + length);
    return TC_OK;
}

int EncryptFinal(void* context)
{
    if (!tc::TakeHandle(context, tc::H_PK_ENCRYPT))
        return TC_ERR_BAD_HANDLE;
    // Owned from here on, so the context is freed whether encryption succeeds or not.
    std::unique_ptr<tc::PkFileContext> c(static_cast<tc::PkFileContext*>(context));
    TC_HOOK("EncryptFinal");
    if (c->broken != TC_OK)
        return c->broken;
    tc::Bytes cipher;
    int rc = tc::PkEncrypt(c->key.get(), c->data.data(), c->data.size(), cipher);
    // Commit runs only after the whole ciphertext was written.
    if (rc == TC_OK && !(c->out.Write(cipher.data(), cipher.size()) && c->out.Commit()))
        rc = TC_ERR_IO;
    return rc;
}

} // namespace TIRVO_CRYPTO
