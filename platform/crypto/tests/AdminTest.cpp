// Key administration: PINs across processes, pulled keys and a held key
// lock, deletes beside a PIN check, formatting, certificate
// requests judged by "openssl req -verify" and installation of what a test
// CA (the openssl command) issues for them, data files and random numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <signal.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>

#include "FileUtil.h"
#include "KeyFixture.h"
#include "KeyFolder.h"
#include "Ossl.h"
#include "PinStore.h"
#include "TString.h"

using namespace TIRVO_CRYPTO;
using namespace keyfix;
using TCommon::TBuffer;

namespace {

std::string RcText(int rc, unsigned retries)
{
    char b[160];
    snprintf(b, sizeof b, "rc=%x retries=%u (%s)", (unsigned)rc, retries, TIRVO_CRYPTO::ErrorText(rc));
    return b;
}

// A child process that takes the flock on path and then either stops
// itself (SIGSTOP) or sleeps holdMs and exits. Returns once the lock is
// held (and the child is seen stopped); -1 on failure.
// A child holding an flock on path: stopped, or at work for holdMs (with
// leaderExits, its main thread ends at once and another thread keeps the
// lock: the kernel then shows the holder's number as a zombie).
pid_t HoldLockInChild(const std::string& path, bool stop, int holdMs, bool leaderExits = false)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
        (void)!write(ready[1], &ok, 1);
        if (stop)
            raise(SIGSTOP);
        if (!stop && leaderExits) {
            pthread_t worker;
            static int ms;
            ms = holdMs;
            if (pthread_create(&worker, nullptr, [](void*) -> void* {
                    usleep((useconds_t)ms * 1000);
                    _exit(0);
                }, nullptr) == 0)
                syscall(SYS_exit, 0);  // this thread alone, without unwinding into the test
        }
        if (!stop)
            usleep((useconds_t)holdMs * 1000);
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    bool held = pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
    int status = 0;
    if (held && stop)
        held = waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    if (pid > 0 && !held) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

std::string HelperPath()
{
    return std::string(TIRVO_BINARY_DIR) + "/platform/crypto/tests/crypto_key_helper";
}

std::string SoftkeyPath()
{
    return std::string(TIRVO_BINARY_DIR) + "/platform/crypto/tirvo-softkey";
}

class Admin : public KeyFixture {
protected:
    // Runs the helper process; returns "rc=.. retries=.. (text)".
    std::string Helper(const std::string& args)
    {
        std::string out;
        testkeys::Run(std::string(TIRVO_BINARY_DIR) + "/platform/crypto/tests/crypto_key_helper "
                          + testkeys::Quote(KeyFixture::root) + " " + args,
                      &out);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    static std::string Rc(int rc, unsigned retries) { return RcText(rc, retries); }
    Bytes PemToDer(const std::string& pem)
    {
        Bytes text = testkeys::ReadAll(pem);
        BIO* b = BIO_new_mem_buf(text.data(), (int)text.size());
        X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
        BIO_free(b);
        Bytes der = x ? tc::CertDer(x) : Bytes();
        X509_free(x);
        return der;
    }
    unsigned CertCount(IKeyObject* k)
    {
        unsigned n = 99;
        EXPECT_EQ(0, k->GetCertificateCount(&n));
        return n;
    }
};

} // namespace

TEST_F(Admin, PinChangeLockAndUnlockAcrossProcesses)
{
    EXPECT_EQ(Rc(0, 6), Helper("SM21 modify 12345678 11112222"));
    IKeyObject* k = Key("SM21");
    unsigned retries = 0;
    EXPECT_EQ(TC_ERR_PIN_INCORRECT, k->Login(kPin, &retries));
    EXPECT_EQ(5u, retries);
    EXPECT_EQ(0, k->Login("11112222", &retries));
    EXPECT_EQ(6u, retries);
    for (const char* refused : {"123", "12345678901234567"}) {  // too short, too long
        retries = 0;
        EXPECT_EQ(TC_ERR_PIN_RULE, k->ModifyUserPin("11112222", refused, &retries)) << refused;
        EXPECT_EQ(6u, retries);
    }
    EXPECT_EQ(0, k->Login("11112222", &retries));  // the PIN stays as it was

    for (unsigned left = 5; left >= 1; --left)
        EXPECT_EQ(Rc(TC_ERR_PIN_INCORRECT, left), Helper("SM21 login 99999999"));
    EXPECT_EQ(Rc(TC_ERR_PIN_LOCKED, 0), Helper("SM21 login 99999999"));
    EXPECT_EQ(TC_ERR_PIN_LOCKED, k->Login("11112222", &retries));  // the right PIN no longer opens it
    EXPECT_EQ(0u, retries);
    EXPECT_EQ(TC_ERR_PIN_LOCKED, k->ModifyUserPin("11112222", "22223333", &retries));

    EXPECT_EQ(Rc(TC_ERR_PIN_INCORRECT, 99), Helper("SM21 unlock 00000000 33334444"));
    EXPECT_EQ(Rc(0, 99), Helper("SM21 unlock 86427531 33334444"));
    EXPECT_EQ(0, k->Login("33334444", &retries));
    EXPECT_EQ(6u, retries);
    TBuffer sig;  // the keys sealed before the unlock still open
    EXPECT_EQ(0, k->SignP1((const unsigned char*)"x", 1, &sig, Id(), 16));
    EXPECT_EQ(Rc(0, 6), Helper("SM21 login 33334444"));
}

TEST_F(Admin, InitTokenWipesTheKeyAndSetsNewPins)
{
    testkeys::AddSeal(KeyFixture::root, "RSA1", "seal", 40, 40);
    IKeyObject* k = LoggedIn("RSA1");
    Bytes data = {1, 2, 3};
    ASSERT_EQ(0, k->WriteFile("notes", data.data(), 3));
    TBuffer sig;
    ASSERT_EQ(0, k->SignP1(data.data(), 3, &sig, nullptr, 0));  // the session holds the key now
    const char* oldName = k->GetKeyName();
    EXPECT_EQ(TC_ERR_PIN_INCORRECT, k->InitToken("Fresh", "00000000", "99998888"));
    EXPECT_EQ(1u, CertCount(k));  // nothing wiped
    ASSERT_EQ(0, k->InitToken("Fresh", kSoPin, "99998888"));
    EXPECT_EQ(0, k->IsLogin());
    EXPECT_EQ(TC_ERR_NOT_LOGGED_IN, k->SignP1(data.data(), 3, &sig, nullptr, 0));
    EXPECT_STREQ("Fresh", k->GetKeyName());
    EXPECT_STRNE("Fresh", oldName);  // a name handed out before stays readable
    EXPECT_EQ(0u, CertCount(k));
    unsigned n = 9;
    EXPECT_EQ(0, k->GetFileCount(&n));
    EXPECT_EQ(0u, n);
    void* seals = nullptr;
    ASSERT_EQ(0, KXReadSeals(1, k, &seals));
    EXPECT_EQ(0, KXGetSealCount(seals, &n));
    EXPECT_EQ(0u, n);
    KXReleasesSeals(seals);
    unsigned retries = 0;
    EXPECT_EQ(TC_ERR_PIN_INCORRECT, k->Login(kPin, &retries));
    EXPECT_EQ(0, k->Login("99998888", &retries));
    EXPECT_EQ(Rc(0, 99), Helper("RSA1 unlock 86427531 77776666"));  // the SO PIN stays
    std::string list;
    testkeys::Run(std::string(TIRVO_BINARY_DIR) + "/platform/crypto/tirvo-softkey --root " + testkeys::Quote(KeyFixture::root)
                      + " list",
                  &list);
    EXPECT_NE(std::string::npos, list.find("RSA1\tplugged\tRSA\tFresh")) << list;
}

TEST_F(Admin, Sm2RequestsAndInstallationWithTheSessionKeyFormat)
{
    // an SM2 CA made by openssl
    Sh(work, "openssl genpkey -algorithm SM2 -out ca.key && openssl req -x509 -new -key ca.key -sm3 -sigopt"
             " distid:1234567812345678 -subj /CN=SM2-CA -days 30 -out ca.pem");
    IKeyObject* k = Key("SM21");
    TBuffer req;
    EXPECT_EQ(TC_ERR_NOT_LOGGED_IN, k->GenerateP10(P10_ALG_SM2, "CN=Renewed", 1, 256, &req));
    k = LoggedIn("SM21");
    EXPECT_EQ(TC_ERR_BAD_VALUE, k->GenerateP10(P10_ALG_SM2, "CN=Renewed", 3, 256, &req));
    EXPECT_EQ(TC_ERR_BAD_VALUE, k->GenerateP10(7, "CN=Renewed", 1, 256, &req));
    ASSERT_EQ(0, k->GenerateP10(P10_ALG_SM2, "CN=Renewed SM2,O=Tirvo,C=CN", 1, 256, &req));
    EXPECT_EQ(1u, CertCount(k));  // the old pair keeps its certificate until the new one is installed
    testkeys::WriteAll(Path("sign.p10"), ToBytes(req));
    std::string out = Sh(work, "openssl req -inform DER -in sign.p10 -noout -verify -subject"
                               " -vfyopt distid:1234567812345678");
    EXPECT_NE(std::string::npos, out.find("CN = Renewed SM2")) << out;
    Sh(work, "openssl x509 -req -inform DER -in sign.p10 -CA ca.pem -CAkey ca.key -set_serial 4660 -days 10 -sm3"
             " -sigopt distid:1234567812345678 -vfyopt distid:1234567812345678 -out sign.pem"
             " && openssl crl2pkcs7 -nocrl -certfile sign.pem -certfile ca.pem -outform DER -out sign.p7b");
    // the CA makes the encryption pair and protects its key for the signing key
    Sh(work, "openssl genpkey -algorithm SM2 -out enc.key && openssl req -new -key enc.key -subj /CN=enc -sm3"
             " -sigopt distid:1234567812345678 -out enc.csr && openssl x509 -req -in enc.csr -CA ca.pem -CAkey ca.key"
             " -set_serial 4661 -days 10 -sm3 -sigopt distid:1234567812345678 -vfyopt distid:1234567812345678"
             " -out enc.pem && openssl crl2pkcs7 -nocrl -certfile enc.pem -outform DER -out enc.p7b");
    Sh(work, "openssl rand -out sk.bin 16 && od -An -v -tx1 sk.bin | tr -d ' \\n' > sk.hex"
             " && openssl pkeyutl -encrypt -certin -inkey sign.pem -in sk.bin -out sk.enc"
             " && openssl pkcs8 -topk8 -nocrypt -in enc.key -outform DER -out enc.p8"
             " && openssl enc -sm4-ecb -K $(cat sk.hex) -in enc.p8 -out enc.p8.enc");
    Bytes sign = testkeys::ReadAll(Path("sign.p7b")), enc = testkeys::ReadAll(Path("enc.p7b")),
          sk = testkeys::ReadAll(Path("sk.enc")), ek = testkeys::ReadAll(Path("enc.p8.enc"));
    auto install = [&](const Bytes& s, const char* signSn, const Bytes& e, unsigned symm) {
        return k->InstallCertificate(P10_ALG_SM2, "CN=Renewed SM2", s.data(), (unsigned)s.size(), signSn, e.data(),
                                     (unsigned)e.size(), sk.data(), (unsigned)sk.size(), ek.data(),
                                     (unsigned)ek.size(), "1235", symm);
    };
    EXPECT_EQ(TC_ERR_CERT_KEY_MISMATCH, install(sign, "9999", enc, ENC_SM4_ECB));  // another serial
    EXPECT_NE(0, install(sign, "1234", enc, ENC_SM4_CBC));                         // another protection
    EXPECT_EQ(TC_ERR_BAD_VALUE, k->InstallCertificate(P10_ALG_RSA, "", sign.data(), (unsigned)sign.size(), "",
                                                      nullptr, 0, nullptr, 0, nullptr, 0, "", 1));
    EXPECT_EQ(1u, CertCount(k));
    ASSERT_EQ(0, install(sign, "1234", enc, ENC_SM4_ECB));

    ASSERT_EQ(2u, CertCount(k));
    TBuffer c0, c1;
    ASSERT_EQ(0, k->GetCertificate(0, &c0));
    ASSERT_EQ(0, k->GetCertificate(1, &c1));
    EXPECT_EQ(PemToDer(Path("sign.pem")), ToBytes(c0));
    EXPECT_EQ(PemToDer(Path("enc.pem")), ToBytes(c1));
    // the new pairs work: a signature under the installed certificate, a decryption for the CA-made key
    Bytes data = {'r', 'e', 'n', 'e', 'w'};
    TBuffer sig, plain;
    ASSERT_EQ(0, k->SignP1(data.data(), 5, &sig, Id(), 16));
    int valid = 0;
    ASSERT_EQ(0, VerifySignatureP1(data.data(), 5, sig.GetData(), sig.GetLength(), c0.GetData(), c0.GetLength(),
                                   &valid, Id(), 16));
    EXPECT_EQ(1, valid);
    testkeys::WriteAll(Path("m.txt"), data);
    Sh(work, "openssl pkeyutl -encrypt -certin -inkey enc.pem -in m.txt -out m.enc");
    Bytes m = testkeys::ReadAll(Path("m.enc"));
    ASSERT_EQ(0, k->Decrypt(m.data(), (unsigned)m.size(), &plain));
    EXPECT_EQ(data, ToBytes(plain));
}

TEST_F(Admin, RsaRequestsWithTheEncryptionPairMadeOnTheKey)
{
    Sh(work, "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=RSA-CA -days 30"
             " 2>/dev/null");
    IKeyObject* k = LoggedIn("RSA1");
    TBuffer req;
    EXPECT_EQ(TC_ERR_BAD_VALUE, k->GenerateP10(P10_ALG_RSA, "CN=x", 1, 512, &req));
    for (unsigned usage : {1u, 2u}) {
        ASSERT_EQ(0, k->GenerateP10(P10_ALG_RSA, "/C=CN/O=Tirvo/CN=Renewed RSA", usage, 2048, &req));
        std::string name = usage == 1 ? "sign" : "enc";
        testkeys::WriteAll(Path(name + ".p10"), ToBytes(req));
        std::string out = Sh(work, "openssl req -inform DER -in " + name + ".p10 -noout -verify -text");
        EXPECT_NE(std::string::npos, out.find("2048 bit")) << out;
        EXPECT_NE(std::string::npos, out.find("CN = Renewed RSA")) << out;
        Sh(work, "openssl x509 -req -inform DER -in " + name + ".p10 -CA ca.pem -CAkey ca.key -set_serial "
                     + std::to_string(100 + usage) + " -days 10 -out " + name
                     + ".pem 2>/dev/null && openssl crl2pkcs7 -nocrl -certfile " + name + ".pem -outform DER -out "
                     + name + ".p7b");
    }
    Bytes sign = testkeys::ReadAll(Path("sign.p7b")), enc = testkeys::ReadAll(Path("enc.p7b"));
    // the encryption certificate alone would not do for the signing key
    EXPECT_EQ(TC_ERR_CERT_KEY_MISMATCH, k->InstallCertificate(P10_ALG_RSA, "", enc.data(), (unsigned)enc.size(), "",
                                                              nullptr, 0, nullptr, 0, nullptr, 0, "", 0));
    ASSERT_EQ(0, k->InstallCertificate(P10_ALG_RSA, "", sign.data(), (unsigned)sign.size(), "65", enc.data(),
                                       (unsigned)enc.size(), nullptr, 0, nullptr, 0, "66", 0));
    ASSERT_EQ(2u, CertCount(k));
    EXPECT_EQ(PemToDer(Path("sign.pem")), CurrentCert(k, 1));
    EXPECT_EQ(PemToDer(Path("enc.pem")), CurrentCert(k, 0));
    TBuffer p7;
    ASSERT_EQ(0, k->SignP7((const unsigned char*)"abc", 3, 0, &p7, Id(), 16));
    testkeys::WriteAll(Path("att.p7"), ToBytes(p7));
    Sh(work, "openssl cms -verify -inform DER -in att.p7 -CAfile ca.pem -purpose any -out /dev/null");

    EXPECT_EQ(TC_ERR_NOT_LOGGED_IN, (k->Logout(), k->DeleteExistCertificate()));
    k = LoggedIn("RSA1");
    EXPECT_EQ(0, k->DeleteExistCertificate());
    EXPECT_EQ(0u, CertCount(k));
    EXPECT_EQ(TC_ERR_CERT_NOT_FOUND, k->DeleteExistCertificate());
}

// A renewal's two requests made, then certificates that do not fit, a new
// session, another process: the key signs with its old certificate all the
// while (judged by openssl). Only installing the new certificates puts the
// new pairs in place.
TEST_F(Admin, RequestsLeaveTheKeySigningUntilTheirCertificatesAreInstalled)
{
    Sh(work, "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=RSA-CA -days 30"
             " 2>/dev/null && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem"
             " -subj /CN=Other -days 30 2>/dev/null && openssl crl2pkcs7 -nocrl -certfile other.pem -outform DER"
             " -out other.p7b");
    IKeyObject* k = LoggedIn("RSA1");
    const Bytes oldCert = CurrentCert(k, 1);
    // The certificate of a signature that openssl verifies; empty when it does not.
    auto signer = [&](IKeyObject* key) {
        TBuffer p7;
        if (key->SignP7((const unsigned char*)"renew", 5, 0, &p7, Id(), 16) != 0)
            return Bytes();
        testkeys::WriteAll(Path("renew.p7"), ToBytes(p7));
        if (testkeys::Run("cd " + testkeys::Quote(work) + " && openssl cms -verify -inform DER -in renew.p7 -noverify"
                          " -certsout signer.pem -out /dev/null 2>/dev/null")
            != 0)
            return Bytes();
        return PemToDer(Path("signer.pem"));
    };
    ASSERT_EQ(oldCert, signer(k));
    for (unsigned usage : {1u, 2u}) {
        TBuffer req;
        ASSERT_EQ(0, k->GenerateP10(P10_ALG_RSA, "CN=Renewed RSA", usage, 2048, &req));
        const std::string name = usage == 1 ? "sign" : "enc";
        testkeys::WriteAll(Path(name + ".p10"), ToBytes(req));
        Sh(work, "openssl x509 -req -inform DER -in " + name + ".p10 -CA ca.pem -CAkey ca.key -set_serial "
                     + std::to_string(300 + usage) + " -days 10 -out " + name
                     + ".pem 2>/dev/null && openssl crl2pkcs7 -nocrl -certfile " + name + ".pem -outform DER -out "
                     + name + ".p7b");
    }
    EXPECT_EQ(oldCert, signer(k));
    EXPECT_EQ(1u, CertCount(k));
    const Bytes sign = testkeys::ReadAll(Path("sign.p7b")), enc = testkeys::ReadAll(Path("enc.p7b")),
                other = testkeys::ReadAll(Path("other.p7b")), junk(300, 0x30);
    auto install = [&](const Bytes& s, const char* serial, const Bytes& e) {
        return k->InstallCertificate(P10_ALG_RSA, "", s.data(), (unsigned)s.size(), serial, e.data(),
                                     (unsigned)e.size(), nullptr, 0, nullptr, 0, "", 0);
    };
    struct Row {
        const char* what;
        const Bytes& sign;
        const char* serial;
        const Bytes& enc;
        int rc;
    } refused[] = {
        {"another key's certificate", other, "", enc, TC_ERR_CERT_KEY_MISMATCH},
        {"another serial", sign, "999", enc, TC_ERR_CERT_KEY_MISMATCH},
        {"no certificate", junk, "", enc, TC_ERR_CERT_PARSE},
        {"an encryption certificate of another key", sign, "", other, TC_ERR_CERT_KEY_MISMATCH},
    };
    for (const Row& r : refused) {
        EXPECT_EQ(r.rc, install(r.sign, r.serial, r.enc)) << r.what;
        EXPECT_EQ(oldCert, signer(k)) << r.what;
        EXPECT_EQ(1u, CertCount(k)) << r.what;
    }
    EXPECT_EQ(Rc(0, 99), Helper("RSA1 cert -"));
    k->Logout();
    k = LoggedIn("RSA1");
    EXPECT_EQ(oldCert, signer(k));

    ASSERT_EQ(0, install(sign, "", enc));
    EXPECT_EQ(PemToDer(Path("sign.pem")), signer(k));
    EXPECT_EQ(PemToDer(Path("enc.pem")), CurrentCert(k, 0));
    EXPECT_EQ(2u, CertCount(k));
    for (const std::string& n : tc::ListDir(root + "/RSA1/containers/c0", true))
        EXPECT_EQ(std::string::npos, n.find(".next")) << "a waiting pair left: " << n;
}

// Another program formats the key while this one is logged in: the
// session's master key no longer opens the key, so its requests and
// installations are refused (and the session ends) rather than leaving keys
// on it that nothing can open. After a new login they work.
TEST_F(Admin, ASessionFromBeforeAFormatByAnotherProgramWritesNoKeys)
{
    Sh(work, "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=RSA-CA -days 30"
             " 2>/dev/null");
    IKeyObject* k = LoggedIn("SM21");
    TBuffer req;
    ASSERT_EQ(0, k->GenerateP10(P10_ALG_RSA, "CN=Before", 1, 2048, &req));
    testkeys::WriteAll(Path("before.p10"), ToBytes(req));
    Sh(work, "openssl x509 -req -inform DER -in before.p10 -CA ca.pem -CAkey ca.key -set_serial 500 -days 10"
             " -outform DER -out before.cer 2>/dev/null");
    {  // what InitToken in another process does
        tc::KeyFolder f(root + "/SM21");
        tc::KeyManifest m;
        ASSERT_EQ(0, f.LoadManifest(m));
        ASSERT_EQ(0, tc::PinStore(f, m).Format(kSoPin, "99998888", "Other"));
    }
    const Bytes before = testkeys::ReadAll(Path("before.cer"));
    EXPECT_EQ(TC_ERR_NOT_LOGGED_IN, k->InstallCertificate(P10_ALG_RSA, "", before.data(), (unsigned)before.size(), "",
                                                          nullptr, 0, nullptr, 0, nullptr, 0, "", 0));
    EXPECT_EQ(0, k->IsLogin());
    unsigned retries = 0;
    ASSERT_EQ(0, k->Login("99998888", &retries));
    EXPECT_EQ(TC_ERR_NO_PRIVATE_KEY, k->InstallCertificate(P10_ALG_RSA, "", before.data(), (unsigned)before.size(),
                                                           "", nullptr, 0, nullptr, 0, nullptr, 0, "", 0));
    // A request of a session from before another format: refused as well.
    {
        tc::KeyFolder f(root + "/SM21");
        tc::KeyManifest m;
        ASSERT_EQ(0, f.LoadManifest(m));
        ASSERT_EQ(0, tc::PinStore(f, m).Format(kSoPin, "99998888", "Again"));
    }
    EXPECT_EQ(TC_ERR_NOT_LOGGED_IN, k->GenerateP10(P10_ALG_RSA, "CN=Stale", 1, 2048, &req));
    for (const std::string& n : tc::ListDir(root + "/SM21/containers", true))
        ADD_FAILURE() << "written by a stale session: " << n;
    ASSERT_EQ(0, k->Login("99998888", &retries));
    ASSERT_EQ(0, k->GenerateP10(P10_ALG_RSA, "CN=After", 1, 2048, &req));
    testkeys::WriteAll(Path("after.p10"), ToBytes(req));
    Sh(work, "openssl x509 -req -inform DER -in after.p10 -CA ca.pem -CAkey ca.key -set_serial 501 -days 10"
             " -outform DER -out after.cer 2>/dev/null");
    const Bytes after = testkeys::ReadAll(Path("after.cer"));
    ASSERT_EQ(0, k->InstallCertificate(P10_ALG_RSA, "", after.data(), (unsigned)after.size(), "", nullptr, 0, nullptr,
                                       0, nullptr, 0, "", 0));
    TBuffer sig;
    ASSERT_EQ(0, k->SignP1((const unsigned char*)"x", 1, &sig, Id(), 16));
    int valid = 0;
    ASSERT_EQ(0, VerifySignatureP1((const unsigned char*)"x", 1, sig.GetData(), sig.GetLength(), after.data(),
                                   (unsigned)after.size(), &valid, Id(), 16));
    EXPECT_EQ(1, valid);
}

// Subjects as orders write them: long names, E and S, an escaped comma;
// a name the key cannot write fails before the key changes.
TEST_F(Admin, RequestSubjectsAsOrdersWriteThem)
{
    IKeyObject* k = LoggedIn("RSA1");
    struct Row {
        const char* subject;
        const char* shown;  // openssl's one-line subject
    } rows[] = {
        {"commonName=Renewed Holder,organizationName=Tirvo Test,countryName=CN",
         "subject=CN = Renewed Holder, O = Tirvo Test, C = CN"},
        {"CN=Holder,E=holder@example.cn,S=Beijing,C=CN",
         "subject=CN = Holder, emailAddress = holder@example.cn, ST = Beijing, C = CN"},
        {"CN=Holder\\, Jr.,O=Tirvo Test", "subject=CN = \"Holder, Jr.\", O = Tirvo Test"},
        {"/C=CN/O=a\\/b/CN=x", "subject=C = CN, O = a/b, CN = x"},
    };
    for (const Row& r : rows) {
        TBuffer req;
        ASSERT_EQ(0, k->GenerateP10(P10_ALG_RSA, r.subject, 2, 2048, &req)) << r.subject;
        testkeys::WriteAll(Path("subject.p10"), ToBytes(req));
        std::string out = Sh(work, "openssl req -inform DER -in subject.p10 -noout -verify -subject 2>&1");
        EXPECT_NE(std::string::npos, out.find(r.shown)) << r.subject << "\n" << out;
    }
    const Bytes signKey = testkeys::ReadAll(root + "/RSA1/containers/c0/sign.key");
    const Bytes signCert = CurrentCert(k, 1);
    ASSERT_FALSE(signKey.empty());
    for (const char* refused : {"CN=x,XYZ=unknown", "CN=x\\", "CN=x,=y"}) {
        TBuffer req;
        EXPECT_EQ(TC_ERR_BAD_VALUE, k->GenerateP10(P10_ALG_RSA, refused, 1, 2048, &req)) << refused;
    }
    EXPECT_EQ(signKey, testkeys::ReadAll(root + "/RSA1/containers/c0/sign.key"));
    EXPECT_EQ(signCert, CurrentCert(k, 1));
}

// The disk fills between the signing and the encryption certificate: the
// container keeps what it had, and a later install puts both on.
TEST_F(Admin, AFullKeyStoreDuringTheInstallLeavesTheContainerAsItWas)
{
    Sh(work, "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=RSA-CA -days 30"
             " 2>/dev/null");
    IKeyObject* k = LoggedIn("RSA1");
    std::string names = "subjectAltName=DNS:host0.example.cn";
    for (int i = 1; i < 200; ++i)  // an encryption certificate far larger than the signing one
        names += ",DNS:host" + std::to_string(i) + ".example.cn";
    testkeys::WriteAll(Path("enc.ext"), names + "\n");
    for (unsigned usage : {1u, 2u}) {
        TBuffer req;
        ASSERT_EQ(0, k->GenerateP10(P10_ALG_RSA, "CN=Full Disk", usage, 2048, &req));
        std::string name = usage == 1 ? "sign" : "enc";
        testkeys::WriteAll(Path(name + ".p10"), ToBytes(req));
        Sh(work, "openssl x509 -req -inform DER -in " + name + ".p10 -CA ca.pem -CAkey ca.key -set_serial "
                     + std::to_string(200 + usage) + " -days 10" + (usage == 2 ? " -extfile enc.ext" : "")
                     + " -outform DER -out " + name + ".cer 2>/dev/null");
    }
    Bytes sign = testkeys::ReadAll(Path("sign.cer")), enc = testkeys::ReadAll(Path("enc.cer"));
    ASSERT_LT(sign.size() + 200, enc.size());
    const std::string container = root + "/RSA1/containers/c0";
    auto install = [&] {
        return k->InstallCertificate(P10_ALG_RSA, "", sign.data(), (unsigned)sign.size(), "", enc.data(),
                                     (unsigned)enc.size(), nullptr, 0, nullptr, 0, "", 0);
    };
    auto files = [&] {
        std::map<std::string, Bytes> out;
        for (const std::string& n : tc::ListDir(container, true))
            out[n] = testkeys::ReadAll(container + "/" + n);
        return out;
    };
    const std::map<std::string, Bytes> before = files();
    ASSERT_EQ(1u, CertCount(k));  // the old signing certificate, whose key waits beside the new pairs
    {
        // Files larger than the signing certificate cannot be written.
        struct rlimit old;
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit full = {(rlim_t)(sign.size() + 100), old.rlim_max};
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &full));
        int rc = install();
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(TC_ERR_IO, rc);
    }
    EXPECT_TRUE(files() == before) << "the container changed";
    for (const std::string& n : tc::ListDir(root + "/RSA1", true))
        EXPECT_EQ(std::string::npos, n.find(".install")) << n;
    ASSERT_EQ(0, install());
    EXPECT_EQ(2u, CertCount(k));
    EXPECT_EQ(enc, CurrentCert(k, 0));
}

