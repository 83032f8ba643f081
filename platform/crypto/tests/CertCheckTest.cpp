// Certificate checks against a test CA run by the openssl command: chain
// signature (RSA and SM2), a CRL from "openssl ca -gencrl", and OCSP from a
// local responder (openssl ocsp behind a 127.0.0.1 stub).
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>
#include <vector>

#include "KeyFixture.h"
#include "Ossl.h"
#include "StubProcess.h"

using namespace TIRVO_CRYPTO;
using namespace keyfix;

namespace {

// The paths in this configuration are relative, so every "openssl ca" call has to run with the CA
// folder as its working directory. unique_subject = no lets one request be signed twice under the
// same name, which old.pem depends on. The policy asks for a common name and nothing else, and
// default_crl_days gives crl.pem a nextUpdate five days ahead.
const char* kCaConf = R"([ ca ]
default_ca = tca
[ tca ]
dir = .
database = index.txt
new_certs_dir = certs
serial = serial
crlnumber = crlnumber
default_md = sha256
default_days = 30
default_crl_days = 5
policy = any
private_key = ca.key
certificate = ca.pem
unique_subject = no
[ any ]
commonName = supplied
)";

// Builds a new CA under the work folder for each test. A test may therefore add certificates or
// lists to it without disturbing another.
class CertCheck : public KeyFixture {
protected:
    void SetUp() override
    {
        KeyFixture::SetUp();
        ca = work + "/ca";
        // "openssl ca" needs these files before its first run: an empty index, and starting
        // numbers for certificates and CRLs. Serials are hexadecimal and count up from 1000, so
        // good.pem gets 1000, bad.pem 1001 and old.pem 1002.
        Sh(work, "mkdir -p ca/certs && touch ca/index.txt && echo 1000 > ca/serial && echo 01 > ca/crlnumber");
        testkeys::WriteAll(ca + "/ca.cnf", std::string(kCaConf));
        // One key signs the certificates, the CRL and the OCSP replies, hence both keyCertSign and
        // cRLSign.
        Sh(ca, "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=Test-CA -days 30"
               " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null");
        // Issuing through "openssl ca" rather than "openssl x509" records both certificates in
        // index.txt, which the revocation below and the OCSP responder read.
        for (const char* u : {"good", "bad"})
            Sh(ca, std::string("openssl req -newkey rsa:2048 -nodes -keyout ") + u + ".key -out " + u + ".csr -subj /CN="
                       + u + " 2>/dev/null && openssl ca -batch -config ca.cnf -in " + u + ".csr -out " + u
                       + ".pem -notext 2>/dev/null");
        // Signed from good.csr, so key, name and issuer equal those of good.pem and the validity,
        // January 2020, is what sets it apart.
        Sh(ca, "openssl ca -batch -config ca.cnf -in good.csr -out old.pem -notext -startdate 20200101000000Z"
               " -enddate 20200201000000Z 2>/dev/null");
        // The order matters: a CRL is a snapshot of the index, so bad.pem must be revoked before
        // the list is made. The DER file is the same list converted, not a second one.
        Sh(ca, "openssl ca -config ca.cnf -revoke bad.pem 2>/dev/null && openssl ca -config ca.cnf -gencrl -out crl.pem"
               " 2>/dev/null && openssl crl -in crl.pem -outform DER -out crl.der");
        // not in the CA's index: the responder does not know it
        Sh(ca, "openssl x509 -req -in good.csr -CA ca.pem -CAkey ca.key -set_serial 777 -days 5 -out stray.pem 2>/dev/null");
        // Has the CA's subject name but a key of its own, so a check that compared names alone
        // would accept it as the issuer.
        Sh(work, "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -subj /CN=Test-CA -days 3"
                 " 2>/dev/null");
    }
    // Turns a PEM certificate file into DER. An unreadable file records a test failure and yields
    // empty bytes. It uses EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    Bytes Der(const std::string& pem)
    {
        Bytes text = testkeys::ReadAll(pem);
        // The BIO reads straight from text without a copy, so text has to outlive it.
        BIO* b = BIO_new_mem_buf(text.data(), (int)text.size());
        X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
        BIO_free(b);
        EXPECT_NE(nullptr, x) << pem;
        Bytes der = x ? tc::CertDer(x) : Bytes();
        X509_free(x);
        return der;
    }
    int Root(const Bytes& cert, const Bytes& root)
    {
        return CheckCertificateWithRoot(cert.data(), (unsigned)cert.size(), root.data(), (unsigned)root.size());
    }
    int Crl(const Bytes& cert, const Bytes& crl)
    {
        return CheckCertificateWithCRL(cert.data(), (unsigned)cert.size(), crl.data(), (unsigned)crl.size());
    }
    std::string ca;
};

} // namespace

