/*
 * Turns a DER seal into an object with plain getters, and builds and signs new version 4 seals.
 * Parse tells the two layouts apart by the tag of the outer sequence's second element, takes the
 * maker certificate from there, then walks the seal info through ParseSealInfo into ParseProperty
 * and ParsePicture. FromSignature finds the embedded seal and passes it to Parse. The readers
 * consume items strictly in order, so a skipped or moved read shifts the meaning of those after
 * it.
 */
#include "SealInfo.h"

#include "tirvo_crypto_errors.h"

namespace tc {

namespace {

bool IsText(unsigned tag)
{
    return tag == der::IA5 || tag == der::UTF8 || tag == der::PRINTABLE || tag == 0x1E /*BMP*/
        || tag == 0x14 /*T61*/ || tag == der::OCTET_STRING;
}

bool ReadText(DerReader& r, std::string& out)
{
    DerItem it;
    if (!r.Next(it) || !IsText(it.tag))
        return false;
    out = DerToString(it);
    return true;
}

bool ReadUnsigned(DerReader& r, unsigned& out)
{
    DerItem it;
    int64_t v = 0;
    // The bounds make the narrowing cast exact: 4294967295 passes, while 4294967296, which would
    // become 0, and -1 are refused.
    if (!r.Next(it) || !DerToInt64(it, v) || v < 0 || v > 0xFFFFFFFFLL)
        return false;
    out = (unsigned)v;
    return true;
}

bool ReadTime(DerReader& r, time_t& t)
{
    DerItem it;
    return r.Next(it) && DerToTime(it, t);
}

} // namespace

const unsigned char* SealInfo::GetPicture(unsigned int* length)
{
    // length may be null. The returned pointer belongs to this object and is null for an empty
    // picture.
    if (length)
        *length = (unsigned)m_picture.size();
    return m_picture.empty() ? nullptr : m_picture.data();
}

const unsigned char* SealInfo::GetSealData(unsigned int* length)
{
    if (length)
        *length = (unsigned)m_data.size();
    return m_data.empty() ? nullptr : m_data.data();
}

bool SealInfo::ParseProperty(const DerReader& parent, const DerItem& item)
{
    DerReader r;
    if (!parent.Enter(item, r) || !ReadUnsigned(r, m_type) || !ReadText(r, m_name))
        return false;
    DerItem it;
    // A version 4 list has an INTEGER before it and a version 1 list does not, so peeking lets one
    // reader handle both.
    if (r.PeekTag() == der::INTEGER && !r.Next(it))  // certListType (v4)
        return false;
    // The list is read as one item and dropped, which moves the reader on to the three times.
    if (!r.Next(it))  // certList: not needed here
        return false;
    return ReadTime(r, m_created) && ReadTime(r, m_validStart) && ReadTime(r, m_validEnd);
}

bool SealInfo::ParsePicture(const DerReader& parent, const DerItem& item)
{
    DerReader r;
    DerItem data;
    if (!parent.Enter(item, r) || !ReadText(r, m_pictureType) || !r.Expect(der::OCTET_STRING, data))
        return false;
    m_picture.assign(data.content, data.content + data.contentLen);
    return ReadUnsigned(r, m_width) && ReadUnsigned(r, m_height);
}

bool SealInfo::ParseSealInfo(const DerReader& parent, const DerItem& item)
{
    DerReader r, h;
    DerItem header, id, version, property, picture;
    int64_t ver = 0;
    if (!parent.Enter(item, r) || !r.Expect(der::SEQUENCE, header) || !r.Enter(header, h))
        return false;
    // The header must be well formed, but its version number is dropped; m_version comes from the
    // layout that Parse saw.
    if (!h.Next(id) || !h.Expect(der::INTEGER, version) || !DerToInt64(version, ver))
        return false;
    if (!ReadText(r, m_id) || !r.Expect(der::SEQUENCE, property) || !r.Expect(der::SEQUENCE, picture))
        return false;
    return ParseProperty(r, property) && ParsePicture(r, picture);
}

int SealInfo::Parse(const unsigned char* der, size_t n, std::unique_ptr<SealInfo>& out)
{
    if (!der || n == 0 || n > kMaxSealSize)
        return TC_ERR_SEAL_PARSE;
    std::unique_ptr<SealInfo> s(new SealInfo());
    DerReader top(der, n), r;
    DerItem seal, info, second;
    // AtEnd refuses bytes after the outer sequence, so m_data holds exactly one seal.
    if (!top.Expect(der::SEQUENCE, seal) || !top.AtEnd() || !top.Enter(seal, r) || !r.Expect(der::SEQUENCE, info)
        || !r.Next(second))
        return TC_ERR_SEAL_PARSE;
    if (second.tag == der::OCTET_STRING) {  // v4: cert, signAlgID, signedValue
        s->m_version = 4;
        s->m_makerCert.assign(second.content, second.content + second.contentLen);
    } else if (second.tag == der::SEQUENCE) {  // v1: SES_SignInfo { cert, alg, signData }
        s->m_version = 1;
        DerReader sign;
        DerItem cert;
        if (!r.Enter(second, sign) || !sign.Expect(der::OCTET_STRING, cert))
            return TC_ERR_SEAL_PARSE;
        s->m_makerCert.assign(cert.content, cert.content + cert.contentLen);
    } else {
        return TC_ERR_SEAL_PARSE;
    }
    if (!s->ParseSealInfo(r, info))
        return TC_ERR_SEAL_PARSE;
    s->m_data.assign(der, der + n);
    // out is replaced only here, so a failed parse leaves the caller's previous object in place.
    out = std::move(s);
    return TC_OK;
}

int SealInfo::FromSignature(const unsigned char* der, size_t n, std::unique_ptr<SealInfo>& out)
{
    // SES_Signature { toSign TBS_Sign { version, eseal, ... }, ... }, v4 and v1 alike
    DerReader top(der, der ? n : 0), sig, tbs;
    DerItem s, t, version, seal;
    if (!der || n == 0 || n > kMaxSealSize || !top.Expect(der::SEQUENCE, s) || !top.Enter(s, sig)
        || !sig.Expect(der::SEQUENCE, t) || !sig.Enter(t, tbs) || !tbs.Expect(der::INTEGER, version)
        || !tbs.Expect(der::SEQUENCE, seal))
        return TC_ERR_SEAL_PARSE;
    // start and totalLen take in the tag and length bytes, since Parse expects a complete SEQUENCE
    // rather than its content.
    return Parse(seal.start, seal.totalLen, out);
}

int BuildSealV4(const SealParams& params, X509* makerCert, EVP_PKEY* makerKey, Bytes& out)
{
    if (!makerCert || !makerKey || !IsSm2Key(makerKey))
        return TC_ERR_INVALID_PARAM;
    Bytes header = DerSeq({DerString(der::IA5, "ES"), DerInt(4), DerString(der::IA5, params.vid)});
    std::vector<Bytes> certs;
    for (const Bytes& c : params.userCerts)
        certs.push_back(DerOctets(c));
    // The 1 is certListType: the list holds whole certificates, not digests.
    Bytes property = DerSeq({DerInt(params.type), DerString(der::UTF8, params.name), DerInt(1), DerSeq(certs),
                             DerGenTime(params.created), DerGenTime(params.validStart), DerGenTime(params.validEnd)});
    Bytes picture = DerSeq({DerString(der::IA5, params.pictureType), DerOctets(params.picture),
                            DerInt(params.widthMm), DerInt(params.heightMm)});
    Bytes sealInfo = DerSeq({header, DerString(der::IA5, params.esId), property, picture});
    SignCtx signer;
    Bytes sig;
    // The signature covers the exact bytes embedded below. SM2 mixes the signer ID into the hash,
    // so a checker must use the same 16-byte ID, as SesVerify does.
    if (!signer.InitSign(makerKey, EVP_sm3(), Sm2Id{kDefaultSm2Id, 16}) || !signer.Update(sealInfo.data(), sealInfo.size())
        || !signer.FinalSign(sig))
        return TC_ERR_SIGN_FAILED;
    Bytes cert = CertDer(makerCert);
    out = DerSeq({sealInfo, DerOctets(cert), DerOid(kOidSm2Sm3), DerBitString(sig.data(), sig.size())});
    return TC_OK;
}

} // namespace tc
