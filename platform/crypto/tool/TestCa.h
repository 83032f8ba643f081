// The test certificate authority of tirvo-softkey, kept in "<root>/.ca":
// an RSA CA (rsa-ca.key.pem, rsa-ca.cer.pem) for RSA keys and an SM2 CA
// (sm2-ca.*) for SM2 keys and as the maker of seals. Made on first use.
#pragma once

#include <string>

#include "Ossl.h"

namespace tc {

class TestCa {
public:
    explicit TestCa(std::string root) : m_dir(std::move(root) + "/.ca") {}

    // Loads or makes the CA of that algorithm ("RSA" or "SM2").
    bool Load(const std::string& alg);
    // A certificate for key with that common name (signing usage unless
    // another key usage extension value is given).
    X509Ptr Issue(EVP_PKEY* key, const std::string& commonName, std::string& error,
                  const char* keyUsage = "critical,digitalSignature,nonRepudiation");
    X509* Cert() const { return m_cert.get(); }
    EVP_PKEY* Key() const { return m_key.get(); }
    const std::string& Dir() const { return m_dir; }

private:
    bool Make(const std::string& alg);

    std::string m_dir;
    std::string m_alg;
    X509Ptr m_cert;
    PkeyPtr m_key;
};

PkeyPtr GenerateKey(const std::string& alg, int rsaBits);
// Signs a certificate with the issuer key (SM2 with SM3 and the user id).
bool SignCert(X509* cert, EVP_PKEY* issuerKey);

} // namespace tc
