/*
 * Builds a SignedData message from the inside out with the Der writers. BuildSignedData checks the
 * key kind, encodes the signed attributes, signs them, optionally fetches a timestamp over the
 * signature, and then wraps everything in the outer layers. The content itself is not signed
 * directly: the signature covers the attributes, which carry its digest. out is assigned only on
 * success.
 */
#include "CmsSign.h"

#include "tirvo_crypto_errors.h"

namespace tc {

namespace {

Bytes Attribute(const char* oid, const Bytes& value)
{
    return DerSeq({DerOid(oid), DerSetOf({value})});
}

// Each i2d function is called once for the size and once to write; the writing call advances its
// pointer, so p is a scratch copy. An empty result signals failure to the caller.
Bytes IssuerAndSerial(X509* cert)
{
    Bytes name, serial;
    int n = i2d_X509_NAME(X509_get_issuer_name(cert), nullptr);
    int s = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), nullptr);
    if (n <= 0 || s <= 0)
        return Bytes();
    name.resize((size_t)n);
    serial.resize((size_t)s);
    unsigned char* p = name.data();
    i2d_X509_NAME(X509_get_issuer_name(cert), &p);
    p = serial.data();
    i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &p);
    return DerSeq({name, serial});
}

} // namespace

int BuildSignedData(const P7SignParams& prm, const Bytes& contentDigest, const Bytes* content, Bytes& out)
{
    if (!prm.cert || !prm.key || !prm.md)
        return TC_ERR_INVALID_PARAM;
    bool sm2 = IsSm2Key(prm.key);
    if (!sm2 && !IsRsaKey(prm.key))
        return TC_ERR_UNKNOWN_ALGORITHM;
    std::string mdOid = OidForMd(prm.md);
    Bytes sid = IssuerAndSerial(prm.cert);
    Bytes certDer = CertDer(prm.cert);
    if (mdOid.empty() || sid.empty() || certDer.empty())
        return TC_ERR_FAILED;
    Bytes digestAlg = DerSeq({DerOid(mdOid)});
    Bytes sigAlg = sm2 ? DerSeq({DerOid(kOidSm2Sm3)}) : DerSeq({DerOid(kOidRsaEncryption), DerNull()});

    // Signed attributes: signed as a SET, stored with the [0] tag.
    Bytes attrSet = DerSetOf({Attribute(kOidContentType, DerOid(prm.contentType)),
                              Attribute(kOidSigningTime, DerUtcOrGenTime(prm.signingTime)),
                              Attribute(kOidMessageDigest, DerOctets(contentDigest))});
    SignCtx signer;
    Bytes signature;
    if (!signer.InitSign(prm.key, prm.md, prm.id) || !signer.Update(attrSet.data(), attrSet.size())
        || !signer.FinalSign(signature))
        return TC_ERR_SIGN_FAILED;
    // Only the tag byte differs from what was signed, 31 becoming A0; ReadSignerInfo swaps it
    // back.
    Bytes signedAttrs = attrSet;
    signedAttrs[0] = der::CTX0;

    std::vector<Bytes> si = {DerInt(1), sid, digestAlg, signedAttrs, sigAlg, DerOctets(signature)};
    // Must follow signing, since the token is made over the signature value; a failure abandons
    // the whole message.
    if (prm.timestamper) {
        Bytes token;
        int rc = prm.timestamper(signature, token);
        if (rc != TC_OK)
            return rc;
        Bytes unsignedAttrs = DerSetOf({DerSeq({DerOid(kOidTimeStampToken), DerSetOf({token})})});
        unsignedAttrs[0] = der::CTX1;
        si.push_back(unsignedAttrs);
    }

    std::vector<Bytes> encap = {DerOid(prm.contentType)};
    // A detached signature omits the [0] element altogether rather than storing an empty string.
    if (content)
        encap.push_back(DerTLV(der::CTX0, DerOctets(*content)));
    Bytes signedData = DerSeq({DerInt(1), DerSetOf({digestAlg}), DerSeq(encap), DerTLV(der::CTX0, certDer),
                               DerSetOf({DerSeq(si)})});
    out = DerSeq({DerOid(kOidSignedData), DerTLV(der::CTX0, signedData)});
    return TC_OK;
}

} // namespace tc
