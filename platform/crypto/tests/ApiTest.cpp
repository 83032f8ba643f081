// The public interface of libtirvo_crypto on software keys in a temporary
// key root: key boxes, sessions, signing and verification, seals, digests,
// the test hook, key events and concurrent use.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "FileUtil.h"
#include "Ossl.h"
#include "ScopedEnv.h"
#include "TBuffer.h"
#include "TestKeys.h"
#include "tirvo_crypto.h"

using namespace TIRVO_CRYPTO;
using TCommon::TBuffer;
using tc::Bytes;

namespace {

// Passed with an explicit length of 16 on signing and verifying alike. SM2 hashes the signer ID
// into Z ahead of the data, so both sides need the same bytes or the signature fails.
const unsigned char* kId = (const unsigned char*)"1234567812345678";
// The keys MakeKey builds without a PIN argument open with this one, so it has to agree with the
// default in TestKeys.
const char* kPin = "12345678";

// Copies the bytes out, so the result may outlive the buffer; SignP7 below returns the content of
// a local TBuffer this way.
Bytes ToBytes(const TBuffer& b)
{
    return Bytes(b.GetData(), b.GetData() + b.GetLength());
}

// Releases a verification result through the library's own call, also when an ASSERT leaves the
// test early. unique_ptr skips the deleter for a null pointer.
struct VosDeleter {
    void operator()(IKXVOS* v) const { ReleaseVerification(v); }
};
using Vos = std::unique_ptr<IKXVOS, VosDeleter>;

// gtest builds a new fixture object for each test, so a test may change PINs, certificates or
// folders without touching the next one. The environment and the engines belong to the whole
// process and are set up and undone here.
class CryptoApi : public ::testing::Test {
protected:
    // The keys and TIRVO_KEY_ROOT must be in place before InitEngines and the first scan, or the
    // box would list nothing from this root. A failed ASSERT here skips the test body, but
    // TearDown still runs.
    void SetUp() override
    {
        root = dir.Path() + "/keys";
        testkeys::MakeKey(root, "RSA", "RSA1");
        testkeys::MakeKey(root, "SM2", "SM21");
        // SM21 gets a seal and RSA1 gets none, which gives the seal test a filled and an empty
        // collection. 42 and 40 come back as width and height.
        testkeys::AddSeal(root, "SM21", "测试专用章", 42, 40);
        env.Set("TIRVO_KEY_ROOT", root);
        // A setting inherited from the shell would make calls fail at will, so it is cleared
        // before InitEngines.
        env.Unset("TIRVO_CRYPTO_FAIL");
        ASSERT_EQ(0, InitEngines());
        box = CreateKeyBox();
        ASSERT_NE(nullptr, box);
        ASSERT_EQ(0, EnumUKeys(box));
    }
    void TearDown() override
    {
        DestroyKeyBox(box);
        UnintEngines();
        // The hook test sets this variable with plain setenv, outside env. Clearing it here covers
        // a test that stops before its own unsetenv.
        unsetenv("TIRVO_CRYPTO_FAIL");
    }
    // Finds a key by serial, so tests do not depend on the order of the box. It sees what the last
    // EnumUKeys listed and returns null for a serial that is not there; a null b means the
    // fixture's box.
    IKeyObject* Key(const std::string& serial, void* b = nullptr)
    {
        b = b ? b : box;
        // Stays 0 if the count call fails, so the loop is skipped and the result is null.
        unsigned n = 0;
        GetUKeyCount(b, &n);
        for (unsigned i = 0; i < n; ++i)
            if (serial == GetUKey(b, i)->GetKeySerialNumber())
                return GetUKey(b, i);
        return nullptr;
    }
    // The serial must be in the box, since the result of Key is used at once. A refused login is
    // recorded as a failure, but the test goes on with the key.
    IKeyObject* LoggedIn(const std::string& serial)
    {
        IKeyObject* k = Key(serial);
        unsigned retries = 0;
        EXPECT_EQ(0, k->Login(kPin, &retries));
        return k;
    }
    // Needs a logged-in key. With detached 0 the signature carries the content, with 1 the
    // verifier has to be given it.
    Bytes SignP7(IKeyObject* k, const Bytes& data, int detached)
    {
        TBuffer sig;
        EXPECT_EQ(0, k->SignP7(data.data(), (unsigned)data.size(), detached, &sig, kId, 16));
        return ToBytes(sig);
    }
    // -1 when the check could not run, else the verdict.
    int VerifyP7(const Bytes* data, const Bytes& p7)
    {
        IKXVOS* r = nullptr;
        int rc = VerifySignatureP7(data ? data->data() : nullptr, data ? (unsigned)data->size() : 0, p7.data(),
                                   (unsigned)p7.size(), &r, kId, 16);
        // A return code of 0 says that the check ran, not that the signature is good; the verdict
        // comes from IsValid. Keeping the two apart lets tests tell a rejected signature (0) from
        // an unreadable one (-1).
        if (rc != 0)
            return -1;
        Vos v(r);
        return v->IsValid() ? 1 : 0;
    }

    testkeys::TempDir dir;
    ScopedEnv env;  // restored before the folder goes
    std::string root;
    void* box = nullptr;
};

} // namespace

