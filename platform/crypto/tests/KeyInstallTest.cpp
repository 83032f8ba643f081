// Installing the certificates of a renewal all or nothing: both requests
// made, then every step of the installation refused (a full disk), the key
// pulled out at every step, or the process killed at every step. At the
// next use the key signs with its old certificate and keeps the waiting
// pairs, or it holds the new certificates whose keys sign, and the answer
// says which.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "FileUtil.h"
#include "KeyFolder.h"
#include "KeyObject.h"
#include "PinStore.h"
#include "TestCa.h"
#include "TBuffer.h"
#include "TestKeys.h"
#include "tirvo_crypto_errors.h"

using namespace tc;

namespace {

constexpr const char* kSerial = "INSTALLME";
constexpr const char* kPin = "12345678";
constexpr const char* kSoPin = "86427531";
const unsigned char kId[] = "1234567812345678";

enum class Act { Count, Refuse, Pull, Kill };
struct Plan {
    Act act = Act::Count;
    int at = 0, seen = 0;
    std::string key, pulled;
} g_plan;

bool Hook(const char*)
{
    if (++g_plan.seen != g_plan.at)
        return true;
    switch (g_plan.act) {
    case Act::Refuse: return false;
    case Act::Pull: EXPECT_EQ(0, rename(g_plan.key.c_str(), g_plan.pulled.c_str())); return true;
    case Act::Kill: raise(SIGKILL); return true;
    case Act::Count: return true;
    }
    return true;
}

Bytes ToBytes(const TCommon::TBuffer& b)
{
    return Bytes(b.GetData(), b.GetData() + b.GetLength());
}

// Whether the key signs, and the signature verifies under cert's key
// (checked here with OpenSSL, not with the key's own pairing).
bool SignsWith(KeyObject& k, const Bytes& cert)
{
    const unsigned char data[] = "renewed";
    TCommon::TBuffer sig;
    if (k.SignP1(data, sizeof data, &sig, kId, 16) != TC_OK)
        return false;
    X509Ptr x = ParseCert(cert.data(), cert.size());
    EVP_PKEY* pub = x ? X509_get0_pubkey(x.get()) : nullptr;
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    const bool sm2 = pub && IsSm2Key(pub);
    return pub && EVP_DigestVerifyInit_ex(md.get(), &pctx, sm2 ? "SM3" : "SHA256", nullptr, nullptr, pub, nullptr) == 1
        && (!sm2 || EVP_PKEY_CTX_set1_id(pctx, kId, 16) == 1)
        && EVP_DigestVerify(md.get(), sig.GetData(), sig.GetLength(), data, sizeof data) == 1;
}

class KeyInstallSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        tpl = dir.Path() + "/template";
        testkeys::MakeKey(tpl, "SM2", kSerial, kPin);
        KeyFolder t(tpl + "/" + kSerial);
        KeyManifest m;
        ASSERT_EQ(TC_OK, t.LoadManifest(m));
        {  // the same master key under a cheap PIN cost: the many rounds stay fast
            SecureBytes master;
            ASSERT_EQ(TC_OK, PinStore(t, m).Login(kPin, master, nullptr));
            ASSERT_EQ(TC_OK, PinStore(t, m).Create(kPin, kSoPin, master.b, kDefaultMaxTries, {1024, 8, 1}));
        }
        // The session (of the key's serial, shared by every copy) and both
        // requests, answered by the test authority's RSA CA.
        session.reset(new KeyObject(t, m));  // the session lives while a key object of it does
        KeyObject& k = *session;
        ASSERT_EQ(TC_OK, k.Login(kPin, nullptr));
        oldSign = testkeys::ReadAll(t.CertPath("c0", USAGE_SIGN));
        ASSERT_TRUE(SignsWith(k, oldSign));
        TestCa ca(tpl);
        ASSERT_TRUE(ca.Load("RSA"));
        for (unsigned usage : {1u, 2u}) {
            TCommon::TBuffer req;
            ASSERT_EQ(TC_OK, k.GenerateP10(TIRVO_CRYPTO::P10_ALG_RSA, "CN=Renewed", usage, 2048, &req));
            const unsigned char* p = req.GetData();
            X509_REQ* parsed = d2i_X509_REQ(nullptr, &p, (long)req.GetLength());
            ASSERT_TRUE(parsed);
            PkeyPtr pub(X509_REQ_get_pubkey(parsed));
            X509_REQ_free(parsed);
            std::string error;
            X509Ptr cert = ca.Issue(pub.get(), "Renewed", error);
            ASSERT_TRUE(cert) << error;
            (usage == 1 ? newSign : newEnc) = CertDer(cert.get());
        }
        ASSERT_TRUE(SignsWith(k, oldSign));
        g_plan.key = dir.Path() + "/keys/" + kSerial;
        g_plan.pulled = dir.Path() + "/pulled";
    }
    void TearDown() override { SetStepHook(nullptr); }
    void CopyIn()
    {
        ASSERT_EQ(0, testkeys::Run("rm -rf " + testkeys::Quote(dir.Path() + "/keys") + " "
                                   + testkeys::Quote(g_plan.pulled) + " && mkdir -p "
                                   + testkeys::Quote(dir.Path() + "/keys") + " && cp -a "
                                   + testkeys::Quote(tpl + "/" + kSerial) + " " + testkeys::Quote(dir.Path() + "/keys/")));
    }
    int Install(Act act, int at)
    {
        g_plan = {act, at, 0, g_plan.key, g_plan.pulled};
        KeyFolder f(g_plan.key);
        KeyManifest m;
        EXPECT_EQ(TC_OK, f.LoadManifest(m));
        KeyObject k(f, m);
        SetStepHook(Hook);
        int rc = k.InstallCertificate(TIRVO_CRYPTO::P10_ALG_RSA, "", newSign.data(), (unsigned)newSign.size(), "",
                                      newEnc.data(), (unsigned)newEnc.size(), nullptr, 0, nullptr, 0, "", 0);
        SetStepHook(nullptr);
        return rc;
    }
    // The key at its next use, wherever it is now: the old certificate and
    // the waiting pairs, or the new certificates; returns whether it is new.
    bool OldOrNew()
    {
        const std::string where = IsDir(g_plan.pulled) ? g_plan.pulled : g_plan.key;
        KeyFolder f(where);
        KeyManifest m;
        EXPECT_EQ(TC_OK, f.LoadManifest(m));
        TCommon::TBuffer cert;
        EXPECT_EQ(TC_OK, KeyObject(f, m).GetCurrentCertificate(1, &cert));  // the next use settles
        EXPECT_EQ(TC_OK, f.LoadManifest(m));
        KeyObject k(f, m);
        for (const std::string& n : ListDir(where, true))
            EXPECT_EQ(std::string::npos, n.find(".install")) << "left after the next use: " << n;
        const bool isNew = ToBytes(cert) == newSign;
        const bool next = IsFile(f.Path() + "/" + KeyFolder::NextKeyName("c0", USAGE_SIGN))
            || IsFile(f.Path() + "/" + KeyFolder::NextKeyName("c0", USAGE_ENC));
        TCommon::TBuffer enc;
        const int encRc = k.GetCurrentCertificate(0, &enc);
        if (isNew) {
            EXPECT_TRUE(SignsWith(k, newSign)) << "the new certificate without its key";
            EXPECT_EQ(newEnc, ToBytes(enc));
            EXPECT_FALSE(next) << "a waiting pair left after its installation";
            EXPECT_EQ("RSA", m.keyAlg);
        } else {
            EXPECT_EQ(oldSign, ToBytes(cert)) << "neither the old certificate nor the new";
            EXPECT_TRUE(SignsWith(k, oldSign)) << "the old certificate without its key";
            EXPECT_EQ(TC_ERR_CERT_NOT_FOUND, encRc);
            EXPECT_TRUE(next) << "the waiting pairs went without their certificates";
            EXPECT_EQ("SM2", m.keyAlg);
        }
        return isNew;
    }

    testkeys::TempDir dir;
    std::string tpl;
    std::unique_ptr<KeyObject> session;
    Bytes oldSign, newSign, newEnc;
};

} // namespace

