// Damaged and hostile input for envelopes, electronic signatures,
// certificate checks and streaming handles: every call answers with a code,
// reads nothing past its input (run under AddressSanitizer) and never
// reports a damaged signature valid.
#include <gtest/gtest.h>

#include <random>

#include "Der.h"
#include "Envelope.h"
#include "SealInfo.h"
#include "SesSignature.h"
#include "TBuffer.h"
#include "TestCa.h"
#include "tirvo_crypto.h"

using namespace TIRVO_CRYPTO;
using tc::Bytes;
using TCommon::TBuffer;

namespace {

// Signs with an in-memory SM2 key, as a key's SignP1 would.
class MemorySigner : public ISignatureEvent {
public:
    // Borrowed from the suite; it must be set before Sign reaches OnSignP1.
    EVP_PKEY* key = nullptr;
    // Refuses each request, so the signatures made here carry no time stamp. Sign still succeeds,
    // as Signature expects.
    int OnTimeStamp(const unsigned char*, unsigned int, unsigned char*, unsigned int*) override { return 1; }
    int OnSignP1(const unsigned char* data, unsigned int len, unsigned char* sig, unsigned int* sigLen) override
    {
        tc::SignCtx ctx;
        Bytes s;
        // The three steps must run in this order, and the size is compared before the copy, so a
        // short buffer is refused instead of overrun.
        if (!ctx.InitSign(key, EVP_sm3(), tc::Sm2Id{tc::kDefaultSm2Id, 16}) || !ctx.Update(data, len) || !ctx.FinalSign(s)
            || s.size() > *sigLen)
            return 1;
        std::copy(s.begin(), s.end(), sig);
        *sigLen = (unsigned)s.size();
        return 0;
    }
};

class Garbage : public ::testing::Test {
protected:
    // Runs once for the whole suite, which spares each test the RSA key generation. release()
    // turns the smart pointers into raw ones that TearDownTestSuite frees, so tests may use these
    // objects but not free or change them.
    static void SetUpTestSuite()
    {
        caKey = tc::GenerateKey("SM2", 0).release();
        userKey = tc::GenerateKey("SM2", 0).release();
        rsaKey = tc::GenerateKey("RSA", 2048).release();
        caCert = SelfSigned(caKey, "CA");
        userCert = SelfSigned(userKey, "user");
        rsaCert = SelfSigned(rsaKey, "rsa");
    }
    static void TearDownTestSuite()
    {
        // The OpenSSL free functions ignore null, so pointers that a failed set-up never filled do
        // no harm here.
        for (EVP_PKEY* k : {caKey, userKey, rsaKey})
            EVP_PKEY_free(k);
        for (X509* x : {caCert, userCert, rsaCert})
            X509_free(x);
    }
    static X509* SelfSigned(EVP_PKEY* key, const char* cn)
    {
        X509* x = X509_new();
        X509_NAME* n = X509_NAME_new();
        X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, (const unsigned char*)cn, -1, -1, 0);
        // X.509 counts versions from zero, so 2 means version 3.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
        // Valid from an hour ago to an hour ahead, counted from the moment of the call.
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        // Subject and issuer each take a copy of the name, so n stays ours and is freed below.
        X509_set_subject_name(x, n);
        X509_set_issuer_name(x, n);
        X509_set_pubkey(x, key);
        X509_NAME_free(n);
        // Signing comes last because the signature covers the fields set above; a change after it
        // would break the certificate.
        EXPECT_TRUE(tc::SignCert(x, key));
        return x;
    }
    // Makes one good signature. caKey signs the seal, the seal lists userCert, and userKey signs
    // the document hash. These have to fit together, or Sign would refuse.
    Bytes Signature(const Bytes& data)
    {
        tc::SealParams params;
        params.esId = "GARBAGE";
        params.name = "seal";
        params.userCerts.push_back(tc::CertDer(userCert));
        params.created = params.validStart = time(nullptr);
        params.validEnd = params.created + 3600;
        params.pictureType = "png";
        // Fifty filler bytes, not a real image; building the seal and signing with it succeed all
        // the same.
        params.picture = Bytes(50, 0x42);
        params.widthMm = params.heightMm = 40;
        Bytes seal, hash, cert = tc::CertDer(userCert);
        EXPECT_EQ(0, tc::BuildSealV4(params, caCert, caKey, seal));
        EXPECT_TRUE(tc::Digest(EVP_sm3(), data.data(), data.size(), hash));
        // Lives on the stack and is called from Sign, so it has to outlast s, which is destroyed
        // before the return.
        MemorySigner ev;
        ev.key = userKey;
        IKXESignature* s = IKXESignature::Create(&ev);
        s->SetSeal(seal.data(), (unsigned)seal.size());
        s->SetDataHash(hash.data(), (unsigned)hash.size());
        s->SetCert(cert.data(), (unsigned)cert.size());
        s->SetPropertyInfo("/Doc_0/Signs/Sign_0/Signature.xml");
        EXPECT_EQ(0, s->Sign());
        unsigned n = 0;
        s->GetSignature(nullptr, &n);
        Bytes out(n);
        s->GetSignature(out.data(), &n);
        IKXESignature::Destroy(s);
        return out;
    }
    int Verify(const Bytes& data, const Bytes& value)
    {
        IKXVOESEAL* r = nullptr;
        // An empty value is passed as null with length 0, so the zero-length prefix also covers
        // the null pointer case.
        int rc = KXVerifyESignature(data.data(), (unsigned)data.size(), value.empty() ? nullptr : value.data(),
                                    (unsigned)value.size(), &r);
        // r starts as null and stays usable here when verification fails without a result object.
        KXFreeVOESeal(r);
        return rc;
    }