TEST_F(CryptoApi, KeyBoxListsKeysAndKeepsTheirAddresses)
{
    unsigned n = 0;
    ASSERT_EQ(0, GetUKeyCount(box, &n));
    ASSERT_EQ(2u, n);
    IKeyObject* rsa = Key("RSA1");
    IKeyObject* sm2 = Key("SM21");
    ASSERT_TRUE(rsa && sm2);
    // Two keys have the indexes 0 and 1, so 2 is the first one past the end. It gives null, not an
    // error code.
    EXPECT_EQ(nullptr, GetUKey(box, 2));
    EXPECT_STREQ("Test RSA RSA1", rsa->GetKeyName());
    EXPECT_EQ(1u, rsa->GetKeyType());

    // A key reports and accepts algorithms of its own kind: the RSA key starts at 2, takes 1 or 2
    // and refuses 4, while the SM2 key starts at 4 and refuses 1.
    unsigned alg = 0;
    EXPECT_EQ(0, sm2->GetCurrentAlgorithm(&alg));
    EXPECT_EQ(4u, alg);
    EXPECT_EQ(0, rsa->GetCurrentAlgorithm(&alg));
    EXPECT_EQ(2u, alg);
    EXPECT_EQ(TC_ERR_BAD_VALUE, rsa->SetCurrentAlgorithm(4));
    EXPECT_EQ(TC_ERR_BAD_VALUE, sm2->SetCurrentAlgorithm(1));

    unsigned certs = 0;
    EXPECT_EQ(0, sm2->GetCertificateCount(&certs));
    EXPECT_EQ(1u, certs);
    // The key holds one certificate, so index 0 and the current certificate for argument 1 are the
    // same bytes, while argument 0 and index 1 find nothing.
    TBuffer c0, cur, enc;
    EXPECT_EQ(0, sm2->GetCertificate(0, &c0));
    EXPECT_EQ(0, sm2->GetCurrentCertificate(1, &cur));
    EXPECT_TRUE(c0 == cur);
    EXPECT_EQ(TC_ERR_CERT_NOT_FOUND, sm2->GetCurrentCertificate(0, &enc));
    EXPECT_EQ(TC_ERR_INDEX, sm2->GetCertificate(1, &enc));
    // The suffix matters: SelectCertificate also takes a serial as text, and a plain 0 would
    // convert to a null pointer as readily as to an index.
    EXPECT_EQ(0, sm2->SelectCertificate(0u));
    EXPECT_EQ(TC_ERR_INDEX, sm2->SelectCertificate(7u));

    // Rescans keep the objects; a key pulled out and plugged in again gets its object back.
    ASSERT_EQ(0, EnumUKeys(box));
    EXPECT_EQ(rsa, Key("RSA1"));
    EXPECT_EQ(sm2, Key("SM21"));
    // Unplugging is played by renaming the key folder into this one. It lies inside the root, yet
    // the scan must not list what it holds, as the count of 1 below shows.
    ASSERT_TRUE(tc::MakeDir0700(root + "/.unplugged"));
    ASSERT_EQ(0, rename((root + "/RSA1").c_str(), (root + "/.unplugged/RSA1").c_str()));
    ASSERT_EQ(0, EnumUKeys(box));
    ASSERT_EQ(0, GetUKeyCount(box, &n));
    EXPECT_EQ(1u, n);
    EXPECT_EQ(sm2, GetUKey(box, 0));
    // The pointer stays usable after removal: the serial still answers, while a call about the
    // key's content gives TC_ERR_KEY_REMOVED.
    EXPECT_STREQ("RSA1", rsa->GetKeySerialNumber());  // still readable
    EXPECT_EQ(TC_ERR_KEY_REMOVED, rsa->GetCertificateCount(&certs));
    ASSERT_EQ(0, rename((root + "/.unplugged/RSA1").c_str(), (root + "/RSA1").c_str()));
    ASSERT_EQ(0, EnumUKeys(box));
    EXPECT_EQ(rsa, Key("RSA1"));
}

TEST_F(CryptoApi, SessionBelongsToThePhysicalKeyAndCountsTries)
{
    // A second box makes its own object for the same key folder, so a and b differ as pointers but
    // share login state and PIN.
    void* other = CreateKeyBox();
    ASSERT_EQ(0, EnumUKeys(other));
    IKeyObject* a = Key("SM21");
    IKeyObject* b = Key("SM21", other);
    ASSERT_TRUE(a && b && a != b);
    unsigned retries = 0;
    EXPECT_EQ(TC_ERR_PIN_INCORRECT, a->Login("00000000", &retries));
    // A wrong PIN costs one try, 6 down to 5, and the right PIN below brings the count back to 6.
    // A PIN of two characters is refused with a code of its own.
    EXPECT_EQ(5u, retries);
    EXPECT_EQ(TC_ERR_PIN_LEN_RANGE, a->Login("12", &retries));
    EXPECT_EQ(0, b->IsLogin());
    EXPECT_EQ(0, a->Login(kPin, &retries));
    EXPECT_EQ(6u, retries);
    EXPECT_EQ(1, b->IsLogin());  // seen through the other box
    EXPECT_EQ(0, b->Logout());
    EXPECT_EQ(0, a->IsLogin());

    // Works after the logout, because the old PIN is given with the call. The old PIN then fails
    // through the other box, so the change sits on the key and not in the object.
    EXPECT_EQ(0, a->ModifyUserPin(kPin, "13572468", &retries));
    EXPECT_EQ(TC_ERR_PIN_INCORRECT, b->Login(kPin, &retries));
    EXPECT_EQ(0, b->Login("13572468", &retries));
    DestroyKeyBox(other);
}

