/*
 * Checks the signers of a PKCS#7 SignedData against data streamed in pieces or carried in the
 * message. Init parses the message and prepares a certificate, digest and algorithm per signer;
 * Update feeds the bytes to signers still usable and compares them with embedded content; Final
 * turns the digests into verdicts. m_signers runs parallel to m_p7.signers by index, and one
 * signer's failure stays in its own entry instead of ending Init or Update. Final is called once,
 * as it finishes the digest contexts. A time stamp token is itself a SignedData, so a second
 * P7Verifier checks it, with m_insideToken stopping further nesting.
 */
#include "P7Verifier.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "FileUtil.h"
#include "tirvo_crypto_errors.h"

namespace tc {

// A single bad signer makes the whole result invalid, and so does having no signers, since the
// loop alone would then report success.
int VerifyResult::IsValid()
{
    if (signers.empty())
        return 0;
    for (const SignerVerdict& s : signers)
        if (!s.valid)
            return 0;
    return 1;
}

namespace {

Bytes IssuerAndSerialOf(X509* cert)
{
    // With a null output the i2d calls only return the encoded length, so the buffers can be sized
    // before the second pass writes them.
    int n = i2d_X509_NAME(X509_get_issuer_name(cert), nullptr);
    int s = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), nullptr);
    if (n <= 0 || s <= 0)
        return Bytes();
    Bytes name((size_t)n), serial((size_t)s);
    // i2d advances the pointer it is given past the bytes written, so it gets the copy p and not
    // the buffer's own start.
    unsigned char* p = name.data();
    i2d_X509_NAME(X509_get_issuer_name(cert), &p);
    p = serial.data();
    i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &p);
    return DerSeq({name, serial});
}

bool MatchesSid(X509* cert, const P7SignerInfo& si)
{
    // The length is compared before memcmp, so a shorter key identifier in the certificate is not
    // read past its end. A certificate without that extension cannot match.
    if (si.sidIsKeyId) {
        const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert);
        return ski && (size_t)ASN1_STRING_length(ski) == si.sid.size()
            && memcmp(ASN1_STRING_get0_data(ski), si.sid.data(), si.sid.size()) == 0;
    }
    return IssuerAndSerialOf(cert) == si.sid;
}

const EVP_MD* SignerDigest(const P7SignerInfo& si)
{
    const EVP_MD* md = MdForOid(si.digestOid);
    return md ? md : MdOfSignatureOid(si.digestOid);  // some put the signature OID here
}

// Signature value as the verifier wants it (SM2 raw r||s to DER).
Bytes SignatureValue(const P7SignerInfo& si, EVP_PKEY* key)
{
    return IsSm2Key(key) ? Sm2SignatureToDer(si.signature.data(), si.signature.size()) : si.signature;
}

const char* const kOidRsaPss = "1.2.840.113549.1.1.10";
const char* const kOidMgf1 = "1.2.840.113549.1.1.8";
const char* const kOidEcPublicKey = "1.2.840.10045.2.1";
const char* const kOidEd25519 = "1.3.101.112";
const char* const kOidEd448 = "1.3.101.113";

bool IsEcdsaOid(const std::string& oid)
{
    // The OID only picks the ECDSA family; the digest comes from SignerDigest. That is why the
    // plain EC key OID, which names no digest, is accepted too.
    return oid == "1.2.840.10045.4.1" || oid == "1.2.840.10045.4.3.1" || oid == "1.2.840.10045.4.3.2"
        || oid == "1.2.840.10045.4.3.3" || oid == "1.2.840.10045.4.3.4" || oid == kOidEcPublicKey;
}

bool IsKnownSignatureOid(const std::string& oid)
{
    return IsSm2SignatureOid(oid) || IsRsaSignatureOid(oid) || oid == kOidRsaPss || IsEcdsaOid(oid)
        || oid == kOidEd25519 || oid == kOidEd448;
}

// AlgorithmIdentifier { OID, ... } -> digest of that OID.
const EVP_MD* AlgDigest(DerReader& r, const DerItem& alg)
{
    DerReader in;
    DerItem oid;
    // Null stands for both malformed DER and an unknown digest; ReadPssParams refuses either.
    return r.Enter(alg, in) && in.Expect(der::OID, oid) ? MdForOid(DerToOid(oid)) : nullptr;
}

