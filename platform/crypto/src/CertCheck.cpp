// CheckCertificateWithRoot, CheckCertificateWithCRL, CheckCertificateWithOCSP.
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "Engine.h"
#include "Timestamp.h"
#include "tirvo_crypto.h"

namespace tc {
namespace {

// Clock skew allowed on OCSP thisUpdate / nextUpdate.
constexpr long kOcspSkewSeconds = 300;

struct CrlFree {
    void operator()(X509_CRL* p) const { X509_CRL_free(p); }
};

// Parses both certificates before judging either, so the parse error does not tell which one was
// bad.
int LoadPair(const unsigned char* a, unsigned aLen, const unsigned char* b, unsigned bLen, X509Ptr& x, X509Ptr& y)
{
    if (!a || !aLen || !b || !bLen)
        return TC_ERR_INVALID_PARAM;
    x = ParseCert(a, aLen);
    y = ParseCert(b, bLen);
    ERR_clear_error();
    return x && y ? TC_OK : TC_ERR_CERT_PARSE;
}

// X509_cmp_current_time gives -1 for a time up to and including now, 1 for a later one and 0 for a
// time it cannot read. A 0 fails either test, and a certificate that is not valid yet gets the
// same code as an expired one.
int CheckDates(X509* cert)
{
    bool ok = X509_cmp_current_time(X509_get0_notBefore(cert)) < 0
        && X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
    return ok ? TC_OK : TC_ERR_CERT_EXPIRED;
}

// The certificate's signature under the issuer's key; SM2 with the default id.
int CheckSignedBy(X509* cert, X509* issuer)
{
    // Issuer and subject names must agree before any key is used; a mismatch is reported like a
    // bad signature.
    if (X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(issuer)) != 0)
        return TC_ERR_CERT_SIGNATURE;
    PkeyPtr key(X509_get_pubkey(issuer));
    if (!key) {
        ERR_clear_error();
        return TC_ERR_KEY_PARSE;
    }
    const X509_ALGOR* alg = nullptr;
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, &alg, cert);
    char oid[80] = {0};
    // The final 1 asks for the dotted number instead of a name, which is the form the OID helpers
    // are given.
    OBJ_obj2txt(oid, sizeof oid, alg->algorithm, 1);
    const EVP_MD* md = IsSm2SignatureOid(oid) ? EVP_sm3() : MdOfSignatureOid(oid);
    // An SM2 signature needs an SM2 key and any other needs a different key, so a mixed pair stops
    // here and not as a failed verification.
    if (!md || (IsSm2SignatureOid(oid) != IsSm2Key(key.get())))
        return TC_ERR_UNKNOWN_ALGORITHM;
    unsigned char* tbs = nullptr;
    // Encodes the signed part of the certificate into a buffer that OpenSSL allocates. On failure
    // n is not positive, the chain below stops and valid stays 0.
    int n = i2d_re_X509_tbs(cert, &tbs);
    SignCtx ctx;
    int valid = n > 0 && ctx.InitVerify(key.get(), md, Sm2Id{kDefaultSm2Id, 16}) && ctx.Update(tbs, (size_t)n)
        ? ctx.FinalVerify(ASN1_STRING_get0_data(sig), (size_t)ASN1_STRING_length(sig))
        : 0;
    OPENSSL_free(tbs);
    ERR_clear_error();
    // Only exactly 1 passes, so an error value from the check cannot count as valid.
    return valid == 1 ? TC_OK : TC_ERR_CERT_SIGNATURE;
}

std::unique_ptr<X509_CRL, CrlFree> ParseCrl(const unsigned char* p, size_t n)
{
    const unsigned char* q = p;
    // d2i moves the pointer it is given, so it gets the copy q and the PEM attempt still starts at
    // p.
    X509_CRL* crl = d2i_X509_CRL(nullptr, &q, (long)n);
    if (!crl) {
        BIO* b = BIO_new_mem_buf(p, (int)n);
        crl = b ? PEM_read_bio_X509_CRL(b, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(b);
    }
    ERR_clear_error();
    return std::unique_ptr<X509_CRL, CrlFree>(crl);
}

// Takes over id: the request owns it once it is added, and it is freed here if adding fails. An
// empty result means failure. req may be set even then, and the caller frees it.
Bytes OcspRequest(OCSP_CERTID* id, OCSP_REQUEST*& req)
{
    Bytes out;
    req = OCSP_REQUEST_new();
    if (!req || !OCSP_request_add0_id(req, id)) {
        OCSP_CERTID_free(id);
        return out;
    }
    // Null with -1 lets OpenSSL make a random nonce of its default length, which ReadOcspReply
    // compares with the one in the reply.
    if (!OCSP_request_add1_nonce(req, nullptr, -1))
        return out;
    unsigned char* p = nullptr;
    int n = i2d_OCSP_REQUEST(req, &p);
    if (n > 0)
        out.assign(p, p + n);
    OPENSSL_free(p);
    return out;
}

// The signed status of id in the reply: good, revoked or unknown.
int ReadOcspReply(const Bytes& reply, OCSP_REQUEST* req, OCSP_CERTID* id, X509* issuer)
{
    const unsigned char* p = reply.data();
    OCSP_RESPONSE* rsp = d2i_OCSP_RESPONSE(nullptr, &p, (long)reply.size());
    OCSP_BASICRESP* basic = rsp && OCSP_response_status(rsp) == OCSP_RESPONSE_STATUS_SUCCESSFUL
        ? OCSP_response_get1_basic(rsp)
        : nullptr;
    STACK_OF(X509)* certs = sk_X509_new_null();
    X509_STORE* store = X509_STORE_new();
    int rc = TC_ERR_OCSP_BAD_REPLY;
    int status = -1, reason = 0;
    ASN1_GENERALIZEDTIME *thisUpd = nullptr, *nextUpd = nullptr;
    // The issuer is the anchor even when it is an intermediate CA.
    if (store)
        X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    // The status is read only after every check holds. OCSP_check_nonce gives 1 only for equal
    // nonces, so a reply without one is refused. The issuer is both a candidate signer and the
    // trust anchor. The -1 sets no limit on the age of thisUpdate. Any failure leaves
    // TC_ERR_OCSP_BAD_REPLY.
    if (basic && certs && store && sk_X509_push(certs, issuer) && X509_STORE_add_cert(store, issuer)
        && OCSP_check_nonce(req, basic) == 1 && OCSP_basic_verify(basic, certs, store, 0) == 1
        && OCSP_resp_find_status(basic, id, &status, &reason, nullptr, &thisUpd, &nextUpd) == 1
        && OCSP_check_validity(thisUpd, nextUpd, kOcspSkewSeconds, -1) == 1) {
        rc = status == V_OCSP_CERTSTATUS_GOOD      ? TC_OK
            : status == V_OCSP_CERTSTATUS_REVOKED ? TC_ERR_CERT_REVOKED
                                                  : TC_ERR_CERT_STATUS_UNKNOWN;
    }
    ERR_clear_error();
    X509_STORE_free(store);
    // Frees the stack alone, because the push took no reference and the issuer still belongs to
    // the caller.
    sk_X509_free(certs);
    OCSP_BASICRESP_free(basic);
    OCSP_RESPONSE_free(rsp);
    return rc;
}

} // namespace
} // namespace tc

