// SignP1 and SignP7 of a software key, one-shot and streamed.
#include <openssl/err.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CmsSign.h"
#include "Contexts.h"
#include "FileUtil.h"
#include "Handles.h"
#include "KeyObject.h"
#include "TBuffer.h"
#include "Timestamp.h"

namespace tc {

namespace {

// Content kept for an attached PKCS#7 is capped (it is held in memory).
const size_t kMaxAttachedContent = 1u << 31;

// The shared pointer keeps key and certificate alive as long as a context holds them, even when
// the session's cached signer is replaced meanwhile. Key() and Cert() lend pointers and need
// signer to be set.
struct SignMaterial {
    std::shared_ptr<const SignerCache> signer;  // key and certificate of the session
    const EVP_MD* md = nullptr;
    Bytes id;
    EVP_PKEY* Key() const { return signer->key.get(); }
    X509* Cert() const { return signer->cert.get(); }
};

int LoadSigner(KeyObject& k, const unsigned char* userId, unsigned idLen, SignMaterial& m)
{
    int rc = k.Signer(m.signer);
    if (rc != TC_OK)
        return rc;
    // An SM2 key signs with SM3 whatever digest is selected on the key object; the selection
    // counts for other keys.
    m.md = IsSm2Key(m.Key()) ? EVP_sm3() : k.CurrentDigest();
    Sm2Id id = PickId(userId, idLen);
    // Copied because the streamed contexts outlive the Init call that the caller's pointer was
    // passed to. A null or empty id has become the 16-byte default here.
    m.id.assign(id.p, id.p + id.n);
    return TC_OK;
}

// What the key's signing files of container are now: inode, size and
// change time of each (a rewrite renames a new file into place, so any
// change shows), looked at from the open key folder key. false when either
// is missing; the stamp then holds what was found.
bool SignStamp(int key, const std::string& container, std::string& stamp)
{
    const int dir = OpenDirAt(key, KeyFolder::ContainerName(container));
    if (dir < 0)
        return false;
    // A missing file doesn't end the loop early, so the stamp gathers what is there and dir is
    // closed in one place.
    bool both = true;
    for (const std::string& rel : {KeyFolder::CertName(container, USAGE_SIGN),
                                   KeyFolder::KeyName(container, USAGE_SIGN)}) {
        struct stat st;
        // The directory is already open, so only the last path part is wanted: "a/b.c" gives
        // "b.c". Without a slash, npos + 1 wraps to 0 and the whole name stays.
        const std::string name = rel.substr(rel.rfind('/') + 1);
        // Links are not followed, so a symbolic link under this name counts as missing.
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            both = false;
            continue;
        }
        // Inode 12, size 900 and change time 5 s 7 ns add "12:900:5.7;". The separators keep
        // neighbouring numbers from running together.
        stamp += std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":"
            + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + ";";
    }
    close(dir);
    return both;
}

// The key folder open for the looks of one call, each made from it rather
// than by walking the folder's path again.
class OpenKeyFolder {
public:
    explicit OpenKeyFolder(const KeyFolder& f) : fd(OpenDir(f.Path())) {}
    ~OpenKeyFolder()
    {
        if (fd >= 0)
            close(fd);
    }
    // A copy would close the same descriptor a second time.
    OpenKeyFolder(const OpenKeyFolder&) = delete;
    OpenKeyFolder& operator=(const OpenKeyFolder&) = delete;
    // As KeyObject::CheckPresent: the folder there with its manifest.
    bool HasKey() const { return fd >= 0 && IsFileAt(fd, "manifest"); }
    const int fd;
};

// What a SignP1 handle points to. Members are destroyed in reverse order, so ctx goes before the
// material that holds its key.
struct P1Context {
    SignMaterial m;
    SignCtx ctx;
};

// What a SignP7 handle points to. Update feeds hash, and content too when attached; the signature
// itself is made in SignP7Final. ts is the configuration as it was at Init, so later changes don't
// affect a running signature.
struct P7Context {
    KeyObject* owner = nullptr;
    SignMaterial m;
    MdCtxPtr hash;
    bool detached = true;
    Bytes content;
    KeyObject::TimestampConfig ts;
};

} // namespace

