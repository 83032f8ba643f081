// Symmetric and public-key encryption and envelopes, judged by the openssl
// command: SM4/AES against "openssl enc", RSA and SM2 against "openssl
// pkeyutl", RSA envelopes against "openssl cms"; streamed file forms against
// the one-shot calls on files around 10 MiB.
#include <gtest/gtest.h>

#include "KeyExtras.h"
#include "KeyFixture.h"
#include "FileUtil.h"

using namespace TIRVO_CRYPTO;
using namespace keyfix;
using TCommon::TBuffer;

namespace {

class Crypt : public KeyFixture {
protected:
    void SetUp() override
    {
        KeyFixture::SetUp();
        // Encryption pairs made by openssl, imported so openssl can use the private keys.
        Sh(work, "openssl req -x509 -newkey rsa:2048 -nodes -keyout rsaenc.key -out rsaenc.pem -days 30"
                 " -subj /CN=rsa-enc -addext keyUsage=keyEncipherment 2>/dev/null");
        // The && keeps the certificate step from running without a key. distid sets the signer
        // identity that SM2 mixes into the hash of the self-signature.
        Sh(work, "openssl genpkey -algorithm SM2 -out sm2enc.key && openssl req -x509 -new -key sm2enc.key -sm3"
                 " -sigopt distid:1234567812345678 -subj /CN=sm2-enc -out sm2enc.pem -days 30");
        tc::KeyExtras extras(root);
        std::string error;
        // Each pair ties a key serial to a file stem: "RSA1" with "rsaenc" imports rsaenc.pem and
        // rsaenc.key. A failed ASSERT here leaves SetUp, and gtest then skips the test body.
        for (auto s : {std::make_pair("RSA1", "rsaenc"), std::make_pair("SM21", "sm2enc")}) {
            tc::EncCertOptions o;
            o.serial = s.first;
            o.pin = kPin;
            o.certPem = Path(std::string(s.second) + ".pem");
            o.keyPem = Path(std::string(s.second) + ".key");
            ASSERT_EQ(0, extras.AddEncCert(o, error)) << error;
        }
    }
    // The certificate fetched with 0 has to be the one imported in SetUp, because the tests
    // encrypt to it and then let openssl decrypt with the matching .key file.
    Bytes EncCert(const std::string& serial) { return CurrentCert(Key(serial), 0); }
};

// Both members must mean the same algorithm, key length and mode, otherwise the byte comparison
// with openssl fails.
struct SymmCase {
    EncryptType type;
    const char* cipher;   // openssl enc name
};

// Two types share a cipher with another row: ENC_DEFAULT gives the same output as ENC_AES256_CBC,
// and ENC_SM2_ENVELOPE used as a plain symmetric type is SM4-CBC.
const SymmCase kSymm[] = {
    {ENC_DEFAULT, "aes-256-cbc"},     {ENC_SM4_ECB, "sm4-ecb"},        {ENC_SM4_CBC, "sm4-cbc"},
    {ENC_SM4_CFB, "sm4-cfb"},         {ENC_SM4_OFB, "sm4-ofb"},        {ENC_AES128_ECB, "aes-128-ecb"},
    {ENC_AES128_CBC, "aes-128-cbc"},  {ENC_AES128_CFB, "aes-128-cfb"}, {ENC_AES128_OFB, "aes-128-ofb"},
    {ENC_AES256_ECB, "aes-256-ecb"},  {ENC_AES256_CBC, "aes-256-cbc"}, {ENC_AES256_CFB, "aes-256-cfb"},
    {ENC_AES256_OFB, "aes-256-ofb"},  {ENC_SM2_ENVELOPE, "sm4-cbc"},
};

// Runs in dir, so in and out are names relative to it. -K hands over the raw key in hex, which
// means no password derivation and no salt header in the output; the result can be compared byte
// for byte.
std::string OpensslEnc(const std::string& dir, const char* cipher, const Bytes& key, const std::string& in,
                       const std::string& out, bool decrypt = false)
{
    // ECB has no IV, while the chained and stream modes need one next to -K. The 32 hex digits
    // make one 16-byte block, and it has to equal the IV the library uses when the caller gives
    // none.
    std::string ecb = std::string(cipher).find("ecb") != std::string::npos ? "" : " -iv 00000000000000000000000000000000";
    return Sh(dir, std::string("openssl enc -") + cipher + (decrypt ? " -d" : "") + " -K "
                       + tc::ToHex(key.data(), key.size()) + ecb + " -in " + in + " -out " + out);
}

// Drives one Init, Update, Final sequence from file in to file out with no IV given. It uses
// EXPECT because ASSERT needs a function returning void, so a failed step is recorded and the
// later steps still run.
Bytes Streamed(bool encrypt, EncryptType type, const Bytes& key, const std::string& in, const std::string& out,
               size_t chunk)
{
    void* ctx = nullptr;
    EXPECT_EQ(0, (encrypt ? EncryptSymmInit : DecryptSymmInit)(type, out.c_str(), nullptr, key.data(),
                                                               (unsigned)key.size(), &ctx));
    Bytes data = testkeys::ReadAll(in);
    // The last piece is whatever remains: 10485761 bytes in chunks of 1000003 make ten full
    // updates and one of 485731. An empty file makes no update at all, so Init is followed
    // directly by Final.
    for (size_t at = 0; at < data.size(); at += chunk) {
        size_t n = std::min(chunk, data.size() - at);
        EXPECT_EQ(0, (encrypt ? EncryptSymmUpdate : DecryptSymmUpdate)(ctx, data.data() + at, (unsigned)n));
    }
    // The output is complete only after Final, which handles the last block and its padding, so
    // the file is read back afterwards.
    EXPECT_EQ(0, (encrypt ? EncryptSymmFinal : DecryptSymmFinal)(ctx));
    return testkeys::ReadAll(out);
}

} // namespace

