// OFD electronic signatures: SES_Signature made by IKXESignature over seals
// of tirvo-softkey, checked by KXVerifyESignature and by the BouncyCastle
// checker; changed bytes, version 1 signatures and builder misuse.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdio>
#include <map>
#include <thread>

#include "Der.h"
#include "FileUtil.h"
#include "KeyFixture.h"
#include "Ossl.h"
#include "StubProcess.h"

using namespace TIRVO_CRYPTO;
using namespace keyfix;
using TCommon::TBuffer;

namespace {

// Builds SES_Signature values with the fixture's keys and seals and has them judged twice, by
// KXVerifyESignature through Verify and by the external bc-check tool through BcCheck. Make joins
// the parts: it feeds hash, seal and certificate to an IKXESignature builder, whose Sign calls
// back into Event for the raw signature and the time stamp. SetUp stores a seal path per serial in
// sealFile and Make reads that file at each call, so a test can swap the seal by changing the map
// entry. The negative tests start from good parts, damage or mismatch one of them, and expect a
// particular error code.
const std::string kBcCheck = std::string(TIRVO_SHARED_DIR) + "/tools/bc-check/bc-check";

// The OFD program's side: signs with the key, stamps through TimestampSign.
class Event : public ISignatureEvent {
public:
    // Borrowed, not freed here. It must be set before Sign runs, because OnSignP1 uses it without
    // a null check unless signCode cuts in first. Make sets it from its serial.
    IKeyObject* key = nullptr;
    std::string tsaUrl;
    int signCode = 0;           // forced result of OnSignP1 when nonzero
    // A default-constructed id stands for no thread, so comparing with std::thread::id() tells
    // whether the callback ran at all.
    std::thread::id signThread, stampThread;
    // Counts requests, failed ones included, so a test can tell one stamp per Sign from a repeated
    // one.
    int stamps = 0;