// RSASSA-PSS-params { [0] hash, [1] mgf, [2] saltLength, [3] trailerField },
// with the defaults SHA-1, MGF1-SHA-1, 20 and 1.
bool ReadPssParams(const Bytes& params, const EVP_MD*& md, const EVP_MD*& mgf1, int& saltLen)
{
    // Defaults are set first, so an absent field keeps its own. With only [0] SHA-256 given, md
    // becomes SHA-256 while mgf1 stays SHA-1 and saltLen stays 20.
    md = EVP_sha1();
    mgf1 = EVP_sha1();
    saltLen = 20;
    if (params.empty() || params == DerNull())
        return true;
    DerReader top(params.data(), params.size()), seq;
    DerItem item;
    if (!top.Expect(der::SEQUENCE, item) || !top.Enter(item, seq))
        return false;
    while (!seq.AtEnd()) {
        DerItem field, inner;
        DerReader f;
        if (!seq.Next(field) || !seq.Enter(field, f) || !f.Next(inner))
            return false;
        if (field.tag == der::CTX0) {
            md = AlgDigest(f, inner);
        } else if (field.tag == der::CTX1) {
            DerReader g;
            DerItem oid, hash;
            if (!f.Enter(inner, g) || !g.Expect(der::OID, oid) || DerToOid(oid) != kOidMgf1
                || !g.Expect(der::SEQUENCE, hash))
                return false;
            mgf1 = AlgDigest(g, hash);
        } else if (field.tag == (der::CTX0 | 2)) {
            // The range check comes before the cast to int, and it also keeps negative values
            // away, which OpenSSL reads as special salt length modes.
            int64_t v = 0;
            if (!DerToInt64(inner, v) || v < 0 || v > 1024)
                return false;
            saltLen = (int)v;
        } else if (field.tag == (der::CTX0 | 3)) {
            int64_t v = 0;
            if (!DerToInt64(inner, v) || v != 1)
                return false;
        } else {
            return false;
        }
        // Checked after each field, so an unknown digest in [0] or [1] ends the parse instead of
        // reaching InitCheck as null.
        if (!md || !mgf1)
            return false;
    }
    return true;
}

} // namespace

// Usable: the signer can be checked. unsupported is set when the library
// does not know its algorithms or refuses their combination with its key
// (Ed448 over SHA-512): no verdict is possible, which says nothing of the
// document. A signer without its certificate is simply invalid.
bool P7Verifier::SetUpSigner(const P7SignerInfo& si, Signer& s)
{
    // Candidates come only from the message's own certificates, and the first match wins. One that
    // does not parse is skipped, and the errors it may have queued are cleared after the loop.
    for (const Bytes& der : m_p7.certs) {
        X509Ptr c = ParseCert(der.data(), der.size());
        if (c && MatchesSid(c.get(), si)) {
            s.cert = std::move(c);
            s.certDer = der;
            break;
        }
    }
    ERR_clear_error();
    if (!s.cert)
        return false;
    EVP_PKEY* key = X509_get0_pubkey(s.cert.get());
    s.md = SignerDigest(si);
    bool known = IsSm2Key(key) || IsRsaKey(key) || IsRsaPssKey(key) || IsEcKey(key) || IsEdKey(key);
    // An SM2 key may come without a recognised digest OID because its digest is set to SM3 below;
    // other keys need s.md.
    if (!key || !known || !IsKnownSignatureOid(si.sigOid) || (!s.md && !IsSm2Key(key))) {
        s.unsupported = true;
        return false;
    }
    bool fits;
    if (IsSm2Key(key)) {
        fits = IsSm2SignatureOid(si.sigOid) || si.sigOid == kOidEcPublicKey;
        s.md = EVP_sm3();
    } else if (si.sigOid == kOidRsaPss) {
        // PSS takes its signature digest from the parameters, while s.md still hashes the content,
        // so the two may differ.
        s.pss = true;
        fits = (IsRsaKey(key) || IsRsaPssKey(key)) && ReadPssParams(si.sigParams, s.sigMd, s.mgf1, s.saltLen);
    } else if (IsRsaKey(key)) {
        fits = IsRsaSignatureOid(si.sigOid);
    } else if (IsEcKey(key)) {
        fits = IsEcdsaOid(si.sigOid);
    } else if (EVP_PKEY_is_a(key, "ED25519")) {
        fits = si.sigOid == kOidEd25519;
    } else {
        // Ed448 signs with SHAKE256 (512 bits) as the digest, nothing else.
        fits = si.sigOid == kOidEd448 && EVP_MD_is_a(s.md, "SHAKE256");
    }
    if (!fits) {
        s.unsupported = true;
        return false;
    }
    // Outside PSS one digest serves both purposes; for PSS ReadPssParams has already filled sigMd.
    if (!s.pss)
        s.sigMd = s.md;
    s.hash.reset(EVP_MD_CTX_new());
    if (!s.hash || EVP_DigestInit_ex(s.hash.get(), s.md, nullptr) != 1)
        return false;
    // Without signed attributes the signature covers the content itself, so its check must start
    // now and run along with Update. With attributes it waits for CheckSigner.
    if (!si.hasAttrs && !InitCheck(s, s.direct))
        return false;
    return true;
}