// list: a try taken by a check that died counts as given back; a key open
// to others, or with files its owner does not own, is named.
TEST_F(Admin, ListGivesBackDeadChecksTriesAndNamesWrongOwnersAndModes)
{
    const std::string key = root + "/SM21";
    // The listing; warnings: its lines that warn (written to standard error).
    auto list = [&](std::string* warnings) {
        std::string out;
        testkeys::Run(SoftkeyPath() + " --root " + testkeys::Quote(root) + " list", &out);
        warnings->clear();
        for (size_t at = out.find("warning: "); at != std::string::npos; at = out.find("warning: ", at + 1))
            *warnings += out.substr(at, out.find('\n', at) - at + 1);
        return out;
    };
    // One try left after a check that was killed with its try taken.
    Bytes raw = testkeys::ReadAll(key + "/pin");
    tc::KeyValues kv = tc::ParseKeyValues(std::string(raw.begin(), raw.end()));
    kv["user.tries"] = "1";
    kv["user.pending"] = "999999";
    testkeys::WriteAll(key + "/pin", tc::FormatKeyValues(kv));
    std::string warnings;
    std::string out = list(&warnings);
    EXPECT_NE(std::string::npos, out.find("SM21\tplugged\tSM2")) << out;
    EXPECT_NE(std::string::npos, out.find("tries=2\tso-tries=6")) << out;
    EXPECT_EQ("", warnings);

    ASSERT_EQ(0, chmod(key.c_str(), 0777));
    list(&warnings);
    EXPECT_NE(std::string::npos, warnings.find(key + " is open to other users (mode 0777")) << warnings;
    ASSERT_EQ(0, chmod(key.c_str(), 0700));
    ASSERT_EQ(0, chmod((key + "/pin").c_str(), 0644));
    list(&warnings);
    EXPECT_NE(std::string::npos, warnings.find(key + "/pin is open to other users (mode 0644)")) << warnings;
    ASSERT_EQ(0, chmod((key + "/pin").c_str(), 0600));

    // Below the top of the key: a private key, its container, a seal, a data file.
    const Bytes notes = {'n'};
    ASSERT_TRUE(tc::KeyFolder(key).WriteDataFile("notes", notes.data(), notes.size()));
    const std::string nested[] = {key + "/containers/c0/sign.key", key + "/containers/c0",
                                  testkeys::AddSeal(root, "SM21", "seal", 40, 40), key + "/files/notes"};
    for (const std::string& path : nested) {
        const bool folder = tc::IsDir(path);
        ASSERT_EQ(0, chmod(path.c_str(), folder ? 0755 : 0644));
        list(&warnings);
        EXPECT_NE(std::string::npos,
                  warnings.find(path + " is open to other users (mode " + (folder ? "0755)" : "0644)")))
            << warnings;
        ASSERT_EQ(0, chmod(path.c_str(), folder ? 0700 : 0600));
    }
    list(&warnings);
    EXPECT_EQ("", warnings);
    // Of another owner: given to nobody as root; otherwise seen through a
    // user namespace, where a file of root bound over the key's file shows
    // as the overflow user's and the key as the namespace root's.
    for (const std::string& path : nested) {
        if (tc::IsDir(path))
            continue;
        std::string out, expected;
        if (geteuid() == 0) {
            ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
            list(&warnings);
            out = warnings;
            ASSERT_EQ(0, chown(path.c_str(), 0, 0));
            expected = path + " belongs to user 65534, not to the key's owner 0";
        } else if (testkeys::Run("unshare -r -m sh -c " + testkeys::Quote("mount --bind /etc/passwd " + testkeys::Quote(path)
                                                                    + " && " + SoftkeyPath() + " --root "
                                                                    + testkeys::Quote(root) + " list"),
                                 &out)
                   != 0) {
            printf("not root, and no user namespace here (%s): nested files of another owner were not tried\n",
                   out.c_str());
            break;
        } else {
            expected = path + " belongs to user 65534, not to the key's owner 0";
        }
        EXPECT_NE(std::string::npos, out.find(expected)) << out;
    }

    if (geteuid() != 0) {
        printf("not root: the cases of files given to another account were not tried\n");
        return;
    }
    // Root working on a user's key leaves the user's files the user's.
    const uid_t user = 65534;
    ASSERT_EQ(0, testkeys::Run("chown -R 65534:65534 " + testkeys::Quote(key)));
    unlink((key + "/.lock").c_str());
    std::string changed;
    EXPECT_EQ(0, testkeys::Run(SoftkeyPath() + " --root " + testkeys::Quote(root)
                                   + " change-pin --serial SM21 --pin " + kPin + " --new-pin 11112222",
                               &changed))
        << changed;
    for (const char* name : {"pin", ".lock", "manifest"}) {
        struct stat st;
        ASSERT_EQ(0, lstat((key + "/" + name).c_str(), &st)) << name;
        EXPECT_EQ(user, st.st_uid) << name;
    }
    list(&warnings);
    EXPECT_EQ("", warnings);
    ASSERT_EQ(0, chown((key + "/pin").c_str(), 0, 0));
    list(&warnings);
    EXPECT_NE(std::string::npos, warnings.find(key + "/pin belongs to user 0, not to the key's owner 65534"))
        << warnings;
}