    // On entry *tokenLen is the room in token, on success the bytes written. A nonzero result does
    // not stop the signing: the first test has no authority to ask, yet Make returns 0 and the
    // signature just carries no token.
    int OnTimeStamp(const unsigned char* data, unsigned int len, unsigned char* token, unsigned int* tokenLen) override
    {
        stampThread = std::this_thread::get_id();
        ++stamps;
        TBuffer t;
        int rc = TimestampSign(data, len, DIGEST_SM3, tsaUrl.c_str(), "", "", &t);
        return rc ? rc : Copy(t, token, tokenLen);
    }
    int OnSignP1(const unsigned char* data, unsigned int len, unsigned char* sig, unsigned int* sigLen) override
    {
        // Recorded before signCode is looked at, so a forced failure still leaves a trace that the
        // callback was asked.
        signThread = std::this_thread::get_id();
        if (signCode)
            return signCode;
        TBuffer s;
        int rc = key->SignP1(data, len, &s, Id(), 16);
        return rc ? rc : Copy(s, sig, sigLen);
    }

private:
    // Follows the callback contract for both buffers: *len goes in as capacity and comes out as
    // length. When the data does not fit, neither out nor *len is touched.
    static int Copy(const TBuffer& b, unsigned char* out, unsigned* len)
    {
        if (b.GetLength() > *len)
            return TC_ERR_BUFFER_TOO_SMALL;
        std::copy(b.GetData(), b.GetData() + b.GetLength(), out);
        *len = b.GetLength();
        return 0;
    }
};

// Lets unique_ptr give a verification result back through the library's own release call instead
// of delete. unique_ptr skips the call for a null pointer.
struct VoeDeleter {
    void operator()(IKXVOESEAL* v) const { KXFreeVOESeal(v); }
};
using Voe = std::unique_ptr<IKXVOESEAL, VoeDeleter>;

class ESign : public KeyFixture {
protected:
    void SetUp() override
    {
        KeyFixture::SetUp();
        // The values matter later: width 40 is read back through GetWidth, and the name's first
        // character is the byte pattern that the changed-byte test looks for inside the seal.
        sealFile["SM21"] = testkeys::AddSeal(KeyFixture::root, "SM21", "合同专用章", 40, 40);
        sealFile["RSA1"] = testkeys::AddSeal(KeyFixture::root, "RSA1", "RSA seal", 42, 38);
        std::string text = "<ofd:Signature>...</ofd:Signature>";
        xml.assign(text.begin(), text.end());
    }
    // The helper returns a value, so it can use EXPECT but not ASSERT. After a failed digest it
    // records the failure and still returns what d holds.
    Bytes Hash(DigestType type, const Bytes& data)
    {
        TBuffer d;
        EXPECT_EQ(0, GetDigest(type, data.data(), (unsigned)data.size(), &d, nullptr, 0, Id(), 16));
        return ToBytes(d);
    }
    // Builds a signature the way the OFD program does; empty on failure.
    int Make(const std::string& serial, Event& ev, Bytes& out, DigestType type = DIGEST_SM3)
    {
        // Key, certificate and seal are all picked by the same serial. Sign refuses a certificate
        // that does not belong to the signing key, or a seal that does not list it, so a mixed set
        // would not get through.
        IKeyObject* k = LoggedIn(serial);
        ev.key = k;
        Bytes cert = CurrentCert(k, 1), seal = testkeys::ReadAll(sealFile[serial]), hash = Hash(type, xml);
        IKXESignature* s = IKXESignature::Create(&ev);
        EXPECT_NE(nullptr, s);
        EXPECT_EQ(0, s->SetDataHash(hash.data(), (unsigned)hash.size()));
        EXPECT_EQ(0, s->SetSeal(seal.data(), (unsigned)seal.size()));
        EXPECT_EQ(0, s->SetCert(cert.data(), (unsigned)cert.size()));
        EXPECT_EQ(0, s->SetPropertyInfo("/Doc_0/Signs/Sign_0/Signature.xml"));
        int rc = s->Sign();
        // On failure out is left as the caller passed it, hence the empty vectors handed in by the
        // tests.
        if (rc == 0) {
            unsigned n = 0;
            // A null buffer asks for the size alone. The next steps check the contract at its
            // edge: one byte less than n must be refused, exactly n must be enough.
            EXPECT_EQ(0, s->GetSignature(nullptr, &n));
            out.assign(n, 0);
            // A separate variable, so that n keeps the true size whatever the refused call does to
            // its argument.
            unsigned small = n - 1;
            EXPECT_EQ(TC_ERR_BUFFER_TOO_SMALL, s->GetSignature(out.data(), &small));
            EXPECT_EQ(0, s->GetSignature(out.data(), &n));
            EXPECT_EQ(out.size(), n);
        }
        // Reached after success and failure alike, since the checks above do not return early.
        IKXESignature::Destroy(s);
        return rc;
    }
    // Gives the library's code back and hands the result object to the caller if a Voe is passed;
    // otherwise it is freed here.
    int Verify(const Bytes& data, const Bytes& value, Voe* result = nullptr)
    {
        IKXVOESEAL* r = nullptr;
        int rc = KXVerifyESignature(data.data(), (unsigned)data.size(), value.data(), (unsigned)value.size(), &r);
        // Pins down ownership: a result object exists exactly when the code is 0, so no error path
        // leaves one behind to free.
        EXPECT_EQ(rc == 0, r != nullptr);
        if (result)
            result->reset(r);
        else
            KXFreeVOESeal(r);
        return rc;
    }
    // 0 VALID, 1 INVALID, 2 unreadable
    int BcCheck(const Bytes& value, const Bytes& data, std::string* out = nullptr)
    {
        // Both file names are fixed, so each call overwrites the files of the one before. A test
        // that calls this several times never checks stale bytes, because both are written again.
        testkeys::WriteAll(Path("SignedValue.dat"), value);
        testkeys::WriteAll(Path("Signature.xml"), data);
        std::string text;
        int rc = testkeys::Run(kBcCheck + " --strict ses " + Path("SignedValue.dat") + " " + Path("Signature.xml"), &text);
        if (out)
            *out = text;
        return rc;
    }
    static size_t Find(const Bytes& hay, const Bytes& needle)
    {
        // An absent needle gives npos, which callers must rule out before using the result as an
        // index.
        auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
        return it == hay.end() ? std::string::npos : (size_t)(it - hay.begin());
    }