TEST_F(KeyInstallSteps, AFullDiskOrAPullAtAnyStepLeavesTheOldKeySigningOrTheNewWhole)
{
    CopyIn();
    ASSERT_EQ(TC_OK, Install(Act::Count, 0));
    const int steps = g_plan.seen;
    ASSERT_TRUE(OldOrNew());
    ASSERT_GE(steps, 8);
    int kept = 0, installed = 0;
    for (Act act : {Act::Refuse, Act::Pull}) {
        for (int at = 1; at <= steps; ++at) {
            SCOPED_TRACE((act == Act::Refuse ? "full disk at step " : "pulled at step ") + std::to_string(at));
            CopyIn();
            const int rc = Install(act, at);
            const bool isNew = OldOrNew();
            EXPECT_EQ(isNew, rc == TC_OK) << "answer " << std::hex << rc;
            if (!isNew) {
                EXPECT_EQ(act == Act::Refuse ? TC_ERR_IO : TC_ERR_KEY_REMOVED, rc) << std::hex << rc;
            }
            isNew ? ++installed : ++kept;
        }
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(installed, 0);
    printf("%d steps: %d installations kept the old key, %d ended new\n", steps, kept, installed);
}

TEST_F(KeyInstallSteps, AKillAtAnyStepIsSettledByTheNextUse)
{
    CopyIn();
    ASSERT_EQ(TC_OK, Install(Act::Count, 0));
    const int steps = g_plan.seen;
    int kept = 0, installed = 0;
    for (int at = 1; at <= steps; ++at) {
        SCOPED_TRACE("killed at step " + std::to_string(at));
        CopyIn();
        pid_t pid = fork();
        if (pid == 0)
            _exit(Install(Act::Kill, at) == TC_OK ? 0 : 1);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFSIGNALED(st));
        OldOrNew() ? ++installed : ++kept;
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(installed, 0);
}
