/*
 * Splits seals and signatures into the byte ranges that were signed, and checks signatures over
 * them. ParseSesParts reads the outer sequence and sets the layout, then ParseTbs reads the signed
 * body by that layout and hands the embedded seal to ParseSeal; ParseSealParts enters at ParseSeal
 * for a seal alone. Parsing proves structure only: tbs or signedPart can then go to SesVerify with
 * the matching certificate, algorithm and signature, and SealListsSigner answers whether the seal
 * admits the signer.
 */
#include "SesSignature.h"

#include <openssl/err.h>

#include "tirvo_crypto_errors.h"

namespace tc {

const char* const kOidSm2SignAlt = "1.2.156.10197.1.301.1";

namespace {

bool IsSm2Oid(const std::string& oid)
{
    return oid == kOidSm2Sm3 || oid == kOidSm2SignAlt;
}

bool Bits(const DerItem& it, Bytes& out)
{
    const unsigned char* p = nullptr;
    size_t n = 0;
    if (it.tag != der::BIT_STRING || !DerBitStringBytes(it, p, n))
        return false;
    out.assign(p, p + n);
    return true;
}

void Octets(const DerItem& it, Bytes& out)
{
    out.assign(it.content, it.content + it.contentLen);
}

// certList of SES_ESPropertyInfo (v4: after certListType; v1: third field).
bool ParseCertList(const DerReader& parent, const DerItem& list, int64_t type, SealParts& out)
{
    DerReader r;
    if (!parent.Enter(list, r))
        return false;
    while (!r.AtEnd()) {
        DerItem it;
        // Certificates and digests share one limit of 256: the 256th entry is taken, the 257th
        // fails the whole list.
        if (!r.Next(it) || out.certs.size() + out.digests.size() >= kMaxSealCertList)
            return false;
        // Type 2 entries pair a digest algorithm with a digest; every other type value is read as
        // plain certificates in OCTET STRINGs.
        if (type == 2) {
            DerReader d;
            DerItem name, value;
            if (it.tag != der::SEQUENCE || !r.Enter(it, d) || !d.Next(name) || !d.Expect(der::OCTET_STRING, value))
                return false;
            out.digests.emplace_back(DerToString(name), Bytes(value.content, value.content + value.contentLen));
        } else if (it.tag == der::OCTET_STRING) {
            out.certs.emplace_back(it.content, it.content + it.contentLen);
        } else {
            return false;
        }
    }
    return true;
}

bool ParseSealInfo(const DerReader& parent, const DerItem& info, SealParts& out)
{
    DerReader r, prop;
    DerItem header, id, property, type, name, third, list;
    if (!parent.Enter(info, r) || !r.Expect(der::SEQUENCE, header) || !r.Next(id)
        || !r.Expect(der::SEQUENCE, property) || !r.Enter(property, prop) || !prop.Expect(der::INTEGER, type)
        || !prop.Next(name) || !prop.Next(third))
        return false;
    // The tag after the name tells the versions apart: an INTEGER is the list type, while a
    // SEQUENCE is already the list and is read as type 1.
    if (third.tag == der::INTEGER) {  // v4: certListType, certList
        int64_t listType = 0;
        return DerToInt64(third, listType) && prop.Expect(der::SEQUENCE, list)
            && ParseCertList(prop, list, listType, out);
    }
    return third.tag == der::SEQUENCE && ParseCertList(prop, third, 1, out);
}

bool ParseSeal(const DerReader& parent, const DerItem& seal, SealParts& out)
{
    DerReader r;
    DerItem info, second, alg, sig;
    if (!parent.Enter(seal, r) || !r.Expect(der::SEQUENCE, info) || !r.Next(second))
        return false;
    out.whole = DerWhole(seal);
    if (second.tag == der::OCTET_STRING) {
        out.version = 4;
        Octets(second, out.makerCert);
        if (!r.Expect(der::OID, alg) || !r.Next(sig) || !Bits(sig, out.signature))
            return false;
        // The stored bytes are kept rather than re-encoded, because another encoding of the same
        // values would hash differently.
        out.signedPart = DerWhole(info);
    } else if (second.tag == der::SEQUENCE) {
        out.version = 1;
        DerReader s;
        DerItem cert;
        if (!r.Enter(second, s) || !s.Expect(der::OCTET_STRING, cert) || !s.Expect(der::OID, alg) || !s.Next(sig)
            || !Bits(sig, out.signature))
            return false;
        Octets(cert, out.makerCert);
        // Version 1 signs three elements together, though info lies outside the sequence holding
        // the certificate and algorithm, so the signed sequence is put together from their stored
        // bytes under a new outer header.
        out.signedPart = DerSeq({DerWhole(info), DerWhole(cert), DerWhole(alg)});
    } else {
        return false;
    }
    out.alg = DerToOid(alg);
    return !out.alg.empty() && ParseSealInfo(r, info, out);
}

// v1 time as text digits ("YYYYMMDDhhmmss", optional "Z"); 0 otherwise.
time_t TextTime(const Bytes& b)
{
    std::string s(b.begin(), b.end());
    // Both 20240102030405 and 20240102030405Z end up as 20240102030405Z for the GeneralizedTime
    // decoder; a date alone, such as 20240102, is too short and gives 0.
    if (s.size() < 14)
        return 0;
    std::string body = s.substr(0, 14) + "Z";
    Bytes der = DerString(der::GEN_TIME, body);
    DerReader r(der.data(), der.size());
    DerItem it;
    time_t t = 0;
    return r.Next(it) && DerToTime(it, t) ? t : 0;
}

bool ParseTbs(const DerReader& parent, const DerItem& tbsItem, SesParts& out)
{
    DerReader t;
    DerItem version, seal, time, hash, prop;
    if (!parent.Enter(tbsItem, t) || !t.Expect(der::INTEGER, version) || !DerToInt64(version, out.version)
        || !t.Expect(der::SEQUENCE, seal) || !ParseSeal(t, seal, out.seal) || !t.Next(time) || !t.Next(hash)
        || !Bits(hash, out.dataHash) || !t.Next(prop))
        return false;
    out.propertyInfo = DerToString(prop);
    out.tbs = DerWhole(tbsItem);
    // In layout 4 the certificate and algorithm were read outside the signed body, so the time is
    // the last thing needed and a bad one fails the parse. In layout 1 a bad time leaves signTime
    // 0 and parsing goes on to both fields.
    if (out.layout == 4)
        return DerToTime(time, out.signTime);
    Bytes text;
    if (Bits(time, text))
        out.signTime = TextTime(text);
    DerItem cert, alg;
    if (!t.Expect(der::OCTET_STRING, cert) || !t.Expect(der::OID, alg))
        return false;
    Octets(cert, out.cert);
    out.alg = DerToOid(alg);
    return true;
}

} // namespace

int ParseSealParts(const unsigned char* p, size_t n, SealParts& out)
{
    DerReader top(p, p ? n : 0);
    DerItem seal;
    // Reset first, so nothing from an earlier parse survives. A failure can leave out partly
    // filled; use it only after TC_OK.
    out = SealParts();
    if (!p || !n || n > kMaxSesSize || !top.Expect(der::SEQUENCE, seal) || !top.AtEnd() || !ParseSeal(top, seal, out))
        return TC_ERR_SEAL_PARSE;
    return TC_OK;
}

int ParseSesParts(const unsigned char* p, size_t n, SesParts& out)
{
    out = SesParts();
    DerReader top(p, p ? n : 0), r;
    DerItem ses, tbs, second;
    if (!p || !n || n > kMaxSesSize || !top.Expect(der::SEQUENCE, ses) || !top.AtEnd() || !top.Enter(ses, r)
        || !r.Expect(der::SEQUENCE, tbs) || !r.Next(second))
        return TC_ERR_SEAL_PARSE;
    if (second.tag == der::OCTET_STRING) {
        out.layout = 4;
        DerItem alg, sig;
        Octets(second, out.cert);
        if (!r.Expect(der::OID, alg) || !r.Next(sig) || !Bits(sig, out.signature))
            return TC_ERR_SEAL_PARSE;
        out.alg = DerToOid(alg);
        if (r.PeekTag() == der::CTX0) {
            DerItem ts, inner;
            DerReader tr;
            if (!r.Next(ts) || !r.Enter(ts, tr) || !tr.Next(inner))
                return TC_ERR_SEAL_PARSE;
            out.hasToken = true;
            // A BIT STRING or OCTET STRING wrapper is removed; any other element is taken as the
            // token itself and kept with its tag and length.
            if (!Bits(inner, out.token))
                out.token = inner.tag == der::OCTET_STRING ? Bytes(inner.content, inner.content + inner.contentLen)
                                                           : DerWhole(inner);
        }
    } else if (second.tag == der::BIT_STRING) {
        out.layout = 1;
        if (!Bits(second, out.signature))
            return TC_ERR_SEAL_PARSE;
    } else {
        return TC_ERR_SEAL_PARSE;
    }
    // ParseTbs must run after layout is set, since it branches on it; the emptiness checks come
    // last because layout 1 gets alg and cert there.
    if (!ParseTbs(r, tbs, out) || out.alg.empty() || out.cert.empty())
        return TC_ERR_SEAL_PARSE;
    return TC_OK;
}

const EVP_MD* SesDigest(const std::string& sigOid)
{
    if (IsSm2Oid(sigOid))
        return EVP_sm3();
    return IsRsaSignatureOid(sigOid) ? MdOfSignatureOid(sigOid) : nullptr;
}

int SesVerify(const Bytes& certDer, const std::string& sigOid, const Bytes& data, const Bytes& sig)
{
    const EVP_MD* md = SesDigest(sigOid);
    X509Ptr cert = ParseCert(certDer.data(), certDer.size());
    PkeyPtr key(cert ? X509_get_pubkey(cert.get()) : nullptr);
    ERR_clear_error();
    // An SM2 OID needs an SM2 key and an RSA OID must not have one. A null cert gives a null key,
    // so unreadable certificates end here too.
    if (!md || !key || IsSm2Oid(sigOid) != IsSm2Key(key.get()))
        return 0;
    Bytes value = IsSm2Oid(sigOid) ? Sm2SignatureToDer(sig.data(), sig.size()) : sig;
    SignCtx ctx;
    int ok = ctx.InitVerify(key.get(), md, Sm2Id{kDefaultSm2Id, 16}) && ctx.Update(data.data(), data.size())
        ? ctx.FinalVerify(value.data(), value.size())
        : 0;
    ERR_clear_error();
    // Everything but 1, negative results included, counts as not verified.
    return ok == 1 ? 1 : 0;
}

bool SealListsSigner(const SealParts& seal, const Bytes& cert)
{
    if (seal.certs.empty() && seal.digests.empty())
        return true;
    for (const Bytes& c : seal.certs)
        if (c == cert)
            return true;
    for (const auto& d : seal.digests) {
        const EVP_MD* named = MdForOid(d.first);
        if (!named)
            named = EVP_get_digestbyname(d.first.c_str());
        // An unknown algorithm name leads to a try of SM3, SHA-256 and SHA-1. The comparison
        // includes length, so a 20-byte entry can then match only SHA-1.
        std::vector<const EVP_MD*> mds = named ? std::vector<const EVP_MD*>{named}
                                               : std::vector<const EVP_MD*>{EVP_sm3(), EVP_sha256(), EVP_sha1()};
        for (const EVP_MD* md : mds) {
            Bytes h;
            if (Digest(md, cert.data(), cert.size(), h) && h == d.second)
                return true;
        }
    }
    return false;
}

} // namespace tc