    std::map<std::string, std::string> sealFile;
    Bytes xml;
};

} // namespace

// The full good path for SM2: sign, verify, read every reported field back, let the outside
// checker agree, then take the seal out again.
TEST_F(ESign, Sm2SignatureVerifiesHereAndWithBouncyCastle)
{
    Event ev;
    Bytes value;
    ASSERT_EQ(0, Make("SM21", ev, value));
    // Both callbacks run inside Sign on the thread that called it, so a caller's key object is not
    // touched from another thread.
    EXPECT_EQ(std::this_thread::get_id(), ev.signThread);
    EXPECT_EQ(std::this_thread::get_id(), ev.stampThread);  // asked, failed (no authority): no token

    Voe r;
    ASSERT_EQ(0, Verify(xml, value, &r));
    EXPECT_EQ(1, r->IsValid());
    EXPECT_EQ(1, r->GetSignedCertCount());
    EXPECT_EQ(1, r->IsSignedValid(0));
    Bytes cert = CurrentCert(Key("SM21"), 1);
    Bytes reported;
    // The signer's certificate is reported as base64 text of its DER form, so it is decoded before
    // being compared byte for byte.
    ASSERT_TRUE(tc::FromBase64(r->GetSignedCert(0), reported));
    EXPECT_EQ(cert, reported);
    EXPECT_NEAR((double)time(nullptr), (double)r->GetSignedTime(0), 120.0);
    EXPECT_EQ(0, r->HasTimestamp(0));
    ASSERT_NE(nullptr, r->GetSealInfo());
    EXPECT_STREQ("合同专用章", r->GetSealInfo()->GetSealName());
    EXPECT_EQ(40u, r->GetSealInfo()->GetWidth());

    std::string out;
    EXPECT_EQ(0, BcCheck(value, xml, &out)) << out;
    // Position 0 is demanded because "INVALID" also contains "VALID", at position 2. A plain
    // search would accept both verdicts.
    EXPECT_EQ(0u, out.find("VALID")) << out;

    IKXSealInfo* seal = nullptr;
    // Reads the seal out of the signature without the signed data. It must come back byte for byte
    // as the file that was put in.
    ASSERT_EQ(0, KXDecodeSealFromESignature(value.data(), (unsigned)value.size(), &seal));
    ASSERT_NE(nullptr, seal);
    unsigned n = 0;
    const unsigned char* sd = seal->GetSealData(&n);
    // sd is obtained from the seal object, so the bytes are copied and compared before
    // KXFreeSealInfo.
    EXPECT_EQ(testkeys::ReadAll(sealFile["SM21"]), Bytes(sd, sd + n));
    KXFreeSealInfo(seal);
}

