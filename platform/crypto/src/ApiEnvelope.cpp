// Envelope for a certificate, one-shot and into files (content inside the
// envelope, or apart in its own file).
#include <openssl/err.h>

#include <cstdio>

#include "Contexts.h"
#include "Engine.h"
#include "Envelope.h"
#include "OutFile.h"
#include "tirvo_crypto.h"

namespace tc {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

// State between EnvelopeInitFile and EnvelopeFinal. params.recipient points into cert without
// owning it, so both live here together.
struct EnvelopeContext {
    EnvelopeParams params;
    X509Ptr cert;
    SymmRun run;
    bool split = false;
    OutFile envelope;
    OutFile encrypted;                           // split form
    std::unique_ptr<FILE, FileCloser> spool;     // content-inside form: cipher text until Final
    uint64_t cipherLen = 0;
    Bytes chunk;
    int broken = TC_OK;  // a failed Update: Final writes nothing
};

// Recipient certificate, content cipher, fresh key and IV, wrapped key.
int Prepare(unsigned type, const unsigned char* cert, unsigned int certLen, EnvelopeParams& params, X509Ptr& x,
            Bytes& contentKey)
{
    if (!cert || !certLen)
        return TC_ERR_INVALID_PARAM;
    // The envelope names its cipher by OID, so a cipher without one cannot be used even if it is
    // known.
    if (!SymmAlgOfType(type, params.alg) || params.alg.oid.empty())
        return TC_ERR_BAD_VALUE;
    x = ParseCert(cert, certLen);
    ERR_clear_error();
    if (!x)
        return TC_ERR_CERT_PARSE;
    // A borrowed pointer: the caller must keep x alive as long as params is used.
    params.recipient = x.get();
    params.iv.assign(params.alg.ivLen, 0);
    contentKey.assign(params.alg.keyLen, 0);
    if (!RandomBytes(params.iv.data(), params.iv.size()) || !RandomBytes(contentKey.data(), contentKey.size()))
        return TC_ERR_FAILED;
    // contentKey goes back in clear because the caller still has to encrypt with it; both callers
    // wipe it afterwards, also on failure.
    return WrapContentKey(x.get(), contentKey, params.encryptedKey);
}

int WriteCipher(EnvelopeContext& c, const Bytes& b)
{
    if (b.empty())
        return TC_OK;
    // The running total is needed twice: EnvelopePrefix takes it as the content length, and
    // CopySpool checks its copy against it.
    c.cipherLen += b.size();
    if (c.split)
        return c.encrypted.Write(b.data(), b.size()) ? TC_OK : TC_ERR_IO;
    return fwrite(b.data(), 1, b.size(), c.spool.get()) == b.size() ? TC_OK : TC_ERR_IO;
}

int CopySpool(EnvelopeContext& c)
{
    FILE* f = c.spool.get();
    // The spool was written up to here; C streams need a flush or a seek before switching to
    // reading, and the copy must start at the first byte.
    if (fflush(f) != 0 || fseeko(f, 0, SEEK_SET) != 0)
        return TC_ERR_IO;
    unsigned char buf[1 << 16];
    uint64_t copied = 0;
    size_t r;
    while ((r = fread(buf, 1, sizeof buf, f)) > 0) {
        if (!c.envelope.Write(buf, r))
            return TC_ERR_IO;
        copied += r;
    }
    // The prefix already written was built for cipherLen bytes, so a shorter copy would not match
    // it and counts as a failure.
    return copied == c.cipherLen && !ferror(f) ? TC_OK : TC_ERR_IO;
}

// The order is fixed by the length: the last cipher block must be out before the prefix can be
// built, and the prefix must precede the content. This is why the content-inside form spools its
// cipher text first.
int Finish(EnvelopeContext& c)
{
    Bytes last;
    int rc = c.run.Final(last);
    if (rc == TC_OK)
        rc = WriteCipher(c, last);
    if (rc != TC_OK)
        return rc;
    Bytes prefix = EnvelopePrefix(c.params, !c.split, c.cipherLen);
    if (!c.envelope.Write(prefix.data(), prefix.size()))
        return TC_ERR_IO;
    if (c.split)
        rc = c.encrypted.Commit() ? TC_OK : TC_ERR_IO;
    else
        rc = CopySpool(c);
    // The envelope is committed last, after its content is complete in either form.
    if (rc == TC_OK && !c.envelope.Commit())
        rc = TC_ERR_IO;
    return rc;
}

} // namespace
} // namespace tc

