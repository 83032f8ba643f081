// The key layer on software keys: listing, events, identity by serial,
// PIN and file operations, streamed file signing and envelopes judged by
// openssl.
#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include "MonitorTestSupport.h"
#include "keyctrl.h"

using namespace MonitorTest;

namespace {

// The software keys are made once and shared by the tests, so each test has to put back what it
// changes: the PIN, the count of tries, files and plugged keys.
class KeyCtrlTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Sandbox();
        ASSERT_TRUE(MakeKey("KA0001"));
        ASSERT_TRUE(MakeKey("KB0002"));
        ASSERT_TRUE(WriteKeyFile("KB0002", "pinregular", "0123456789"));
        // A file with a one-character name and one byte of data, which the listing test expects to
        // be left out.
        ASSERT_TRUE(WriteKeyFile("KB0002", "x", "1"));
        ASSERT_TRUE(MakeKey("KC0003", "sm2"));
    }

    void SetUp() override
    {
        // The instance is shared between tests, so the keys are read again here; entries that an
        // earlier test erased from the list come back.
        keys = KeyCtrl::GetInstance();
        ASSERT_EQ(keys->GetKeyCerts(), 0);
    }

    // Gives the position in the current list, or -1 if the key is not there. It has to be looked
    // up afresh after the list changes.
    int Index(const std::string& serial)
    {
        for (size_t i = 0; i < keys->m_vecKeyData.size(); ++i)
            if (keys->m_vecKeyData[i].strKeySN == serial)
                return static_cast<int>(i);
        return -1;
    }

    // SetCurrentKey returns 1 on success, unlike the calls that return 0. A failed ASSERT leaves
    // only this helper, not the calling test.
    void MakeCurrent(const std::string& serial)
    {
        ASSERT_EQ(keys->SetCurrentKey(Index(serial)), 1) << serial;
    }

    static QString File(const QString& name) { return Sandbox() + "/" + name; }

    static void WriteBytes(const QString& path, qint64 size, char fill)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray block(1 << 20, fill);
        // Writes 1 MiB blocks and a shorter last one: 0x1400000 + 1 bytes take 20 full blocks and
        // then 1 byte. Size 0 leaves an empty file.
        for (qint64 left = size; left > 0; left -= block.size())
            f.write(block.constData(), qMin<qint64>(left, block.size()));
    }

    // Reads the highest resident memory of this process so far, in KiB. The value does not fall
    // when memory is freed, so the difference of two readings shows how far the peak rose.
    static long PeakKb()
    {
        QFile f("/proc/self/status");
        f.open(QIODevice::ReadOnly);
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLong();
        return 0;
    }

    KeyCtrl* keys = nullptr;
};