// Shared by the streamed check in s.direct and the one over the attributes, so both run with the
// same key, digests and SM2 id.
bool P7Verifier::InitCheck(Signer& s, SignCtx& ctx)
{
    EVP_PKEY* key = X509_get0_pubkey(s.cert.get());
    if (s.pss)
        return ctx.InitVerifyPss(key, s.sigMd, s.mgf1, s.saltLen);
    return ctx.InitVerify(key, s.sigMd, Sm2Id{m_id.data(), m_id.size()});
}

int P7Verifier::Init(const unsigned char* p7, size_t n, Sm2Id id)
{
    int rc = ParseSignedData(p7, n, m_p7);
    if (rc != TC_OK)
        return rc;
    // The id is copied because InitCheck needs it again in Final, when the caller's buffer may be
    // gone.
    m_id.assign(id.p, id.p + id.n);
    m_signers.resize(m_p7.signers.size());
    // A signer that cannot be set up does not fail Init; Final reports it as invalid or as an
    // unknown algorithm.
    for (size_t i = 0; i < m_signers.size(); ++i)
        m_signers[i].usable = SetUpSigner(m_p7.signers[i], m_signers[i]);
    return TC_OK;
}

int P7Verifier::Update(const unsigned char* p, size_t n)
{
    if (n == 0)
        return TC_OK;
    m_updated = true;
    if (m_p7.hasContent) {
        // The length test comes first and keeps memcmp inside the content: with 10 content bytes,
        // 8 seen and a piece of 4, 12 > 10 sets the mismatch without comparing.
        if (m_seen + n > m_p7.content.size() || memcmp(m_p7.content.data() + m_seen, p, n) != 0)
            m_mismatch = true;
    }
    m_seen += n;
    for (size_t i = 0; i < m_signers.size(); ++i) {
        Signer& s = m_signers[i];
        if (!s.usable)
            continue;
        // The digest is kept even for signers without attributes, which verify through s.direct
        // instead.
        bool ok = EVP_DigestUpdate(s.hash.get(), p, n) == 1;
        if (!m_p7.signers[i].hasAttrs)
            ok = ok && s.direct.Update(p, n);
        s.usable = ok;
    }
    return TC_OK;
}

bool P7Verifier::CheckSigner(const P7SignerInfo& si, Signer& s, const Bytes& digest)
{
    EVP_PKEY* key = X509_get0_pubkey(s.cert.get());
    Bytes value = SignatureValue(si, key);
    if (!si.hasAttrs)
        return s.direct.FinalVerify(value.data(), value.size()) == 1;
    // The attributes tie the signature to the content in two steps: messageDigest must equal the
    // content's digest, then the signature must hold over the attributes. Without the first,
    // signed attributes would prove nothing about this data.
    if (!si.hasMessageDigest || si.messageDigest != digest)
        return false;
    if (!si.contentTypeAttr.empty() && !SameContentType(si.contentTypeAttr, m_p7.eContentType))
        return false;
    SignCtx v;
    return InitCheck(s, v)
        && v.Update(si.attrsForSig.data(), si.attrsForSig.size()) && v.FinalVerify(value.data(), value.size()) == 1;
}

void P7Verifier::CheckTimestamp(const P7SignerInfo& si, SignerVerdict& v)
{
    if (!si.hasToken || m_insideToken)  // tokens inside tokens are not followed
        return;
    v.hasTimestamp = true;
    v.timestampValid = VerifyTimestampToken(si.token, si.signature, v.tsaCert, v.timestampTime);
}

