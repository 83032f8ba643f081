// libtirvo_crypto judged by outside code: openssl (cms, pkeyutl, dgst, ts,
// x509), BouncyCastle (bc-check), and tirvo-softkey as the user runs it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "FileUtil.h"
#include "Ossl.h"
#include "ScopedEnv.h"
#include "StubProcess.h"
#include "TBuffer.h"
#include "TestKeys.h"
#include "tirvo_crypto.h"

using namespace TIRVO_CRYPTO;
using TCommon::TBuffer;
using testkeys::Quote;
using tc::Bytes;

namespace {

// True when the name localhost leads to 127.0.0.1, where the stubs listen.
bool LocalhostIsLoopback()
{
    // Zeroed because getaddrinfo requires the unused hint fields to be 0.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // On failure no list is handed out, so there is nothing to free on this path.
    if (getaddrinfo("localhost", nullptr, &hints, &found) != 0)
        return false;
    bool loopback = false;
    // The cast holds because the hints ask for AF_INET. s_addr is in network byte order, hence
    // htonl, and one matching address among several is enough.
    for (addrinfo* a = found; a; a = a->ai_next)
        loopback |= reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    freeaddrinfo(found);
    return loopback;
}

// The text is read by a shell, so redirections and pipes work, and a path that may hold blanks or
// special characters has to go through Quote.
int Shell(const std::string& command, std::string* out = nullptr)
{
    return testkeys::Run(command, out);
}

// The 16-byte SM2 signer identity. SM2 mixes it into the digest, so signer and verifier must use
// the same one; the openssl commands below pass the same text as distid.
const unsigned char* kId = (const unsigned char*)"1234567812345678";
const std::string kBcCheck = std::string(TIRVO_SHARED_DIR) + "/tools/bc-check/bc-check";

Bytes ToBytes(const TBuffer& b)
{
    return Bytes(b.GetData(), b.GetData() + b.GetLength());
}

// A plain substring test. "INVALID" contains "VALID", so a bc-check verdict needs the exit code or
// a check for position 0 beside it.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Gives each test its own key folder (root) and scratch folder (work) under one temporary
// directory. Keys are normally made first and Open called after, because the library sees just the
// keys present when it enumerates.
class CryptoOutside : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.Path() + "/keys";
        work = dir.Path() + "/work";
        ASSERT_TRUE(tc::MakeDirs0700(work));
        // Set before any test can call InitEngines, so the library looks for keys in the temporary
        // folder from the start.
        env.Set("TIRVO_KEY_ROOT", root);
    }
    void TearDown() override
    {
        // The box goes before the engines that it was made under. Tests that never call Open leave
        // it null, hence the check.
        if (box)
            DestroyKeyBox(box);
        UnintEngines();
    }
    // Engines first, then the box, then the enumeration that fills it. A failed ASSERT here leaves
    // this function only, not the test that called it.
    void Open()
    {
        ASSERT_EQ(0, InitEngines());
        box = CreateKeyBox();
        ASSERT_EQ(0, EnumUKeys(box));
    }
    // Finds a key by serial number and, unless told otherwise, logs in with the PIN that these
    // tests give their keys. A missing serial records a failure and returns null, which most
    // callers use directly, so the key has to exist and be enumerated.
    IKeyObject* Key(const std::string& serial, bool login = true)
    {
        unsigned n = 0;
        GetUKeyCount(box, &n);
        for (unsigned i = 0; i < n; ++i) {
            IKeyObject* k = GetUKey(box, i);
            if (serial == k->GetKeySerialNumber()) {
                unsigned retries = 0;
                if (login) {
                    EXPECT_EQ(0, k->Login("12345678", &retries));
                }
                return k;
            }
        }
        ADD_FAILURE() << "no key " << serial;
        return nullptr;
    }
    // Writes into the scratch folder and returns the full path. The same name again replaces the
    // earlier file, which the loops below rely on.
    std::string File(const std::string& name, const Bytes& content)
    {
        std::string p = work + "/" + name;
        testkeys::WriteAll(p, content);
        return p;
    }
    // Stores the certificate in DER form, so openssl calls that read it need -inform DER.
    std::string CertFile(IKeyObject* k, const std::string& name)
    {
        TBuffer c;
        EXPECT_EQ(0, k->GetCurrentCertificate(1, &c));
        return File(name, ToBytes(c));
    }
    // Returns 1 for valid, 0 for read but invalid, -1 when no verdict could be made. A test that
    // expects 0 therefore also demands that the PKCS#7 was readable. Pass null as data to check
    // attached content by itself, and give tsTime whenever tsaCert is given.
    int VerifyP7(const Bytes* data, const Bytes& p7, Bytes* tsaCert = nullptr, time_t* tsTime = nullptr)
    {
        IKXVOS* r = nullptr;
        int rc = VerifySignatureP7(data ? data->data() : nullptr, data ? (unsigned)data->size() : 0, p7.data(),
                                   (unsigned)p7.size(), &r, kId, 16);
        if (rc != 0)
            return -1;
        int valid = r->IsValid();
        // The outputs are filled for a valid token of the first signer and otherwise left alone,
        // so an empty certificate afterwards means that there was no usable stamp.
        if (tsaCert && r->HasTimestamp(0) && r->IsTimestampValid(0)) {
            tc::FromBase64(r->GetTimestampCert(0), *tsaCert);
            *tsTime = r->GetTimestampTime(0);
        }
        // Everything taken from r has been copied by now.
        ReleaseVerification(r);
        return valid;
    }

    testkeys::TempDir dir;
    ScopedEnv env;  // restored before the folder goes
    std::string root, work;
    void* box = nullptr;
};

} // namespace

