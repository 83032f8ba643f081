// Decryption and envelope opening with the key's encryption key.
#include <openssl/err.h>

#include "CipherFile.h"
#include "Contexts.h"
#include "Envelope.h"
#include "KeyObject.h"
#include "PublicKeyCrypt.h"

namespace tc {

namespace {

// The key pair in use for encryption, as LoadEncMaterial fills it. Both members own their objects,
// so they are freed when the caller's local goes out of scope.
struct EncMaterial {
    X509Ptr cert;
    PkeyPtr key;
};

// Each step runs only while rc is still TC_OK, so the first failure decides the code returned.
// CheckLoggedIn comes first because LoadPrivateKey needs a session. Its next argument stays false:
// a pair that GenerateP10 left waiting is not used here until its certificate is installed.
int LoadEncMaterial(KeyObject& k, EncMaterial& m)
{
    std::string c;
    Bytes der;
    int rc = k.CheckLoggedIn();
    if (rc == TC_OK)
        rc = k.CurrentContainer(c);
    if (rc == TC_OK)
        rc = k.LoadCertificate(c, USAGE_ENC, der);
    if (rc == TC_OK)
        rc = k.LoadPrivateKey(c, USAGE_ENC, m.key);
    if (rc != TC_OK)
        return rc;
    m.cert = ParseCert(der.data(), der.size());
    ERR_clear_error();
    return m.cert ? TC_OK : TC_ERR_CERT_PARSE;
}

// Parses the envelope and recovers its content key for this key.
int OpenEnvelope(KeyObject& k, const unsigned char* env, unsigned int envLen, ParsedEnvelope& parsed,
                 SymmAlg& alg, Bytes& contentKey)
{
    if (!env || !envLen)
        return TC_ERR_INVALID_PARAM;
    // Parsing comes before any key access, so a malformed envelope gets its parse error even when
    // nobody is logged in.
    int rc = ParseEnvelope(env, envLen, parsed);
    if (rc != TC_OK)
        return rc;
    EncMaterial m;
    if ((rc = LoadEncMaterial(k, m)) != TC_OK)
        return rc;
    return UnwrapContentKey(parsed, m.cert.get(), m.key.get(), alg, contentKey);
}

// What one streamed decryption keeps between Init, Update and Final. The parsed envelope stays
// here because Final may still need the content inside it.
struct DecryptEnvelopeContext {
    ParsedEnvelope env;
    CipherFile file;
    bool fed = false;
};

} // namespace

int KeyObject::Decrypt(const unsigned char* cipher, unsigned int length, TCommon::TBuffer* plain)
{
    TC_HOOK("Decrypt");
    if (!plain || !cipher || !length)
        return TC_ERR_INVALID_PARAM;
    EncMaterial m;
    // The certificate is loaded too, though only the private key is used below: without an
    // encryption certificate the call fails.
    int rc = LoadEncMaterial(*this, m);
    Bytes out;
    if (rc == TC_OK)
        rc = PkDecrypt(m.key.get(), cipher, length, out);
    if (rc == TC_OK)
        rc = FillBuffer(plain, out);
    Wipe(out);
    return rc;
}

int KeyObject::DecryptEnvelope(const unsigned char* envelope, unsigned int envelopeLen,
                               const unsigned char* encrypted, unsigned int encryptedLen, TCommon::TBuffer* plain)
{
    TC_HOOK("DecryptEnvelope");
    if (!plain || (!encrypted && encryptedLen))
        return TC_ERR_INVALID_PARAM;
    ParsedEnvelope env;
    SymmAlg alg;
    Bytes key, out;
    int rc = OpenEnvelope(*this, envelope, envelopeLen, env, alg, key);
    if (rc != TC_OK)
        return rc;
    // Content passed apart wins over content inside the envelope. With encryptedLen 0 the pointer
    // is ignored and the envelope's own content is used.
    bool apart = encrypted && encryptedLen;
    if (!apart && !env.hasContent) {
        Wipe(key);
        return TC_ERR_INVALID_PARAM;  // split envelope without its content
    }
    const unsigned char* p = apart ? encrypted : env.content.data();
    size_t n = apart ? encryptedLen : env.content.size();
    rc = SymmCrypt(alg, false, key.data(), key.size(), env.iv.data(), p, n, out);
    Wipe(key);
    if (rc == TC_OK)
        rc = FillBuffer(plain, out);
    Wipe(out);
    return rc;
}

int KeyObject::DecryptEnvelopeInitFile(const unsigned char* envelope, unsigned int envelopeLen,
                                       const char* targetPath, void** context)
{
    TC_HOOK("DecryptEnvelopeInitFile");
    if (!context)
        return TC_ERR_INVALID_PARAM;
    *context = nullptr;
    if (!targetPath || !*targetPath)
        return TC_ERR_INVALID_PARAM;
    // Frees the context on each early return; ownership passes to the caller only after the target
    // file has opened.
    std::unique_ptr<DecryptEnvelopeContext> c(new DecryptEnvelopeContext());
    SymmAlg alg;
    Bytes key;
    int rc = OpenEnvelope(*this, envelope, envelopeLen, c->env, alg, key);
    if (rc == TC_OK)
        rc = c->file.run.Init(alg, false, key.data(), key.size(), c->env.iv.data());
    // Wiped before rc is looked at, so failure and success both clear this copy of the content
    // key.
    Wipe(key);
    if (rc != TC_OK)
        return rc;
    // Opened last, so a bad envelope or a missing login leaves the target path untouched.
    if (!c->file.out.Open(targetPath))
        return TC_ERR_IO;
    *context = c.release();
    RegisterHandle(*context, H_DECRYPT_ENVELOPE);
    return TC_OK;
}

int KeyObject::DecryptEnvelopeUpdate(void* context, const unsigned char* data, unsigned int length)
{
    TC_HOOK("DecryptEnvelopeUpdate");
    // Checked before the cast, so a pointer not registered as this kind of context is refused
    // without being dereferenced.
    if (!HasHandle(context, H_DECRYPT_ENVELOPE))
        return TC_ERR_BAD_HANDLE;
    auto* c = static_cast<DecryptEnvelopeContext*>(context);
    // Set before the data is looked at: even one Update of length 0 counts as content given apart,
    // and Final then no longer falls back to the envelope's own.
    c->fed = true;
    return c->file.Feed(data, length);
}

int KeyObject::DecryptEnvelopeFinal(void* context)
{
    if (!TakeHandle(context, H_DECRYPT_ENVELOPE))
        return TC_ERR_BAD_HANDLE;
    // Takes ownership back, so the context is destroyed on every return below, errors included; a
    // failed Final cannot be repeated.
    std::unique_ptr<DecryptEnvelopeContext> c(static_cast<DecryptEnvelopeContext*>(context));
    TC_HOOK("DecryptEnvelopeFinal");
    if (c->file.Broken() != TC_OK)
        return c->file.Broken();
    if (!c->fed) {  // no content given apart: the one inside the envelope
        if (!c->env.hasContent)
            return TC_ERR_INVALID_PARAM;
        int rc = c->file.Feed(c->env.content.data(), c->env.content.size());
        if (rc != TC_OK)
            return rc;
    }
    return c->file.Finish();
}

} // namespace tc