int P7Verifier::Final(bool dataGiven, std::unique_ptr<VerifyResult>& result)
{
    // Embedded content is used only if the caller neither announced data nor passed a non-empty
    // piece.
    bool useContent = !dataGiven && !m_updated;
    if (useContent && m_p7.hasContent)  // a detached one without data: over no bytes
        Update(m_p7.content.data(), m_p7.content.size());
    // External data must equal embedded content in full. The count catches data that stops early:
    // 6 matching bytes of 10 set no mismatch, but m_seen is still short.
    bool contentOk = !m_p7.hasContent || useContent || (!m_mismatch && m_seen == m_p7.content.size());
    result.reset(new VerifyResult());
    for (size_t i = 0; i < m_signers.size(); ++i) {
        const P7SignerInfo& si = m_p7.signers[i];
        Signer& s = m_signers[i];
        SignerVerdict v;
        v.signingTime = si.signingTime;
        if (s.cert)
            v.cert = Base64(s.certDer.data(), s.certDer.size());
        // One such signer ends the call for all of them; result then holds only the verdicts of
        // the signers before it.
        if (s.unsupported) {
            ERR_clear_error();
            return TC_ERR_UNKNOWN_ALGORITHM;  // cannot check is not invalid
        }
        if (s.usable) {
            unsigned char d[EVP_MAX_MD_SIZE];
            unsigned int dn = 0;
            bool xof = (EVP_MD_get_flags(s.md) & EVP_MD_FLAG_XOF) != 0;  // SHAKE256: 512 bits
            bool ok = xof ? EVP_DigestFinalXOF(s.hash.get(), d, dn = 64) == 1
                          : EVP_DigestFinal_ex(s.hash.get(), d, &dn) == 1;
            v.valid = ok && contentOk && CheckSigner(si, s, Bytes(d, d + dn));
        }
        // Runs for invalid signers too, and its outcome is kept apart from v.valid.
        CheckTimestamp(si, v);
        result->signers.push_back(v);
    }
    ERR_clear_error();
    return TC_OK;
}

bool VerifyTimestampToken(const Bytes& token, const Bytes& value, std::string& tsaCert, time_t& genTime)
{
    P7Verifier tv;
    // Must be set before Final, where CheckTimestamp reads it to avoid recursing into a token
    // within the token.
    tv.m_insideToken = true;
    std::unique_ptr<VerifyResult> r;
    ParsedP7 p7;
    if (ParseSignedData(token.data(), token.size(), p7) != TC_OK || p7.eContentType != kOidTstInfo
        || !p7.hasContent)
        return false;
    if (tv.Init(token.data(), token.size(), Sm2Id{kDefaultSm2Id, 16}) != TC_OK || tv.Final(false, r) != TC_OK
        || r->signers.empty())
        return false;
    // tsaCert, and genTime further down, are filled before the imprint is compared, so they can be
    // set even when the return value is false.
    tsaCert = r->signers[0].cert;
    // TSTInfo ::= SEQUENCE { version, policy, messageImprint, serialNumber, genTime, ... }
    DerReader top(p7.content.data(), p7.content.size()), info, mi;
    DerItem seq, version, policy, imprint, algSeq, digest, serial, time;
    std::string algOid;
    // The fields are read strictly in sequence, so version and policy must be consumed to reach
    // the imprint although their values are not used.
    if (!top.Expect(der::SEQUENCE, seq) || !top.Enter(seq, info) || !info.Expect(der::INTEGER, version)
        || !info.Expect(der::OID, policy) || !info.Expect(der::SEQUENCE, imprint) || !info.Enter(imprint, mi))
        return false;
    DerReader alg;
    DerItem oid;
    if (!mi.Expect(der::SEQUENCE, algSeq) || !mi.Enter(algSeq, alg) || !alg.Expect(der::OID, oid)
        || !mi.Expect(der::OCTET_STRING, digest) || !info.Expect(der::INTEGER, serial)
        || !info.Expect(der::GEN_TIME, time) || !DerToTime(time, genTime))
        return false;
    Bytes want;
    // The imprint is recomputed over value, for CheckTimestamp the signer's signature bytes, with
    // the digest the token itself names; an unknown one fails the token.
    const EVP_MD* md = MdForOid(DerToOid(oid));
    if (!md || !Digest(md, value.data(), value.size(), want))
        return false;
    bool imprintOk = want.size() == digest.contentLen && memcmp(want.data(), digest.content, want.size()) == 0;
    return imprintOk && r->IsValid();
}

} // namespace tc