TEST_F(Crypt, SymmetricTypesEqualOpensslEncAndRoundTrip)
{
    // 37 bytes are two blocks and 5 bytes. ECB and CBC pad them with 11 bytes to 48, while CFB and
    // OFB keep the length at 37.
    Bytes plain = testkeys::RandomData(37, 7);  // not a whole block: padding shows
    testkeys::WriteAll(Path("plain.bin"), plain);
    for (const SymmCase& c : kSymm) {
        SCOPED_TRACE(c.cipher);
        TBuffer key, cipher, back;
        // The type decides the key length, and the hex form of this same key goes to openssl, so a
        // key of the wrong size would show up there too.
        ASSERT_EQ(0, GenerateSymmKey(c.type, &key));
        Bytes k = ToBytes(key);
        ASSERT_EQ(0, EncryptSymm(c.type, plain.data(), (unsigned)plain.size(), k.data(), (unsigned)k.size(), &cipher));
        OpensslEnc(work, c.cipher, k, "plain.bin", "ossl.bin");
        // Equal bytes prove that mode, IV and padding all agree, which a round trip through the
        // library alone could not show.
        EXPECT_EQ(testkeys::ReadAll(Path("ossl.bin")), ToBytes(cipher));
        ASSERT_EQ(0, DecryptSymm(c.type, cipher.GetData(), cipher.GetLength(), k.data(), (unsigned)k.size(), &back));
        EXPECT_EQ(plain, ToBytes(back));
    }
}

