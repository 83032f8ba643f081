#include "Timestamp.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "FileUtil.h"
#include "tirvo_crypto_errors.h"

namespace tc {

namespace {

// One connection attempt per address, bounded by the time limit (OpenSSL's
// own connect keeps retrying a refused connection until its time limit).
int ConnectTcp(const char* host, const char* port, int timeoutSeconds)
{
    struct addrinfo hints = {}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, port, &hints, &res) != 0)
        return -1;
    int fd = -1;
    for (struct addrinfo* a = res; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            struct pollfd p = {fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            rc = (poll(&p, 1, timeoutSeconds * 1000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0
                  && err == 0)
                ? 0
                : -1;
        }
        if (rc != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

int HttpPost(const std::string& url, const std::string& contentType, const Bytes& body,
             const std::string& user, const std::string& password, Bytes& reply)
{
    char *host = nullptr, *port = nullptr, *path = nullptr;
    int ssl = 0;
    if (!OSSL_HTTP_parse_url(url.c_str(), &ssl, nullptr, &host, &port, nullptr, &path, nullptr, nullptr)) {
        ERR_clear_error();
        return TC_ERR_INVALID_PARAM;
    }
    STACK_OF(CONF_VALUE)* headers = nullptr;
    std::string auth;
    if (!user.empty() || !password.empty()) {
        std::string cred = user + ":" + password;
        auth = "Basic " + Base64((const unsigned char*)cred.data(), cred.size());
        OPENSSL_cleanse(&cred[0], cred.size());
        X509V3_add_value("Authorization", auth.c_str(), &headers);
    }
    BIO* conn = nullptr;
    if (!ssl) {
        int fd = ConnectTcp(host, port, kHttpTimeoutSeconds);
        conn = fd >= 0 ? BIO_new_socket(fd, BIO_CLOSE) : nullptr;
        if (!conn) {
            if (fd >= 0)
                close(fd);
            sk_CONF_VALUE_pop_free(headers, X509V3_conf_free);
            OPENSSL_free(host);
            OPENSSL_free(port);
            OPENSSL_free(path);
            return TC_ERR_NETWORK;
        }
    }
    BIO* req = BIO_new_mem_buf(body.data(), (int)body.size());
    BIO* rsp = OSSL_HTTP_transfer(nullptr, host, port, path, ssl, nullptr, nullptr, conn, conn, nullptr,
                                  nullptr, 0, headers, contentType.c_str(), req, nullptr, 0, kMaxHttpReply,
                                  kHttpTimeoutSeconds, 0);
    int rc = TC_ERR_NETWORK;
    if (rsp) {
        reply.clear();
        unsigned char buf[8192];
        int r;
        while ((r = BIO_read(rsp, buf, sizeof buf)) > 0 && reply.size() <= kMaxHttpReply)
            reply.insert(reply.end(), buf, buf + r);
        rc = reply.size() <= kMaxHttpReply ? TC_OK : TC_ERR_TOO_LARGE;
        BIO_free(rsp);
    }
    BIO_free_all(conn);
    ERR_clear_error();
    BIO_free(req);
    if (!auth.empty())
        OPENSSL_cleanse(&auth[0], auth.size());
    sk_CONF_VALUE_pop_free(headers, X509V3_conf_free);
    OPENSSL_free(host);
    OPENSSL_free(port);
    OPENSSL_free(path);
    return rc;
}

namespace {

Bytes BuildRequest(const Bytes& digest, const EVP_MD* md, uint64_t nonce)
{
    Bytes alg = DerSeq({DerOid(OidForMd(md))});
    Bytes imprint = DerSeq({alg, DerOctets(digest)});
    unsigned char nb[8];
    for (int i = 0; i < 8; ++i)
        nb[i] = (unsigned char)(nonce >> (56 - 8 * i));
    Bytes certReq = {0x01, 0x01, 0xFF};
    return DerSeq({DerInt(1), imprint, DerIntBytes(nb, 8), certReq});
}

} // namespace

int RequestTimestamp(const unsigned char* data, size_t n, const EVP_MD* md, const std::string& url,
                     const std::string& user, const std::string& password, Bytes& token)
{
    Bytes digest;
    if (!md || !Digest(md, data, n, digest) || url.empty())
        return TC_ERR_INVALID_PARAM;
    uint64_t nonce = 0;
    RandomBytes((unsigned char*)&nonce, sizeof nonce);
    nonce &= 0x7FFFFFFFFFFFFFFFull;
    Bytes reply;
    int rc = HttpPost(url, "application/timestamp-query", BuildRequest(digest, md, nonce), user, password, reply);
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
    if ((st != 0 && st != 1) || !tok || !info) {
        rc = TC_ERR_TSA_REFUSED;
    } else {
        TS_MSG_IMPRINT* mi = TS_TST_INFO_get_msg_imprint(info);
        ASN1_OCTET_STRING* got = TS_MSG_IMPRINT_get_msg(mi);
        const ASN1_INTEGER* gotNonce = TS_TST_INFO_get_nonce(info);
        BIGNUM* bn = gotNonce ? ASN1_INTEGER_to_BN(gotNonce, nullptr) : nullptr;
        bool nonceOk = bn && BN_num_bytes(bn) <= 8 && BN_get_word(bn) == nonce;
        BN_free(bn);
        if (!got || (size_t)ASN1_STRING_length(got) != digest.size()
            || memcmp(ASN1_STRING_get0_data(got), digest.data(), digest.size()) != 0 || !nonceOk) {
            rc = TC_ERR_TSA_BAD_REPLY;
        } else {
            int len = i2d_PKCS7(tok, nullptr);
            token.resize(len > 0 ? (size_t)len : 0);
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
