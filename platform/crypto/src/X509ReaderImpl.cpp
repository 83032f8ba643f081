// X509Reader over OpenSSL's certificate parser.
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <deque>

#include "Engine.h"
#include "FileUtil.h"
#include "Ossl.h"
#include "tirvo_crypto.h"

namespace tc {

namespace {

time_t ToTime(const ASN1_TIME* t)
{
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    if (!t || ASN1_TIME_to_tm(t, &tmv) != 1)
        return 0;
    return timegm(&tmv);
}

std::string NameText(const X509_NAME* name, int part)
{
    if (!name)
        return std::string();
    if (part == TIRVO_CRYPTO::X509_PART_CN) {
        int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
        if (i < 0)
            return std::string();
        ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
        unsigned char* utf8 = nullptr;
        int n = ASN1_STRING_to_UTF8(&utf8, s);
        std::string out = n > 0 ? std::string((char*)utf8, (size_t)n) : std::string();
        OPENSSL_free(utf8);
        return out;
    }
    BIO* b = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(b, name, 0, (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string out = n > 0 ? std::string(p, (size_t)n) : std::string();
    BIO_free(b);
    return out;
}

class Reader : public TIRVO_CRYPTO::X509Reader {
public:
    int Load(const unsigned char* der, unsigned int length) override
    {
        m_cert = ParseCert(der, length);
        m_kept.clear();
        ERR_clear_error();
        Refresh();
        return m_cert ? 1 : 0;
    }
    int LoadBase64(const char* text) override
    {
        Bytes der;
        if (!text || !FromBase64(text, der)) {
            m_cert.reset();
            Refresh();
            return 0;
        }
        return Load(der.data(), (unsigned)der.size());
    }
    const char* GetSubject(int part) override
    {
        m_text = m_cert ? NameText(X509_get_subject_name(m_cert.get()), part) : "";
        return Keep();
    }
    const char* GetIssuer(int part) override
    {
        m_text = m_cert ? NameText(X509_get_issuer_name(m_cert.get()), part) : "";
        return Keep();
    }
    const char* GetSerialNumber() override { return m_serial.c_str(); }
    const char* GetVersion() override { return m_version.c_str(); }
    time_t GetNotBefore() override { return m_cert ? ToTime(X509_get0_notBefore(m_cert.get())) : 0; }
    time_t GetNotAfter() override { return m_cert ? ToTime(X509_get0_notAfter(m_cert.get())) : 0; }
    int GetKeyAlgorithm() override
    {
        EVP_PKEY* k = m_cert ? X509_get0_pubkey(m_cert.get()) : nullptr;
        ERR_clear_error();
        if (IsSm2Key(k))
            return TIRVO_CRYPTO::KEY_ALG_SM2;
        return IsRsaKey(k) ? TIRVO_CRYPTO::KEY_ALG_RSA_SHA1 : 0;
    }
    int GetKeyUsage() override
    {
        if (!m_cert)
            return TIRVO_CRYPTO::X509_USAGE_UNKNOWN;
        uint32_t ku = X509_get_key_usage(m_cert.get());
        ERR_clear_error();
        if (ku == UINT32_MAX)
            return TIRVO_CRYPTO::X509_USAGE_UNKNOWN;
        if (ku & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION))
            return TIRVO_CRYPTO::X509_USAGE_SIGN;
        if (ku & (KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT | KU_KEY_AGREEMENT))
            return TIRVO_CRYPTO::X509_USAGE_ENCRYPT;
        return TIRVO_CRYPTO::X509_USAGE_UNKNOWN;
    }
    int GetExtension(const char* oid, unsigned char* value, unsigned int* length) override
    {
        if (!m_cert || !oid || !length)
            return TC_ERR_INVALID_PARAM;
        ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
        int idx = obj ? X509_get_ext_by_OBJ(m_cert.get(), obj, -1) : -1;
        ASN1_OBJECT_free(obj);
        ERR_clear_error();
        if (idx < 0)
            return TC_ERR_CERT_NOT_FOUND;
        ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(m_cert.get(), idx));
        unsigned n = (unsigned)ASN1_STRING_length(data);
        if (value) {
            unsigned copy = n < *length ? n : *length;
            memcpy(value, ASN1_STRING_get0_data(data), copy);
            *length = copy;
        } else {
            *length = n;
        }
        return TC_OK;
    }

private:
    void Refresh()
    {
        m_serial.clear();
        m_version.clear();
        if (!m_cert)
            return;
        BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(m_cert.get()), nullptr);
        char* hex = bn ? BN_bn2hex(bn) : nullptr;
        m_serial = hex ? hex : "";
        OPENSSL_free(hex);
        BN_free(bn);
        m_version = std::to_string(X509_get_version(m_cert.get()) + 1);
    }
    const char* Keep()
    {
        // Each call keeps its own copy so earlier texts stay valid.
        m_kept.push_back(m_text);
        if (m_kept.size() > 64)
            m_kept.pop_front();
        return m_kept.back().c_str();
    }

    X509Ptr m_cert;
    std::string m_serial, m_version, m_text;
    std::deque<std::string> m_kept;
};

} // namespace

} // namespace tc

namespace TIRVO_CRYPTO {

X509Reader* X509ReaderCreate()
{
    if (::tc::Engine::Get().Injected("X509ReaderCreate"))
        return nullptr;
    return new (std::nothrow) tc::Reader();
}

void X509ReaderRelease(X509Reader* reader)
{
    delete reader;
}

} // namespace TIRVO_CRYPTO