// Walks one key set through the tool and the library in turn, so that files written by one side
// are read by the other.
TEST_F(CryptoOutside, SoftkeyToolMakesKeysAndSealsTheLibraryUses)
{
    std::string tool = Quote(TIRVO_SOFTKEY) + " --root " + Quote(root) + " ";
    std::string out;
    ASSERT_EQ(0, Shell(Quote(TIRVO_SOFTKEY) + " --help", &out));
    for (const char* word : {"new", "add-seal", "list", "plug", "unplug", "--p12"})
        EXPECT_TRUE(Contains(out, word)) << word;
    ASSERT_EQ(0, Shell(tool + "new --alg rsa --pin 12345678 --so-pin 87654321 --name 'RSA Key' --serial TOOLRSA", &out)) << out;
    // The serial and a newline are all that is printed, so scripts can take the output as it is.
    EXPECT_EQ("TOOLRSA\n", out);
    // Created but not plugged in; the library must not count it until the plug command below.
    ASSERT_EQ(0, Shell(tool + "new --alg sm2 --pin 12345678 --so-pin 87654321 --serial TOOLSM2 --unplugged", &out)) << out;
    EXPECT_NE(0, Shell(tool + "new --alg sm2 --pin 123 --so-pin 87654321", &out));  // PIN too short
    EXPECT_NE(0, Shell(tool + "new --alg sm2 --pin 12345678 --so-pin 87654321 --serial TOOLSM2", &out));  // taken
    std::string png = File("seal.png", testkeys::SmallPng());
    ASSERT_EQ(0, Shell(tool + "add-seal --serial TOOLSM2 --picture " + Quote(png) + " --name 公章 --width 40 --height 30", &out))
        << out;
    // add-seal prints the path of the new seal file on its first line.
    std::string esl = out.substr(0, out.find('\n'));
    // The exit code carries the verdict here; the search for VALID below could not tell it from
    // INVALID.
    ASSERT_EQ(0, Shell(kBcCheck + " --strict seal " + Quote(esl), &out));
    EXPECT_TRUE(Contains(out, "VALID")) << out;
    // The seal file made for the SM2 key is put on the RSA key as it stands, which tests the
    // import path.
    ASSERT_EQ(0, Shell(tool + "add-seal --serial TOOLRSA --esl " + Quote(esl), &out)) << out;
    EXPECT_NE(0, Shell(tool + "add-seal --serial TOOLRSA --esl " + Quote(png), &out));  // no seal file
    ASSERT_EQ(0, Shell(tool + "list", &out));
    EXPECT_TRUE(Contains(out, "TOOLRSA\tplugged\tRSA\tRSA Key")) << out;
    EXPECT_TRUE(Contains(out, "TOOLSM2\tunplugged\tSM2")) << out;

    Open();
    unsigned n = 0;
    GetUKeyCount(box, &n);
    // Two keys exist, one of them unplugged.
    EXPECT_EQ(1u, n);
    ASSERT_EQ(0, Shell(tool + "plug TOOLSM2", &out)) << out;
    // Plugging changes files on disk. The box shows it only after another enumeration, and the
    // same holds for unplugging further down.
    ASSERT_EQ(0, EnumUKeys(box));
    GetUKeyCount(box, &n);
    EXPECT_EQ(2u, n);
    void* seals = nullptr;
    // Key is asked not to log in, so reading seals must work without a PIN.
    ASSERT_EQ(0, KXReadSeals(0, Key("TOOLSM2", false), &seals));
    IKXSealInfo* s = nullptr;
    ASSERT_EQ(0, KXGetSealObject(seals, 0, &s));
    // Checked while the list is still held: KXReleasesSeals below ends the use of s as well.
    EXPECT_STREQ("公章", s->GetSealName());
    EXPECT_EQ(30u, s->GetHeight());
    KXReleasesSeals(seals);
    ASSERT_EQ(0, Shell(tool + "unplug TOOLRSA", &out)) << out;
    ASSERT_EQ(0, EnumUKeys(box));
    GetUKeyCount(box, &n);
    EXPECT_EQ(1u, n);
}