TEST_F(Admin, DataFilesStayInsideTheKey)
{
    IKeyObject* k = Key("RSA1");
    Bytes a = {'a', 'b', 'c'}, b = testkeys::RandomData(100000, 3);
    ASSERT_EQ(0, k->WriteFile("b.bin", b.data(), (unsigned)b.size()));
    ASSERT_EQ(0, k->WriteFile("a.txt", a.data(), 3));
    ASSERT_EQ(0, k->WriteFile("a.txt", b.data(), 10));  // replaced
    ASSERT_EQ(0, k->WriteFile("empty", nullptr, 0));
    unsigned n = 0;
    ASSERT_EQ(0, k->GetFileCount(&n));
    ASSERT_EQ(3u, n);
    std::vector<std::string> names;
    for (unsigned i = 0; i < n; ++i) {
        TCommon::TString name;
        ASSERT_EQ(0, k->GetFileName(i, &name));
        names.push_back((const char*)name);
    }
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.bin", "empty"}), names);
    TCommon::TString name;
    EXPECT_EQ(TC_ERR_INDEX, k->GetFileName(3, &name));
    TBuffer content;
    ASSERT_EQ(0, k->ReadFile("a.txt", &content));
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 10), ToBytes(content));
    ASSERT_EQ(0, k->ReadFile("b.bin", &content));
    EXPECT_TRUE(ToBytes(content) == b);
    ASSERT_EQ(0, k->ReadFile("empty", &content));
    EXPECT_EQ(0u, content.GetLength());

    for (const char* bad : {"", ".", "..", "../escape", "a/b", "/tmp/x", ".hidden", "dir\\x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(TC_ERR_INVALID_PARAM, k->WriteFile(bad, a.data(), 3));
        EXPECT_EQ(TC_ERR_INVALID_PARAM, k->ReadFile(bad, &content));
        EXPECT_EQ(TC_ERR_INVALID_PARAM, k->DeleteFile(bad));
    }
    EXPECT_FALSE(tc::IsFile(KeyFixture::root + "/RSA1/escape"));
    EXPECT_EQ(TC_ERR_FILE_NOT_FOUND, k->ReadFile("missing", &content));
    EXPECT_EQ(TC_ERR_FILE_NOT_FOUND, k->DeleteFile("missing"));
    ASSERT_EQ(0, k->DeleteFile("a.txt"));
    ASSERT_EQ(0, k->GetFileCount(&n));
    EXPECT_EQ(2u, n);

    // tirvo-softkey puts files on a key for other programs' tests
    testkeys::WriteAll(Path("cfg.json"), std::string("{\"a\":1}"));
    Sh(work, std::string(TIRVO_BINARY_DIR) + "/platform/crypto/tirvo-softkey --root " + testkeys::Quote(KeyFixture::root)
                 + " write-file --serial RSA1 --name cfg.json --from cfg.json");
    ASSERT_EQ(0, k->ReadFile("cfg.json", &content));
    EXPECT_EQ(testkeys::ReadAll(Path("cfg.json")), ToBytes(content));
}