TEST_F(CryptoApi, SigningNeedsASession)
{
    IKeyObject* k = Key("RSA1");
    TBuffer sig;
    Bytes data = {1, 2, 3};
    void* ctx = nullptr;
    EXPECT_EQ(TC_ERR_NOT_LOGGED_IN, k->SignP7(data.data(), 3, 1, &sig, kId, 16));
    EXPECT_EQ(TC_ERR_NOT_LOGGED_IN, k->SignP1(data.data(), 3, &sig, kId, 16));
    EXPECT_EQ(TC_ERR_NOT_LOGGED_IN, k->SignP7Init(1, &ctx, kId, 16));
    // A refused Init leaves the handle null, so there is nothing to finish or release; the refused
    // one-shot calls leave the buffer empty.
    EXPECT_EQ(nullptr, ctx);
    EXPECT_EQ(0u, sig.GetLength());
}

TEST_F(CryptoApi, Pkcs7SignedByTheKeyVerifiesAndRejectsChanges)
{
    Bytes data = testkeys::RandomData(5000, 7), other = data;
    // One flipped bit at equal length, so a comparison of sizes cannot notice it.
    other[100] ^= 1;
    for (const char* serial : {"RSA1", "SM21"}) {
        SCOPED_TRACE(serial);
        IKeyObject* k = LoggedIn(serial);
        TBuffer certBuf;
        k->GetCurrentCertificate(1, &certBuf);
        for (int detached : {1, 0}) {
            SCOPED_TRACE(detached);
            Bytes p7 = SignP7(k, data, detached);
            ASSERT_FALSE(p7.empty());
            IKXVOS* r = nullptr;
            ASSERT_EQ(0, VerifySignatureP7(data.data(), (unsigned)data.size(), p7.data(), (unsigned)p7.size(), &r, kId, 16));
            // Takes over the first result now, because r is overwritten by the streamed
            // verification further down.
            Vos v(r);
            EXPECT_EQ(1, v->IsValid());
            ASSERT_EQ(1, v->GetSignedCertCount());
            EXPECT_EQ(1, v->IsSignedValid(0));
            EXPECT_STREQ(certBuf.Base64EncodeA(), v->GetSignedCert(0));
            EXPECT_NEAR((double)time(nullptr), (double)v->GetSignedTime(0), 120.0);
            EXPECT_EQ(0, v->HasTimestamp(0));
            EXPECT_EQ(nullptr, v->GetSignedCert(1));

            EXPECT_EQ(0, VerifyP7(&other, p7));
            // The structure still parses after this change, so the expected answer is verdict 0
            // and not -1.
            Bytes flipped = p7;
            flipped.back() ^= 0x01;  // last byte: the signature value
            EXPECT_EQ(0, VerifyP7(&data, flipped));
            // Without data, an attached signature is checked over its own content.
            EXPECT_EQ(detached ? 0 : 1, VerifyP7(nullptr, p7));
            // Attached content and given data must be equal.
            Bytes prefix(data.begin(), data.begin() + 10);
            // Checked for attached signatures alone: a detached one has no content to compare
            // with, and to it a prefix is just different data, as other was.
            if (!detached) {
                EXPECT_EQ(0, VerifyP7(&prefix, p7));
            }

            // Streamed verification in pieces.
            void* ctx = nullptr;
            ASSERT_EQ(0, VerifySignatureP7Init(p7.data(), (unsigned)p7.size(), &ctx, kId, 16));
            // 5000 bytes in steps of 1000 give five full pieces, so the fixed length never reads
            // past the end.
            for (size_t off = 0; off < data.size(); off += 1000)
                ASSERT_EQ(0, VerifySignatureP7Update(ctx, data.data() + off, 1000));
            ASSERT_EQ(0, VerifySignatureP7Final(ctx, &r));
            // Final hands over a new result, and this temporary releases it at the end of the
            // statement.
            EXPECT_EQ(1, Vos(r)->IsValid());
        }
        // Streamed signing gives a signature over the whole input.
        void* ctx = nullptr;
        TBuffer sig;
        ASSERT_EQ(0, k->SignP7Init(1, &ctx, kId, 16));
        ASSERT_EQ(0, k->SignP7Update(ctx, data.data(), 2000));
        ASSERT_EQ(0, k->SignP7Update(ctx, data.data() + 2000, 3000));
        ASSERT_EQ(0, k->SignP7Final(ctx, &sig));
        EXPECT_EQ(1, VerifyP7(&data, ToBytes(sig)));
        // The stale handle has to be recognised as ended and answered with a code, not followed as
        // a pointer.
        EXPECT_EQ(TC_ERR_BAD_HANDLE, k->SignP7Update(ctx, data.data(), 1));  // ended by Final
        // Final with a null buffer only releases.
        ASSERT_EQ(0, k->SignP7Init(0, &ctx, kId, 16));
        EXPECT_EQ(0, k->SignP7Final(ctx, nullptr));
    }
}

TEST_F(CryptoApi, RsaKeySignsWithTheChosenDigest)
{
    IKeyObject* k = LoggedIn("RSA1");
    Bytes data = {'a', 'b', 'c'};
    // The digest is chosen before signing. Nothing in the verify calls names it, so both choices
    // must verify without that hint.
    for (unsigned alg : {1u, 2u}) {
        ASSERT_EQ(0, k->SetCurrentAlgorithm(alg));
        Bytes p7 = SignP7(k, data, 1);
        EXPECT_EQ(1, VerifyP7(&data, p7));
        TBuffer p1;
        ASSERT_EQ(0, k->SignP1(data.data(), 3, &p1, kId, 16));
        TBuffer cert;
        k->GetCurrentCertificate(1, &cert);
        int valid = 0;
        ASSERT_EQ(0, VerifySignatureP1(data.data(), 3, p1.GetData(), p1.GetLength(), cert.GetData(), cert.GetLength(),
                                       &valid, kId, 16));
        EXPECT_EQ(1, valid);
    }
}

