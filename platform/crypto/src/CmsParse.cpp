/*
 * Walks a SignedData structure from the outer ContentInfo down to each signer and copies what it
 * finds into ParsedP7. ParseSignedData first has BerToDer remove indefinite lengths, then reads
 * the fields in their fixed order with nested DerReaders; ReadContent and ReadSignerInfo handle
 * the two branches, and ReadAttributes serves both signed and unsigned attributes. Digests,
 * signatures and certificates are only extracted here, not verified. A failure can leave the
 * result partly filled, so use it only on TC_OK.
 */
#include "CmsParse.h"

#include "Ossl.h"
#include "tirvo_crypto_errors.h"

namespace tc {

namespace {

bool ReadAlgOid(DerReader& r, std::string& oid, Bytes* params = nullptr)
{
    DerItem alg, o, p;
    DerReader in;
    if (!r.Expect(der::SEQUENCE, alg) || !r.Enter(alg, in) || !in.Expect(der::OID, o))
        return false;
    oid = DerToOid(o);
    // Parameters are optional: without them the caller's Bytes stay as they were, and the result
    // depends on the OID alone.
    if (params && !in.AtEnd() && in.Next(p))
        *params = DerWhole(p);
    return !oid.empty();
}

// Reads the first value of each attribute and skips types it doesn't know. isSigned picks which
// types count, so a message digest among the unsigned attributes, which the signature does not
// cover, is not taken up.
bool ReadAttributes(const DerReader& parent, const DerItem& set, P7SignerInfo& si, bool isSigned)
{
    DerReader r;
    if (!parent.Enter(set, r))
        return false;
    while (!r.AtEnd()) {
        DerItem attr, oid, values, first;
        DerReader a, v;
        if (!r.Expect(der::SEQUENCE, attr) || !r.Enter(attr, a) || !a.Expect(der::OID, oid)
            || !a.Expect(der::SET, values) || !a.Enter(values, v) || !v.Next(first))
            return false;
        std::string id = DerToOid(oid);
        if (isSigned && id == kOidMessageDigest) {
            // A second message-digest would leave it open which one counts, so it fails the parse.
            if (first.tag != der::OCTET_STRING || si.hasMessageDigest)
                return false;
            si.hasMessageDigest = true;
            si.messageDigest.assign(first.content, first.content + first.contentLen);
        } else if (isSigned && id == kOidContentType) {
            si.contentTypeAttr = DerToOid(first);
        } else if (isSigned && id == kOidSigningTime) {
            // An unreadable time is not an error; signingTime then stays unchanged, 0 by default.
            DerToTime(first, si.signingTime);
        } else if (!isSigned && id == kOidTimeStampToken && !si.hasToken) {
            si.hasToken = true;
            si.token = DerWhole(first);
        }
    }
    return true;
}

bool ReadSignerInfo(const DerReader& parent, const DerItem& item, P7SignerInfo& si)
{
    DerReader r;
    DerItem version, sid, sig;
    if (!parent.Enter(item, r) || !r.Expect(der::INTEGER, version) || !r.Next(sid))
        return false;
    // The signer is named either by issuer and serial, kept with the SEQUENCE header, or by a [0]
    // key id, of which only the content is kept.
    if (sid.tag == der::SEQUENCE) {
        si.sid = DerWhole(sid);
    } else if (sid.tag == der::CTX0_PRIM) {
        si.sidIsKeyId = true;
        si.sid.assign(sid.content, sid.content + sid.contentLen);
    } else {
        return false;
    }
    if (!ReadAlgOid(r, si.digestOid))
        return false;
    bool present = false;
    DerItem attrs;
    if (!r.Optional(der::CTX0, attrs, present))
        return false;
    if (present) {
        si.hasAttrs = true;
        si.attrsForSig = DerWhole(attrs);
        // The signature is computed over the attributes encoded as a SET, while the message stores
        // them under [0]. Changing the first byte from A0 to 31 restores the signed bytes, since
        // length and content are the same.
        si.attrsForSig[0] = der::SET;
        if (!ReadAttributes(r, attrs, si, true))
            return false;
    }
    if (!ReadAlgOid(r, si.sigOid, &si.sigParams) || !r.Expect(der::OCTET_STRING, sig))
        return false;
    si.signature.assign(sig.content, sig.content + sig.contentLen);
    DerItem unsignedAttrs;
    if (!r.Optional(der::CTX1, unsignedAttrs, present))
        return false;
    if (present && !ReadAttributes(r, unsignedAttrs, si, false))
        return false;
    return true;
}

bool ReadContent(const DerReader& parent, const DerItem& explicitTag, ParsedP7& out)
{
    DerReader r;
    DerItem c;
    if (!parent.Enter(explicitTag, r) || !r.Next(c))
        return false;
    out.hasContent = true;
    if (c.tag == der::OCTET_STRING) {
        out.content.assign(c.content, c.content + c.contentLen);
        return true;
    }
    // BerToDer leaves such a constructed string (tag 0x24) in pieces, so they are joined here: 24
    // 07 04 02 61 62 04 01 63 gives 61 62 63.
    if (c.tag == (der::OCTET_STRING | 0x20)) {  // segmented octets, one level
        DerReader seg;
        if (!r.Enter(c, seg))
            return false;
        while (!seg.AtEnd()) {
            DerItem part;
            if (!seg.Expect(der::OCTET_STRING, part))
                return false;
            out.content.insert(out.content.end(), part.content, part.content + part.contentLen);
        }
        return true;
    }
    out.content = DerWhole(c);  // some producers put the content unwrapped
    return true;
}

} // namespace

bool SameContentType(const std::string& a, const std::string& b)
{
    auto norm = [](const std::string& t) { return t == kOidGmData ? std::string(kOidData) : t; };
    return norm(a) == norm(b);
}

int ParseSignedData(const unsigned char* data, size_t n, ParsedP7& out)
{
    out = ParsedP7();
    if (!data || n == 0 || n > kMaxP7Size)
        return TC_ERR_P7_PARSE;
    Bytes der;
    bool converted = false;
    if (!BerToDer(data, n, der, converted))
        return TC_ERR_P7_PARSE;
    // From here the readers point into der, which must outlive them; out receives copies and does
    // not refer to it.
    if (converted) {
        data = der.data();
        n = der.size();
    }
    DerReader top(data, n), ci, sdWrap, sd, encap, certs, signers;
    DerItem ciItem, type, wrap, sdItem, version, digestAlgs, encapItem, eType, item;
    if (!top.Expect(der::SEQUENCE, ciItem) || !top.Enter(ciItem, ci) || !ci.Expect(der::OID, type))
        return TC_ERR_P7_PARSE;
    std::string t = DerToOid(type);
    if (t != kOidSignedData && t != kOidGmSignedData)
        return TC_ERR_P7_PARSE;
    if (!ci.Expect(der::CTX0, wrap) || !ci.Enter(wrap, sdWrap) || !sdWrap.Expect(der::SEQUENCE, sdItem)
        || !sdWrap.Enter(sdItem, sd))
        return TC_ERR_P7_PARSE;
    if (!sd.Expect(der::INTEGER, version) || !sd.Expect(der::SET, digestAlgs)
        || !sd.Expect(der::SEQUENCE, encapItem) || !sd.Enter(encapItem, encap) || !encap.Expect(der::OID, eType))
        return TC_ERR_P7_PARSE;
    out.eContentType = DerToOid(eType);
    bool present = false;
    DerItem content;
    if (!encap.Optional(der::CTX0, content, present) || (present && !ReadContent(encap, content, out)))
        return TC_ERR_P7_PARSE;
    DerItem certSet, crls;
    if (!sd.Optional(der::CTX0, certSet, present))
        return TC_ERR_P7_PARSE;
    if (present) {
        if (!sd.Enter(certSet, certs))
            return TC_ERR_P7_PARSE;
        while (!certs.AtEnd()) {
            if (!certs.Next(item) || out.certs.size() >= kMaxCerts)
                return TC_ERR_P7_PARSE;
            // Other certificate forms carry context tags and are passed over.
            if (item.tag == der::SEQUENCE)
                out.certs.push_back(DerWhole(item));
        }
    }
    // CRLs are stepped over only to reach the signers.
    if (!sd.Optional(der::CTX1, crls, present))
        return TC_ERR_P7_PARSE;
    DerItem signerSet;
    if (!sd.Expect(der::SET, signerSet) || !sd.Enter(signerSet, signers))
        return TC_ERR_P7_PARSE;
    // An empty set is accepted and returns TC_OK with no signers, so callers must check the count.
    while (!signers.AtEnd()) {
        P7SignerInfo si;
        if (out.signers.size() >= kMaxSigners || !signers.Expect(der::SEQUENCE, item)
            || !ReadSignerInfo(signers, item, si))
            return TC_ERR_P7_PARSE;
        out.signers.push_back(std::move(si));
    }
    return TC_OK;
}

} // namespace tc