TEST_F(Crypt, SymmetricRefusesWrongKeysTypesAndDamage)
{
    Bytes data = testkeys::RandomData(32, 1), k16(16, 1), k32(32, 2);
    TBuffer out;
    // The key length must fit the type exactly: 16 bytes are too short for the AES-256 default,
    // and 32 are too long for SM4 rather than being cut.
    EXPECT_EQ(TC_ERR_KEY_LENGTH, EncryptSymm(ENC_DEFAULT, data.data(), 32, k16.data(), 16, &out));
    EXPECT_EQ(TC_ERR_KEY_LENGTH, EncryptSymm(ENC_SM4_CBC, data.data(), 32, k32.data(), 32, &out));
    // Numbers outside the supported types are refused both when encrypting and when generating a
    // key.
    EXPECT_EQ(TC_ERR_BAD_VALUE, EncryptSymm((EncryptType)5, data.data(), 32, k16.data(), 16, &out));
    EXPECT_EQ(TC_ERR_BAD_VALUE, GenerateSymmKey((EncryptType)99, &out));
    // a cipher text that is no whole number of blocks, and wrong padding
    EXPECT_EQ(TC_ERR_DECRYPT, DecryptSymm(ENC_SM4_CBC, data.data(), 31, k16.data(), 16, &out));
    ASSERT_EQ(0, EncryptSymm(ENC_SM4_CBC, data.data(), 32, k16.data(), 16, &out));
    Bytes cipher = ToBytes(out);
    Bytes other(16, 9);
    // CBC has no integrity check, so only the padding betrays a wrong key. Roughly one wrong key
    // in 256 yields padding that looks valid, so other keys or data here could make the call
    // succeed. The exact error code is left open.
    EXPECT_NE(0, DecryptSymm(ENC_SM4_CBC, cipher.data(), (unsigned)cipher.size(), other.data(), 16, &out));
}

TEST_F(Crypt, StreamedFilesEqualOneShotAndOpenssl)
{
    Bytes key(16, 0x5A), key32(32, 0x3C);
    // The sizes cover no data, less than a block, whole blocks and one byte more. 10485760 is
    // 655360 whole blocks, so CBC adds a full padding block; with 10485761 the padding is 15
    // bytes. Both give 10485776 bytes of cipher text.
    for (size_t size : {size_t(0), size_t(1), size_t(10485760), size_t(10485761)}) {
        SCOPED_TRACE(size);
        Bytes plain = testkeys::RandomData(size, (unsigned)size);
        testkeys::WriteAll(Path("in.bin"), plain);
        // One padded mode and one stream mode, since only the first has to hold back a block for
        // Final.
        for (auto c : {std::make_pair(ENC_SM4_CBC, key), std::make_pair(ENC_AES256_OFB, key32)}) {
            TBuffer one;
            ASSERT_EQ(0, EncryptSymm(c.first, plain.data(), (unsigned)plain.size(), c.second.data(),
                                     (unsigned)c.second.size(), &one));
            // 1000003 leaves 3 bytes over after whole blocks, so each update has to carry a
            // partial block into the next. Decryption below uses 4 MiB pieces, which end on block
            // borders.
            Bytes streamed = Streamed(true, c.first, c.second, Path("in.bin"), Path("enc.bin"), 1000003);
            EXPECT_EQ(ToBytes(one), streamed);
            Bytes back = Streamed(false, c.first, c.second, Path("enc.bin"), Path("dec.bin"), 4u << 20);
            EXPECT_TRUE(back == plain);
        }
        // The chunk of 10485760 takes the third size in a single update and leaves a one-byte
        // update for the fourth.
        OpensslEnc(work, "sm4-cbc", key, "in.bin", "ossl.bin");
        EXPECT_TRUE(testkeys::ReadAll(Path("ossl.bin")) == Streamed(true, ENC_SM4_CBC, key, Path("in.bin"),
                                                                      Path("enc.bin"), 10485760));
    }
}