TEST_F(CryptoApi, RawSignaturesVerifyOneShotAndStreamed)
{
    Bytes data = testkeys::RandomData(3000, 3);
    for (const char* serial : {"RSA1", "SM21"}) {
        SCOPED_TRACE(serial);
        IKeyObject* k = LoggedIn(serial);
        TBuffer sig, cert;
        ASSERT_EQ(0, k->SignP1(data.data(), (unsigned)data.size(), &sig, kId, 16));
        ASSERT_EQ(0, k->GetCurrentCertificate(1, &cert));
        int valid = 0;
        ASSERT_EQ(0, VerifySignatureP1(data.data(), (unsigned)data.size(), sig.GetData(), sig.GetLength(), cert.GetData(),
                                       cert.GetLength(), &valid, kId, 16));
        EXPECT_EQ(1, valid);
        Bytes bad = data;
        // Changed data is no error: the call still returns 0 and reports the outcome through
        // valid.
        bad[0] ^= 0x80;
        ASSERT_EQ(0, VerifySignatureP1(bad.data(), (unsigned)bad.size(), sig.GetData(), sig.GetLength(), cert.GetData(),
                                       cert.GetLength(), &valid, kId, 16));
        EXPECT_EQ(0, valid);
        void* ctx = nullptr;
        // Init takes the certificate before the signature, the reverse of the one-shot call. valid
        // is 0 from the check before, so the 1 below must come from Final.
        ASSERT_EQ(0, VerifySignatureP1Init(cert.GetData(), cert.GetLength(), sig.GetData(), sig.GetLength(), &ctx, kId, 16));
        ASSERT_EQ(0, VerifySignatureP1Update(ctx, data.data(), 1000));
        ASSERT_EQ(0, VerifySignatureP1Update(ctx, data.data() + 1000, 2000));
        ASSERT_EQ(0, VerifySignatureP1Final(ctx, &valid));
        EXPECT_EQ(1, valid);
        // Streamed signing equals one-shot in validity.
        TBuffer sig2;
        // SM2 draws a fresh random number for each signature, so sig2 cannot be expected to equal
        // sig byte for byte; it is verified instead.
        ASSERT_EQ(0, k->SignP1Init(&ctx, kId, 16));
        ASSERT_EQ(0, k->SignP1Update(ctx, data.data(), 1500));
        ASSERT_EQ(0, k->SignP1Update(ctx, data.data() + 1500, 1500));
        ASSERT_EQ(0, k->SignP1Final(ctx, &sig2));
        ASSERT_EQ(0, VerifySignatureP1(data.data(), (unsigned)data.size(), sig2.GetData(), sig2.GetLength(),
                                       cert.GetData(), cert.GetLength(), &valid, kId, 16));
        EXPECT_EQ(1, valid);
    }
}

TEST_F(CryptoApi, SealsOfTheKeyAreReadDetachedAndFreed)
{
    // A damaged seal file beside the good one is left out.
    testkeys::WriteAll(root + "/SM21/seals/broken.esl", Bytes{0x30, 0x03, 0x01});
    void* seals = nullptr;
    ASSERT_EQ(0, KXReadSeals(0, Key("SM21"), &seals));
    unsigned n = 0;
    ASSERT_EQ(0, KXGetSealCount(seals, &n));
    // Two files lie in the folder. The broken one announces 3 bytes of DER content and carries 1,
    // and it is skipped without failing the whole read.
    ASSERT_EQ(1u, n);
    IKXSealInfo* s = nullptr;
    ASSERT_EQ(0, KXGetSealObject(seals, 0, &s));
    EXPECT_STREQ("测试专用章", s->GetSealName());
    EXPECT_EQ(42u, s->GetWidth());
    EXPECT_EQ(40u, s->GetHeight());
    EXPECT_EQ(3u, s->GetSealType());
    EXPECT_STREQ("png", s->GetPictureType());
    unsigned len = 0;
    const unsigned char* pic = s->GetPicture(&len);
    EXPECT_EQ(testkeys::SmallPng(), Bytes(pic, pic + len));
    EXPECT_LT(s->GetValidStart(), s->GetValidEnd());
    EXPECT_EQ(TC_ERR_INDEX, KXGetSealObject(seals, 1, &s));
    // Fetched again, so that nothing below depends on what the failed call did with s.
    ASSERT_EQ(0, KXGetSealObject(seals, 0, &s));
    // Detaching hands the seal to the caller: the list drops from 1 to 0, a second detach is
    // refused, and the seal then needs its own KXFreeSealInfo after the collection is released.
    EXPECT_EQ(0, KXSealObjectDetach(seals, s));
    EXPECT_EQ(TC_ERR_SEAL_NOT_IN_LIST, KXSealObjectDetach(seals, s));
    EXPECT_EQ(0, KXGetSealCount(seals, &n));
    EXPECT_EQ(0u, n);
    KXReleasesSeals(seals);
    EXPECT_STRNE("", s->GetSealID());  // the detached seal outlives its collection
    KXFreeSealInfo(s);
    EXPECT_EQ(TC_ERR_BAD_HANDLE, KXGetSealCount(seals, &n));

    // A key without seals is a success with an empty collection, which still has to be released.
    ASSERT_EQ(0, KXReadSeals(0, Key("RSA1"), &seals));
    EXPECT_EQ(0, KXGetSealCount(seals, &n));
    EXPECT_EQ(0u, n);
    KXReleasesSeals(seals);
}

