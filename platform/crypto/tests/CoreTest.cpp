// The library's own readers and the PIN store, below the public interface:
// garbage and truncated input must give codes, never crashes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstring>
#include <functional>

#include "CmsParse.h"
#include "CmsSign.h"
#include "Der.h"
#include "FileUtil.h"
#include "KeyFolder.h"
#include "PinStore.h"
#include "ScratchDir.h"
#include "SealInfo.h"
#include "TLog.h"
#include "TestCa.h"
#include "TestKeys.h"
#include "tirvo_crypto_errors.h"

using namespace tc;

namespace {

// Every prefix and a series of single-byte changes of a valid encoding.
template <typename F>
void ForEachDamage(const Bytes& good, F check)
{
    // Runs from the empty input up to one byte short of the whole, so the undamaged encoding is
    // not among the prefixes.
    for (size_t n = 0; n < good.size(); ++n)
        check(Bytes(good.begin(), good.begin() + (long)n), true);
    // The step limits the work on long inputs: 1200 bytes give a step of 5, so 240 positions and
    // 720 checks. Below 300 bytes the step is 1 and each byte is changed.
    for (size_t i = 0; i < good.size(); i += 1 + good.size() / 300) {
        for (unsigned char v : {0x00, 0xFF, 0x80}) {
            Bytes bad = good;
            // The byte may already have this value, in which case the input is still the valid
            // one. Checks must therefore accept success when the flag is false.
            bad[i] = v;
            check(bad, false);
        }
    }
}

// Owns the key and certificate that P7SignParams takes as raw pointers, so it has to live until
// the signing call is done.
struct Signer {
    PkeyPtr key;
    X509Ptr cert;
};

// Creates a new key and has the test CA in root certify it. Problems are recorded as test failures
// and the Signer is returned all the same, so a caller may receive an empty certificate.
Signer MakeSigner(const std::string& root, const std::string& alg)
{
    TestCa ca(root);
    EXPECT_TRUE(ca.Load(alg));
    Signer s;
    s.key = GenerateKey(alg, 2048);
    std::string error;
    s.cert = ca.Issue(s.key.get(), "Unit " + alg, error);
    return s;
}

} // namespace