    static EVP_PKEY *caKey, *userKey, *rsaKey;
    static X509 *caCert, *userCert, *rsaCert;
};

EVP_PKEY *Garbage::caKey, *Garbage::userKey, *Garbage::rsaKey;
X509 *Garbage::caCert, *Garbage::userCert, *Garbage::rsaCert;

} // namespace

TEST_F(Garbage, NoDamagedElectronicSignatureVerifies)
{
    Bytes data = {'<', 'x', '/', '>'};
    Bytes value = Signature(data);
    // The undamaged value has to verify first, otherwise the refusals below would prove nothing.
    ASSERT_EQ(0, Verify(data, value));
    // every prefix, and every byte changed in turn
    for (size_t n = 0; n < value.size(); ++n) {
        // Runs from length 0 to one byte short of the whole.
        Bytes cut(value.begin(), value.begin() + n);
        ASSERT_NE(0, Verify(data, cut)) << n;
        IKXSealInfo* seal = nullptr;
        // A prefix may or may not still yield its seal, so the code is not asserted. The call is
        // there to be exercised on cut input, and a seal that does come out is freed.
        if (KXDecodeSealFromESignature(cut.data(), (unsigned)cut.size(), &seal) == 0)
            KXFreeSealInfo(seal);
    }
    for (size_t i = 0; i < value.size(); ++i) {
        Bytes bad = value;
        // The changed bit moves with the position: byte 10 gets bit 2, that is 0x04. Tags, lengths
        // and content are all hit in this way, at every bit position.
        bad[i] ^= (unsigned char)(1u << (i % 8));
        ASSERT_NE(0, Verify(data, bad)) << "byte " << i;
    }
    // A fixed seed makes each run produce the same junk, so a failure can be repeated.
    std::mt19937 rng(5);
    for (int i = 0; i < 300; ++i) {
        Bytes junk(rng() % 400);
        for (auto& b : junk)
            b = (unsigned char)rng();
        // Starting with the SEQUENCE tag lets the junk get past a check of the first byte and into
        // the parser.
        if (!junk.empty())
            junk[0] = 0x30;
        EXPECT_NE(0, Verify(data, junk));
    }
    // Without a place for the result the call is refused, even though the signature is good.
    EXPECT_EQ(TC_ERR_INVALID_PARAM, KXVerifyESignature(data.data(), 4, value.data(), (unsigned)value.size(), nullptr));
}