TEST_F(CryptoApi, DigestsMatchKnownValuesAndStreamingEqualsOneShot)
{
    struct {
        DigestType type;
        // Expected digest of "abc" in lower-case hex, the form HexEncodeA writes.
        const char* abc;
    } cases[] = {
        {DIGEST_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DIGEST_SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DIGEST_SM3, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    };
    Bytes big = testkeys::RandomData(100000, 11);
    for (auto& c : cases) {
        TBuffer d;
        // The ID is passed for all three types, but without a public key it has no effect: SM3
        // gives its plain value here.
        ASSERT_EQ(0, GetDigest(c.type, (const unsigned char*)"abc", 3, &d, nullptr, 0, kId, 16));
        EXPECT_STREQ(c.abc, d.HexEncodeA());
        TBuffer one, streamed;
        ASSERT_EQ(0, GetDigest(c.type, big.data(), (unsigned)big.size(), &one, nullptr, 0, kId, 16));
        void* ctx = nullptr;
        ASSERT_EQ(0, DigestInit(c.type, &ctx, nullptr, 0, kId, 16));
        // 100000 bytes in steps of 30000 make pieces of 30000, 30000, 30000 and 10000; the min
        // keeps the last one inside the data.
        for (size_t off = 0; off < big.size(); off += 30000)
            ASSERT_EQ(0, DigestUpdate(ctx, big.data() + off, (unsigned)std::min<size_t>(30000, big.size() - off)));
        ASSERT_EQ(0, DigestFinal(ctx, &streamed));
        EXPECT_TRUE(one == streamed);
    }
    TBuffer d;
    EXPECT_EQ(TC_ERR_BAD_VALUE, GetDigest((DigestType)7, (const unsigned char*)"abc", 3, &d, nullptr, 0, kId, 16));
    void* ctx = nullptr;
    ASSERT_EQ(0, DigestInit(DIGEST_SHA1, &ctx, nullptr, 0, kId, 16));
    // A null output is accepted and still ends the context, so the update after it finds no
    // handle.
    EXPECT_EQ(0, DigestFinal(ctx, nullptr));
    EXPECT_EQ(TC_ERR_BAD_HANDLE, DigestUpdate(ctx, (const unsigned char*)"x", 1));
}

TEST_F(CryptoApi, Sm3WithPublicKeyIsTheDigestTheSm2SignatureCovers)
{
    IKeyObject* k = LoggedIn("SM21");
    Bytes data = {'m', 'e', 's', 's', 'a', 'g', 'e'};
    TBuffer sig, cert, e;
    ASSERT_EQ(0, k->SignP1(data.data(), (unsigned)data.size(), &sig, kId, 16));
    ASSERT_EQ(0, k->GetCurrentCertificate(1, &cert));
    // pub below is borrowed from this certificate: it must not be freed, and x has to live as long
    // as pub is used.
    tc::X509Ptr x = tc::ParseCert(cert.GetData(), cert.GetLength());
    EVP_PKEY* pub = X509_get0_pubkey(x.get());
    // Null makes i2d_PUBKEY allocate the output, which is why OPENSSL_free follows.
    unsigned char* spki = nullptr;
    int spkiLen = i2d_PUBKEY(pub, &spki);
    // Giving the public key is what turns the plain SM3 into SM3(Z || data).
    ASSERT_EQ(0, GetDigest(DIGEST_SM3, data.data(), (unsigned)data.size(), &e, spki, (unsigned)spkiLen, kId, 16));
    OPENSSL_free(spki);
    // The SM2 signature over data is a raw signature over e = SM3(Z || data).
    tc::PkeyCtxPtr c(EVP_PKEY_CTX_new(pub, nullptr));
    // EVP_PKEY_verify takes a finished digest and hashes nothing itself, so success shows that e
    // is what was signed. It returns 1 for a good signature and 0 or less otherwise, hence the
    // comparison with 1.
    ASSERT_EQ(1, EVP_PKEY_verify_init(c.get()));
    EXPECT_EQ(1, EVP_PKEY_verify(c.get(), sig.GetData(), sig.GetLength(), e.GetData(), e.GetLength()));
}

TEST_F(CryptoApi, GarbageAndTruncatedInputsGiveCodes)
{
    IKeyObject* k = LoggedIn("SM21");
    Bytes data = {'d', 'a', 't', 'a'};
    Bytes p7 = SignP7(k, data, 0);
    TBuffer cert;
    k->GetCurrentCertificate(1, &cert);
    Bytes certDer = ToBytes(cert);
    // Cuts at every third length from 0, all shorter than the whole. An error code or a verdict of
    // 0 are both accepted; a result that was handed out must be released.
    for (size_t n = 0; n < p7.size(); n += 3) {
        Bytes cut(p7.begin(), p7.begin() + (long)n);
        IKXVOS* r = nullptr;
        int rc = VerifySignatureP7(data.data(), 4, cut.data(), (unsigned)cut.size(), &r, kId, 16);
        if (rc == 0) {
            EXPECT_EQ(0, r->IsValid());
            ReleaseVerification(r);
        }
    }
    X509Reader* reader = X509ReaderCreate();
    for (size_t n = 0; n < certDer.size(); n += 2) {
        // The reader's Load calls return 0 for failure, the reverse of the library's other calls.
        // After a failed load the subject is an empty string and not null.
        EXPECT_EQ(0, reader->Load(certDer.data(), (unsigned)n));
        EXPECT_STREQ("", reader->GetSubject(0));
        int valid = 1;
        EXPECT_NE(0, VerifySignatureP1(data.data(), 4, p7.data(), 64, certDer.data(), (unsigned)n, &valid, kId, 16));
    }
    EXPECT_EQ(0, reader->LoadBase64("not base64 !!"));
    X509ReaderRelease(reader);
    for (unsigned seed = 0; seed < 200; ++seed) {
        Bytes junk = testkeys::RandomData(1 + seed * 7, seed);
        // Every second input starts with the DER SEQUENCE tag, which gets it past a check of the
        // first byte and into the length handling. Sizes run from 1 to 1394 bytes.
        if (seed % 2)
            junk[0] = 0x30;
        IKXVOS* r = nullptr;
        // No outcome is asserted, as the point is that the call returns; a result must be released
        // if there is one.
        if (VerifySignatureP7(nullptr, 0, junk.data(), (unsigned)junk.size(), &r, kId, 16) == 0)
            ReleaseVerification(r);
        IKXSealInfo* s = nullptr;
        EXPECT_NE(0, KXDecodeSealFromESignature(junk.data(), (unsigned)junk.size(), &s));
        EXPECT_EQ(nullptr, s);
    }
    // The address of a local object that was never handed out as a handle must be refused.
    EXPECT_EQ(TC_ERR_BAD_HANDLE, VerifySignatureP7Update((void*)&data, data.data(), 4));
}

TEST_F(CryptoApi, CertificateReaderGivesTheKeysFields)
{
    struct {
        const char* serial;
        int alg;
    } cases[] = {{"RSA1", KEY_ALG_RSA_SHA1}, {"SM21", KEY_ALG_SM2}};
    for (auto& c : cases) {
        TBuffer cert;
        ASSERT_EQ(0, Key(c.serial)->GetCurrentCertificate(1, &cert));
        X509Reader* r = X509ReaderCreate();
        // Non-zero means loaded, as with Load.
        ASSERT_NE(0, r->LoadBase64(cert.Base64EncodeA()));
        // Argument 0 gives the bare name, such as "Test RSA RSA1". With 255 the issuer comes as a
        // line of fields, of which the first 22 characters, the length of the literal, are
        // compared.
        EXPECT_EQ(std::string("Test ") + (c.alg == KEY_ALG_SM2 ? "SM2 " : "RSA ") + c.serial, r->GetSubject(0));
        EXPECT_STREQ("C = CN, O = Tirvo Test", std::string(r->GetIssuer(255)).substr(0, 22).c_str());
        EXPECT_EQ(c.alg, r->GetKeyAlgorithm());
        EXPECT_EQ(X509_USAGE_SIGN, r->GetKeyUsage());
        EXPECT_STREQ("3", r->GetVersion());
        EXPECT_LT(r->GetNotBefore(), time(nullptr));
        EXPECT_GT(r->GetNotAfter(), time(nullptr));
        unsigned len = 0;
        // A null buffer asks for the size alone. The 4 bytes are a DER bit string: tag, length,
        // count of unused bits and one byte of flags.
        EXPECT_EQ(0, r->GetExtension("2.5.29.15", nullptr, &len));  // key usage
        EXPECT_EQ(4u, len);
        EXPECT_EQ(TC_ERR_CERT_NOT_FOUND, r->GetExtension("1.2.3.4", nullptr, &len));
        // The serial selects the certificate.
        EXPECT_EQ(0, Key(c.serial)->SelectCertificate(r->GetSerialNumber()));
        EXPECT_EQ(TC_ERR_CERT_NOT_FOUND, Key(c.serial)->SelectCertificate("ABCDEF"));
        X509ReaderRelease(r);
    }
}

TEST_F(CryptoApi, TestHookMakesNamedCallsFail)
{
    // Entries are separated by commas, each a call name with an optional code in decimal or hex;
    // EnumUKeys has none and fails with TC_ERR_INJECTED. InitEngines is called again after the
    // change, here and when the variable is removed.
    setenv("TIRVO_CRYPTO_FAIL", "SignP7=0x4000099,EnumUKeys,Login=7", 1);
    ASSERT_EQ(0, InitEngines());
    IKeyObject* k = Key("SM21");
    unsigned retries = 0;
    EXPECT_EQ(7, k->Login(kPin, &retries));
    EXPECT_EQ(TC_ERR_INJECTED, EnumUKeys(box));
    TBuffer sig;
    // The login above failed, so there is no session, yet the code set by the hook comes back and
    // not TC_ERR_NOT_LOGGED_IN: the hook acts first.
    EXPECT_EQ(0x4000099, k->SignP7((const unsigned char*)"x", 1, 1, &sig, kId, 16));
    unsetenv("TIRVO_CRYPTO_FAIL");
    ASSERT_EQ(0, InitEngines());
    EXPECT_EQ(0, EnumUKeys(box));
    EXPECT_EQ(0, k->Login(kPin, &retries));
}

namespace {

// Collects events that arrive while the test thread goes on. Both vectors grow together under m,
// so index i means the same event in each, and tests must hold m to read them.
struct Recorder : IKeyEvent {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<unsigned, IKeyObject*>> events;
    std::vector<std::string> serials;
    void DeviceEventCallBack(unsigned int event, IKeyObject* key) override
    {
        std::lock_guard<std::mutex> lock(m);
        events.emplace_back(event, key);
        serials.push_back(key->GetKeySerialNumber());
        cv.notify_all();
    }
    // Waits for a total since construction, not for new events: the second event is WaitFor(2).
    // The condition is tested before sleeping, so an event that came early is not missed, and
    // false means the limit passed.
    bool WaitFor(size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, limit, [&] { return events.size() >= count; });
    }
};

} // namespace