// Wrong options and values are refused with a message naming the cause;
// PINs come from standard input when not given; PIN change, unlock, delete.
TEST_F(CryptoOutside, SoftkeyToolRefusesBadInputAndManagesPins)
{
    std::string tool = Quote(TIRVO_SOFTKEY) + " --root " + Quote(root) + " ";
    std::string junk = File("junk.pem", Bytes{'j', 'u', 'n', 'k', '\n'}), out;
    // Each row is one command line and a piece of the message that it must produce. The row that
    // reads from /dev/null meets end of input at once, so the tool has to name the missing PIN
    // instead of waiting for it.
    struct Row {
        std::string args, message;
    } rows[] = {
        {"new --bogus 1 --pin 12345678 --so-pin 87654321", "new takes no option --bogus"},
        {"new --alg rsa --bits 512 --pin 12345678 --so-pin 87654321", "--bits is a number from 1024 to 4096"},
        {"new --alg rsa --bits 5000 --pin 12345678 --so-pin 87654321", "--bits is a number from 1024 to 4096"},
        {"new --alg rsa --bits 2k --pin 12345678 --so-pin 87654321", "not \"2k\""},
        {"new --tries 0 --pin 12345678 --so-pin 87654321", "--tries is a number from 1 to 99"},
        {"new --alg dsa --pin 12345678 --so-pin 87654321", "--alg is rsa or sm2"},
        {"new --cert " + Quote(work + "/none.pem") + " --key " + Quote(work + "/none.key") + " --pin 12345678 --so-pin 87654321",
         "none.pem (no such file)"},
        {"new --cert " + Quote(junk) + " --key " + Quote(junk) + " --pin 12345678 --so-pin 87654321",
         "junk.pem is not a PEM certificate"},
        {"new --cert " + Quote(junk) + " --pin 12345678 --so-pin 87654321", "--key is missing"},
        {"new --pin 12345678 < /dev/null", "new needs --so-pin"},
        {"add-seal --serial X --name n", "add-seal needs --picture"},
        {"export-cert --serial X --usage sign", "export-cert needs --out"},
        {"list extra", "list takes no argument extra"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        // 2>&1 joins error output to the captured text, because the messages are looked for in
        // out.
        EXPECT_NE(0, Shell(tool + row.args + " 2>&1", &out));
        EXPECT_TRUE(Contains(out, row.message)) << out;
    }
    ASSERT_EQ(0, Shell(Quote(TIRVO_SOFTKEY) + " --help", &out));
    EXPECT_TRUE(Contains(out, "visible to other users")) << out;
    // PINs on standard input, in the order of the usage line.
    ASSERT_EQ(0, Shell("printf '12345678\\n87654321\\n' | " + tool + "new --serial PINS", &out)) << out;
    // The key starts with six tries, so one wrong PIN must report five left.
    EXPECT_NE(0, Shell(tool + "change-pin --serial PINS --pin 11112222 --new-pin 22223333 2>&1", &out));
    EXPECT_TRUE(Contains(out, "wrong PIN, 5 tries left")) << out;
    // The right PIN succeeds and brings the counter back, which is why the listing below shows
    // tries=6 again.
    ASSERT_EQ(0, Shell("printf '12345678\\n22223333\\n' | " + tool + "change-pin --serial PINS", &out)) << out;
    ASSERT_EQ(0, Shell(tool + "list", &out));
    EXPECT_TRUE(Contains(out, "PINS\tplugged\tSM2\tTirvo Soft Key\tcontainers=1\tseals=0\ttries=6\tso-tries=6")) << out;
    // Uses the SO PIN alone: the user PIN goes from 22223333 to 33334444 without being given.
    ASSERT_EQ(0, Shell(tool + "unlock-pin --serial PINS --so-pin 87654321 --new-pin 33334444", &out)) << out;
    Open();
    unsigned retries = 0;
    // The library must see what the tool changed: the PIN from before the unlock is refused, the
    // new one accepted.
    EXPECT_EQ(TC_ERR_PIN_INCORRECT, Key("PINS", false)->Login("22223333", &retries));
    EXPECT_EQ(0, Key("PINS", false)->Login("33334444", &retries));
    // Deleting works while this process still has the key open in its box.
    ASSERT_EQ(0, Shell(tool + "delete --serial PINS", &out)) << out;
    ASSERT_EQ(0, Shell(tool + "list", &out));
    EXPECT_FALSE(Contains(out, "PINS")) << out;
    // A second delete of the same serial must fail and name the missing key, not pass silently.
    EXPECT_NE(0, Shell(tool + "delete --serial PINS 2>&1", &out));
    EXPECT_TRUE(Contains(out, "no key PINS")) << out;
}

// An RSA key starts at RSA-SHA256 unless it is made with --hash sha1; its
// raw signatures then verify with that digest only.
TEST_F(CryptoOutside, SoftkeyToolSetsTheRsaKeysDigest)
{
    std::string tool = Quote(TIRVO_SOFTKEY) + " --root " + Quote(root) + " ", out;
    const std::string make = tool + "new --pin 12345678 --so-pin 87654321 ";
    ASSERT_EQ(0, Shell(make + "--alg rsa --serial HASHDEF", &out)) << out;
    ASSERT_EQ(0, Shell(make + "--alg rsa --hash sha256 --serial HASH256", &out)) << out;
    ASSERT_EQ(0, Shell(make + "--alg rsa --hash sha1 --serial HASH1", &out)) << out;
    // An unknown digest is refused, and so is a digest choice for an SM2 key on the next line.
    EXPECT_NE(0, Shell(make + "--alg rsa --hash md5 --serial HASHMD5", &out));
    EXPECT_NE(0, Shell(make + "--alg sm2 --hash sha1 --serial HASHSM2", &out));
    Open();
    Bytes data = testkeys::RandomData(333, 4);
    std::string dataFile = File("hash.dat", data);
    // Links the algorithm number that the key reports to openssl's digest option: 2 goes with
    // SHA-256, 1 with SHA-1. The last column is the digest that must not verify.
    struct Case {
        const char* serial;
        unsigned algorithm;
        const char* digest, *wrong;
    } cases[] = {{"HASHDEF", 2, "-sha256", "-sha1"}, {"HASH256", 2, "-sha256", "-sha1"}, {"HASH1", 1, "-sha1", "-sha256"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        IKeyObject* k = Key(c.serial);
        unsigned alg = 0;
        ASSERT_EQ(0, k->GetCurrentAlgorithm(&alg));
        EXPECT_EQ(c.algorithm, alg);
        TBuffer sig;
        // No signer identity is given, since RSA signatures do not use one.
        ASSERT_EQ(0, k->SignP1(data.data(), (unsigned)data.size(), &sig, nullptr, 0));
        std::string sigFile = File("hash.sig", ToBytes(sig)), pub = work + "/hash.pub";
        // openssl dgst takes a bare public key, so it is first extracted from the key's
        // certificate.
        ASSERT_EQ(0, Shell("openssl x509 -inform DER -in " + CertFile(k, "hash.cer") + " -pubkey -noout -out " + pub, &out));
        std::string verify = " -verify " + pub + " -signature " + sigFile + " " + dataFile;
        EXPECT_EQ(0, Shell(std::string("openssl dgst ") + c.digest + verify, &out)) << out;
        // Without this check a key that ignored its setting could go unnoticed; a signature must
        // fit exactly one of the two digests.
        EXPECT_NE(0, Shell(std::string("openssl dgst ") + c.wrong + verify, &out)) << out;
    }
    ASSERT_EQ(0, Shell(Quote(TIRVO_SOFTKEY) + " --help", &out));
    EXPECT_TRUE(Contains(out, "--hash sha1")) << out;
}

// Brings the same key pair in once as PEM files and once as PKCS#12, then has both copies sign.
TEST_F(CryptoOutside, ImportedCertificateAndKeySign)
{
    std::string key = work + "/imp.key", cert = work + "/imp.pem", p12 = work + "/imp.p12", out;
    // The certificate is self-signed, so the same file serves as the CA file when openssl verifies
    // below.
    ASSERT_EQ(0, Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert
                         + " -subj /CN=Imported -days 5",
                     &out))
        << out;
    ASSERT_EQ(0, Shell("openssl pkcs12 -export -inkey " + key + " -in " + cert + " -out " + p12 + " -passout pass:secret", &out))
        << out;
    std::string tool = Quote(TIRVO_SOFTKEY) + " --root " + Quote(root) + " ";
    ASSERT_EQ(0, Shell(tool + "new --pin 12345678 --so-pin 87654321 --serial IMPPEM --cert " + cert + " --key " + key, &out))
        << out;
    ASSERT_EQ(0, Shell(tool + "new --pin 12345678 --so-pin 87654321 --serial IMPP12 --p12 " + p12 + " --p12-pass secret", &out))
        << out;
    // A wrong container password must end the import with an error; IMPBAD is not used after this.
    EXPECT_NE(0, Shell(tool + "new --pin 12345678 --so-pin 87654321 --serial IMPBAD --p12 " + p12 + " --p12-pass wrong", &out));
    Open();
    Bytes data = {'i', 'm', 'p'};
    for (const char* serial : {"IMPPEM", "IMPP12"}) {
        TBuffer sig;
        ASSERT_EQ(0, Key(serial)->SignP7(data.data(), 3, 1, &sig, kId, 16));
        std::string sigFile = File("imp.p7", ToBytes(sig)), dataFile = File("imp.dat", data);
        // -binary stops openssl from rewriting line ends, which would change the digest. -purpose
        // any lifts the default demand for an e-mail signing certificate.
        EXPECT_EQ(0, Shell("openssl cms -verify -binary -inform DER -in " + sigFile + " -content " + dataFile + " -CAfile "
                             + cert + " -purpose any -out /dev/null",
                         &out))
            << out;
    }
}

TEST_F(CryptoOutside, RsaPkcs7VerifiesWithOpensslCms)
{
    testkeys::MakeKey(root, "RSA", "RSA1");
    Open();
    IKeyObject* k = Key("RSA1");
    Bytes data = testkeys::RandomData(20000, 5);
    // The test keys are issued by this CA, so openssl can check the chain as well as the
    // signature.
    std::string ca = root + "/.ca/rsa-ca.cer.pem", dataFile = File("data.bin", data), out;
    // Runs the whole check with both RSA algorithms, SHA-256 (2) first and then SHA-1 (1).
    for (unsigned alg : {2u, 1u}) {
        ASSERT_EQ(0, k->SetCurrentAlgorithm(alg));
        TBuffer det, att;
        ASSERT_EQ(0, k->SignP7(data.data(), (unsigned)data.size(), 1, &det, kId, 16));
        ASSERT_EQ(0, k->SignP7(data.data(), (unsigned)data.size(), 0, &att, kId, 16));
        std::string detFile = File("det.p7", ToBytes(det)), attFile = File("att.p7", ToBytes(att));
        EXPECT_EQ(0, Shell("openssl cms -verify -binary -inform DER -in " + detFile + " -content " + dataFile + " -CAfile " + ca
                             + " -purpose any -out /dev/null",
                         &out))
            << out;
        std::string content = work + "/content.out";
        // For the attached form openssl writes out the content that it found, so the embedded data
        // can be compared with the original.
        EXPECT_EQ(0, Shell("openssl cms -verify -binary -inform DER -in " + attFile + " -CAfile " + ca
                             + " -purpose any -out " + content,
                         &out))
            << out;
        EXPECT_EQ(data, testkeys::ReadAll(content));
        Bytes other = data;
        other[9] ^= 4;
        std::string otherFile = File("other.bin", other);
        // The detached signature is set against data with one changed bit in its tenth byte. The
        // failure shows that the successes above did depend on the content.
        EXPECT_NE(0, Shell("openssl cms -verify -binary -inform DER -in " + detFile + " -content " + otherFile + " -CAfile "
                             + ca + " -purpose any -out /dev/null",
                         &out));
    }
}

// openssl is not used for this form; bc-check judges the detached, the attached and the mismatched
// case.
TEST_F(CryptoOutside, Sm2Pkcs7VerifiesWithBouncyCastle)
{
    testkeys::MakeKey(root, "SM2", "SM21");
    Open();
    IKeyObject* k = Key("SM21");
    Bytes data = testkeys::RandomData(10000, 9), other = data;
    other[0] ^= 1;
    TBuffer det, att;
    ASSERT_EQ(0, k->SignP7(data.data(), (unsigned)data.size(), 1, &det, kId, 16));
    ASSERT_EQ(0, k->SignP7(data.data(), (unsigned)data.size(), 0, &att, kId, 16));
    std::string detFile = File("sm2det.p7", ToBytes(det)), attFile = File("sm2att.p7", ToBytes(att));
    std::string dataFile = File("data.bin", data), otherFile = File("other.bin", other), out;
    // The exit code is ignored and the verdict read from the start of the output. Position 0
    // matters, since "INVALID" holds "VALID" at position 2.
    Shell(kBcCheck + " --strict cms " + detFile + " " + dataFile, &out);
    EXPECT_EQ(0u, out.find("VALID")) << out;
    Shell(kBcCheck + " --strict cms " + attFile, &out);
    EXPECT_EQ(0u, out.find("VALID")) << out;
    Shell(kBcCheck + " --strict cms " + detFile + " " + otherFile, &out);
    EXPECT_EQ(0u, out.find("INVALID")) << out;
}

TEST_F(CryptoOutside, RawSignaturesVerifyWithOpenssl)
{
    testkeys::MakeKey(root, "SM2", "SM21");
    testkeys::MakeKey(root, "RSA", "RSA1");
    Open();
    Bytes data = testkeys::RandomData(777, 1);
    std::string dataFile = File("p1.dat", data), out;
    for (const char* serial : {"SM21", "RSA1"}) {
        IKeyObject* k = Key(serial);
        TBuffer sig;
        ASSERT_EQ(0, k->SignP1(data.data(), (unsigned)data.size(), &sig, kId, 16));
        std::string sigFile = File("p1.sig", ToBytes(sig)), cert = CertFile(k, "p1.cer"), pub = work + "/pub.pem";
        // Both verify commands below need the public key as PEM, not the DER certificate.
        ASSERT_EQ(0, Shell("openssl x509 -inform DER -in " + cert + " -pubkey -noout -out " + pub, &out)) << out;
        // SM2 hashes a value derived from the signer identity and the public key ahead of the
        // data, so openssl must get the raw data, the digest name and the identity. For RSA the
        // digest of the data alone is enough.
        if (std::string(serial) == "SM21") {
            EXPECT_EQ(0, Shell("openssl pkeyutl -verify -pubin -inkey " + pub + " -rawin -digest sm3 -in " + dataFile
                                 + " -sigfile " + sigFile + " -pkeyopt distid:1234567812345678",
                             &out))
                << out;
        } else {
            EXPECT_EQ(0, Shell("openssl dgst -sha256 -verify " + pub + " -signature " + sigFile + " " + dataFile, &out))
                << out;
        }
    }
}

// The reverse direction: signatures made by openssl and BouncyCastle go through the library's
// verifier, good ones and damaged ones.
TEST_F(CryptoOutside, OutsidePkcs7IsAcceptedAndOneFlippedByteRejected)
{
    Bytes data = testkeys::RandomData(4096, 21);
    std::string dataFile = File("data.bin", data), out;
    // The flag says whether the content is inside, in which case the signature must also verify
    // without outside data.
    std::vector<std::pair<std::string, bool>> sigs;  // file, attached
    // RSA by openssl cms.
    std::string rk = work + "/r.key", rc = work + "/r.pem";
    ASSERT_EQ(0, Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + rk + " -out " + rc + " -subj /CN=Outside -days 5", &out));
    // openssl cms signs detached unless -nodetach is given, as in the next command.
    ASSERT_EQ(0, Shell("openssl cms -sign -binary -in " + dataFile + " -signer " + rc + " -inkey " + rk
                         + " -outform DER -out " + work + "/r-det.p7",
                     &out))
        << out;
    ASSERT_EQ(0, Shell("openssl cms -sign -nodetach -binary -in " + dataFile + " -signer " + rc + " -inkey " + rk
                         + " -outform DER -out " + work + "/r-att.p7",
                     &out))
        << out;
    sigs.push_back({work + "/r-det.p7", false});
    sigs.push_back({work + "/r-att.p7", true});
    // SM2 by BouncyCastle.
    std::string sk = work + "/s.key", sc = work + "/s.pem";
    ASSERT_EQ(0, Shell("openssl genpkey -algorithm SM2 -out " + sk, &out)) << out;
    // The certificate is signed with the same identity that the library is given, so its own
    // signature can be checked too.
    ASSERT_EQ(0, Shell("openssl req -new -x509 -key " + sk + " -sm3 -sigopt distid:1234567812345678 -subj /CN=BcSigner -days 5 -out " + sc, &out))
        << out;
    ASSERT_EQ(0, Shell(kBcCheck + " make-sm2-cms " + sk + " " + sc + " " + dataFile + " " + work + "/s-det.p7", &out)) << out;
    ASSERT_EQ(0, Shell(kBcCheck + " make-sm2-cms " + sk + " " + sc + " " + dataFile + " " + work + "/s-att.p7 --attached", &out))
        << out;
    sigs.push_back({work + "/s-det.p7", false});
    sigs.push_back({work + "/s-att.p7", true});

    Open();
    Bytes other = data;
    // Near the end of the 4096 bytes, so a verifier that stopped hashing early would miss it.
    other[4000] ^= 0x20;
    for (auto& s : sigs) {
        SCOPED_TRACE(s.first);
        Bytes p7 = testkeys::ReadAll(s.first);
        // Keeps a missing file from passing as a signature that was rejected.
        ASSERT_FALSE(p7.empty());
        EXPECT_EQ(1, VerifyP7(&data, p7));
        if (s.second) {
            EXPECT_EQ(1, VerifyP7(nullptr, p7));
        }
        // For an attached signature this shows that data given by the caller is compared with the
        // content inside and not ignored.
        EXPECT_EQ(0, VerifyP7(&other, p7));
        Bytes flipped = p7;
        flipped.back() ^= 0x01;  // inside the signature value
        // The expected 0 is a verdict, not the -1 of an unreadable file.
        EXPECT_EQ(0, VerifyP7(&data, flipped));
    }
}