TEST(Der, RefusesTruncatedIndefiniteAndOversizedLengths)
{
    // The 0x84 row claims 4294967295 content bytes with none behind it. A reader that added this
    // length to its position before comparing could wrap around where sizes have 32 bits. The
    // first row shows that an empty SEQUENCE is still a valid element.
    struct Case {
        Bytes in;
        bool ok;
    } cases[] = {
        {{0x30, 0x00}, true},
        {{0x30}, false},
        {{0x30, 0x80, 0x00, 0x00}, false},           // indefinite
        {{0x04, 0x85, 1, 0, 0, 0, 0}, false},        // five length bytes
        {{0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, false},
        {{0x04, 0x02, 0x01}, false},                 // content cut
        {{0x1F, 0x81, 0x01, 0x00}, false},           // multi-byte tag
    };
    for (const Case& c : cases) {
        DerReader r(c.in.data(), c.in.size());
        DerItem it;
        EXPECT_EQ(c.ok, r.Next(it));
    }
}

// BER as streaming encoders and NSS write it: indefinite lengths become
// definite, everything else stays byte for byte; trailing padding is left out.
TEST(Der, BerIndefiniteLengthsBecomeDefinite)
{
    // The out field counts just for rows that convert. In the nested row the inner element holds 3
    // bytes and becomes A0 03, and with its two header bytes the outer length becomes 5. In the
    // padding row the outer length shrinks from 6 to 4 because the inner end mark disappears. The
    // row with a final 05 is refused because that leftover byte inside the definite element is
    // neither a whole element nor zero padding.
    struct Case {
        const char* name;
        Bytes in;
        bool ok, converted;
        Bytes out;
    } cases[] = {
        {"DER stays", {0x30, 0x03, 0x02, 0x01, 0x05}, true, false, {}},
        {"outer indefinite", {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}, true, true, {0x30, 0x03, 0x02, 0x01, 0x05}},
        {"nested indefinite", {0x30, 0x80, 0xA0, 0x80, 0x04, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00}, true, true,
         {0x30, 0x05, 0xA0, 0x03, 0x04, 0x01, 0x07}},
        {"indefinite inside definite", {0x30, 0x07, 0x31, 0x80, 0x05, 0x00, 0x00, 0x00, 0x05}, false, false, {}},
        {"inner indefinite, padding after", {0x30, 0x06, 0x31, 0x80, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         true, true, {0x30, 0x04, 0x31, 0x02, 0x05, 0x00}},
        {"padding after the element", {0x30, 0x80, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, true, true,
         {0x30, 0x02, 0x05, 0x00}},
        {"no end-of-contents", {0x30, 0x80, 0x05, 0x00}, false, false, {}},
        {"primitive cannot be indefinite", {0x30, 0x80, 0x04, 0x80, 0x00, 0x00, 0x00, 0x00}, false, false, {}},
        {"content cut", {0x30, 0x80, 0x04, 0x05, 0x01}, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        bool converted = false;
        EXPECT_EQ(c.ok, tc::BerToDer(c.in.data(), c.in.size(), out, converted));
        // The flag has to stay false for refused input too, as it does for input that was DER
        // already.
        EXPECT_EQ(c.converted, converted);
        if (c.converted) {
            EXPECT_EQ(c.out, out);
        }
    }
    // Nesting deeper than the limit is refused, not followed.
    Bytes deep;
    // The 40 openings are matched by 80 zero bytes, which are 40 end marks of two bytes. The input
    // is thus well formed and depth is the one reason to refuse it.
    for (int i = 0; i < 40; ++i)
        deep.insert(deep.end(), {0x30, 0x80});
    deep.insert(deep.end(), 80, 0x00);
    Bytes out;
    bool converted = false;
    EXPECT_FALSE(tc::BerToDer(deep.data(), deep.size(), out, converted));
}

TEST(Der, NestingDeeperThanTheLimitIsRefused)
{
    Bytes inner = DerNull();
    // Wraps a NULL in five more SEQUENCEs than the limit allows, so the walk below has to be
    // stopped by Enter and not by running out of levels.
    for (int i = 0; i < der::kMaxDepth + 5; ++i)
        inner = DerSeq({inner});
    DerReader r(inner.data(), inner.size());
    DerItem it;
    int depth = 0;
    DerReader cur = r;
    // Counts the levels entered successfully. Without a limit the loop would go on to the NULL and
    // count kMaxDepth + 5.
    while (cur.Next(it) && it.tag == der::SEQUENCE) {
        DerReader next;
        if (!cur.Enter(it, next))
            break;
        cur = next;
        ++depth;
    }
    EXPECT_EQ(der::kMaxDepth, depth);
}

TEST(Der, OidAndIntegerRoundTrip)
{
    // These cover arcs of several bytes and both kinds of first byte. 10197 is 79 * 128 + 85 and
    // is written CF 55, while the leading pair 1.2 packs into 42 and 2.16 into 96.
    for (const char* oid : {"1.2.156.10197.1.501", "1.2.840.113549.1.7.2", "2.16.840.1.101.3.4.2.1"}) {
        Bytes enc = DerOid(oid);
        DerReader r(enc.data(), enc.size());
        DerItem it;
        ASSERT_TRUE(r.Next(it));
        EXPECT_EQ(oid, DerToOid(it));
    }
    // The values sit where the encoded length or sign changes: 127 is 7F, 128 needs a leading zero
    // as 00 80, and -129 is FF 7F. 4294967296 is 2^32 and would be lost in a 32-bit reader.
    for (int64_t v : {0LL, 1LL, 127LL, 128LL, -1LL, -129LL, 4294967296LL}) {
        Bytes enc = DerInt(v);
        DerReader r(enc.data(), enc.size());
        DerItem it;
        int64_t back = 0;
        ASSERT_TRUE(r.Next(it));
        ASSERT_TRUE(DerToInt64(it, back));
        EXPECT_EQ(v, back);
    }
}

TEST(SealParse, BuiltSealReadsBackAndDamagedOnesGiveCodes)
{
    testkeys::TempDir dir;
    TestCa ca(dir.Path());
    ASSERT_TRUE(ca.Load("SM2"));
    SealParams params;
    params.esId = "SEAL-1";
    params.name = "合同专用章";
    params.type = 3;
    params.pictureType = "png";
    params.picture = testkeys::SmallPng();
    params.widthMm = 42;
    params.heightMm = 38;
    params.created = 1700000000;
    params.validStart = 1700000000;
    params.validEnd = 1800000000;
    Bytes der;
    // The test CA's own certificate and key sign the seal here, so no separate signer has to be
    // issued.
    ASSERT_EQ(0, BuildSealV4(params, ca.Cert(), ca.Key(), der));

    std::unique_ptr<SealInfo> seal;
    ASSERT_EQ(0, SealInfo::Parse(der.data(), der.size(), seal));
    EXPECT_STREQ("合同专用章", seal->GetSealName());
    EXPECT_STREQ("SEAL-1", seal->GetSealID());
    EXPECT_EQ(3u, seal->GetSealType());
    EXPECT_EQ(42u, seal->GetWidth());
    EXPECT_EQ(38u, seal->GetHeight());
    EXPECT_EQ(1700000000, seal->GetCreateDate());
    EXPECT_EQ(1800000000, seal->GetValidEnd());
    unsigned n = 0;
    const unsigned char* pic = seal->GetPicture(&n);
    EXPECT_EQ(params.picture, Bytes(pic, pic + n));
    EXPECT_EQ(4, seal->Version());

    // A cut seal can't parse, since its outer length promises more bytes than there are. A changed
    // byte may go unnoticed, for example within the picture, so both success and the parse code
    // are accepted there.
    ForEachDamage(der, [](const Bytes& bad, bool truncated) {
        std::unique_ptr<SealInfo> s;
        int rc = SealInfo::Parse(bad.data(), bad.size(), s);
        if (truncated) {
            EXPECT_EQ(TC_ERR_SEAL_PARSE, rc);
        }
        EXPECT_TRUE(rc == 0 || rc == TC_ERR_SEAL_PARSE);
        if (rc == 0) {
            unsigned len = 0;
            s->GetPicture(&len);
            // When damage is accepted, the picture length must still be no larger than the input,
            // or a caller would read past the data.
            EXPECT_LE(len, bad.size());
        }
    });
}

TEST(SealParse, VersionOneLayoutIsRead)
{
    // SESeal_v1 { SES_SealInfo_v1, SES_SignInfo { cert, alg, signData } } with UTCTime dates.
    Bytes header = DerSeq({DerString(der::IA5, "ES"), DerInt(1), DerString(der::IA5, "OLD")});
    // UTCTime has two-digit years, and those below 50 mean 20xx. The first date is the creation
    // time: 200101000000Z is the start of 2020, the 1577836800 expected below.
    Bytes property = DerSeq({DerInt(1), DerString(der::UTF8, "旧章"), DerSeq({}),
                             DerString(der::UTC_TIME, "200101000000Z"), DerString(der::UTC_TIME, "200101000000Z"),
                             DerString(der::UTC_TIME, "300101000000Z")});
    Bytes picture = DerSeq({DerString(der::IA5, "PNG"), DerOctets(testkeys::SmallPng()), DerInt(30), DerInt(20)});
    Bytes info = DerSeq({header, DerString(der::IA5, "V1-ID"), property, picture});
    // The certificate is three arbitrary bytes and the signature is empty, yet the parse must
    // succeed. Parsing reads the layout and leaves verification to others.
    Bytes sign = DerSeq({DerOctets(Bytes{1, 2, 3}), DerOid("1.2.156.10197.1.501"), DerBitString(nullptr, 0)});
    Bytes seal = DerSeq({info, sign});
    std::unique_ptr<SealInfo> s;
    ASSERT_EQ(0, SealInfo::Parse(seal.data(), seal.size(), s));
    EXPECT_EQ(1, s->Version());
    EXPECT_STREQ("旧章", s->GetSealName());
    // The picture type comes back in the spelling of the seal, without a change to lower case.
    EXPECT_STREQ("PNG", s->GetPictureType());
    EXPECT_EQ(30u, s->GetWidth());
    EXPECT_EQ(1577836800, s->GetCreateDate());
}

TEST(CmsParse, OwnSignedDataParsesAndDamagedOnesGiveCodes)
{
    testkeys::TempDir dir;
    for (const char* alg : {"SM2", "RSA"}) {
        Signer s = MakeSigner(dir.Path(), alg);
        P7SignParams prm;
        prm.cert = s.cert.get();
        prm.key = s.key.get();
        // The digest has to suit the key: SM3 for SM2 and SHA-256 for RSA.
        prm.md = std::string(alg) == "SM2" ? EVP_sm3() : EVP_sha256();
        prm.signingTime = 1700000000;
        Bytes content = {'h', 'e', 'l', 'l', 'o'}, digest, p7;
        ASSERT_TRUE(Digest(prm.md, content.data(), content.size(), digest));
        // The signature is built from the digest, while the content is passed along so that it is
        // embedded. That is why parsed.content can be compared below.
        ASSERT_EQ(0, BuildSignedData(prm, digest, &content, p7));
        ParsedP7 parsed;
        ASSERT_EQ(0, ParseSignedData(p7.data(), p7.size(), parsed));
        // Stops the test here if the count is wrong, because signers[0] is read next.
        ASSERT_EQ(1u, parsed.signers.size());
        EXPECT_EQ(content, parsed.content);
        EXPECT_EQ(1700000000, parsed.signers[0].signingTime);
        EXPECT_EQ(digest, parsed.signers[0].messageDigest);
        // As with seals, a prefix must give the parse code and a changed byte may still parse. No
        // other code may come out, so a caller can rely on these two.
        ForEachDamage(p7, [](const Bytes& bad, bool truncated) {
            ParsedP7 p;
            int rc = ParseSignedData(bad.data(), bad.size(), p);
            if (truncated) {
                EXPECT_EQ(TC_ERR_P7_PARSE, rc);
            }
            EXPECT_TRUE(rc == 0 || rc == TC_ERR_P7_PARSE);
        });
    }
}

// Gives each test a new SM2 key with user PIN 12345678 and all tries left. The manifest is loaded
// once, while the PIN file is read again by each store the tests create.
class PinStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        serial = testkeys::MakeKey(dir.Path(), "SM2", "PINKEY", "12345678");
        folder = KeyFolder(dir.Path() + "/" + serial);
        ASSERT_EQ(0, folder.LoadManifest(manifest));
    }
    // A fresh store each time: state must come from the file.
    int Login(const std::string& pin, unsigned* retries)
    {
        SecureBytes master;
        return PinStore(folder, manifest).Login(pin, master, retries);
    }
    testkeys::TempDir dir;
    std::string serial;
    KeyFolder folder;
    KeyManifest manifest;
};

TEST_F(PinStoreTest, WrongPinsCountDownPersistentlyAndLockTheKey)
{
    // Starts at a value no count can have, so the check below proves that a failed login fills it
    // in.
    unsigned retries = 99;
    EXPECT_EQ(TC_ERR_PIN_INCORRECT, Login("00000000", &retries));
    EXPECT_EQ(5u, retries);
    EXPECT_EQ(0, Login("12345678", &retries));
    EXPECT_EQ(6u, retries);  // a right PIN gives the tries back
    // Six tries are available again. Five wrong PINs leave 5, 4, 3, 2 and 1, and the sixth, after
    // the loop, reports the lock itself instead of an incorrect PIN.
    for (unsigned left = 5; left > 0; --left) {
        EXPECT_EQ(TC_ERR_PIN_INCORRECT, Login("00000000", &retries));
        EXPECT_EQ(left, retries);
    }
    EXPECT_EQ(TC_ERR_PIN_LOCKED, Login("00000000", &retries));
    EXPECT_EQ(0u, retries);
    EXPECT_EQ(TC_ERR_PIN_LOCKED, Login("12345678", &retries));  // locked: even the right PIN
    EXPECT_EQ(0u, retries);
    // The SO PIN sets a new user PIN and unlocks.
    EXPECT_EQ(TC_ERR_PIN_INCORRECT, PinStore(folder, manifest).UnlockWithSo("99999999", "11112222"));
    // Works although the user's tries are used up, because the SO PIN has a counter of its own.
    // The wrong SO PIN just before must not have set anything.
    EXPECT_EQ(0, PinStore(folder, manifest).UnlockWithSo("86427531", "11112222"));
    EXPECT_EQ(0, Login("11112222", &retries));
    EXPECT_EQ(6u, retries);
}

TEST_F(PinStoreTest, LengthOutOfRangeCostsNoTry)
{
    // Zero at the start shows that the count is reported even when the PIN is refused for its
    // length: 3 and 17 characters are both outside the range.
    unsigned retries = 0;
    EXPECT_EQ(TC_ERR_PIN_LEN_RANGE, Login("123", &retries));
    EXPECT_EQ(TC_ERR_PIN_LEN_RANGE, Login(std::string(17, '1'), &retries));
    EXPECT_EQ(6u, retries);
}

TEST_F(PinStoreTest, ACheckThatCannotRunGivesTheTryBack)
{
    // Each round starts from this intact copy, so one field at a time is broken.
    const Bytes good = testkeys::ReadAll(folder.PinPath());
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {{"user.salt", "not hex"}, {"user.wrap", "0"}, {"user.n", "3000000"}, {"user.r", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        KeyValues kv = ParseKeyValues(std::string(good.begin(), good.end()));
        // Each value makes the check impossible before the PIN can be judged. For instance, scrypt
        // needs n to be a power of two, which 3000000 is not, and r must be at least 1.
        kv[c.key] = c.value;
        testkeys::WriteAll(folder.PinPath(), FormatKeyValues(kv));
        unsigned retries = 0;
        EXPECT_EQ(TC_ERR_KEY_DAMAGED, Login("12345678", &retries));
        EXPECT_EQ(6u, retries);
        Bytes now = testkeys::ReadAll(folder.PinPath());
        // The file is read as well as the returned count, since the next store goes by the file. A
        // try taken off before the check has to be written back.
        EXPECT_EQ("6", ParseKeyValues(std::string(now.begin(), now.end()))["user.tries"]);
    }
    testkeys::WriteAll(folder.PinPath(), good);
    unsigned retries = 0;
    EXPECT_EQ(0, Login("12345678", &retries));
}

namespace {

// The pin file as keys made before the stronger sealing have it: one n for
// both wraps, N = 2^14.
void WriteOldCostPinFile(const KeyFolder& f, const std::string& serial, const Bytes& master)
{
    // A single n stands here for both wraps, where newer files have user.n and so.n.
    KeyValues kv = {{"kdf", "scrypt"}, {"n", "16384"}, {"r", "8"}, {"p", "1"}, {"maxtries", "6"},
                    {"user.tries", "6"}, {"so.tries", "6"}};
    for (const auto& w : {std::make_pair("user", "12345678"), std::make_pair("so", "86427531")}) {
        Bytes salt = testkeys::RandomData(16, 7), kek(32), sealed;
        // Both PINs are 8 characters long, hence the fixed length. scrypt needs about 128 * n * r
        // bytes, here 128 * 16384 * 8 = 16 MiB, so the 64 MiB limit leaves room. A failed ASSERT
        // leaves just this helper and the calling test goes on.
        ASSERT_EQ(1, EVP_PBE_scrypt(w.second, 8, salt.data(), salt.size(), 16384, 8, 1, 64u << 20, kek.data(),
                                    kek.size()));
        // The label joins the role and the serial, so the user and SO wraps of the same master key
        // are sealed under different labels.
        ASSERT_TRUE(SealGcm(kek, std::string(w.first) + ":" + serial, master.data(), master.size(), sealed));
        kv[std::string(w.first) + ".salt"] = ToHex(salt.data(), salt.size());
        kv[std::string(w.first) + ".wrap"] = ToHex(sealed.data(), sealed.size());
    }
    testkeys::WriteAll(f.PinPath(), FormatKeyValues(kv));
}

// Reads the file on each call, so a test sees what is stored at that moment and not what some
// store object remembers.
KeyValues PinState(const KeyFolder& f)
{
    Bytes raw = testkeys::ReadAll(f.PinPath());
    return ParseKeyValues(std::string(raw.begin(), raw.end()));
}

} // namespace

// A key sealed at the old cost: setting a PIN leaves every PIN opening the
// same master key (the wrap not sealed anew keeps its own cost).
TEST_F(PinStoreTest, PinsSetOnAnOldCostKeyKeepOpeningIt)
{
    SecureBytes master;
    // The master key must be fetched before the PIN file is replaced. The old-style file then
    // wraps the very key that the rest of the folder was sealed with.
    ASSERT_EQ(0, PinStore(folder, manifest).Login("12345678", master, nullptr));
    const Bytes good = master.b;
    struct Case {
        const char* name;
        std::function<int(PinStore&)> set;  // sets the user PIN to 11223344
        // A change by the user knows just the user PIN, so the SO wrap cannot be sealed anew and
        // stays at 16384. An unlock has the SO PIN at hand and raises that wrap to 65536 as well.
        const char* soCost;                 // the SO wrap's cost after it
    } cases[] = {
        {"change", [](PinStore& s) { return s.ChangeUser("12345678", "11223344", nullptr); }, "16384"},
        {"unlock", [](PinStore& s) { return s.UnlockWithSo("86427531", "11223344"); }, "65536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteOldCostPinFile(folder, serial, good);
        PinStore store(folder, manifest);
        ASSERT_EQ(0, c.set(store));
        EXPECT_EQ("65536", PinState(folder)["user.n"]);
        EXPECT_EQ(c.soCost, PinState(folder)["so.n"]);
        unsigned retries = 0;
        EXPECT_EQ(TC_ERR_PIN_INCORRECT, Login("12345678", &retries));
        SecureBytes opened;
        EXPECT_EQ(0, PinStore(folder, manifest).Login("11223344", opened, &retries));
        EXPECT_EQ(6u, retries);
        // A login that succeeds is not enough: another master key would leave the private keys
        // sealed and useless.
        EXPECT_TRUE(opened.b == good);
        // The SO PIN still opens it, and so does the PIN it sets.
        EXPECT_EQ(0, PinStore(folder, manifest).UnlockWithSo("86427531", "55667788"));
        // Takes the PIN the SO has just set as the old one, so it fails unless that unlock left a
        // usable wrap.
        EXPECT_EQ(0, PinStore(folder, manifest).ChangeUser("55667788", "99887766", nullptr));
        EXPECT_EQ(0, PinStore(folder, manifest).Login("99887766", opened, &retries));
        EXPECT_TRUE(opened.b == good);
    }
}

// A right PIN whose check is killed during scrypt costs no try: the next
// check gives it back (a wrong PIN then costs its one).
TEST_F(PinStoreTest, CheckKilledMidwayCostsNoTry)
{
    // right starts a check that is to be killed, and wrong makes one failing check afterwards.
    // Both use the same PIN, user or SO, named by who.
    struct Case {
        const char* who;
        std::function<void()> right, wrong;
    } cases[] = {
        {"user", [&] { SecureBytes m; PinStore(folder, manifest).Login("12345678", m, nullptr); },
         [&] { EXPECT_EQ(TC_ERR_PIN_INCORRECT, Login("00000000", nullptr)); }},
        {"so", [&] { PinStore(folder, manifest).UnlockWithSo("86427531", "11223344"); },
         [&] { EXPECT_EQ(TC_ERR_PIN_INCORRECT, PinStore(folder, manifest).UnlockWithSo("00000000", "11223344")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        const std::string count = std::string(c.who) + ".tries";
        // The count has to be full here, or the 5 that the loop waits for could be there before
        // the child has done anything.
        ASSERT_EQ("6", PinState(folder)[count]);
        pid_t pid = fork();
        if (pid == 0) {
            // The check runs in a child so that it can be killed. _exit skips destructors, which
            // would otherwise delete the parent's key folder.
            c.right();
            _exit(0);
        }
        // The lowered count in the file is the sign that the try has been taken and the check is
        // under way. The loop also ends if the child finishes first.
        while (PinState(folder)[count] != "5" && waitpid(pid, nullptr, WNOHANG) == 0)
            usleep(200);
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        // If the loop has already collected the child, the second waitpid fails and st stays 0,
        // which is not a signal death. The test then stops with this message instead of passing
        // without a kill.
        ASSERT_TRUE(WIFSIGNALED(st)) << "the check ended before the kill";
        c.wrong();
        // The killed try is given back, 5 to 6, and the wrong PIN takes one, leaving 5. Were it
        // not given back, the count would be 4.
        EXPECT_EQ("5", PinState(folder)[count]);
        EXPECT_EQ(0, Login("12345678", nullptr));  // the PIN as it was
        // Sets the same user PIN again and restores the SO count, so the next case starts from the
        // same state.
        EXPECT_EQ(0, PinStore(folder, manifest).UnlockWithSo("86427531", "12345678"));
        EXPECT_EQ("6", PinState(folder)[count]);
    }
}

namespace {

// The step hook's plan: the folder sync numbered g_syncAt (from 1) fails;
// g_syncs counts them.
int g_syncAt = 0, g_syncs = 0;

bool FailOneSync(const char* step)
{
    // Other steps pass without being counted. With g_syncAt at 2 the first sync passes, the second
    // returns false and fails, and the third passes again. At 0 none fails, because counting
    // starts from 1.
    return strcmp(step, "sync") != 0 || ++g_syncs != g_syncAt;
}

} // namespace

// A failed folder sync at each point of a PIN change and of an unlock: an
// answer 0 means the new PIN opens the key, any other answer that the old
// one still does. A sync that fails after the PIN file's rename does not turn
// a change in force into a failure.
TEST_F(PinStoreTest, AChangeAnsweredAsFailedLeftThePinAsItWas)
{
    const Bytes start = testkeys::ReadAll(folder.PinPath());
    const std::string log = dir.Path() + "/pin.log";
    TCommon::TLogger::SetLogFilePath(log.c_str());
    struct Case {
        const char* name;
        std::function<int()> change;  // the user PIN from 12345678 to 11223344
    } cases[] = {
        {"change", [&] { return PinStore(folder, manifest).ChangeUser("12345678", "11223344", nullptr); }},
        {"unlock", [&] { return PinStore(folder, manifest).UnlockWithSo("86427531", "11223344"); }},
    };
    for (const Case& c : cases) {
        testkeys::WriteAll(folder.PinPath(), start);
        // This first run has no failure and just counts the syncs. The loop below then needs no
        // fixed number and follows the code if syncs are added.
        g_syncAt = 0;
        g_syncs = 0;
        SetStepHook(FailOneSync);
        ASSERT_EQ(TC_OK, c.change()) << c.name;
        SetStepHook(nullptr);
        const int syncs = g_syncs;
        ASSERT_GE(syncs, 1) << c.name << ": no folder sync is asked for";
        for (int at = 1; at <= syncs; ++at) {
            SCOPED_TRACE(std::string(c.name) + ", sync " + std::to_string(at) + " of " + std::to_string(syncs));
            // The PIN file is put back before each round, because the round before may have
            // changed the PIN.
            testkeys::WriteAll(folder.PinPath(), start);
            g_syncAt = at;
            g_syncs = 0;
            SetStepHook(FailOneSync);
            const int rc = c.change();
            // The hook is removed before the logins below, whose own syncs would otherwise be
            // counted and might fail.
            SetStepHook(nullptr);
            unsigned retries = 0;
            // Either answer is allowed for a sync before the last, but the PIN in force must agree
            // with it.
            if (rc == TC_OK) {
                EXPECT_EQ(TC_OK, Login("11223344", &retries));
                EXPECT_EQ(TC_ERR_PIN_INCORRECT, Login("12345678", &retries));
            } else {
                EXPECT_EQ(TC_ERR_IO, rc);
                EXPECT_EQ(TC_OK, Login("12345678", &retries));
            }
            if (at == syncs) {  // after the new PIN file's rename
                EXPECT_EQ(TC_OK, rc);
            }
        }
    }
    TCommon::TLogger::SetLogFilePath("");  // the default folder again (the test's own under run-test)
    const Bytes logged = testkeys::ReadAll(log);
    // A failure that is not reported to the caller must at least leave a trace in the log.
    EXPECT_NE(std::string::npos, std::string(logged.begin(), logged.end()).find("sync failed"));
}

TEST_F(PinStoreTest, PinIsNotStoredInClear)
{
    // Looks for both PINs as plain text in the files that deal with them or with the key they
    // protect.
    for (const char* name : {"pin", "manifest", "containers/c0/sign.key"}) {
        Bytes raw = testkeys::ReadAll(folder.Path() + "/" + std::string(name));
        std::string text(raw.begin(), raw.end());
        EXPECT_EQ(std::string::npos, text.find("12345678")) << name;
        EXPECT_EQ(std::string::npos, text.find("86427531")) << name;
    }
    // The sealed private key is no PKCS#8 in clear.
    Bytes sealed = testkeys::ReadAll(folder.Path() + "/containers/c0/sign.key");
    EXPECT_FALSE(ParsePrivateKeyDer(sealed.data(), sealed.size()));
}

// Links above the key root are the user's (a home reached through one) and
// followed; from the root down none is: a linked key folder is no key.
TEST(KeyRoot, LinksAboveTheRootAreFollowedBelowItNot)
{
    testkeys::TempDir dir;
    ASSERT_TRUE(MakeDir0700(dir.Path() + "/var"));
    // The link target is relative, so home leads to the var folder beside it and the key root is
    // reached through a link.
    ASSERT_EQ(0, symlink("var", (dir.Path() + "/home").c_str()));
    const std::string root = dir.Path() + "/home/user/keys";
    ASSERT_NO_THROW(testkeys::MakeKey(root, "SM2", "VIALINK"));
    ASSERT_NO_THROW(testkeys::AddSeal(root, "VIALINK", "seal", 40, 40));
    KeyFolder f(root + "/VIALINK");
    KeyManifest m;
    ASSERT_EQ(0, f.LoadManifest(m));
    SecureBytes master;
    EXPECT_EQ(0, PinStore(f, m).Login("12345678", master, nullptr));

    // The target is the folder that loaded without trouble above, so the link itself is the sole
    // reason for a refusal.
    ASSERT_EQ(0, symlink("VIALINK", (root + "/LINKED").c_str()));
    EXPECT_NE(0, KeyFolder(root + "/LINKED").LoadManifest(m));
}

TEST(PinRule, StrongRuleRefusesWeakPinsWithItsOwnCode)
{
    testkeys::TempDir dir;
    std::string serial = testkeys::MakeKey(dir.Path(), "RSA", "RULEKEY", "24681357", false, true);
    KeyFolder f(dir.Path() + "/" + serial);
    KeyManifest m;
    ASSERT_EQ(0, f.LoadManifest(m));
    PinStore store(f, m);
    unsigned retries = 0;
    // One PIN is a plain run of digits and the other repeats a single digit. Both calls give the
    // right old PIN, so the refusal concerns the new one.
    EXPECT_EQ(TC_ERR_PIN_RULE, store.ChangeUser("24681357", "12345678", &retries));
    EXPECT_EQ(TC_ERR_PIN_RULE, store.ChangeUser("24681357", "55555555", &retries));
    // Uses the old PIN once more, which shows that the two refusals changed nothing.
    EXPECT_EQ(0, store.ChangeUser("24681357", "97531864", &retries));
    SecureBytes master;
    EXPECT_EQ(TC_ERR_PIN_INCORRECT, store.Login("24681357", master, &retries));
    EXPECT_EQ(0, store.Login("97531864", master, &retries));
}

// A FIFO named like a temporary must not stop the sweep (it runs under the
// key's lock): the sweep ends, removes the dead writer's file, keeps the FIFO.
TEST(DeadTemporaries, SweepPassesOverAFifo)
{
    const ScratchDir scratch("tirvo-sweep");
    ASSERT_FALSE(scratch.path().empty());
    const std::string dir = scratch.path();
    // Opening a FIFO for reading normally waits until a writer appears, and none does here. A
    // sweep that opened it that way would hang.
    ASSERT_EQ(mkfifo((dir + "/.tmp-fifo").c_str(), 0600), 0);
    FILE* dead = fopen((dir + "/.tmp-dead").c_str(), "w");
    ASSERT_NE(dead, nullptr);
    fclose(dead);
    // The sweep runs in a child so that a hang can be ended and reported. _exit keeps the child
    // from removing the scratch folder that the parent still checks.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RemoveDeadTemporaries(dir);
        _exit(0);
    }
    // With -1 WIFEXITED is false, so the status counts as a normal end just when waitpid has
    // filled it in.
    int status = -1;
    // Waits at most 100 times 100 ms, about ten seconds, and stops as soon as the child has ended.
    for (int waited = 0; waited < 100 && waitpid(child, &status, WNOHANG) == 0; ++waited)
        usleep(100 * 1000);
    const bool ended = WIFEXITED(status);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the sweep blocked on the FIFO";
    EXPECT_NE(access((dir + "/.tmp-dead").c_str(), F_OK), 0);
    EXPECT_EQ(access((dir + "/.tmp-fifo").c_str(), F_OK), 0);
}