TEST_F(CryptoApi, PluggingAndUnpluggingCallTheHandler)
{
    // The last argument builds the key inside .unplugged, so the handler can be set before the key
    // appears.
    testkeys::MakeKey(root, "SM2", "HOT1", kPin, true);
    Recorder rec;
    ASSERT_EQ(0, SetEventHandler(box, &rec));
    ASSERT_EQ(0, rename((root + "/.unplugged/HOT1").c_str(), (root + "/HOT1").c_str()));
    ASSERT_TRUE(rec.WaitFor(1, std::chrono::seconds(2)));
    IKeyObject* hot = nullptr;
    {
        // Held in a block of its own, because WaitFor locks the same mutex, which is not
        // recursive.
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_EQ(TOKEN_INSERTED, rec.events[0].first);
        EXPECT_EQ("HOT1", rec.serials[0]);
        hot = rec.events[0].second;
    }
    // The pointer given to the callback is the box's own object, and a later scan keeps it.
    ASSERT_EQ(0, EnumUKeys(box));
    EXPECT_EQ(hot, Key("HOT1"));
    ASSERT_EQ(0, rename((root + "/HOT1").c_str(), (root + "/.unplugged/HOT1").c_str()));
    ASSERT_TRUE(rec.WaitFor(2, std::chrono::seconds(2)));
    {
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_EQ(TOKEN_REMOVED, rec.events[1].first);
        EXPECT_EQ(hot, rec.events[1].second);
        EXPECT_EQ("HOT1", rec.serials[1]);
    }
    // Ends the calls while rec still exists. The next plug-in must then go unreported, so the
    // total stays at 2 for the full 1.5 seconds.
    ASSERT_EQ(0, SetEventHandler(box, nullptr));
    ASSERT_EQ(0, rename((root + "/.unplugged/HOT1").c_str(), (root + "/HOT1").c_str()));
    EXPECT_FALSE(rec.WaitFor(3, std::chrono::milliseconds(1500)));
}

