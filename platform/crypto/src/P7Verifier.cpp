#include "P7Verifier.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "FileUtil.h"
#include "tirvo_crypto_errors.h"

namespace tc {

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
    int n = i2d_X509_NAME(X509_get_issuer_name(cert), nullptr);
    int s = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), nullptr);
    if (n <= 0 || s <= 0)
        return Bytes();
    Bytes name((size_t)n), serial((size_t)s);
    unsigned char* p = name.data();
    i2d_X509_NAME(X509_get_issuer_name(cert), &p);
    p = serial.data();
    i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &p);
    return DerSeq({name, serial});
}

bool MatchesSid(X509* cert, const P7SignerInfo& si)
{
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

bool AlgorithmFits(const P7SignerInfo& si, EVP_PKEY* key)
{
    if (IsSm2Key(key))
        return IsSm2SignatureOid(si.sigOid) || si.sigOid == "1.2.840.10045.2.1";
    if (IsRsaKey(key))
        return IsRsaSignatureOid(si.sigOid);
    return false;
}

} // namespace

bool P7Verifier::SetUpSigner(const P7SignerInfo& si, Signer& s)
{
    for (const Bytes& der : m_p7.certs) {
        X509Ptr c = ParseCert(der.data(), der.size());
        if (c && MatchesSid(c.get(), si)) {
            s.cert = std::move(c);
            s.certDer = der;
            break;
        }
    }
    ERR_clear_error();
    s.md = SignerDigest(si);
    if (!s.cert || !s.md)
        return false;
    EVP_PKEY* key = X509_get0_pubkey(s.cert.get());
    if (!key || !AlgorithmFits(si, key))
        return false;
    if (IsSm2Key(key))
        s.md = EVP_sm3();
    s.hash.reset(EVP_MD_CTX_new());
    if (!s.hash || EVP_DigestInit_ex(s.hash.get(), s.md, nullptr) != 1)
        return false;
    if (!si.hasAttrs && !s.direct.InitVerify(key, s.md, Sm2Id{m_id.data(), m_id.size()}))
        return false;
    return true;
}

int P7Verifier::Init(const unsigned char* p7, size_t n, Sm2Id id)
{
    int rc = ParseSignedData(p7, n, m_p7);
    if (rc != TC_OK)
        return rc;
    m_id.assign(id.p, id.p + id.n);
    m_signers.resize(m_p7.signers.size());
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
        if (m_seen + n > m_p7.content.size() || memcmp(m_p7.content.data() + m_seen, p, n) != 0)
            m_mismatch = true;
    }
    m_seen += n;
    for (size_t i = 0; i < m_signers.size(); ++i) {
        Signer& s = m_signers[i];
        if (!s.usable)
            continue;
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
    if (!si.hasMessageDigest || si.messageDigest != digest)
        return false;
    if (!si.contentTypeAttr.empty() && si.contentTypeAttr != m_p7.eContentType)
        return false;
    SignCtx v;
    return v.InitVerify(key, s.md, Sm2Id{m_id.data(), m_id.size()})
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
    bool useContent = !dataGiven && !m_updated;
    if (useContent && m_p7.hasContent)  // a detached one without data: over no bytes
        Update(m_p7.content.data(), m_p7.content.size());
    bool contentOk = !m_p7.hasContent || useContent || (!m_mismatch && m_seen == m_p7.content.size());
    result.reset(new VerifyResult());
    for (size_t i = 0; i < m_signers.size(); ++i) {
        const P7SignerInfo& si = m_p7.signers[i];
        Signer& s = m_signers[i];
        SignerVerdict v;
        v.signingTime = si.signingTime;
        if (s.cert)
            v.cert = Base64(s.certDer.data(), s.certDer.size());
        if (s.usable) {
            unsigned char d[EVP_MAX_MD_SIZE];
            unsigned int dn = 0;
            EVP_DigestFinal_ex(s.hash.get(), d, &dn);
            v.valid = contentOk && CheckSigner(si, s, Bytes(d, d + dn));
        }
        CheckTimestamp(si, v);
        result->signers.push_back(v);
    }
    ERR_clear_error();
    return TC_OK;
}

bool VerifyTimestampToken(const Bytes& token, const Bytes& value, std::string& tsaCert, time_t& genTime)
{
    P7Verifier tv;
    tv.m_insideToken = true;
    std::unique_ptr<VerifyResult> r;
    ParsedP7 p7;
    if (ParseSignedData(token.data(), token.size(), p7) != TC_OK || p7.eContentType != kOidTstInfo
        || !p7.hasContent)
        return false;
    if (tv.Init(token.data(), token.size(), Sm2Id{kDefaultSm2Id, 16}) != TC_OK || tv.Final(false, r) != TC_OK
        || r->signers.empty())
        return false;
    tsaCert = r->signers[0].cert;
    // TSTInfo ::= SEQUENCE { version, policy, messageImprint, serialNumber, genTime, ... }
    DerReader top(p7.content.data(), p7.content.size()), info, mi;
    DerItem seq, version, policy, imprint, algSeq, digest, serial, time;
    std::string algOid;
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
    const EVP_MD* md = MdForOid(DerToOid(oid));
    if (!md || !Digest(md, value.data(), value.size(), want))
        return false;
    bool imprintOk = want.size() == digest.contentLen && memcmp(want.data(), digest.content, want.size()) == 0;
    return imprintOk && r->IsValid();
}

} // namespace tc