TEST_F(Garbage, EnvelopeParserSurvivesDamage)
{
    TBuffer env;
    Bytes cert = tc::CertDer(rsaCert), plain(100, 7);
    ASSERT_EQ(0, Envelope(ENC_DEFAULT, plain.data(), 100, cert.data(), (unsigned)cert.size(), nullptr, &env));
    Bytes good(env.GetData(), env.GetData() + env.GetLength());
    tc::ParsedEnvelope p;
    ASSERT_EQ(0, tc::ParseEnvelope(good.data(), good.size(), p));
    ASSERT_EQ(1u, p.recipients.size());
    EXPECT_TRUE(p.hasContent);
    // Every proper prefix must fail, since the outer length no longer matches the bytes present.
    for (size_t n = 1; n < good.size(); ++n) {
        tc::ParsedEnvelope q;
        EXPECT_NE(0, tc::ParseEnvelope(good.data(), n, q)) << n;
    }
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0xA5;
        tc::ParsedEnvelope q;
        // A changed byte in, say, the encrypted content can leave the structure readable, so
        // parsing may succeed. The envelope was made for the RSA certificate, so unwrapping with
        // the SM2 user's key still has to fail.
        if (tc::ParseEnvelope(bad.data(), bad.size(), q) == 0) {
            tc::SymmAlg alg;
            Bytes key;
            EXPECT_NE(0, tc::UnwrapContentKey(q, userCert, userKey, alg, key));  // never for another key
        }
    }
    // deep nesting and huge lengths
    Bytes deep;
    // Each pair opens a SEQUENCE of indefinite length. The result is 400 bytes holding 200 open
    // levels and no end marker, which tries how the parser bounds its depth.
    for (int i = 0; i < 200; ++i)
        deep.insert(deep.begin(), {0x30, 0x80});
    tc::ParsedEnvelope q;
    EXPECT_EQ(TC_ERR_ENVELOPE_PARSE, tc::ParseEnvelope(deep.data(), deep.size(), q));
    // The length field 84 7F FF FF FF claims 2147483647 bytes while one follows. The claim must be
    // checked against the bytes present, without overflowing, before anything is read or
    // allocated.
    Bytes huge = {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x06};
    EXPECT_EQ(TC_ERR_ENVELOPE_PARSE, tc::ParseEnvelope(huge.data(), huge.size(), q));
}

TEST_F(Garbage, CertificateChecksAndCiphersRefuseJunk)
{
    std::mt19937 rng(9);
    Bytes cert = tc::CertDer(rsaCert), ca = tc::CertDer(caCert);
    for (int i = 0; i < 200; ++i) {
        // Between 1 and 300 bytes, so data() always points at something.
        Bytes junk(1 + rng() % 300);
        for (auto& b : junk)
            b = (unsigned char)rng();
        EXPECT_NE(0, CheckCertificateWithCRL(cert.data(), (unsigned)cert.size(), junk.data(), (unsigned)junk.size()));
        EXPECT_NE(0, CheckCertificateWithRoot(junk.data(), (unsigned)junk.size(), ca.data(), (unsigned)ca.size()));
        TBuffer out;
        Bytes key(16, 1);
        int rc = DecryptSymm(ENC_SM4_CBC, junk.data(), (unsigned)junk.size(), key.data(), 16, &out);
        // Junk made of whole 16-byte blocks can by chance decrypt to valid padding, so success is
        // allowed. Any other outcome has to be the decrypt error.
        EXPECT_TRUE(rc == 0 || rc == TC_ERR_DECRYPT) << rc;
        EXPECT_NE(0, Encrypt(junk.data(), 10, junk.data(), (unsigned)junk.size(), &out));
    }
    // Both certificates are well formed, but the RSA one is signed by itself and not by this root,
    // so the answer is about the signature and not about parsing.
    EXPECT_EQ(TC_ERR_CERT_SIGNATURE, CheckCertificateWithRoot(cert.data(), (unsigned)cert.size(), ca.data(),
                                                             (unsigned)ca.size()));
    // handles that are not contexts, or no longer
    int local = 0;
    // The address of a plain int is neither null nor a context. The library has to recognise that
    // without treating the memory behind it as one of its own objects.
    EXPECT_EQ(TC_ERR_BAD_HANDLE, EncryptSymmFinal(&local));
    EXPECT_EQ(TC_ERR_BAD_HANDLE, DecryptSymmUpdate(nullptr, nullptr, 0));
    EXPECT_EQ(TC_ERR_BAD_HANDLE, EnvelopeFinal(&local));
    EXPECT_EQ(TC_ERR_BAD_HANDLE, EncryptFinal(nullptr));
    IKXESignature::Destroy(reinterpret_cast<IKXESignature*>(&local));  // ignored
}