TEST_F(Crypt, StreamedFinalReleasesAfterFailureAndLeavesNoFile)
{
    Bytes key(16, 1), bad = testkeys::RandomData(33, 3);
    void* ctx = nullptr;
    std::string out = Path("never.bin");
    ASSERT_EQ(0, DecryptSymmInit(ENC_SM4_CBC, out.c_str(), nullptr, key.data(), 16, &ctx));
    // Update accepts any length, because more data could still follow. Only Final can tell that 33
    // bytes, two blocks and one byte, are not whole.
    ASSERT_EQ(0, DecryptSymmUpdate(ctx, bad.data(), (unsigned)bad.size()));
    EXPECT_EQ(TC_ERR_DECRYPT, DecryptSymmFinal(ctx));  // 33 bytes: no whole block
    // The failed Final has already released the context. ctx is passed by value and still holds
    // the old pointer, so the library has to recognise it as no longer valid.
    EXPECT_EQ(TC_ERR_BAD_HANDLE, DecryptSymmFinal(ctx));
    EXPECT_FALSE(tc::IsFile(out));
    // An empty listing would let the loop below pass without checking anything.
    EXPECT_TRUE(tc::ListDir(work).size() > 0);
    for (const std::string& n : tc::ListDir(work, true))
        EXPECT_EQ(std::string::npos, n.find("never.bin.tmp")) << n;
    // a given IV changes CBC output as openssl's -iv does
    unsigned char iv[16];
    // Gives the bytes 0 to 15, the same as 000102...0f in the openssl command below.
    for (int i = 0; i < 16; ++i)
        iv[i] = (unsigned char)i;
    Bytes plain = testkeys::RandomData(20, 4);
    testkeys::WriteAll(Path("p.bin"), plain);
    // ctx is overwritten with a new handle, so the ended one above does not matter here.
    ASSERT_EQ(0, EncryptSymmInit(ENC_SM4_CBC, Path("iv.bin").c_str(), iv, key.data(), 16, &ctx));
    ASSERT_EQ(0, EncryptSymmUpdate(ctx, plain.data(), (unsigned)plain.size()));
    ASSERT_EQ(0, EncryptSymmFinal(ctx));
    Sh(work, "openssl enc -sm4-cbc -K " + tc::ToHex(key.data(), 16) + " -iv 000102030405060708090a0b0c0d0e0f"
                 " -in p.bin -out ivossl.bin");
    EXPECT_EQ(testkeys::ReadAll(Path("ivossl.bin")), testkeys::ReadAll(Path("iv.bin")));
}