TEST_F(CryptoOutside, EverySignerOfAPkcs7IsReported)
{
    Bytes data = testkeys::RandomData(1000, 77);
    std::string dataFile = File("multi.bin", data), out, sig = work + "/multi.p7";
    std::string signers;
    for (const char* who : {"a", "b"}) {
        std::string k = work + "/" + who + ".key", c = work + "/" + who + ".pem";
        ASSERT_EQ(0, Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + k + " -out " + c + " -subj /CN=Signer-"
                               + who + " -days 5",
                           &out));
        // openssl takes repeated -signer and -inkey pairs and matches them by order, so each key
        // must follow its own certificate.
        signers += " -signer " + c + " -inkey " + k;
    }
    ASSERT_EQ(0, Shell("openssl cms -sign -binary -in " + dataFile + signers + " -outform DER -out " + sig, &out)) << out;
    Open();
    Bytes p7 = testkeys::ReadAll(sig);
    IKXVOS* r = nullptr;
    ASSERT_EQ(0, VerifySignatureP7(data.data(), (unsigned)data.size(), p7.data(), (unsigned)p7.size(), &r, kId, 16));
    EXPECT_EQ(2, r->GetSignedCertCount());
    EXPECT_EQ(1, r->IsValid());
    // The test does not say which signer comes first, only that two different certificates are
    // reported.
    EXPECT_STRNE(r->GetSignedCert(0), r->GetSignedCert(1));
    ReleaseVerification(r);
    // A changed last byte breaks the last signer only.
    p7.back() ^= 0x40;
    ASSERT_EQ(0, VerifySignatureP7(data.data(), (unsigned)data.size(), p7.data(), (unsigned)p7.size(), &r, kId, 16));
    // One bad signer is enough to make the whole result invalid, while the per-signer calls still
    // tell which one failed.
    EXPECT_EQ(0, r->IsValid());
    EXPECT_EQ(1, r->IsSignedValid(0));
    EXPECT_EQ(0, r->IsSignedValid(1));
    ReleaseVerification(r);
}