TEST_F(ESign, OneChangedByteMakesItInvalid)
{
    Event ev;
    Bytes value;
    ASSERT_EQ(0, Make("SM21", ev, value));
    Bytes hash = Hash(DIGEST_SM3, xml), seal = testkeys::ReadAll(sealFile["SM21"]);
    // The raw hash and the whole seal sit unchanged inside the encoded signature, which is why a
    // byte search can locate them.
    size_t hashAt = Find(value, hash), sealAt = Find(value, seal);
    ASSERT_NE(std::string::npos, hashAt);
    ASSERT_NE(std::string::npos, sealAt);
    // the seal's name, inside its signed part; the last byte of the signature value
    Bytes name = {0xE5, 0x90, 0x88};  // "合"
    // The search is limited to the seal's own bytes and gives an offset within them. The position
    // in the full value is therefore sealAt + nameAt.
    size_t nameAt = Find(Bytes(value.begin() + sealAt, value.begin() + sealAt + seal.size()), name);
    ASSERT_NE(std::string::npos, nameAt);
    struct Case {
        const char* what;
        // Each position hits content and not a tag or length, so the structure still parses and
        // the answer is SIGNATURE_INVALID rather than a parse error. The name's 0xE5 becomes 0xE4,
        // still the lead byte of a three-byte UTF-8 character.
        size_t at;
    } cases[] = {{"data hash", hashAt + 3}, {"seal", sealAt + nameAt}, {"signature", value.size() - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = value;
        bad[c.at] ^= 0x01;
        EXPECT_EQ(TC_ERR_SIGNATURE_INVALID, Verify(xml, bad));
        std::string out;
        EXPECT_EQ(1, BcCheck(bad, xml, &out)) << out;
    }
    Bytes otherData = xml;
    // The signature is untouched here; the first byte '<' of the data becomes '[', so its digest
    // no longer equals the signed one.
    otherData[0] = '[';
    EXPECT_EQ(TC_ERR_SIGNATURE_INVALID, Verify(otherData, value));
    // With the last byte cut off, the outer DER length points past the end. That is reported as a
    // parse error, distinct from a signature that was read and found wrong.
    EXPECT_EQ(TC_ERR_SEAL_PARSE, Verify(xml, Bytes(value.begin(), value.end() - 1)));
}

// A signature that could never verify is not made: the key is not asked to sign.
TEST_F(ESign, SealThatCannotVerifyIsRefusedWhenSigning)
{
    Bytes good = testkeys::ReadAll(sealFile["SM21"]);
    Bytes brokenMaker = good;
    brokenMaker[brokenMaker.size() - 3] ^= 0x01;  // inside the maker's signature value
    // The first row is an intact seal that lists another certificate, the second lists the right
    // one but fails its maker's signature. Each reaches a different check and so a different code.
    struct Row {
        const char* name;
        Bytes seal;
        int code;
    } rows[] = {
        {"seal listing only the RSA key's certificate", testkeys::ReadAll(sealFile["RSA1"]), TC_ERR_SEAL_SIGNER},
        {"seal whose maker signature is broken", brokenMaker, TC_ERR_SEAL_SIGNATURE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testkeys::WriteAll(Path("seal.esl"), row.seal);
        // Make looks the seal up under its serial, so pointing the SM21 entry at the new file
        // swaps the seal while key and certificate stay.
        sealFile["SM21"] = Path("seal.esl");
        Event ev;
        ev.signCode = TC_ERR_INJECTED;  // would show if the key were asked
        Bytes value;
        EXPECT_EQ(row.code, Make("SM21", ev, value));
        // Second proof beside the code: no thread was recorded, so the refusal came before any
        // call to the key.
        EXPECT_EQ(std::thread::id(), ev.signThread);
    }
}

// OFD signatures of type "Sign": PKCS#7 made by the key over Signature.xml,
// detached, or attached over its SM3 digest.
TEST_F(ESign, SignTypePkcs7VerifiesDetachedAndOverItsDigest)
{
    for (const char* serial : {"SM21", "RSA1"}) {
        IKeyObject* k = LoggedIn(serial);
        Bytes cert = CurrentCert(k, 1), digest = Hash(DIGEST_SM3, xml);
        TBuffer det, att;
        // The third argument selects the form: 1 leaves the data out of the PKCS#7, 0 puts it in.
        // The attached variant below carries the 32 digest bytes as content, so the verifier has
        // to compare them with the SM3 of xml.
        ASSERT_EQ(0, k->SignP7(xml.data(), (unsigned)xml.size(), 1, &det, Id(), 16));
        ASSERT_EQ(0, k->SignP7(digest.data(), (unsigned)digest.size(), 0, &att, Id(), 16));
        for (const Bytes& value : {ToBytes(det), ToBytes(att)}) {
            SCOPED_TRACE(std::string(serial) + (value == ToBytes(det) ? " detached" : " attached over SM3"));
            // Declared inside the loop so that each result is released before the next value is
            // verified.
            Voe r;
            ASSERT_EQ(0, Verify(xml, value, &r));
            EXPECT_EQ(1, r->IsValid());
            EXPECT_EQ(1, r->GetSignedCertCount());
            EXPECT_EQ(1, r->IsSignedValid(0));
            Bytes reported;
            ASSERT_TRUE(tc::FromBase64(r->GetSignedCert(0), reported));
            EXPECT_EQ(cert, reported);
            EXPECT_NEAR((double)time(nullptr), (double)r->GetSignedTime(0), 120.0);
            // A PKCS#7 carries no seal, so callers must expect null here even for a valid
            // signature.
            EXPECT_EQ(nullptr, r->GetSealInfo());
            // The outside checker agrees (detached, or content = SM3 of the data).
            testkeys::WriteAll(Path("SignedValue.p7"), value);
            testkeys::WriteAll(Path("Signature.xml"), xml);
            std::string out;
            EXPECT_EQ(0, testkeys::Run(kBcCheck + " cms " + Path("SignedValue.p7") + " " + Path("Signature.xml"), &out))
                << out;
            Bytes changed = xml;
            changed[5] ^= 0x01;
            EXPECT_EQ(TC_ERR_SIGNATURE_INVALID, Verify(changed, value));
            Bytes flipped = value;
            // The last byte lies in the signature value, so the structure still parses and the
            // verdict is "invalid", not "unreadable".
            flipped.back() ^= 0x01;
            EXPECT_EQ(TC_ERR_SIGNATURE_INVALID, Verify(xml, flipped));
        }
    }
}

TEST_F(ESign, TimeStampFromALocalAuthority)
{
    std::string tk = Path("tsa.key"), tcert = Path("tsa.pem");
    // A time-stamp authority's certificate must name timeStamping as its extended key usage and
    // mark it critical, otherwise checkers following RFC 3161 refuse its tokens.
    Sh(work, "openssl req -x509 -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.pem -subj /CN=Test-TSA -days 5"
             " -addext extendedKeyUsage=critical,timeStamping 2>/dev/null");
    Event ev;
    Bytes value;
    {
        // The stub lives in this inner block only. Verification below runs after it has ended, so
        // the token inside the signature has to be enough without the authority.
        StubProcess stub("tsa_stub.py", {"--cert", tcert, "--key", tk});
        ASSERT_GT(stub.port(), 0);
        ev.tsaUrl = stub.url("/tsa");
        ASSERT_EQ(0, Make("SM21", ev, value));
    }
    EXPECT_EQ(1, ev.stamps);
    Voe r;
    ASSERT_EQ(0, Verify(xml, value, &r));
    EXPECT_EQ(1, r->HasTimestamp(0));
    EXPECT_EQ(1, r->IsTimestampValid(0));
    EXPECT_NE(nullptr, r->GetTimestampCert(0));
    EXPECT_NEAR((double)time(nullptr), (double)r->GetTimestampTime(0), 120.0);
    std::string out;
    EXPECT_EQ(0, BcCheck(value, xml, &out)) << out;
    // A valid verdict alone would also come from a signature without a token; this line proves
    // that the outside checker saw one.
    EXPECT_EQ(std::string::npos, out.find("tst=none")) << out;
}

TEST_F(ESign, RsaSignatureUsesTheKeysDigest)
{
    Event ev;
    Bytes value;
    ASSERT_EQ(0, Make("RSA1", ev, value, DIGEST_SHA256));
    EXPECT_EQ(0, Verify(xml, value));
    std::string out;
    EXPECT_EQ(0, BcCheck(value, xml, &out)) << out;
    Bytes wrongDigest;
    // SM3 and SHA-256 both give 32 bytes, so the builder cannot tell the wrong hash by its length
    // and signs it. The mismatch shows at verification, where the data is hashed with the
    // signature's own digest.
    ASSERT_EQ(0, Make("RSA1", ev, wrongDigest, DIGEST_SM3));  // hash of another digest than the signature's
    EXPECT_EQ(TC_ERR_SIGNATURE_INVALID, Verify(xml, wrongDigest));
}

TEST_F(ESign, BuilderRefusesMisuse)
{
    Event ev;
    ev.key = LoggedIn("SM21");
    EXPECT_EQ(nullptr, IKXESignature::Create(nullptr));
    IKXESignature* s = IKXESignature::Create(&ev);
    ASSERT_NE(nullptr, s);
    unsigned n = 0;
    // Nothing has been set yet, so Sign reports missing input, and the next line shows that there
    // is no signature to fetch either.
    EXPECT_EQ(TC_ERR_INVALID_PARAM, s->Sign());
    EXPECT_EQ(TC_ERR_FAILED, s->GetSignature(nullptr, &n));
    // Each 0x30 reads as a SEQUENCE tag or as length 48. The outer header fits in 64 bytes, but
    // the next one claims 48 of the 46 bytes left, so parsing fails one level down.
    Bytes junk(64, 0x30), hash = Hash(DIGEST_SM3, xml), seal = testkeys::ReadAll(sealFile["SM21"]);
    EXPECT_EQ(TC_ERR_SEAL_PARSE, s->SetSeal(junk.data(), (unsigned)junk.size()));
    EXPECT_EQ(TC_ERR_CERT_PARSE, s->SetCert(junk.data(), (unsigned)junk.size()));
    EXPECT_EQ(TC_ERR_INVALID_PARAM, s->SetDataHash(hash.data(), 0));
    // The same builder goes on after the refused setters: a rejected value does not spoil the
    // object.
    ASSERT_EQ(0, s->SetSeal(seal.data(), (unsigned)seal.size()));
    ASSERT_EQ(0, s->SetDataHash(hash.data(), (unsigned)hash.size()));
    ASSERT_EQ(0, s->SetPropertyInfo("/Doc_0/Signs/Sign_0/Signature.xml"));
    Bytes rsaCert = CurrentCert(Key("RSA1"), 1), rsaSeal = testkeys::ReadAll(sealFile["RSA1"]);
    ASSERT_EQ(0, s->SetCert(rsaCert.data(), (unsigned)rsaCert.size()));
    // Certificate and seal are both switched to RSA so that they agree with each other. The
    // signing key is then the one thing that does not match, and the seal check cannot answer
    // first.
    ASSERT_EQ(0, s->SetSeal(rsaSeal.data(), (unsigned)rsaSeal.size()));
    EXPECT_EQ(TC_ERR_CERT_KEY_MISMATCH, s->Sign());  // signed by the SM2 key, not this certificate's
    // A later setter call replaces the earlier value, which brings the builder back to a
    // consistent SM2 set.
    ASSERT_EQ(0, s->SetSeal(seal.data(), (unsigned)seal.size()));
    Bytes cert = CurrentCert(ev.key, 1);
    ASSERT_EQ(0, s->SetCert(cert.data(), (unsigned)cert.size()));
    ev.signCode = TC_ERR_BUFFER_TOO_SMALL;
    // The callback's code comes out of Sign unchanged, and the same builder can sign once the
    // callback works again.
    EXPECT_EQ(TC_ERR_BUFFER_TOO_SMALL, s->Sign());
    ev.signCode = 0;
    EXPECT_EQ(0, s->Sign());
    EXPECT_EQ(0, s->GetSignature(nullptr, &n));
    // The signature embeds the whole seal, so it has to be longer than the seal alone.
    EXPECT_GT(n, seal.size());
    IKXESignature::Destroy(s);
    IKXESignature::Destroy(nullptr);
}

// A version 1 signature written here: seal signed by the test SM2 CA over
// SEQUENCE { esealInfo, cert, alg }, TBS_Sign signed by the key.
TEST_F(ESign, VersionOneSignaturesAreRead)
{
    Bytes caPem = testkeys::ReadAll(KeyFixture::root + "/.ca/sm2-ca.key.pem"),
          caCertPem = testkeys::ReadAll(KeyFixture::root + "/.ca/sm2-ca.cer.pem");
    BIO* kb = BIO_new_mem_buf(caPem.data(), (int)caPem.size());
    BIO* cb = BIO_new_mem_buf(caCertPem.data(), (int)caCertPem.size());
    tc::PkeyPtr caKey(PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr));
    tc::X509Ptr caCert(PEM_read_bio_X509(cb, nullptr, nullptr, nullptr));
    // Freed before the ASSERT below, which returns from the test when a PEM did not load.
    BIO_free(kb);
    BIO_free(cb);
    ASSERT_TRUE(caKey && caCert);
    IKeyObject* k = LoggedIn("SM21");
    Bytes cert = CurrentCert(k, 1), maker = tc::CertDer(caCert.get());
    using namespace tc;
    Bytes header = DerSeq({DerString(der::IA5, "ES"), DerInt(1), DerString(der::IA5, "TEST")});
    Bytes property = DerSeq({DerInt(1), DerString(der::UTF8, "v1 seal"), DerSeq({DerOctets(cert)}),
                             DerUtcOrGenTime(time(nullptr)), DerUtcOrGenTime(time(nullptr) - 10),
                             DerUtcOrGenTime(time(nullptr) + 86400)});
    Bytes picture = DerSeq({DerString(der::IA5, "png"), DerOctets(testkeys::SmallPng()), DerInt(30), DerInt(30)});
    Bytes info = DerSeq({header, DerString(der::IA5, "V1SEAL"), property, picture});
    Bytes oid = DerOid("1.2.156.10197.1.501");
    // The maker signs info, certificate and algorithm as one flat sequence, while the stored seal
    // nests the last two beside the signature. The signed bytes are therefore no slice of the seal
    // and must be encoded separately.
    Bytes toSeal = DerSeq({info, DerOctets(maker), oid});
    SignCtx signer;
    Bytes sealSig;
    ASSERT_TRUE(signer.InitSign(caKey.get(), EVP_sm3(), Sm2Id{kDefaultSm2Id, 16}) && signer.Update(toSeal.data(), toSeal.size())
                && signer.FinalSign(sealSig));
    Bytes seal = DerSeq({info, DerSeq({DerOctets(maker), oid, DerBitString(sealSig.data(), sealSig.size())})});
    // Version 1 keeps the signing time as text wrapped in a BIT STRING.
    std::string when = "20240102030405Z";
    Bytes hash = Hash(DIGEST_SM3, xml);
    Bytes tbs = DerSeq({DerInt(1), seal, DerBitString((const unsigned char*)when.data(), when.size()),
                        DerBitString(hash.data(), hash.size()), DerString(der::IA5, "/Doc_0/Signs/Sign_0/Signature.xml"),
                        DerOctets(cert), oid});
    TBuffer sig;
    // The key signs the complete DER of the inner sequence, header included, and those same bytes
    // are embedded in value.
    ASSERT_EQ(0, k->SignP1(tbs.data(), (unsigned)tbs.size(), &sig, Id(), 16));
    Bytes value = DerSeq({tbs, DerBitString(sig.GetData(), sig.GetLength())});

    Voe r;
    ASSERT_EQ(0, Verify(xml, value, &r));
    // 2024-01-02 03:04:05 UTC: 1704153600 for the start of the day plus 11045 seconds (3 h, 4 min,
    // 5 s).
    EXPECT_EQ(1704164645, (long)r->GetSignedTime(0));
    EXPECT_STREQ("v1 seal", r->GetSealInfo()->GetSealName());
    std::string out;
    EXPECT_EQ(0, BcCheck(value, xml, &out)) << out;
    Bytes bad = value;
    // Turns 'V' into 'v', still a legal IA5 character. The seal lies inside the part signed by the
    // key, so this breaks the maker's signature and the outer one.
    bad[Find(bad, Bytes{'V', '1', 'S', 'E', 'A', 'L'})] ^= 0x20;  // inside the maker-signed part
    EXPECT_EQ(TC_ERR_SIGNATURE_INVALID, Verify(xml, bad));
}