TEST_F(Admin, RandomBytesAndSymmetricKeys)
{
    IKeyObject* k = Key("SM21");
    TBuffer r1, r2, key;
    ASSERT_EQ(0, k->GenerateRandom(32, &r1));
    ASSERT_EQ(0, k->GenerateRandom(32, &r2));
    EXPECT_EQ(32u, r1.GetLength());
    EXPECT_NE(ToBytes(r1), ToBytes(r2));
    EXPECT_EQ(TC_ERR_INVALID_PARAM, k->GenerateRandom(0, &r1));
    EXPECT_EQ(TC_ERR_TOO_LARGE, k->GenerateRandom(2u << 20, &r1));
    struct Case {
        unsigned type, length;
    } cases[] = {{ENC_DEFAULT, 32}, {ENC_SM4_ECB, 16}, {ENC_AES128_OFB, 16}, {ENC_AES256_CBC, 32}, {ENC_SM2_ENVELOPE, 16}};
    for (const Case& c : cases) {
        ASSERT_EQ(0, k->GenerateSymmKey(c.type, &key));
        EXPECT_EQ(c.length, key.GetLength());
    }
    EXPECT_EQ(TC_ERR_BAD_VALUE, k->GenerateSymmKey(31, &key));
}

namespace {

// The user PIN's tries left, as the key folder's PIN state holds them.
unsigned TriesIn(const std::string& keyDir)
{
    Bytes raw;
    if (!tc::ReadFileBytes(keyDir + "/pin", tc::kMaxSmallFile, raw))
        return 99;
    std::string n = tc::ParseKeyValues(std::string(raw.begin(), raw.end()))["user.tries"];
    return n.empty() ? 99 : (unsigned)std::stoul(n);
}

} // namespace