// Reuses the session's signer while folder, selection and file stamp all match; otherwise loads a
// new one, checks it and stores it. The session lock covers just the shared fields and is not held
// during the file reads.
int KeyObject::Signer(std::shared_ptr<const SignerCache>& out) const
{
    const OpenKeyFolder key(m_folder);
    if (!IsPresent() || !key.HasKey())
        return TC_ERR_KEY_REMOVED;
    // Done before the stamp and the load, so both see the files as Settle leaves them.
    if (KeyFolder::HasUnfinished(key.fd)) {
        const int settled = m_folder.Settle();
        if (settled != TC_OK)
            return settled;
    }
    std::string selected;
    std::shared_ptr<const SignerCache> cached;
    {
        std::lock_guard<std::mutex> lock(m_session->m);
        if (!m_session->loggedIn)
            return TC_ERR_NOT_LOGGED_IN;
        selected = m_session->container;
        // The copied pointer keeps this entry valid after the lock is released, even if another
        // thread stores a new signer.
        cached = m_session->signer;
    }
    if (cached && cached->folder == m_folder.Path() && cached->selection == selected) {
        std::string stamp;
        // Both files must be found: a partial stamp could equal a partial one stored earlier.
        if (SignStamp(key.fd, cached->container, stamp) && stamp == cached->stamp) {
            out = cached;
            return TC_OK;
        }
    }
    // A new object is built instead of changing the cached one, which running contexts may still
    // share.
    auto fresh = std::make_shared<SignerCache>();
    fresh->folder = m_folder.Path();
    fresh->selection = selected;
    Bytes der;
    int rc = CurrentContainer(fresh->container);
    if (rc != TC_OK)
        return rc;
    // Stamped before reading: a change meanwhile reloads next time.
    SignStamp(key.fd, fresh->container, fresh->stamp);
    if ((rc = LoadCertificate(fresh->container, USAGE_SIGN, der)) != TC_OK
        || (rc = LoadPrivateKey(fresh->container, USAGE_SIGN, fresh->key)) != TC_OK)
        return rc;
    fresh->cert = ParseCert(der.data(), der.size());
    if (!fresh->cert)
        return TC_ERR_CERT_PARSE;
    // With a mismatched pair the signatures would not verify against the certificate sent along,
    // so such a pair is not cached.
    if (X509_check_private_key(fresh->cert.get(), fresh->key.get()) != 1) {
        ERR_clear_error();
        return TC_ERR_CERT_KEY_MISMATCH;
    }
    std::lock_guard<std::mutex> lock(m_session->m);
    if (!m_session->loggedIn)
        return TC_ERR_NOT_LOGGED_IN;  // logged out meanwhile: nothing is kept
    m_session->signer = fresh;
    out = std::move(fresh);
    return TC_OK;
}

// Runs the three streamed calls in turn; signature is handed on only to the last one.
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
        // A null signature makes Final free the context without signing. The caller gets the error
        // of Update, not the result of this cleanup.
        SignP1Final(ctx, nullptr);
        return rc;
    }
    return SignP1Final(ctx, signature);
}

// On success the context belongs to the handle until SignP1Final; on failure *context stays null
// and the unique_ptr frees what was built.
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
    // The id passed here points into c->m.id, which lives as long as the context.
    if (!c->ctx.InitSign(c->m.Key(), c->m.md, Sm2Id{c->m.id.data(), c->m.id.size()}))
        return TC_ERR_SIGN_FAILED;
    *context = c.release();
    RegisterHandle(*context, H_SIGN_P1);
    return TC_OK;
}

int KeyObject::SignP1Update(void* context, const unsigned char* data, unsigned int length)
{
    TC_HOOK("SignP1Update");
    // Checked before the cast, with the kind, so a SignP7 handle is refused here.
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
    // From here each return frees the context, so a failed signature can't be retried on the same
    // handle.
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

// Content is appended before it is hashed, so when the cap or memory stops the append, the digest
// has not advanced either.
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
        // A total of exactly 2147483648 bytes passes; one more is refused.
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

// Ends the content digest and has BuildSignedData make the message from it. As in SignP1Final, the
// context is freed on each path after the handle check, and a null signature just discards it.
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
    prm.cert = c->m.Cert();
    prm.key = c->m.Key();
    prm.md = c->m.md;
    prm.id = Sm2Id{c->m.id.data(), c->m.id.size()};
    prm.signingTime = time(nullptr);
    if (c->ts.enabled) {
        // Timestamping switched on without a server address fails the call instead of giving a
        // signature without a timestamp.
        if (!c->ts.server || c->ts.server->url.empty())
            return TC_ERR_INVALID_PARAM;
        // The timestamp digest follows the key type, not the signing digest: SM3 for SM2, SHA-256
        // for the rest.
        const EVP_MD* tsMd = IsSm2Key(prm.key) ? EVP_sm3() : EVP_sha256();
        std::shared_ptr<const KeyObject::TimestampServer> server = c->ts.server;
        // Captures the shared pointer by value, so the address and credentials last as long as the
        // callback.
        prm.timestamper = [server, tsMd](const Bytes& value, Bytes& token) {
            return RequestTimestamp(value.data(), value.size(), tsMd, server->url, &server->credentials, token);
        };
    }
    Bytes out;
    // A null content pointer asks for a detached signature; an attached one passes a pointer even
    // when no data came.
    int rc = BuildSignedData(prm, Bytes(d, d + dn), c->detached ? nullptr : &c->content, out);
    if (rc != TC_OK)
        return rc;
    return FillBuffer(signature, out);
}

} // namespace tc