// Runs a time-stamp authority as a child process, lets both key types sign with it, and has
// openssl and the library judge the tokens.
TEST_F(CryptoOutside, TimeStampsFromALocalAuthority)
{
    std::string tk = work + "/tsa.key", tc_ = work + "/tsa.pem", out;
    ASSERT_EQ(0, Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + tk + " -out " + tc_
                         + " -subj /CN=Test-TSA -days 5 -addext extendedKeyUsage=critical,timeStamping",
                     &out))
        << out;
    // Held by pointer so that it can be stopped in the middle of the test, before the last check.
    auto stub = std::make_unique<StubProcess>("tsa_stub.py", std::vector<std::string>{"--cert", tc_, "--key", tk});
    ASSERT_GT(stub->port(), 0);
    std::string url = stub->url("/tsa");

    testkeys::MakeKey(root, "RSA", "RSA1");
    testkeys::MakeKey(root, "SM2", "SM21");
    Open();
    // The library reports the authority's certificate as DER, so the PEM file is converted once
    // for the comparison.
    Bytes tsaDer;
    {
        tc::Bytes pem = testkeys::ReadAll(tc_);
        BIO* b = BIO_new_mem_buf(pem.data(), (int)pem.size());
        X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
        tsaDer = tc::CertDer(x);
        X509_free(x);
        BIO_free(b);
    }
    Bytes data = {'s', 't', 'a', 'm', 'p'};
    for (const char* serial : {"RSA1", "SM21"}) {
        SCOPED_TRACE(serial);
        IKeyObject* k = Key(serial);
        // The address alone is not relied on to turn stamping on; EnableTimestamp follows it.
        ASSERT_EQ(0, k->SetTimestampServer(url.c_str(), "", ""));
        ASSERT_EQ(0, k->EnableTimestamp(true));
        TBuffer sig;
        ASSERT_EQ(0, k->SignP7(data.data(), (unsigned)data.size(), 1, &sig, kId, 16));
        Bytes p7 = ToBytes(sig), reported;
        time_t when = 0;
        EXPECT_EQ(1, VerifyP7(&data, p7, &reported, &when));
        EXPECT_EQ(tsaDer, reported);
        EXPECT_NEAR((double)time(nullptr), (double)when, 120.0);
        // openssl ts judges the token over the signature value.
        const unsigned char* p = p7.data();
        // d2i moves the pointer that it is given past what it read, hence the separate variable p.
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, (long)p7.size());
        ASSERT_NE(nullptr, cms);
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
        ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
        // The token is kept as an unsigned attribute because it covers the signature value, which
        // does not exist until signing is done. -1 starts the search at the beginning, and a
        // negative result means that there is none.
        int idx = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
        ASSERT_GE(idx, 0);
        ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, idx), 0);
        // Token and signature value are copied out here, since both belong to cms, which is freed
        // right after.
        Bytes token(t->value.sequence->data, t->value.sequence->data + t->value.sequence->length);
        Bytes sv(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
        CMS_ContentInfo_free(cms);
        std::string tokFile = File("token.der", token), svFile = File("sigvalue.bin", sv);
        // -token_in tells openssl that the file holds the bare token and not a full time-stamp
        // response.
        EXPECT_EQ(0, Shell("openssl ts -verify -data " + svFile + " -in " + tokFile + " -token_in -CAfile " + tc_, &out))
            << out;
        EXPECT_TRUE(Contains(out, "Verification: OK")) << out;
        if (std::string(serial) == "SM21") {  // BouncyCastle checks the SM2 form with its token
            std::string sigFile = File("ts.p7", p7), dataFile = File("ts.dat", data);
            Shell(kBcCheck + " --strict cms " + sigFile + " " + dataFile, &out);
            EXPECT_EQ(0u, out.find("VALID")) << out;
            EXPECT_TRUE(Contains(out, "tst=present(imprint-ok")) << out;
        }
        k->EnableTimestamp(false);
    }
    TBuffer token;
    // Called directly, TimestampSign stamps the data itself and also yields a bare token, as the
    // command below confirms.
    ASSERT_EQ(0, TimestampSign(data.data(), (unsigned)data.size(), DIGEST_SHA256, url.c_str(), "", "", &token));
    std::string tokFile = File("direct.tsr", ToBytes(token)), dataFile = File("stamp.dat", data);
    EXPECT_EQ(0, Shell("openssl ts -verify -data " + dataFile + " -in " + tokFile + " -token_in -CAfile " + tc_, &out)) << out;
    // Stops the authority. url is a copy of the text, so it can still be used against the closed
    // port.
    stub.reset();
    // Nobody listens any more: a network code, not a hang or a crash.
    EXPECT_EQ(TC_ERR_NETWORK, TimestampSign(data.data(), (unsigned)data.size(), DIGEST_SHA256, url.c_str(), "", "", &token));
}

