/*
 * Asks a time-stamp server over HTTP for a token on a digest and returns the token as DER.
 * BuildRequest encodes the digest and a nonce; the reply is accepted only if it repeats both,
 * which ties it to this request. token is written only after those checks pass.
 */
#include "Timestamp.h"

#include <openssl/err.h>
#include <openssl/ts.h>

#include <cstring>

#include "FileUtil.h"
#include "tirvo_crypto_errors.h"

namespace tc {

namespace {

Bytes BuildRequest(const Bytes& digest, const EVP_MD* md, uint64_t nonce)
{
    Bytes alg = DerSeq({DerOid(OidForMd(md))});
    Bytes imprint = DerSeq({alg, DerOctets(digest)});
    unsigned char nb[8];
    for (int i = 0; i < 8; ++i)
        nb[i] = (unsigned char)(nonce >> (56 - 8 * i));
    // DER BOOLEAN TRUE, asking the server to put its certificate in the token.
    Bytes certReq = {0x01, 0x01, 0xFF};
    return DerSeq({DerInt(1), imprint, DerIntBytes(nb, 8), certReq});
}

} // namespace

int RequestTimestamp(const unsigned char* data, size_t n, const EVP_MD* md, const std::string& url,
                     const HttpCredentials* credentials, Bytes& token)
{
    Bytes digest;
    if (!md || !Digest(md, data, n, digest) || url.empty())
        return TC_ERR_INVALID_PARAM;
    uint64_t nonce = 0;
    RandomBytes((unsigned char*)&nonce, sizeof nonce);
    // A clear top bit keeps the eight bytes from reading as a negative DER INTEGER.
    nonce &= 0x7FFFFFFFFFFFFFFFull;
    Bytes reply;
    int rc = HttpPost(url, "application/timestamp-query", BuildRequest(digest, md, nonce), credentials, reply);
    if (rc != TC_OK)
        return rc;

    // The reply is parsed by OpenSSL's own TS code, then matched to the request.
    const unsigned char* p = reply.data();
    TS_RESP* resp = d2i_TS_RESP(nullptr, &p, (long)reply.size());
    if (!resp) {
        ERR_clear_error();
        return TC_ERR_TSA_BAD_REPLY;
    }
    rc = TC_OK;
    TS_STATUS_INFO* status = TS_RESP_get_status_info(resp);
    long st = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status));
    PKCS7* tok = TS_RESP_get_token(resp);
    TS_TST_INFO* info = TS_RESP_get_tst_info(resp);
    // Status 0 is granted and 1 is granted with changes; other statuses, or a missing token, count
    // as refusal.
    if ((st != 0 && st != 1) || !tok || !info) {
        rc = TC_ERR_TSA_REFUSED;
    } else {
        TS_MSG_IMPRINT* mi = TS_TST_INFO_get_msg_imprint(info);
        ASN1_OCTET_STRING* got = TS_MSG_IMPRINT_get_msg(mi);
        const ASN1_INTEGER* gotNonce = TS_TST_INFO_get_nonce(info);
        BIGNUM* bn = gotNonce ? ASN1_INTEGER_to_BN(gotNonce, nullptr) : nullptr;
        // The length test comes first because BN_get_word returns all ones for a number too large
        // for a word.
        bool nonceOk = bn && BN_num_bytes(bn) <= 8 && BN_get_word(bn) == nonce;
        BN_free(bn);
        if (!got || (size_t)ASN1_STRING_length(got) != digest.size()
            || memcmp(ASN1_STRING_get0_data(got), digest.data(), digest.size()) != 0 || !nonceOk) {
            rc = TC_ERR_TSA_BAD_REPLY;
        } else {
            int len = i2d_PKCS7(tok, nullptr);
            token.resize(len > 0 ? (size_t)len : 0);
            // i2d_PKCS7 moves w forward past what it writes, so it gets a copy of the pointer. tok
            // belongs to resp and must be encoded before TS_RESP_free.
            unsigned char* w = token.data();
            if (len <= 0 || i2d_PKCS7(tok, &w) != len)
                rc = TC_ERR_TSA_BAD_REPLY;
        }
    }
    TS_RESP_free(resp);
    ERR_clear_error();
    return rc;
}

} // namespace tc