TEST_F(CryptoApi, OneKeyObjectServesSeveralThreadsWhileTheBoxRescans)
{
    IKeyObject* k = LoggedIn("SM21");
    std::atomic<int> good{0};
    std::atomic<bool> stop{false};
    std::thread rescanner([&] {
        while (!stop)
            EnumUKeys(box);
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // The seeds t * 10 + i are distinct for 4 threads of 5 rounds, so a mix-up of data
                // between threads would fail verification.
                Bytes data = testkeys::RandomData(100 + (size_t)i, (unsigned)(t * 10 + i));
                TBuffer sig;
                if (k->SignP7(data.data(), (unsigned)data.size(), 1, &sig, kId, 16) != 0)
                    continue;
                IKXVOS* r = nullptr;
                if (VerifySignatureP7(data.data(), (unsigned)data.size(), sig.GetData(), sig.GetLength(), &r, kId, 16) == 0) {
                    good += r->IsValid();
                    ReleaseVerification(r);
                }
            }
        });
    for (auto& w : workers)
        w.join();
    // Set after the workers are joined, so rescans run beside all the signing. Failed calls are
    // not asserted in the threads; they show as a total below 20.
    stop = true;
    rescanner.join();
    EXPECT_EQ(20, good.load());
    EXPECT_EQ(k, Key("SM21"));
}

