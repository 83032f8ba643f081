/*
 * Writes the DER head of a CMS EnvelopedData with one recipient, and reads such envelopes back.
 * For writing, WrapContentKey encrypts the content key, its result goes into the parameters, and
 * EnvelopePrefix emits everything that comes before the encrypted content. For reading,
 * ParseEnvelope fills a ParsedEnvelope, from which UnwrapContentKey picks the entry naming the
 * certificate and recovers the content key. The content itself is neither encrypted nor decrypted
 * here.
 */
#include "Envelope.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "PublicKeyCrypt.h"
#include "tirvo_crypto_errors.h"

namespace tc {

namespace {

const char* const kOidEnveloped = "1.2.840.113549.1.7.3";
const char* const kOidGmEnveloped = "1.2.156.10197.6.1.4.2.3";
const char* const kOidSm2Encrypt = "1.2.156.10197.1.301.3";

// Writes only tag and length, so the content need not be in memory. Lengths below 128 take one
// byte; 300 (0x12C) gives 0x82 0x01 0x2C, where the low bits of the first byte count the length
// bytes.
Bytes Header(unsigned tag, uint64_t len)
{
    Bytes out;
    out.push_back((unsigned char)tag);
    if (len < 0x80) {
        out.push_back((unsigned char)len);
        return out;
    }
    unsigned char tmp[8];
    int k = 0;
    // Collects the bytes lowest first; the loop further down emits them in reverse, as DER wants
    // the highest first.
    for (uint64_t v = len; v; v >>= 8)
        tmp[k++] = (unsigned char)(v & 0xFF);
    out.push_back((unsigned char)(0x80 | k));
    while (k)
        out.push_back(tmp[--k]);
    return out;
}

// Used both to write the recipient and to find it again, so a match is a plain comparison of DER
// bytes. Empty when either part cannot be encoded.
Bytes IssuerAndSerial(X509* cert)
{
    // Given a null pointer, i2d allocates the buffer, which must go back through OPENSSL_free on
    // each path; freeing null does nothing.
    unsigned char* name = nullptr;
    int nn = i2d_X509_NAME(X509_get_issuer_name(cert), &name);
    unsigned char* serial = nullptr;
    int sn = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &serial);
    Bytes out;
    if (nn > 0 && sn > 0) {
        Bytes body(name, name + nn);
        body.insert(body.end(), serial, serial + sn);
        out = DerTLV(der::SEQUENCE, body);
    }
    OPENSSL_free(name);
    OPENSSL_free(serial);
    return out;
}

// Reads one key transport entry. The recipient is named either by issuer and serial or by subject
// key identifier, and just the matching field of r is filled; the other stays empty, which
// UnwrapContentKey relies on.
bool ParseRecipient(const DerReader& parent, const DerItem& item, ParsedRecipient& r)
{
    DerReader in;
    DerItem version, rid, alg, key;
    if (!parent.Enter(item, in) || !in.Expect(der::INTEGER, version) || !in.Next(rid))
        return false;
    if (rid.tag == der::SEQUENCE)
        r.issuerAndSerial = DerWhole(rid);
    else if (rid.tag == der::CTX0_PRIM)
        r.keyId.assign(rid.content, rid.content + rid.contentLen);
    else
        return false;
    DerReader ar;
    DerItem oid;
    if (!in.Expect(der::SEQUENCE, alg) || !in.Enter(alg, ar) || !ar.Expect(der::OID, oid)
        || !in.Expect(der::OCTET_STRING, key))
        return false;
    r.keyAlgOid = DerToOid(oid);
    r.encryptedKey.assign(key.content, key.content + key.contentLen);
    return !r.keyAlgOid.empty() && !r.encryptedKey.empty();
}

// A missing IV is accepted here and left to the length check in UnwrapContentKey. Missing content
// is no error either: hasContent stays false, as for a ciphertext kept outside the envelope.
bool ParseContentInfo(const DerReader& parent, const DerItem& item, ParsedEnvelope& out)
{
    DerReader in, ar;
    DerItem type, alg, oid, iv, content;
    if (!parent.Enter(item, in) || !in.Expect(der::OID, type) || !in.Expect(der::SEQUENCE, alg)
        || !in.Enter(alg, ar) || !ar.Expect(der::OID, oid))
        return false;
    out.contentAlgOid = DerToOid(oid);
    bool hasIv = false;
    if (!ar.Optional(der::OCTET_STRING, iv, hasIv))
        return false;
    if (hasIv)
        out.iv.assign(iv.content, iv.content + iv.contentLen);
    if (in.PeekTag() == der::CTX0_PRIM) {
        if (!in.Next(content))
            return false;
        out.hasContent = true;
        out.content.assign(content.content, content.content + content.contentLen);
    }
    return true;
}

// Goes down one nested reader per DER level and refuses bytes after the outer SEQUENCE. On failure
// out may be partly filled, so the caller has to reset it before another try.
int ParseDer(const unsigned char* p, size_t n, ParsedEnvelope& out)
{
    DerReader top(p, n), ci, wrap, ed, rset;
    DerItem info, type, explicit0, body, version, item;
    if (!top.Expect(der::SEQUENCE, info) || !top.AtEnd() || !top.Enter(info, ci) || !ci.Expect(der::OID, type))
        return TC_ERR_ENVELOPE_PARSE;
    std::string t = DerToOid(type);
    if (t != kOidEnveloped && t != kOidGmEnveloped)
        return TC_ERR_ENVELOPE_PARSE;
    if (!ci.Expect(der::CTX0, explicit0) || !ci.Enter(explicit0, wrap) || !wrap.Expect(der::SEQUENCE, body)
        || !wrap.Enter(body, ed) || !ed.Expect(der::INTEGER, version))
        return TC_ERR_ENVELOPE_PARSE;
    if (ed.PeekTag() == der::CTX0 && !ed.Next(item))  // originatorInfo: not needed
        return TC_ERR_ENVELOPE_PARSE;
    if (!ed.Expect(der::SET, item) || !ed.Enter(item, rset))
        return TC_ERR_ENVELOPE_PARSE;
    while (!rset.AtEnd()) {
        // The limit is tested before the kind of entry, so once the list is full any further entry
        // fails the parse, even one that would be skipped.
        if (!rset.Next(item) || out.recipients.size() >= kMaxRecipients)
            return TC_ERR_ENVELOPE_PARSE;
        if (item.tag != der::SEQUENCE)
            continue;  // agreement, KEK or password recipients: not for our keys
        ParsedRecipient r;
        if (!ParseRecipient(rset, item, r))
            return TC_ERR_ENVELOPE_PARSE;
        out.recipients.push_back(std::move(r));
    }
    if (!ed.Expect(der::SEQUENCE, item) || !ParseContentInfo(ed, item, out))
        return TC_ERR_ENVELOPE_PARSE;
    return TC_OK;
}

// BER (indefinite lengths, chunked strings) as OpenSSL reads it, in DER.
bool Canonical(const unsigned char* p, size_t n, Bytes& out)
{
    // d2i takes the length as a long, which has only 32 bits on some platforms.
    if (n > (size_t)INT32_MAX)
        return false;
    // d2i advances the pointer it is given, so it gets a copy.
    const unsigned char* q = p;
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &q, (long)n);
    unsigned char* der = nullptr;
    int len = cms ? i2d_CMS_ContentInfo(cms, &der) : 0;
    if (len > 0)
        out.assign(der, der + len);
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    // Input that is no CMS at all leaves entries in OpenSSL's error queue, which later calls in
    // this thread would otherwise find.
    ERR_clear_error();
    return len > 0;
}

} // namespace