TEST_F(Crypt, RsaAndSm2EncryptOpenWithOpensslAndTheKey)
{
    // 100 bytes fit in one RSA operation: a 2048-bit key holds 256 bytes, of which PKCS #1 v1.5
    // padding takes at least 11, leaving 245.
    Bytes plain = testkeys::RandomData(100, 11);
    testkeys::WriteAll(Path("plain.bin"), plain);
    for (auto s : {std::make_pair("RSA1", "rsaenc"), std::make_pair("SM21", "sm2enc")}) {
        SCOPED_TRACE(s.first);
        Bytes cert = EncCert(s.first);
        TBuffer cipher, back;
        ASSERT_EQ(0, Encrypt(plain.data(), (unsigned)plain.size(), cert.data(), (unsigned)cert.size(), &cipher));
        testkeys::WriteAll(Path("cipher.bin"), ToBytes(cipher));
        // Both encryptions are randomised, so cipher texts cannot be compared; decrypting with
        // openssl and comparing the plain text is the test.
        Sh(work, std::string("openssl pkeyutl -decrypt -inkey ") + s.second + ".key -in cipher.bin -out ossl.bin");
        EXPECT_EQ(plain, testkeys::ReadAll(Path("ossl.bin")));

        IKeyObject* k = Key(s.first);
        // Encrypting needed only the certificate, but decrypting uses the private key and
        // therefore a login. LoggedIn then supplies a key object for the rest of the loop.
        EXPECT_EQ(TC_ERR_NOT_LOGGED_IN, k->Decrypt(cipher.GetData(), cipher.GetLength(), &back));
        k = LoggedIn(s.first);
        ASSERT_EQ(0, k->Decrypt(cipher.GetData(), cipher.GetLength(), &back));
        EXPECT_EQ(plain, ToBytes(back));

        // The opposite direction: -certin makes openssl take the public key from the certificate,
        // and the key object has to open the result.
        Sh(work, std::string("openssl pkeyutl -encrypt -certin -inkey ") + s.second + ".pem -in plain.bin -out o.bin");
        Bytes o = testkeys::ReadAll(Path("o.bin"));
        ASSERT_EQ(0, k->Decrypt(o.data(), (unsigned)o.size(), &back));
        EXPECT_EQ(plain, ToBytes(back));
        // One flipped bit is enough. RSA then decrypts to noise without proper padding, and SM2
        // cipher text carries a hash of the plain text that no longer matches.
        o[o.size() / 2] ^= 1;
        EXPECT_EQ(TC_ERR_DECRYPT, k->Decrypt(o.data(), (unsigned)o.size(), &back));

        // file form: the same cipher text format, written atomically
        void* ctx = nullptr;
        ASSERT_EQ(0, EncryptInitFile(cert.data(), (unsigned)cert.size(), Path("file.bin").c_str(), &ctx));
        // The 60 and 40 bytes must be joined into one message, since openssl decrypts the file in
        // a single operation to all 100 bytes.
        ASSERT_EQ(0, EncryptUpdate(ctx, plain.data(), 60));
        ASSERT_EQ(0, EncryptUpdate(ctx, plain.data() + 60, 40));
        ASSERT_EQ(0, EncryptFinal(ctx));
        Sh(work, std::string("openssl pkeyutl -decrypt -inkey ") + s.second + ".key -in file.bin -out f.bin");
        EXPECT_EQ(plain, testkeys::ReadAll(Path("f.bin")));
    }
    Bytes cert = EncCert("RSA1"), big(300, 1);
    TBuffer out;
    // 300 bytes exceed even the 256-byte modulus. The next call keeps the data short and passes
    // the same filler as the certificate, so the parse error is what shows.
    EXPECT_EQ(TC_ERR_TOO_LARGE, Encrypt(big.data(), 300, cert.data(), (unsigned)cert.size(), &out));
    EXPECT_EQ(TC_ERR_CERT_PARSE, Encrypt(big.data(), 10, big.data(), 300, &out));
}

TEST_F(Crypt, RsaEnvelopesInteroperateWithOpensslCms)
{
    Bytes plain = testkeys::RandomData(5000, 21);
    testkeys::WriteAll(Path("plain.bin"), plain);
    Bytes cert = EncCert("RSA1");
    TBuffer env, enc, back;
    // With nullptr for the separate content, the encrypted data goes inside the envelope, and
    // openssl needs just that one file.
    ASSERT_EQ(0, Envelope(ENC_DEFAULT, plain.data(), (unsigned)plain.size(), cert.data(), (unsigned)cert.size(),
                          nullptr, &env));
    testkeys::WriteAll(Path("env.der"), ToBytes(env));
    Sh(work, "openssl cms -decrypt -inform DER -in env.der -recip rsaenc.pem -inkey rsaenc.key -out ossl.bin");
    EXPECT_EQ(plain, testkeys::ReadAll(Path("ossl.bin")));

    IKeyObject* k = LoggedIn("RSA1");
    ASSERT_EQ(0, k->DecryptEnvelope(env.GetData(), env.GetLength(), nullptr, 0, &back));
    EXPECT_EQ(plain, ToBytes(back));

    // split: content apart
    ASSERT_EQ(0, Envelope(ENC_DEFAULT, plain.data(), (unsigned)plain.size(), cert.data(), (unsigned)cert.size(),
                          &enc, &env));
    // CBC pads 5000 bytes to 5008, so the content part is never shorter than the plain text. The
    // envelope below 1000 bytes shows that the content is really not in it.
    EXPECT_GE(enc.GetLength(), plain.size());
    EXPECT_LT(env.GetLength(), 1000u);
    ASSERT_EQ(0, k->DecryptEnvelope(env.GetData(), env.GetLength(), enc.GetData(), enc.GetLength(), &back));
    EXPECT_EQ(plain, ToBytes(back));
    // A split envelope cannot be opened alone; the caller has to supply the content kept apart.
    EXPECT_EQ(TC_ERR_INVALID_PARAM, k->DecryptEnvelope(env.GetData(), env.GetLength(), nullptr, 0, &back));

    // made by openssl, DER and BER (streamed) forms, two ciphers
    for (const char* how : {"-aes256 -outform DER", "-aes128 -outform DER -stream", "-aes256 -outform DER -keyid"}) {
        SCOPED_TRACE(how);
        // -binary stops openssl from converting line ends in the random data. -stream writes
        // indefinite lengths, and -keyid names the recipient by subject key identifier instead of
        // issuer and serial number, so both forms of lookup are covered.
        Sh(work, std::string("openssl cms -encrypt -binary ") + how + " -in plain.bin -out o.der rsaenc.pem");
        Bytes o = testkeys::ReadAll(Path("o.der"));
        ASSERT_EQ(0, k->DecryptEnvelope(o.data(), (unsigned)o.size(), nullptr, 0, &back));
        EXPECT_EQ(plain, ToBytes(back));
    }
    // an envelope for another certificate
    Sh(work, "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 3 -subj /CN=o 2>/dev/null");
    // The envelope itself is well formed, so the error can come only from finding no recipient
    // entry for this key.
    Sh(work, "openssl cms -encrypt -binary -aes256 -outform DER -in plain.bin -out x.der other.pem");
    Bytes x = testkeys::ReadAll(Path("x.der"));
    EXPECT_EQ(TC_ERR_NOT_RECIPIENT, k->DecryptEnvelope(x.data(), (unsigned)x.size(), nullptr, 0, &back));
}