// Pulling a key out ends its login even when nobody listens for events, and
// even when it is plugged back before the next scan.
TEST_F(CryptoApi, ReplugEndsTheSessionWithoutAHandler)
{
    IKeyObject* k = LoggedIn("SM21");
    Bytes data = {1, 2, 3};
    TBuffer sig;
    // Shows that the session works before the key is pulled out.
    ASSERT_EQ(0, k->SignP1(data.data(), 3, &sig, kId, 16));
    ASSERT_TRUE(tc::MakeDir0700(root + "/.unplugged"));
    ASSERT_EQ(0, rename((root + "/SM21").c_str(), (root + "/.unplugged/SM21").c_str()));
    ASSERT_EQ(0, rename((root + "/.unplugged/SM21").c_str(), (root + "/SM21").c_str()));
    // Polls for up to 2 seconds, 40 times 50 ms, since the removal is noticed in the background;
    // nothing here calls EnumUKeys.
    for (int i = 0; i < 40 && k->IsLogin(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, k->IsLogin());
    EXPECT_EQ(TC_ERR_NOT_LOGGED_IN, k->SignP1(data.data(), 3, &sig, kId, 16));
}

// The session keeps the unsealed signing key, but never past a change of the
// key's certificate or key files, whoever changed them.
TEST_F(CryptoApi, SessionSignerFollowsCertificateChanges)
{
    IKeyObject* k = LoggedIn("SM21");
    Bytes data = {4, 5, 6};
    TBuffer sig, cert;
    // This first signature makes the session hold the unsealed key, so the following steps test a
    // signer already in use.
    ASSERT_EQ(0, k->SignP1(data.data(), 3, &sig, kId, 16));
    // Another process puts the RSA key's certificate in place.
    std::string cer = root + "/SM21/containers/c0/sign.cer";
    Bytes own = testkeys::ReadAll(cer);
    ASSERT_EQ(0, Key("RSA1")->GetCurrentCertificate(1, &cert));
    testkeys::WriteAll(cer + ".new", ToBytes(cert));
    // Written beside the target and renamed over it, so a reader finds the old or the new
    // certificate but no half-written file.
    ASSERT_EQ(0, rename((cer + ".new").c_str(), cer.c_str()));
    EXPECT_EQ(TC_ERR_CERT_KEY_MISMATCH, k->SignP1(data.data(), 3, &sig, kId, 16));
    testkeys::WriteAll(cer + ".new", own);
    ASSERT_EQ(0, rename((cer + ".new").c_str(), cer.c_str()));
    // Signs again without a new login: the mismatch refused the signature but did not end the
    // session.
    ASSERT_EQ(0, k->SignP1(data.data(), 3, &sig, kId, 16));
    int valid = 0;
    ASSERT_EQ(0, VerifySignatureP1(data.data(), 3, sig.GetData(), sig.GetLength(), own.data(), (unsigned)own.size(),
                                   &valid, kId, 16));
    EXPECT_EQ(1, valid);
    // A new key pair made here waits for its certificate: the old pair signs on.
    TBuffer request;
    ASSERT_EQ(0, k->GenerateP10(P10_ALG_SM2, "CN=new", 1, 0, &request));
    ASSERT_EQ(0, k->SignP1(data.data(), 3, &sig, kId, 16));
    // Reset, so the 1 left by the check above cannot pass for a new verdict.
    valid = 0;
    ASSERT_EQ(0, VerifySignatureP1(data.data(), 3, sig.GetData(), sig.GetLength(), own.data(), (unsigned)own.size(),
                                   &valid, kId, 16));
    EXPECT_EQ(1, valid);
    EXPECT_EQ(0, k->Logout());
}

namespace {

// Destroys its own key box from the first callback.
struct SelfDestroyer : IKeyEvent {
    void* box = nullptr;
    std::atomic<int> calls{0};
    void DeviceEventCallBack(unsigned int, IKeyObject*) override
    {
        // calls++ yields the old value, so the box is destroyed on the first call alone; a second
        // event would still raise the count to 2. DestroyKeyBox runs inside the callback and
        // therefore cannot wait for that callback to end.
        if (calls++ == 0)
            DestroyKeyBox(box);
    }
};

} // namespace

TEST_F(CryptoApi, CallbackMayDestroyItsOwnBoxWithEventsPending)
{
    testkeys::MakeKey(root, "SM2", "HOT1", kPin, true);
    testkeys::MakeKey(root, "SM2", "HOT2", kPin, true);
    SelfDestroyer handler;
    // A box of its own, because TearDown still destroys the fixture's box.
    handler.box = CreateKeyBox();
    ASSERT_NE(nullptr, handler.box);
    ASSERT_EQ(0, SetEventHandler(handler.box, &handler));
    // Both arrive before the watcher looks: two events for one scan.
    ASSERT_EQ(0, rename((root + "/.unplugged/HOT1").c_str(), (root + "/HOT1").c_str()));
    ASSERT_EQ(0, rename((root + "/.unplugged/HOT2").c_str(), (root + "/HOT2").c_str()));
    // Up to 3 seconds for the first event, then 700 ms more in which the second pending event
    // would show itself if it were still delivered.
    for (int i = 0; i < 60 && handler.calls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(1, handler.calls.load());
    EXPECT_EQ(TC_ERR_BAD_HANDLE, EnumUKeys(handler.box));
    // TearDown's UnintEngines must return (the watcher is not stuck).
}

// A key whose manifest arrives seconds after its folder (a slow copy).
TEST_F(CryptoApi, SlowlyCopiedKeyIsNoticedWhenComplete)
{
    testkeys::MakeKey(root, "SM2", "SLOW1", kPin, true);
    std::string held = dir.Path() + "/manifest.held";
    // Held outside the key root, so the folder arrives without its manifest and does not yet count
    // as a key.
    ASSERT_EQ(0, rename((root + "/.unplugged/SLOW1/manifest").c_str(), held.c_str()));
    Recorder rec;
    ASSERT_EQ(0, SetEventHandler(box, &rec));
    ASSERT_EQ(0, rename((root + "/.unplugged/SLOW1").c_str(), (root + "/SLOW1").c_str()));
    EXPECT_FALSE(rec.WaitFor(1, std::chrono::milliseconds(3000)));  // longer than the rescans after a change
    ASSERT_EQ(0, rename(held.c_str(), (root + "/SLOW1/manifest").c_str()));
    ASSERT_TRUE(rec.WaitFor(1, std::chrono::seconds(2)));
    // Cleared before the lock is taken: a callback still running needs rec.m to finish.
    SetEventHandler(box, nullptr);
    std::lock_guard<std::mutex> lock(rec.m);
    EXPECT_EQ(TOKEN_INSERTED, rec.events[0].first);
    EXPECT_EQ("SLOW1", rec.serials[0]);
}