int WrapContentKey(X509* recipient, const Bytes& contentKey, Bytes& encryptedKey)
{
    PkeyPtr key(X509_get_pubkey(recipient));
    ERR_clear_error();
    if (!key)
        return TC_ERR_KEY_PARSE;
    return PkEncrypt(key.get(), contentKey.data(), contentKey.size(), encryptedKey);
}

// DER puts each length before its content, so sizes are summed from the innermost part outwards
// and the headers written last. With 1000 content bytes contentHead takes 4 bytes (tag, 0x82,
// 0x03, 0xE8) and eciLen is eciHead plus 4 plus 1000.
Bytes EnvelopePrefix(const EnvelopeParams& params, bool withContent, uint64_t contentLen)
{
    PkeyPtr key(X509_get_pubkey(params.recipient));
    ERR_clear_error();
    bool sm2 = key && IsSm2Key(key.get());
    // The RSA identifier carries an explicit NULL parameter, the SM2 one has no parameters.
    Bytes keyAlg = sm2 ? DerSeq({DerOid(kOidSm2Encrypt)}) : DerSeq({DerOid(kOidRsaEncryption), DerNull()});
    Bytes ktri = DerSeq({DerInt(0), IssuerAndSerial(params.recipient), keyAlg, DerOctets(params.encryptedKey)});
    Bytes contentAlg = DerSeq({DerOid(params.alg.oid), DerOctets(params.iv)});

    Bytes eciHead = DerOid(kOidData);
    Append(eciHead, contentAlg);
    Bytes contentHead = withContent ? Header(der::CTX0_PRIM, contentLen) : Bytes();
    // The content is counted in the lengths but not written: the caller must append exactly
    // contentLen bytes after the prefix. Without content, contentLen is ignored.
    uint64_t eciLen = eciHead.size() + contentHead.size() + (withContent ? contentLen : 0);

    Bytes edHead = DerInt(0);
    Append(edHead, DerSetOf({ktri}));
    Bytes eciHeader = Header(der::SEQUENCE, eciLen);
    uint64_t edLen = edHead.size() + eciHeader.size() + eciLen;
    Bytes edHeader = Header(der::SEQUENCE, edLen);
    uint64_t wrapLen = edHeader.size() + edLen;
    Bytes wrapHeader = Header(der::CTX0, wrapLen);
    Bytes typeOid = DerOid(kOidEnveloped);
    uint64_t ciLen = typeOid.size() + wrapHeader.size() + wrapLen;

    Bytes out = Header(der::SEQUENCE, ciLen);
    // Outermost first, the reverse of the order in which the lengths were worked out.
    for (const Bytes* b : {&typeOid, &wrapHeader, &edHeader, &edHead, &eciHeader, &eciHead, &contentHead})
        Append(out, *b);
    return out;
}