TEST_F(CertCheck, RootChecksSignatureIssuerAndDates)
{
    Bytes root = Der(ca + "/ca.pem");
    EXPECT_EQ(0, Root(Der(ca + "/good.pem"), root));
    // The signature on old.pem is good, so this answer can come from the dates alone.
    EXPECT_EQ(TC_ERR_CERT_EXPIRED, Root(Der(ca + "/old.pem"), root));
    // same name, other key: the signature decides
    EXPECT_EQ(TC_ERR_CERT_SIGNATURE, Root(Der(ca + "/good.pem"), Der(work + "/other.pem")));
    EXPECT_EQ(TC_ERR_CERT_SIGNATURE, Root(Der(ca + "/good.pem"), Der(ca + "/bad.pem")));
    Bytes forged = Der(ca + "/good.pem");
    // The signature is the last element of a certificate, 256 bytes long for this RSA key. The
    // fifth byte from the end is inside it, so the encoding still parses and just the signature
    // check fails.
    forged[forged.size() - 5] ^= 0x01;
    EXPECT_EQ(TC_ERR_CERT_SIGNATURE, Root(forged, root));
    // 0x30 0x30 announces a SEQUENCE of 48 bytes where 38 are left, so parsing stops at the
    // outermost element.
    EXPECT_EQ(TC_ERR_CERT_PARSE, Root(Bytes(40, 0x30), root));

    // SM2: the key's certificate from tirvo-softkey's SM2 test CA, checked with the SM2 id
    Bytes sm2Root = Der(KeyFixture::root + "/.ca/sm2-ca.cer.pem");
    Bytes sm2Cert = CurrentCert(Key("SM21"), 1);
    EXPECT_EQ(0, Root(sm2Cert, sm2Root));
    // An SM2 signature is itself a small DER structure. The third byte from the end belongs to its
    // second number, so the structure stays valid and the value changes.
    sm2Cert[sm2Cert.size() - 3] ^= 0x01;
    EXPECT_EQ(TC_ERR_CERT_SIGNATURE, Root(sm2Cert, sm2Root));
    EXPECT_EQ(TC_ERR_CERT_SIGNATURE, Root(CurrentCert(Key("RSA1"), 1), sm2Root));
}

TEST_F(CertCheck, CrlFromOpensslCaGencrl)
{
    Bytes der = testkeys::ReadAll(ca + "/crl.der"), pem = testkeys::ReadAll(ca + "/crl.pem");
    // The same call has to accept the list in both encodings and answer alike.
    for (const Bytes* crl : {&der, &pem}) {
        EXPECT_EQ(0, Crl(Der(ca + "/good.pem"), *crl));
        EXPECT_EQ(TC_ERR_CERT_REVOKED, Crl(Der(ca + "/bad.pem"), *crl));
    }
    // A certificate from another issuer must not be reported as "not revoked" because its serial
    // is missing from this list.
    EXPECT_EQ(TC_ERR_CRL_ISSUER, Crl(CurrentCert(Key("RSA1"), 1), der));
    // The outer length of 48 fits into 100 bytes, but the element inside claims 48 more where 46
    // remain.
    EXPECT_EQ(TC_ERR_CRL_PARSE, Crl(Der(ca + "/good.pem"), Bytes(100, 0x30)));
    EXPECT_EQ(TC_ERR_INVALID_PARAM, Crl(Bytes(), der));
    // A stale list (past its nextUpdate) no longer answers "not revoked".
    Sh(ca, "openssl ca -config ca.cnf -gencrl -crlsec 1 -out stale.pem 2>/dev/null");
    // CRL times have whole seconds and this list lasts one second, so waiting 2.2 seconds is sure
    // to pass its nextUpdate.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(TC_ERR_CRL_EXPIRED, Crl(Der(ca + "/good.pem"), testkeys::ReadAll(ca + "/stale.pem")));
    // bad.pem is on the stale list too, yet the expiry outranks the entry found there.
    EXPECT_EQ(TC_ERR_CRL_EXPIRED, Crl(Der(ca + "/bad.pem"), testkeys::ReadAll(ca + "/stale.pem")));
}