TEST_F(Crypt, EnvelopeFileFormsRoundTripForRsaAndSm2)
{
    Bytes plain = testkeys::RandomData(3u << 20, 5);
    testkeys::WriteAll(Path("plain.bin"), plain);
    // The envelope type has to suit the key: the default type goes with RSA, ENC_SM2_ENVELOPE with
    // SM2.
    for (auto s : {std::make_pair("RSA1", ENC_DEFAULT), std::make_pair("SM21", ENC_SM2_ENVELOPE)}) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(s.first) + (split ? " split" : " inside"));
            Bytes cert = EncCert(s.first);
            void* ctx = nullptr;
            std::string envPath = Path("f.env"), encPath = Path("f.enc"), outPath = Path("f.out");
            // A path for the content selects the split form; nullptr keeps the content in the
            // envelope file.
            ASSERT_EQ(0, EnvelopeInitFile(s.second, cert.data(), (unsigned)cert.size(),
                                          split ? encPath.c_str() : nullptr, envPath.c_str(), &ctx));
            // 3 MiB are 3145728 bytes: three updates of 1000000 and one of 145728.
            for (size_t at = 0; at < plain.size(); at += 1000000)
                ASSERT_EQ(0, EnvelopeUpdate(ctx, plain.data() + at, (unsigned)std::min<size_t>(1000000, plain.size() - at)));
            ASSERT_EQ(0, EnvelopeFinal(ctx));
            Bytes env = testkeys::ReadAll(envPath);

            IKeyObject* k = LoggedIn(s.first);
            TBuffer back;
            if (split) {
                Bytes enc = testkeys::ReadAll(encPath);
                ASSERT_EQ(0, k->DecryptEnvelope(env.data(), (unsigned)env.size(), enc.data(), (unsigned)enc.size(), &back));
                // In the split form Init gets only the envelope, which holds the wrapped key, and
                // the content follows through updates. Pieces of 777777 bytes do not end on block
                // borders.
                ASSERT_EQ(0, k->DecryptEnvelopeInitFile(env.data(), (unsigned)env.size(), outPath.c_str(), &ctx));
                for (size_t at = 0; at < enc.size(); at += 777777)
                    ASSERT_EQ(0, k->DecryptEnvelopeUpdate(ctx, enc.data() + at,
                                                          (unsigned)std::min<size_t>(777777, enc.size() - at)));
            } else {
                ASSERT_EQ(0, k->DecryptEnvelope(env.data(), (unsigned)env.size(), nullptr, 0, &back));
                // Here Init already receives the content within the envelope, so no update follows
                // and Final completes the output.
                ASSERT_EQ(0, k->DecryptEnvelopeInitFile(env.data(), (unsigned)env.size(), outPath.c_str(), &ctx));
                if (s.second == ENC_DEFAULT)
                    Sh(work, "openssl cms -decrypt -inform DER -in f.env -recip rsaenc.pem -inkey rsaenc.key -out o.bin"
                             " && cmp -s o.bin plain.bin");
            }
            EXPECT_TRUE(ToBytes(back) == plain);
            // Common end of both branches; ctx is the decrypting handle from whichever Init ran,
            // and the output is read only after this call.
            ASSERT_EQ(0, k->DecryptEnvelopeFinal(ctx));
            EXPECT_TRUE(testkeys::ReadAll(outPath) == plain);
        }
    }
    // the SM2 envelope names SM4-CBC and SM2 key transport
    Bytes cert = EncCert("SM21");
    TBuffer env;
    ASSERT_EQ(0, Envelope(ENC_SM2_ENVELOPE, plain.data(), 100, cert.data(), (unsigned)cert.size(), nullptr, &env));
    testkeys::WriteAll(Path("sm2.env"), ToBytes(env));
    std::string dump = Sh(work, "openssl asn1parse -inform DER -in sm2.env");
    // openssl prints this identifier as a number and the cipher by its name, which is why the two
    // searches look different.
    EXPECT_NE(std::string::npos, dump.find("1.2.156.10197.1.301.3")) << dump;
    EXPECT_NE(std::string::npos, dump.find(":sm4-cbc")) << dump;
}