TEST_F(CryptoOutside, TimeStampsOverHttpsOnlyFromAVerifiedAuthority)
{
    // The authority's signing certificate; a test CA and TLS certificates
    // from it for this machine (by address and by name) and for another host.
    const std::string make = "cd " + Quote(work) + " && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.pem -subj /CN=Test-TSA -days 5"
        " -addext extendedKeyUsage=critical,timeStamping 2>/dev/null && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj /CN=test-tls-ca -days 2 -out ca.pem"
        " 2>/dev/null && "
        "for h in good:IP:127.0.0.1,DNS:localhost wrong:DNS:wrong.example; do"
        "  n=${h%%:*}; san=${h#*:};"
        "  openssl req -newkey rsa:2048 -nodes -keyout $n.key -subj /CN=$n -out $n.csr 2>/dev/null &&"
        "  printf 'subjectAltName=%s\\n' \"$san\" > $n.ext &&"
        "  openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
        "   -extfile $n.ext -out $n.pem 2>/dev/null || exit 1;"
        " done";
    std::string out;
    ASSERT_EQ(0, Shell(make, &out)) << out;
    std::vector<std::unique_ptr<StubProcess>> stubs;
    for (const char* name : {"good", "wrong"}) {
        const std::string n = work + "/" + name;
        // The order fixes the numbers used below: stub 0 answers with the certificate for this
        // machine, stub 1 with the one for wrong.example. Both sign tokens with the same authority
        // key.
        stubs.push_back(std::make_unique<StubProcess>(
            "tsa_stub.py", std::vector<std::string>{"--cert", work + "/tsa.pem", "--key", work + "/tsa.key",
                                                    "--tls-cert", n + ".pem", "--tls-key", n + ".key"}));
        ASSERT_GT(stubs.back()->port(), 0);
    }
    auto https = [&](const char* host, size_t stub) {
        return std::string("https://") + host + ":" + std::to_string(stubs[stub]->port()) + "/tsa";
    };
    const std::string ca = work + "/ca.pem";
    // The refused rows each differ from the first row in one point, CA file or host certificate,
    // so a failure names its cause.
    const struct {
        const char* what;
        std::string caFile;  // empty: only the system store
        std::string url;
        bool ok;
    } rows[] = {
        {"trusted authority by address", ca, https("127.0.0.1", 0), true},
        {"trusted authority by name", ca, https("localhost", 0), true},
        {"authority whose CA is not trusted", "", https("127.0.0.1", 0), false},
        {"trusted CA, certificate for another host", ca, https("127.0.0.1", 1), false},
        {"extra CA file that cannot be read", work + "/missing.pem", https("127.0.0.1", 0), false},
    };
    Bytes data = {'s', 't', 'a', 'm', 'p'};
    const std::string dataFile = File("stamp.dat", data);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The name row needs a resolver entry that some systems lack. It is skipped with a note on
        // stderr rather than counted as a failure.
        if (row.url.find("//localhost:") != std::string::npos && !LocalhostIsLoopback()) {
            // A fresh chroot or container may have no /etc/hosts.
            fprintf(stderr, "could not try \"%s\": the name localhost does not lead to 127.0.0.1 here\n", row.what);
            continue;
        }
        // The variable changes between calls in one process, so each TimestampSign must take its
        // current value.
        if (row.caFile.empty())
            env.Unset("TIRVO_CRYPTO_CAFILE");
        else
            env.Set("TIRVO_CRYPTO_CAFILE", row.caFile);
        TBuffer token;
        const int rc = TimestampSign(data.data(), (unsigned)data.size(), DIGEST_SHA256, row.url.c_str(), "", "", &token);
        if (!row.ok) {
            // A refused TLS peer gives the same code as an unreachable server; callers cannot tell
            // the two apart by it.
            EXPECT_EQ(TC_ERR_NETWORK, rc);
            continue;
        }
        ASSERT_EQ(0, rc);
        const std::string tokFile = File("https.tsr", ToBytes(token));
        // Reaching the server is not enough: the token that came over TLS must also verify against
        // the authority's signing certificate.
        EXPECT_EQ(0, Shell("openssl ts -verify -data " + dataFile + " -in " + tokFile + " -token_in -CAfile " + work
                               + "/tsa.pem",
                           &out))
            << out;
    }
    // A key whose time-stamp server is an https address seals with its token.
    env.Set("TIRVO_CRYPTO_CAFILE", ca);
    testkeys::MakeKey(root, "RSA", "RSA1");
    Open();
    IKeyObject* k = Key("RSA1");
    ASSERT_NE(nullptr, k);
    ASSERT_EQ(0, k->SetTimestampServer(https("127.0.0.1", 0).c_str(), "", ""));
    ASSERT_EQ(0, k->EnableTimestamp(true));
    TBuffer sig;
    ASSERT_EQ(0, k->SignP7(data.data(), (unsigned)data.size(), 1, &sig, kId, 16));
    Bytes reported;
    time_t when = 0;
    EXPECT_EQ(1, VerifyP7(&data, ToBytes(sig), &reported, &when));
    // VerifyP7 fills the certificate only for a valid token, so this shows that the key really
    // fetched one over https. The verdict of 1 alone would not.
    EXPECT_FALSE(reported.empty());
}