namespace TIRVO_CRYPTO {

int CheckCertificateWithRoot(const unsigned char* cert, unsigned int certLen, const unsigned char* root,
                             unsigned int rootLen)
{
    TC_HOOK("CheckCertificateWithRoot");
    tc::X509Ptr x, r;
    int rc = tc::LoadPair(cert, certLen, root, rootLen, x, r);
    if (rc == TC_OK)
        rc = tc::CheckSignedBy(x.get(), r.get());
    // Dates come last, so a certificate that is both expired and wrongly signed reports the
    // signature.
    if (rc == TC_OK)
        rc = tc::CheckDates(x.get());
    return rc;
}

int CheckCertificateWithCRL(const unsigned char* cert, unsigned int certLen, const unsigned char* crl,
                            unsigned int crlLen)
{
    TC_HOOK("CheckCertificateWithCRL");
    if (!cert || !certLen || !crl || !crlLen)
        return TC_ERR_INVALID_PARAM;
    tc::X509Ptr x = tc::ParseCert(cert, certLen);
    ERR_clear_error();
    if (!x)
        return TC_ERR_CERT_PARSE;
    auto list = tc::ParseCrl(crl, crlLen);
    if (!list)
        return TC_ERR_CRL_PARSE;
    // A list from another issuer says nothing about this certificate, and finding no entry in it
    // would look like a good result.
    if (X509_NAME_cmp(X509_CRL_get_issuer(list.get()), X509_get_issuer_name(x.get())) != 0)
        return TC_ERR_CRL_ISSUER;
    // A stale list says nothing about revocations since its nextUpdate.
    const ASN1_TIME* thisUpdate = X509_CRL_get0_lastUpdate(list.get());
    const ASN1_TIME* nextUpdate = X509_CRL_get0_nextUpdate(list.get());
    // The null time means now. nextUpdate is optional, so a list without one is not treated as
    // stale; a list whose thisUpdate lies ahead is refused with the same code.
    if (!thisUpdate || X509_cmp_time(thisUpdate, nullptr) > 0 || (nextUpdate && X509_cmp_time(nextUpdate, nullptr) < 0)) {
        ERR_clear_error();
        return TC_ERR_CRL_EXPIRED;
    }
    X509_REVOKED* entry = nullptr;
    int found = X509_CRL_get0_by_cert(list.get(), &entry, x.get());
    ERR_clear_error();
    return found == 1 ? TC_ERR_CERT_REVOKED : TC_OK;  // 2: removeFromCRL, not revoked
}

int CheckCertificateWithOCSP(const unsigned char* cert, unsigned int certLen, const unsigned char* issuer,
                             unsigned int issuerLen, const char* url)
{
    TC_HOOK("CheckCertificateWithOCSP");
    if (!url || !*url)
        return TC_ERR_INVALID_PARAM;
    tc::X509Ptr x, i;
    int rc = tc::LoadPair(cert, certLen, issuer, issuerLen, x, i);
    if (rc != TC_OK)
        return rc;
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), x.get(), i.get());
    // The request takes id, and the reply is searched only after that, so a second copy is kept
    // for the lookup.
    OCSP_CERTID* lookup = id ? OCSP_CERTID_dup(id) : nullptr;
    OCSP_REQUEST* req = nullptr;
    tc::Bytes body;
    if (id && lookup)
        body = tc::OcspRequest(id, req);  // takes id
    else
        OCSP_CERTID_free(id);
    tc::Bytes reply;
    // An empty body stands for every earlier failure, from making the id to encoding the request,
    // and nothing is sent.
    if (body.empty())
        rc = TC_ERR_FAILED;
    else
        rc = tc::HttpPost(url, "application/ocsp-request", body, nullptr, reply);
    if (rc == TC_OK)
        rc = tc::ReadOcspReply(reply, req, lookup, i.get());
    ERR_clear_error();
    OCSP_CERTID_free(lookup);
    OCSP_REQUEST_free(req);
    return rc;
}

} // namespace TIRVO_CRYPTO