TEST_F(Admin, KeyPulledDuringAPinCheckKeepsItsTries)
{
    // The key is pulled out (moved away) while the check runs, after the
    // try was taken: a right PIN gets it back, a wrong one does not.
    const std::string plugged = KeyFixture::root + "/SM21", pulled = KeyFixture::root + "/.unplugged/SM21";
    ASSERT_TRUE(tc::MakeDir0700(KeyFixture::root + "/.unplugged"));
    struct Case {
        const char* name;
        std::function<int(IKeyObject*)> call;
        int caught;          // the answer when the pull came during the check
        unsigned triesAfter;
    } cases[] = {
        {"login", [](IKeyObject* k) {
             unsigned r;
             return k->Login(kPin, &r);
         }, TC_ERR_KEY_REMOVED, 6},
        {"PIN change", [](IKeyObject* k) {
             unsigned r;
             return k->ModifyUserPin(kPin, "55556666", &r);
         }, TC_ERR_KEY_REMOVED, 6},
        {"wrong PIN", [](IKeyObject* k) {
             unsigned r;
             return k->Login("99999999", &r);
         }, TC_ERR_PIN_INCORRECT, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool caught = false;
        for (int round = 0; round < 20 && !caught; ++round) {
            ASSERT_EQ(0, EnumUKeys(box));
            IKeyObject* k = Key("SM21");
            ASSERT_NE(nullptr, k);
            ASSERT_EQ(6u, TriesIn(plugged));
            auto call = std::async(std::launch::async, c.call, k);
            while (TriesIn(plugged) != 5 && call.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                usleep(100);
            ASSERT_EQ(0, rename(plugged.c_str(), pulled.c_str()));
            int rc = call.get();
            caught = rc == c.caught;
            if (!caught) {  // the check ended before the pull: nothing to see this round
                EXPECT_EQ(0, rc);
            }
            EXPECT_EQ(caught ? c.triesAfter : 6u, TriesIn(pulled));
            ASSERT_EQ(0, rename(pulled.c_str(), plugged.c_str()));
            if (!caught && std::string(c.name) == "PIN change") {  // back to the old PIN
                EXPECT_EQ(Rc(0, 6), Helper("SM21 modify 55556666 12345678"));
            }
            if (c.triesAfter != 6) {
                EXPECT_EQ(Rc(0, 6), Helper("SM21 login 12345678"));
            }
        }
        EXPECT_TRUE(caught) << "no pull came during the check";
    }
    EXPECT_EQ(Rc(0, 6), Helper("SM21 login 12345678"));  // the PIN change pulled out did not happen
}

TEST_F(Admin, HeldKeyLockGivesKeyBusyWithinTheLimit)
{
    // A process stopped while holding the key's lock: every call that needs
    // the lock gives up with "key busy", and the key stays as it was.
    const std::string keyDir = KeyFixture::root + "/SM21";
    IKeyObject* k = Key("SM21");
    const pid_t holder = HoldLockInChild(keyDir + "/.lock", true, 0);
    ASSERT_GT(holder, 0);
    const std::string tool = std::string(TIRVO_BINARY_DIR) + "/platform/crypto/tirvo-softkey --root "
        + testkeys::Quote(KeyFixture::root);
    struct Case {
        const char* name;
        std::function<std::string()> call;
        std::string busy;
    } cases[] = {
        {"login", [&] { unsigned r; return std::to_string(k->Login(kPin, &r)); }, std::to_string(TC_ERR_KEY_BUSY)},
        {"PIN change", [&] { unsigned r; return std::to_string(k->ModifyUserPin(kPin, "55556666", &r)); },
         std::to_string(TC_ERR_KEY_BUSY)},
        {"unlock", [&] { return std::to_string(k->UnlockUserPin(kSoPin, "55556666")); },
         std::to_string(TC_ERR_KEY_BUSY)},
        {"tirvo-softkey delete", [&] {
             std::string out;
             testkeys::Run(tool + " delete --serial SM21", &out);
             return out;
         }, "tirvo-softkey: key SM21 is in use by another program; it stays as it was (key busy)\n"},
    };
    auto start = std::chrono::steady_clock::now();
    std::vector<std::future<std::string>> running;
    for (const Case& c : cases)  // at once, so that the limit is waited for once
        running.push_back(std::async(std::launch::async, c.call));
    for (size_t i = 0; i < running.size(); ++i)
        EXPECT_EQ(cases[i].busy, running[i].get()) << cases[i].name;
    // Well before the bound for a holder at work.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(tc::kKeyLockLongestWaitMs / 2));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);

    EXPECT_EQ(6u, TriesIn(keyDir));
    unsigned retries = 0;
    EXPECT_EQ(0, k->Login(kPin, &retries));  // the old PIN, the key whole
    TBuffer sig;
    EXPECT_EQ(0, k->SignP1((const unsigned char*)"x", 1, &sig, Id(), 16));
}

// A holder at work past the short limit (a slow PIN change on a loaded
// machine, here a process that sleeps with the lock) is waited for, by the
// library and by another process, and the PIN check then goes through.
TEST_F(Admin, AHolderAtWorkIsWaitedForPastTheShortLimit)
{
    const std::string keyDir = KeyFixture::root + "/SM21";
    IKeyObject* k = Key("SM21");
    const int holdMs = tc::kKeyLockWaitMs + 2000;
    for (const bool leaderExits : {false, true}) {
        SCOPED_TRACE(leaderExits ? "the lock kept by a thread after the main thread ended" : "a sleeping holder");
        const auto start = std::chrono::steady_clock::now();
        const pid_t holder = HoldLockInChild(keyDir + "/.lock", false, holdMs, leaderExits);
        ASSERT_GT(holder, 0);
        auto login = std::async(std::launch::async, [k] {
            unsigned r = 0;
            return k->Login(kPin, &r);
        });
        EXPECT_EQ(Rc(0, 6), Helper("SM21 login 12345678")) << "another process";
        EXPECT_EQ(0, login.get()) << "this process";
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(holdMs));
        waitpid(holder, nullptr, 0);
    }
}

TEST_F(Admin, DeleteBesideAPinCheckWaitsForIt)
{
    const std::string keyDir = KeyFixture::root + "/SM21";
    IKeyObject* k = Key("SM21");
    auto login = std::async(std::launch::async, [k] {
        unsigned r;
        return k->Login(kPin, &r);
    });
    while (TriesIn(keyDir) != 5 && login.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        usleep(100);
    std::string out;
    EXPECT_EQ(0, testkeys::Run(std::string(TIRVO_BINARY_DIR) + "/platform/crypto/tirvo-softkey --root "
                                   + testkeys::Quote(KeyFixture::root) + " delete --serial SM21",
                               &out))
        << out;
    EXPECT_EQ(0, login.get());  // the delete waited for the check
    EXPECT_EQ(TC_ERR_KEY_REMOVED, k->Login(kPin, nullptr));
    ASSERT_EQ(0, EnumUKeys(box));
    EXPECT_EQ((std::vector<std::string>{".ca", "RSA1"}), tc::ListDir(KeyFixture::root, true))
        << "the key or a part of it is left";
}

// A FIFO where a key file is read is no file of the key: the helper's
// calls (each enumerates every key) and tirvo-softkey answer at once.
TEST(KeyFifo, AFifoWhereAKeyFileIsReadHangsNothing)
{
    testkeys::TempDir dir;
    const std::string root = dir.Path() + "/keys";
    testkeys::MakeKey(root, "SM2", "SM21");
    testkeys::AddSeal(root, "SM21", "seal", 40, 40);
    struct Case {
        const char* fifo;    // below the root
        const char* helper;  // what reads it
        std::string answer;
    } cases[] = {
        {"SM21/pin", "SM21 login 12345678", RcText(TC_ERR_KEY_DAMAGED, 99)},
        {"SM21/containers/c0/sign.cer", "SM21 cert -", RcText(TC_ERR_CERT_NOT_FOUND, 99)},
        {"SM21/seals/fifo.esl", "SM21 seals -", RcText(0, 1)},
        {"NEWKEY/manifest", "SM21 login 12345678", RcText(0, 6)},
    };
    ASSERT_EQ(0, mkdir((root + "/NEWKEY").c_str(), 0700));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fifo);
        const std::string path = root + "/" + c.fifo;
        rename(path.c_str(), (path + ".saved").c_str());
        ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        std::string out;
        EXPECT_EQ(0, testkeys::Run("timeout 20 " + HelperPath() + " " + testkeys::Quote(root) + " " + c.helper, &out));
        EXPECT_EQ(0u, out.find(c.answer)) << out;
        EXPECT_EQ(0, testkeys::Run("timeout 20 " + SoftkeyPath() + " --root " + testkeys::Quote(root) + " list", &out));
        EXPECT_EQ(0u, out.find("SM21\tplugged")) << out;
        unlink(path.c_str());
        rename((path + ".saved").c_str(), path.c_str());
    }
}