TEST_F(KeyCtrlTest, ListsKeysCertificatesAndFilesLongerThanOneByte)
{
    ASSERT_EQ(keys->m_vecKeyData.size(), 3u);
    const KeyData& b = keys->m_vecKeyData[Index("KB0002")];
    EXPECT_EQ(b.strKeyDesc, "Soft Key KB0002");
    ASSERT_EQ(b.vecCertData.size(), 2u);
    int sign = 0;
    for (const KeyCertData& c : b.vecCertData) {
        // Adds up the flags, so the total of 1 below means that exactly one of the two
        // certificates is for signing.
        sign += c.bSignCert;
        EXPECT_TRUE(c.bRSA);
        EXPECT_EQ(c.nKeyBits, 256u);
        EXPECT_EQ(c.strNotBefore.size(), 19u) << c.strNotBefore;
        EXPECT_FALSE(c.strCertB64.empty());
        EXPECT_FALSE(c.strCertSN.empty());
    }
    EXPECT_EQ(sign, 1);
    ASSERT_EQ(b.vecFileData.size(), 1u);
    EXPECT_EQ(b.vecFileData[0].strFileName, "pinregular");
    EXPECT_EQ(b.vecFileData[0].strFileData, "MDEyMzQ1Njc4OQ==");
    // The length is that of the Base64 text: 10 bytes are encoded in 4 groups of 4 characters,
    // giving 16.
    EXPECT_EQ(b.vecFileData[0].nFileLen, 16);
    EXPECT_FALSE(keys->m_vecKeyData[Index("KC0003")].vecCertData.front().bRSA);

    // With three keys listed, position 5 is invalid: the call returns 0 and no key is current.
    EXPECT_EQ(keys->SetCurrentKey(5), 0);
    EXPECT_TRUE(keys->m_curKeyData.strKeySN.empty());
    QByteArray out;
    keys->GetSealData(out, -1);
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(KeyCtrlTest, EventsArriveOnTheMainThreadAndRereadTheKeys)
{
    QList<bool> events;
    bool onMain = true;
    // Connected without a receiver object, the lambda runs in the thread that emits the signal, so
    // the thread check really tests where the event is delivered.
    auto c = QObject::connect(keys, &KeyCtrl::KeyInsertRemoveSignal, [&](bool inserted) {
        events << inserted;
        onMain = onMain && QThread::currentThread() == qApp->thread();
    });
    ASSERT_TRUE(SoftKey({"unplug", "KC0003"}));
    ASSERT_TRUE(WaitFor([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events.first(), false);
    // By the time the event is seen, the list must already lack the key.
    EXPECT_EQ(Index("KC0003"), -1);
    ASSERT_TRUE(SoftKey({"plug", "KC0003"}));
    // Looks for any insert event, since the removal already stands in the list.
    ASSERT_TRUE(WaitFor([&] { return events.contains(true); }));
    EXPECT_NE(Index("KC0003"), -1);
    EXPECT_TRUE(onMain);
    // The lambda refers to local variables, while the shared KeyCtrl lives on after the test.
    QObject::disconnect(c);
}

// Guards against using a list position as a key-box position, which would send an operation to the
// wrong key.
TEST_F(KeyCtrlTest, OperationsActOnlyOnTheCurrentKeyWhenListAndKeyBoxDiffer)
{
    MakeCurrent("KB0002");
    // As if KA0001 (first in the key box) had been left out of the list:
    // list position 0 is now KB0002, key-box position 0 is still KA0001.
    keys->m_vecKeyData.erase(keys->m_vecKeyData.begin() + Index("KA0001"));
    ASSERT_EQ(keys->WriteFileToKey("marker", "only-on-B", false), 0);
    QString listing;
    ASSERT_TRUE(SoftKey({"list-files", "--serial", "KB0002"}, &listing));
    EXPECT_TRUE(listing.contains("marker")) << listing.toStdString();
    ASSERT_TRUE(SoftKey({"list-files", "--serial", "KA0001"}, &listing));
    EXPECT_FALSE(listing.contains("marker")) << listing.toStdString();
    // Leaves the files of KB0002 as the listing test expects them.
    EXPECT_EQ(keys->DeleteFile("marker"), 0);

    // The current key pulled out: nothing is sent to any other key.
    keys->m_vecKeyData.erase(keys->m_vecKeyData.begin() + Index("KB0002"));
    EXPECT_EQ(keys->DeleteCerts(), static_cast<int>(0xFFFFFFFF));
    // An arbitrary start value: finding it unchanged shows that no key reported a count.
    unsigned int tries = 7;
    EXPECT_EQ(keys->VerifyUserPin("123456", &tries), 1);
    EXPECT_EQ(tries, 7u);
    ASSERT_EQ(keys->GetKeyCerts(), 0);
    // Both certificates of KA0001 are still there, so DeleteCerts did not fall back to the first
    // key.
    EXPECT_EQ(keys->m_vecKeyData[Index("KA0001")].vecCertData.size(), 2u);
}

TEST_F(KeyCtrlTest, PinChecksReportTriesAndTheRuleCode)
{
    MakeCurrent("KA0001");
    // Starts at a value other than the expected 5, so the check proves that the count was filled
    // in.
    unsigned int tries = 10;
    EXPECT_NE(keys->VerifyUserPin("654321", &tries), 0);
    EXPECT_EQ(tries, 5u);
    EXPECT_EQ(keys->VerifyUserPin("123456", &tries), 0);
    // The old PIN is right, so this code comes from the new PIN being only two characters long.
    EXPECT_EQ(keys->ModifyUserPin("123456", "12", &tries), 0x4021000);
    EXPECT_EQ(keys->ModifyUserPin("123456", "abcdef", &tries), 0);
    // Puts the PIN back, because the other tests log in with it.
    EXPECT_EQ(keys->ModifyUserPin("abcdef", "123456", &tries), 0);
    keys->Logout();
}

// Runs the same sequence on an RSA and an SM2 key. Altered text must fail both verification and
// decryption with -1, so neither call can pass by merely finishing.
TEST_F(KeyCtrlTest, TestSequenceWorksOnRsaAndSm2Keys)
{
    for (const char* serial : {"KA0001", "KC0003"}) {
        MakeCurrent(serial);
        unsigned int tries = 10;
        ASSERT_EQ(keys->VerifyUserPin("123456", &tries), 0);
        QString sig, cipher;
        EXPECT_EQ(keys->TestCertSign("TIRVOTest", sig), 0) << serial;
        EXPECT_EQ(keys->TestCertSignVerify("TIRVOTest", sig), 0) << serial;
        EXPECT_EQ(keys->TestCertSignVerify("OtherData", sig), -1) << serial;
        EXPECT_EQ(keys->TestCertEncrypt("TIRVOTest", cipher), 0) << serial;
        EXPECT_EQ(keys->TestCertDecrypt("TIRVOTest", cipher), 0) << serial;
        // Decryption that does not give the encrypted text back is a failure.
        EXPECT_EQ(keys->TestCertDecrypt("TIRVOTesX", cipher), -1) << serial;
        keys->Logout();
    }
}

TEST_F(KeyCtrlTest, FileSignStreamsAndOpensslVerifiesTheDetachedSignature)
{
    MakeCurrent("KA0001");
    const QString src = File("big.bin"), sig = File("big.bin.txt");
    // 20 MiB plus one byte, so that reading in blocks of 1 MiB, for example, ends with a block of
    // a single byte.
    WriteBytes(src, 0x1400000 + 1, 'a');
    ASSERT_EQ(keys->FileSign(src, "123456", sig), 0);
    keys->Logout();
    QFile sigFile(sig);
    ASSERT_TRUE(sigFile.open(QIODevice::ReadOnly));
    const QByteArray text = sigFile.readAll();
    EXPECT_FALSE(text.contains('\n'));
    QFile der(File("big.p7"));
    ASSERT_TRUE(der.open(QIODevice::WriteOnly));
    // The signature file holds Base64 on one line, while openssl is asked for DER; the close below
    // flushes the bytes before openssl reads them.
    der.write(QByteArray::fromBase64(text));
    der.close();
    QString out;
    // An independent check: -noverify skips only the certificate chain, and -binary keeps openssl
    // from converting line ends in the content.
    EXPECT_EQ(Shell("openssl cms -verify -noverify -binary -inform DER -in '" + File("big.p7") + "' -content '" + src +
                    "' -out /dev/null", &out), 0) << out.toStdString();
    EXPECT_EQ(keys->FileSignedVerify(src, QString(), sig), 0);

    // One byte changed: the signature no longer verifies.
    QFile changed(src);
    ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
    // This is the last byte of the file, so signing or verifying that dropped the short final
    // block would be noticed.
    changed.seek(0x1400000);
    changed.write("b");
    changed.close();
    EXPECT_EQ(keys->FileSignedVerify(src, QString(), sig), 1);
    EXPECT_NE(Shell("openssl cms -verify -noverify -binary -inform DER -in '" + File("big.p7") + "' -content '" + src +
                    "' -out /dev/null"), 0);
}

TEST_F(KeyCtrlTest, FileSignEdgeCases)
{
    MakeCurrent("KC0003");
    const QString empty = File("empty.bin"), sig = File("empty.txt");
    WriteBytes(empty, 0, 'x');
    // An empty file is valid input, for signing as well as for verifying.
    ASSERT_EQ(keys->FileSign(empty, "123456", sig), 0);
    EXPECT_EQ(keys->FileSignedVerify(empty, QString(), sig), 0);
    // A wrong PIN: the login code, no output file.
    const QString other = File("never.txt");
    EXPECT_NE(keys->FileSign(empty, "999999", other), 0);
    EXPECT_FALSE(QFile::exists(other));
    unsigned int tries = 0;
    // The failed login above used up a try.
    keys->VerifyUserPin("123456", &tries); // back to full tries
    keys->Logout();
    // A signature file of one Base64 character.
    QFile tiny(File("tiny.txt"));
    tiny.open(QIODevice::WriteOnly);
    // One Base64 character carries 6 bits, less than a byte, so no signature can be decoded; the
    // call must report 1.
    tiny.write("Q");
    tiny.close();
    EXPECT_EQ(keys->FileSignedVerify(empty, QString(), File("tiny.txt")), 1);
}

TEST_F(KeyCtrlTest, EnvelopeRoundTripsFiftyMegabytesWithBoundedMemory)
{
    for (const char* serial : {"KA0001", "KC0003"}) {
        MakeCurrent(serial);
        const QString src = File("plain.bin"), env = File("plain.bin.env"), enc = File("plain.bin.enc"),
                      out = File("plain_Plain.bin");
        WriteBytes(src, 50 * 1000 * 1000, 'z');
        // Taken after the source file is written, so that WriteBytes does not count. In the second
        // round the peak of the first is already included.
        const long before = PeakKb();
        ASSERT_EQ(keys->FileEnvelop(src, QString(), env, enc), 0) << serial;
        ASSERT_EQ(keys->FileDecryptEnvelop(env, enc, "123456", out), 0) << serial;
        keys->Logout();
        const long grown = PeakKb() - before;
        // One copy of the 50,000,000 bytes is about 48,800 KiB, so the limit of 102,400 KiB leaves
        // room for two whole copies but not for three.
        EXPECT_LT(grown, 100 * 1024) << "peak memory grew by " << grown << " KiB";
        EXPECT_EQ(Shell("cmp -s '" + src + "' '" + out + "'"), 0) << serial;
        // Removed so that the next round cannot compare against a plain file left over from this
        // one.
        QFile::remove(out);
        // The wrong PIN does not open the envelope.
        EXPECT_EQ(keys->FileDecryptEnvelop(env, enc, "000000", out), -1);
        unsigned int tries = 0;
        // Restores the count of tries for the tests that follow.
        keys->VerifyUserPin("123456", &tries);
        keys->Logout();
    }
}

} // namespace