TEST_F(CryptoOutside, DigestsEqualOpensslDgst)
{
    Open();
    struct {
        DigestType type;
        const char* name;
    } algs[] = {{DIGEST_SHA1, "sha1"}, {DIGEST_SHA256, "sha256"}, {DIGEST_SM3, "sm3"}};
    // Empty input, a single byte, and a long input that does not end on a block: 100001 is 1562
    // blocks of 64 bytes plus 33. With size 0 the data pointer may be null and the call must still
    // succeed.
    for (size_t size : {0, 1, 100001}) {
        Bytes data = testkeys::RandomData(size, (unsigned)size);
        std::string file = File("dgst.bin", data);
        for (auto& a : algs) {
            TBuffer d;
            ASSERT_EQ(0, GetDigest(a.type, data.data(), (unsigned)data.size(), &d, nullptr, 0, kId, 16));
            std::string out;
            // With -r openssl prints the hex digest first and then the file name, so the text up
            // to the first blank is compared.
            ASSERT_EQ(0, Shell(std::string("openssl dgst -") + a.name + " -r " + file, &out));
            EXPECT_EQ(out.substr(0, out.find(' ')), d.HexEncodeA()) << a.name << " " << size;
        }
    }
}

TEST_F(CryptoOutside, CertificateReaderAgreesWithOpensslX509)
{
    testkeys::MakeKey(root, "RSA", "RSA1");
    testkeys::MakeKey(root, "SM2", "SM21");
    std::string out, uk = work + "/u.key", uc = work + "/u.pem", ud = work + "/u.der";
    // -utf8 keeps the Chinese names as UTF-8 in the certificate, which tries the reader on
    // multi-byte text.
    ASSERT_EQ(0, Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + uk + " -out " + uc
                         + " -subj '/C=CN/O=天津测试/CN=张三' -utf8 -days 30",
                     &out))
        << out;
    ASSERT_EQ(0, Shell("openssl x509 -in " + uc + " -outform DER -out " + ud, &out));
    Open();
    std::vector<std::string> certs = {CertFile(Key("RSA1", false), "rsa.der"), CertFile(Key("SM21", false), "sm2.der"), ud};
    for (const std::string& cert : certs) {
        SCOPED_TRACE(cert);
        Bytes der = testkeys::ReadAll(cert);
        X509Reader* r = X509ReaderCreate();
        // Load answers nonzero on success, unlike the calls above that return 0.
        ASSERT_NE(0, r->Load(der.data(), (unsigned)der.size()));
        // Runs openssl for one field and keeps what stands between the first '=' and the line end:
        // "subject=C = CN, ..." gives "C = CN, ...". The name options print multi-byte characters
        // as they are instead of escaped.
        auto field = [&](const std::string& opt) {
            std::string o;
            Shell("openssl x509 -inform DER -in " + cert + " -noout -nameopt oneline,-esc_msb,utf8 -dateopt iso_8601 " + opt, &o);
            o = o.substr(o.find('=') + 1);
            return o.substr(0, o.find('\n'));
        };
        EXPECT_EQ(field("-subject"), r->GetSubject(255));
        EXPECT_EQ(field("-issuer"), r->GetIssuer(255));
        EXPECT_EQ(field("-serial"), r->GetSerialNumber());
        std::string subject = r->GetSubject(255);
        // GetSubject(255) gives the whole name and GetSubject(0) the common name alone. The
        // expected text starts 5 characters after the last "CN = ", which is the length of that
        // label.
        EXPECT_EQ(subject.substr(subject.rfind("CN = ") + 5), r->GetSubject(0));
        // timegm reads the broken-down time as UTC; mktime would shift it by the local time zone.
        // strptime stops after the seconds, so a trailing Z does not matter.
        auto iso = [](const std::string& s) {
            struct tm t = {};
            strptime(s.c_str(), "%Y-%m-%d %H:%M:%S", &t);
            return timegm(&t);
        };
        EXPECT_EQ(iso(field("-startdate")), r->GetNotBefore());
        EXPECT_EQ(iso(field("-enddate")), r->GetNotAfter());
        Shell("openssl x509 -inform DER -in " + cert + " -noout -text", &out);
        EXPECT_EQ(Contains(out, "SM2") ? KEY_ALG_SM2 : KEY_ALG_RSA_SHA1, r->GetKeyAlgorithm());
        // Compares the version as people write it, counted from 1, as openssl's text form also
        // shows it.
        EXPECT_TRUE(Contains(out, std::string("Version: ") + r->GetVersion()));
        // A new reader is created for every certificate, so each one is released before the next
        // pass.
        X509ReaderRelease(r);
    }
}