TEST_F(CertCheck, OcspFromALocalResponderOverHttpAndHttps)
{
    // Held by pointer so that the test can stop the responder halfway through and try the same
    // address again.
    auto stub = std::make_unique<StubProcess>(
        "ocsp_stub.py", std::vector<std::string>{"--index", ca + "/index.txt", "--ca", ca + "/ca.pem", "--key", ca + "/ca.key"});
    ASSERT_GT(stub->port(), 0);
    std::string url = stub->url("/ocsp");

    Bytes issuer = Der(ca + "/ca.pem");
    struct Case {
        const char* cert;
        // stray.pem has the CA's signature but was made outside "openssl ca", so the index has no
        // entry for its serial.
        int code;
    } cases[] = {{"good.pem", 0}, {"bad.pem", TC_ERR_CERT_REVOKED}, {"stray.pem", TC_ERR_CERT_STATUS_UNKNOWN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        Bytes cert = Der(ca + "/" + c.cert);
        EXPECT_EQ(c.code, CheckCertificateWithOCSP(cert.data(), (unsigned)cert.size(), issuer.data(),
                                                   (unsigned)issuer.size(), url.c_str()));
    }
    // a reply signed by the CA does not count for another issuer of the same name
    Bytes cert = Der(ca + "/good.pem"), other = Der(work + "/other.pem");
    EXPECT_EQ(TC_ERR_OCSP_BAD_REPLY, CheckCertificateWithOCSP(cert.data(), (unsigned)cert.size(), other.data(),
                                                              (unsigned)other.size(), url.c_str()));
    stub.reset();  // nobody answers any more
    EXPECT_EQ(TC_ERR_NETWORK, CheckCertificateWithOCSP(cert.data(), (unsigned)cert.size(), issuer.data(),
                                                       (unsigned)issuer.size(), url.c_str()));
    // A missing address is a caller's error and has to differ from a responder that cannot be
    // reached.
    EXPECT_EQ(TC_ERR_INVALID_PARAM, CheckCertificateWithOCSP(cert.data(), (unsigned)cert.size(), issuer.data(),
                                                             (unsigned)issuer.size(), ""));

    // The responder's TLS certificate, for this machine, is its own CA.
    Sh(work, "openssl req -x509 -newkey rsa:2048 -nodes -keyout tls.key -out tls.pem -subj /CN=127.0.0.1 -days 2"
             " -addext subjectAltName=IP:127.0.0.1 2>/dev/null");
    auto tlsStub = std::make_unique<StubProcess>(
        "ocsp_stub.py", std::vector<std::string>{"--index", ca + "/index.txt", "--ca", ca + "/ca.pem", "--key",
                                                 ca + "/ca.key", "--tls-cert", work + "/tls.pem", "--tls-key",
                                                 work + "/tls.key"});
    ASSERT_GT(tlsStub->port(), 0);
    const std::string https = "https://127.0.0.1:" + std::to_string(tlsStub->port()) + "/ocsp";
    // The trusted pass runs first, so the second also shows that a CA file used earlier is not
    // remembered once the variable is gone.
    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "responder trusted" : "responder not trusted");
        if (trusted)
            env.Set("TIRVO_CRYPTO_CAFILE", work + "/tls.pem");
        else
            env.Unset("TIRVO_CRYPTO_CAFILE");
        for (const char* name : {"good.pem", "bad.pem"}) {
            Bytes one = Der(ca + "/" + name);
            // Without trust in the TLS certificate no OCSP answer counts, so even the revoked
            // certificate gives the network code.
            const int expected = !trusted ? TC_ERR_NETWORK : std::string(name) == "good.pem" ? 0 : TC_ERR_CERT_REVOKED;
            EXPECT_EQ(expected, CheckCertificateWithOCSP(one.data(), (unsigned)one.size(), issuer.data(),
                                                         (unsigned)issuer.size(), https.c_str()))
                << name;
        }
    }
}