TEST_F(Crypt, EnvelopeFinalReleasesAfterFailedUpdateWithoutOutput)
{
    Bytes cert = EncCert("RSA1"), data(10, 1);
    void* ctx = nullptr;
    std::string env = Path("e.env"), enc = Path("e.enc");
    ASSERT_EQ(0, EnvelopeInitFile(ENC_DEFAULT, cert.data(), (unsigned)cert.size(), enc.c_str(), env.c_str(), &ctx));
    ASSERT_EQ(0, EnvelopeUpdate(ctx, data.data(), 10));
    // A null pointer with a length of 5 is refused, and the context remembers the failure. Final
    // then returns the same error instead of writing an envelope over the 10 bytes that did
    // arrive.
    EXPECT_EQ(TC_ERR_INVALID_PARAM, EnvelopeUpdate(ctx, nullptr, 5));
    EXPECT_EQ(TC_ERR_INVALID_PARAM, EnvelopeFinal(ctx));  // data went missing: nothing is written
    // Final released the context although it failed, so the handle cannot be used again.
    EXPECT_EQ(TC_ERR_BAD_HANDLE, EnvelopeUpdate(ctx, data.data(), 10));
    EXPECT_FALSE(tc::IsFile(env));
    EXPECT_FALSE(tc::IsFile(enc));
    EXPECT_EQ(TC_ERR_INVALID_PARAM,
              EnvelopeInitFile(ENC_DEFAULT, cert.data(), (unsigned)cert.size(), "", env.c_str(), &ctx));
    // ctx still held the ended handle before this call; a failed Init sets it to null, so no
    // caller can go on with a stale one.
    EXPECT_EQ(nullptr, ctx);
    // The type is checked at Init, before any data is taken.
    EXPECT_EQ(TC_ERR_BAD_VALUE,
              EnvelopeInitFile((EncryptType)1, cert.data(), (unsigned)cert.size(), nullptr, env.c_str(), &ctx));
}
