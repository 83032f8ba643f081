/*
 * Creates a test certificate authority on disk and issues certificates signed by it. Load has to
 * succeed before Issue, because it fills m_cert and m_key, from the PEM pair in m_dir or through
 * Make, and Issue signs with both. Make and Issue take the same path: NewCert builds an unsigned
 * certificate, AddExt appends its extensions, and SignCert comes last because the signature covers
 * everything added before it.
 */
#include "TestCa.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "FileUtil.h"
#include "tirvo_crypto_errors.h"

namespace tc {

PkeyPtr GenerateKey(const std::string& alg, int rsaBits)
{
    EVP_PKEY* key = nullptr;
    if (alg == "SM2") {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    } else {
        // Every alg other than "SM2" ends up here. The cast matters: the variadic call reads the
        // RSA size as a size_t.
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)rsaBits);
    }
    return PkeyPtr(key);
}

bool SignCert(X509* cert, EVP_PKEY* issuerKey)
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    bool sm2 = IsSm2Key(issuerKey);
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), &pctx, sm2 ? "SM3" : "SHA256", nullptr, nullptr, issuerKey, nullptr) != 1)
        return false;
    // The signer id enters the SM2 digest ahead of the certificate data, so it must be set before
    // X509_sign_ctx runs; 16 is its length in bytes. pctx belongs to ctx and is not freed
    // separately.
    if (sm2 && EVP_PKEY_CTX_set1_id(pctx, kDefaultSm2Id, 16) != 1)
        return false;
    return X509_sign_ctx(cert, ctx.get()) > 0;
}

static bool AddExt(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // With no issuer the certificate counts as its own, which suits the self-signed CA. From this
    // context "hash" takes the subject's public key and "keyid:always" the issuer's key
    // identifier.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    bool ok = ext && X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so the extension is freed on success and failure alike.
    X509_EXTENSION_free(ext);
    return ok;
}

static X509Ptr NewCert(EVP_PKEY* key, const std::string& cn, X509* issuer, long days)
{
    X509Ptr cert(X509_new());
    unsigned char serial[16];
    RandomBytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial positive, and setting 0x10 keeps the first byte from
    // being zero, so the number always fills 16 bytes: 0xE3 becomes 0x63, then 0x73.
    serial[0] &= 0x7F;
    serial[0] |= 0x10;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    X509_NAME* name = X509_NAME_new();
    bool ok = cert && bn && name && X509_set_version(cert.get(), 2) && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()))
        && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400)
        && X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400)
        && X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, (const unsigned char*)"CN", -1, -1, 0)
        && X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, (const unsigned char*)"Tirvo Test", -1, -1, 0)
        && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)cn.c_str(), -1, -1, 0)
        && X509_set_subject_name(cert.get(), name)
        && X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name)
        && X509_set_pubkey(cert.get(), key);
    BN_free(bn);
    X509_NAME_free(name);
    return ok ? std::move(cert) : X509Ptr();
}

static bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    BIO* b = BIO_new(BIO_s_mem());
    bool ok = cert ? PEM_write_bio_X509(b, cert) : PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    ok = ok && n > 0 && WriteFileAtomic(path, (const unsigned char*)p, (size_t)n);
    // p points into the BIO's own memory, so the BIO must outlive the file write.
    BIO_free(b);
    return ok;
}

bool TestCa::Make(const std::string& alg)
{
    std::string prefix = m_dir + (alg == "SM2" ? "/sm2-ca" : "/rsa-ca");
    m_key = GenerateKey(alg, 2048);
    if (!m_key)
        return false;
    m_cert = NewCert(m_key.get(), alg == "SM2" ? "Tirvo Test SM2 CA" : "Tirvo Test RSA CA", nullptr, 3650);
    return m_cert && AddExt(m_cert.get(), nullptr, NID_basic_constraints, "critical,CA:TRUE")
        && AddExt(m_cert.get(), nullptr, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature")
        && AddExt(m_cert.get(), nullptr, NID_subject_key_identifier, "hash") && SignCert(m_cert.get(), m_key.get())
        && WritePem(prefix + ".key.pem", nullptr, m_key.get()) && WritePem(prefix + ".cer.pem", m_cert.get(), nullptr);
}

bool TestCa::Load(const std::string& alg)
{
    m_alg = alg;
    if (!MakeDirs0700(m_dir))
        return false;
    std::string prefix = m_dir + (alg == "SM2" ? "/sm2-ca" : "/rsa-ca");
    int rc = ReadPemPair(prefix + ".cer.pem", prefix + ".key.pem", m_cert, m_key);
    // Only TC_ERR_IO leads to a new CA; any other error fails the load and leaves the existing
    // files as they are.
    return rc == TC_ERR_IO ? Make(alg) : rc == TC_OK;
}

X509Ptr TestCa::Issue(EVP_PKEY* key, const std::string& commonName, std::string& error, const char* keyUsage)
{
    X509Ptr cert = NewCert(key, commonName, m_cert.get(), 730);
    bool ok = cert && AddExt(cert.get(), m_cert.get(), NID_basic_constraints, "critical,CA:FALSE")
        && AddExt(cert.get(), m_cert.get(), NID_key_usage, keyUsage)
        && AddExt(cert.get(), m_cert.get(), NID_subject_key_identifier, "hash")
        && AddExt(cert.get(), m_cert.get(), NID_authority_key_identifier, "keyid:always")
        && SignCert(cert.get(), m_key.get());
    if (!ok) {
        error = "cannot issue the certificate";
        ERR_clear_error();
        return X509Ptr();
    }
    return cert;
}

} // namespace tc