// Tries the bytes as DER first and only on failure lets OpenSSL re-encode them, which costs a
// second full parse and copy. The reset before the second attempt keeps recipients of the failed
// one from appearing twice.
int ParseEnvelope(const unsigned char* p, size_t n, ParsedEnvelope& out)
{
    if (!p || !n)
        return TC_ERR_INVALID_PARAM;
    out = ParsedEnvelope();
    if (ParseDer(p, n, out) == TC_OK)
        return TC_OK;
    Bytes der;
    out = ParsedEnvelope();
    if (!Canonical(p, n, der))
        return TC_ERR_ENVELOPE_PARSE;
    return ParseDer(der.data(), der.size(), out);
}

// Sets alg from the envelope and contentKey from the first entry that names the certificate. That
// entry decides: if its decryption fails, the error is returned and no later entry is tried.
int UnwrapContentKey(const ParsedEnvelope& env, X509* cert, EVP_PKEY* key, SymmAlg& alg, Bytes& contentKey)
{
    if (!SymmAlgOfOid(env.contentAlgOid, alg))
        return TC_ERR_UNKNOWN_ALGORITHM;
    if (env.iv.size() != alg.ivLen)
        return TC_ERR_ENVELOPE_PARSE;
    Bytes ias = IssuerAndSerial(cert);
    // Points into the certificate and must not be freed; null when it has no such extension.
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert);
    for (const ParsedRecipient& r : env.recipients) {
        // The tests for empty fields matter: if IssuerAndSerial failed and gave nothing, it would
        // otherwise equal the unset field of an entry named by key identifier.
        bool named = (!r.issuerAndSerial.empty() && r.issuerAndSerial == ias)
            || (ski && !r.keyId.empty() && r.keyId.size() == (size_t)ASN1_STRING_length(ski)
                && std::equal(r.keyId.begin(), r.keyId.end(), ASN1_STRING_get0_data(ski)));
        if (!named)
            continue;
        int rc = PkDecrypt(key, r.encryptedKey.data(), r.encryptedKey.size(), contentKey);
        if (rc != TC_OK)
            return rc;
        // A key of the wrong size is wiped before it is dropped, for example 32 bytes where the
        // algorithm takes 16, so no key material stays in the caller's buffer.
        if (contentKey.size() != alg.keyLen) {
            OPENSSL_cleanse(contentKey.data(), contentKey.size());
            contentKey.clear();
            return TC_ERR_DECRYPT;
        }
        return TC_OK;
    }
    ERR_clear_error();
    return TC_ERR_NOT_RECIPIENT;
}

} // namespace tc
