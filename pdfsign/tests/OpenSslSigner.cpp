/*
 * Makes and checks RSA PKCS#7 signatures with OpenSSL for the tests. The key and certificate come
 * from PEM files, belong to the object and are freed with it; without them signing fails, but
 * verifying still works because the signer's certificate is taken from the signature itself.
 * Signing and verifying mirror each other: value 1 means the SHA-1 digest of the data is embedded
 * as content, and other values mean a detached signature over the data.
 */
#include "OpenSslSigner.h"

#include <cstring>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <stdexcept>

#include "TestSupport.h"

namespace {
const unsigned int kSignatureTooLarge = 0x4000015;
const unsigned int kSignFailed = 0x4000001;
}  // namespace

OpenSslSigner::OpenSslSigner(const std::string& keyPem, const std::string& certPem) : m_key(nullptr), m_cert(nullptr) {
    // A file that does not open gives a null BIO and leaves its member null, which the check at
    // the end turns into an exception. BIO_free accepts null.
    BIO* kb = BIO_new_file(keyPem.c_str(), "r");
    BIO* cb = BIO_new_file(certPem.c_str(), "r");
    if (kb) m_key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    if (cb) m_cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    BIO_free(cb);
    if (!m_key || !m_cert) throw std::runtime_error("cannot read key or certificate");
}

OpenSslSigner::OpenSslSigner() : m_key(nullptr), m_cert(nullptr) {}

// "-nodes" leaves the key without a passphrase, so the constructor can read it without asking for
// one.
std::unique_ptr<OpenSslSigner> OpenSslSigner::WithNewKey(const std::string& keyPem, const std::string& certPem) {
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Seal Test Signer'"
                            " -keyout '" + keyPem + "' -out '" + certPem + "'";
    if (pdftest::Run(cmd) != 0) return nullptr;
    return std::unique_ptr<OpenSslSigner>(new OpenSslSigner(keyPem, certPem));
}

OpenSslSigner::~OpenSslSigner() {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key));
    X509_free(static_cast<X509*>(m_cert));
}

// On entry `*outLen` is the capacity of `out`; on success it becomes the reported length. On
// failure neither is written.
unsigned int OpenSslSigner::OnSign(unsigned int mode, const unsigned char* data, unsigned int len, unsigned char* out,
                                   unsigned int* outLen, int) {
    if (!m_key || !m_cert) return kSignFailed;
    unsigned char digest[SHA_DIGEST_LENGTH];
    BIO* in = nullptr;
    int flags = PKCS7_BINARY;
    if (mode == 1) {
        SHA1(data, len, digest);
        in = BIO_new_mem_buf(digest, sizeof(digest));
    } else {
        in = BIO_new_mem_buf(data, static_cast<int>(len));
        flags |= PKCS7_DETACHED;
    }
    // The SHA-1 form is signed with SHA-1 too: readers compare the content
    // with the data's digest made by the signer's digest algorithm.
    PKCS7* p7 = PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags | PKCS7_PARTIAL);
    // PKCS7_PARTIAL left the structure without a signer, so the digest algorithm can be chosen
    // here. PKCS7_final then reads the data and signs it.
    bool ok = p7 && PKCS7_sign_add_signer(p7, static_cast<X509*>(m_cert), static_cast<EVP_PKEY*>(m_key),
                                          mode == 1 ? EVP_sha1() : EVP_sha256(), flags) &&
              PKCS7_final(p7, in, flags);
    BIO_free(in);
    if (!ok) {
        PKCS7_free(p7);
        return kSignFailed;
    }
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PKCS7 allocates the buffer itself, hence the OPENSSL_free below.
    const int derLen = i2d_PKCS7(p7, &der);
    PKCS7_free(p7);
    if (derLen <= 0) return kSignFailed;
    unsigned int result = 0;
    if (static_cast<unsigned int>(derLen) > *outLen) {
        result = kSignatureTooLarge;
    } else {
        std::memcpy(out, der, static_cast<size_t>(derLen));
        *outLen = static_cast<unsigned int>(derLen) + lengthBonus;
    }
    OPENSSL_free(der);
    return result;
}

unsigned int OpenSslSigner::OnVerify(int, unsigned int kind, const unsigned char* data, unsigned int len,
                                     const unsigned char* contents, unsigned int contentsLen, int) {
    // Counted before any check, so tests also see calls that end in a failure.
    ++verifyCalls;
    lastKind = kind;
    if (!contents || contentsLen == 0) return kVerifyFailed;
    // d2i_PKCS7 moves the pointer it is given, so it gets a copy.
    const unsigned char* p = contents;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(contentsLen));
    if (!p7) return kVerifyFailed;
    // PKCS7_NOVERIFY skips the certificate chain, which a self-signed test certificate would not
    // pass.
    const int flags = PKCS7_BINARY | PKCS7_NOVERIFY;
    bool ok = false;
    if (kind == 1) {
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(data, len, digest);
        BIO* out = BIO_new(BIO_s_mem());
        // Verifying writes the embedded content to `out`. A valid signature is not enough: that
        // content must also be the 20-byte digest of `data`.
        ok = PKCS7_verify(p7, nullptr, nullptr, nullptr, out, flags) == 1;
        char* content = nullptr;
        const long n = BIO_get_mem_data(out, &content);
        ok = ok && n == SHA_DIGEST_LENGTH && std::memcmp(content, digest, SHA_DIGEST_LENGTH) == 0;
        BIO_free(out);
    } else {
        BIO* in = BIO_new_mem_buf(data, static_cast<int>(len));
        ok = PKCS7_verify(p7, nullptr, nullptr, in, nullptr, flags | PKCS7_DETACHED) == 1;
        BIO_free(in);
    }
    PKCS7_free(p7);
    return ok ? 0 : kVerifyFailed;
}