namespace TIRVO_CRYPTO {

int Envelope(EncryptType type, const unsigned char* data, unsigned int length, const unsigned char* cert,
             unsigned int certLen, TBuffer* encrypted, TBuffer* envelope)
{
    TC_HOOK("Envelope");
    if (!envelope || (!data && length))
        return TC_ERR_INVALID_PARAM;
    tc::EnvelopeParams params;
    tc::X509Ptr x;
    tc::Bytes key, cipher;
    int rc = tc::Prepare(type, cert, certLen, params, x, key);
    if (rc == TC_OK)
        rc = tc::SymmCrypt(params.alg, true, key.data(), key.size(), params.iv.data(), data, length, cipher);
    // Wiped before the result is looked at, so the error path clears the key too.
    tc::Wipe(key);
    if (rc != TC_OK)
        return rc;
    // A null encrypted selects the content-inside form: the cipher text is then appended straight
    // after the prefix. Otherwise the two go into separate buffers, and envelope is filled only if
    // encrypted was.
    tc::Bytes env = tc::EnvelopePrefix(params, encrypted == nullptr, cipher.size());
    if (encrypted)
        return (rc = tc::FillBuffer(encrypted, cipher)) == TC_OK ? tc::FillBuffer(envelope, env) : rc;
    tc::Append(env, cipher);
    return tc::FillBuffer(envelope, env);
}

int EnvelopeInitFile(EncryptType type, const unsigned char* cert, unsigned int certLen, const char* encPath,
                     const char* envelopePath, void** context)
{
    TC_HOOK("EnvelopeInitFile");
    if (!context)
        return TC_ERR_INVALID_PARAM;
    *context = nullptr;
    if (!envelopePath || !*envelopePath || (encPath && !*encPath))
        return TC_ERR_INVALID_PARAM;
    std::unique_ptr<tc::EnvelopeContext> c(new tc::EnvelopeContext());
    tc::Bytes key;
    int rc = tc::Prepare(type, cert, certLen, c->params, c->cert, key);
    if (rc == TC_OK)
        rc = c->run.Init(c->params.alg, true, key.data(), key.size(), c->params.iv.data());
    // The cipher run has been set up with the key by now, and the context keeps only the wrapped
    // copy in params.
    tc::Wipe(key);
    if (rc != TC_OK)
        return rc;
    c->split = encPath != nullptr;
    // A given encPath selects the split form. Without it, the comma expression stores the
    // temporary file and then tests whether it was created.
    if (c->split ? !c->encrypted.Open(encPath) : !(c->spool.reset(tmpfile()), c->spool))
        return TC_ERR_IO;
    if (!c->envelope.Open(envelopePath))
        return TC_ERR_IO;
    *context = c.release();
    tc::RegisterHandle(*context, tc::H_ENVELOPE);
    return TC_OK;
}

int EnvelopeUpdate(void* context, const unsigned char* data, unsigned int length)
{
    TC_HOOK("EnvelopeUpdate");
    if (!tc::HasHandle(context, tc::H_ENVELOPE))
        return TC_ERR_BAD_HANDLE;
    auto* c = static_cast<tc::EnvelopeContext*>(context);
    // The error is also kept in the context, so a caller that ignores this return value still gets
    // it from EnvelopeFinal. A later good update does not clear it.
    if (!data && length)
        return c->broken = TC_ERR_INVALID_PARAM;
    // One buffer is reused by all updates; it is emptied first so that earlier cipher text is not
    // written again.
    c->chunk.clear();
    int rc = c->run.Update(data, length, c->chunk);
    if (rc == TC_OK)
        rc = tc::WriteCipher(*c, c->chunk);
    if (rc != TC_OK)
        c->broken = rc;
    return rc;
}

// Takes the context over and frees it on success and failure alike, so a failed call cannot be
// repeated with the same handle.
int EnvelopeFinal(void* context)
{
    if (!tc::TakeHandle(context, tc::H_ENVELOPE))
        return TC_ERR_BAD_HANDLE;
    std::unique_ptr<tc::EnvelopeContext> c(static_cast<tc::EnvelopeContext*>(context));
    TC_HOOK("EnvelopeFinal");
    return c->broken != TC_OK ? c->broken : tc::Finish(*c);
}

} // namespace TIRVO_CRYPTO