// Nothing below the key root follows a link: a linked files, seals or
// containers folder is no folder of the key (nothing outside is read,
// listed or deleted), and a linked key folder is no key for the library
// nor for tirvo-softkey.
TEST_F(Admin, LinksBelowTheKeyRootAreNotFollowed)
{
    const std::string outside = dir.Path() + "/outside", rsa = KeyFixture::root + "/RSA1";
    const std::string sm2 = KeyFixture::root + "/SM21";
    testkeys::AddSeal(KeyFixture::root, "SM21", "seal", 40, 40);
    ASSERT_TRUE(tc::MakeDirs0700(outside + "/files"));
    testkeys::WriteAll(outside + "/files/secret", std::string("secret"));
    testkeys::WriteAll(outside + "/files/victim", std::string("victim"));
    ASSERT_EQ(0, rename((sm2 + "/seals").c_str(), (outside + "/seals").c_str()));
    ASSERT_EQ(0, rename((sm2 + "/containers").c_str(), (outside + "/containers").c_str()));
    ASSERT_EQ(0, rename((rsa + "/containers").c_str(), (outside + "/rsa-containers").c_str()));
    for (const char* sub : {"files", "seals", "containers"}) {
        tc::RemoveTree(rsa + "/" + sub);
        ASSERT_EQ(0, symlink((outside + "/" + sub).c_str(), (rsa + "/" + sub).c_str()));
    }
    IKeyObject* k = LoggedIn("RSA1");

    unsigned n = 99;
    EXPECT_EQ(0, k->GetFileCount(&n));
    EXPECT_EQ(0u, n);
    TCommon::TString name;
    EXPECT_EQ(TC_ERR_INDEX, k->GetFileName(0, &name));
    TBuffer content;
    EXPECT_EQ(TC_ERR_FILE_NOT_FOUND, k->ReadFile("secret", &content));
    EXPECT_EQ(TC_ERR_FILE_NOT_FOUND, k->DeleteFile("victim"));
    EXPECT_NE(0, k->WriteFile("new", (const unsigned char*)"x", 1));

    void* seals = nullptr;
    ASSERT_EQ(0, KXReadSeals(0, k, &seals));
    EXPECT_EQ(0, KXGetSealCount(seals, &n));
    EXPECT_EQ(0u, n);
    KXReleasesSeals(seals);

    EXPECT_EQ(0, k->GetCertificateCount(&n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(TC_ERR_CERT_NOT_FOUND, k->DeleteExistCertificate());
    EXPECT_TRUE(tc::IsFile(outside + "/containers/c0/sign.cer"));
    EXPECT_TRUE(tc::IsFile(outside + "/files/victim"));
    EXPECT_FALSE(tc::IsFile(outside + "/files/new"));

    // A linked key folder: the library and tirvo-softkey agree it is none.
    std::string other = dir.Path() + "/other";
    testkeys::MakeKey(other, "SM2", "LINKED");
    ASSERT_EQ(0, symlink((other + "/LINKED").c_str(), (KeyFixture::root + "/LINKED").c_str()));
    const std::string tool = SoftkeyPath() + " --root " + testkeys::Quote(KeyFixture::root);
    std::string out;
    testkeys::Run(tool + " list", &out);
    EXPECT_EQ(std::string::npos, out.find("LINKED")) << out;
    EXPECT_NE(std::string::npos, out.find("RSA1\tplugged\tRSA\tTest RSA RSA1\tcontainers=0\tseals=0")) << out;
    ASSERT_EQ(0, EnumUKeys(box));
    unsigned count = 0;
    GetUKeyCount(box, &count);
    EXPECT_EQ(2u, count);
    EXPECT_NE(0, testkeys::Run(tool + " delete --serial LINKED", &out));
    EXPECT_TRUE(tc::IsFile(other + "/LINKED/manifest"));
}
