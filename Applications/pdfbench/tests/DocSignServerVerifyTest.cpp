// What the signer reads back agrees with pdfsig; signatures whose check
// cannot run keep a record that reads not valid; the signer's own failures,
// time-stamp settings, signature room and working file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>
#include <vector>

#include "PdfJudge.h"
#include "SignerFixture.h"
#include "TBuffer.h"
#include "TestPdf.h"
#include "WorkFolder.h"

using namespace TIRVO_CRYPTO;

namespace {

// Runs the fixture script; returns its output file (the last argument naming one).
QString Fixture(const QStringList& args, const QString& out)
{
    // Starting at -1 makes a run that never sets the exit code count as a failure.
    int code = -1;
    QString log = PdfJudge::Run(TIRVO_TEST_PYTHON,
                                QStringList() << QString(TIRVO_SOURCE_DIR) + "/Applications/pdfbench/tests/signed_pdf.py"
                                              << args,
                                &code);
    // A non-fatal check is used because the fatal ASSERT macros cannot return from a function that
    // gives back a value. The script's output is attached to the message.
    EXPECT_EQ(code, 0) << log.toStdString();
    // A failed run gives a null string, which callers catch with isEmpty() before they open the
    // file.
    return code == 0 ? out : QString();
}

// An RSA key and certificate for the openssl command, made once.
void OpensslSigner(QString* key, QString* cert)
{
    *key = g.work + "/openssl-key.pem";
    *cert = g.work + "/openssl-cert.pem";
    // Only the certificate is looked for; the key is taken to lie beside it from the same earlier
    // run. Later tests then share one pair.
    if (QFile::exists(*cert))
        return;
    int code = -1;
    QString out = PdfJudge::Run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", *key,
                                            "-out", *cert, "-subj", "/CN=Outside Signer", "-days", "3"},
                                &code);
    // A fatal failure leaves this helper only. The calling test goes on and has to stop at its own
    // checks.
    ASSERT_EQ(code, 0) << out.toStdString();
}

// pdfsig serves as the reference: no verdict is written into the loop, each file is put to both
// programs and the answers must match. The files are two good signatures of different kinds, plus
// a tampered and an appended copy of each.
TEST(DocSignServerVerify, ResultsAgreeWithPdfsig)
{
    QString key, cert;
    OpensslSigner(&key, &cert);
    // The output path is passed twice, once for the script to write to and once for Fixture to
    // hand back.
    QString detached = Fixture({"detached", g.work + "/agree-detached.pdf", key, cert}, g.work + "/agree-detached.pdf");
    QString sha1;
    {
        // The inner block destroys this signer before any reading starts, so the comparison below
        // rests on the saved file and not on the signer's memory.
        DocSignServer signer;
        ASSERT_EQ(signer.LoadFile(WritePdf("agree-in.pdf", TestPdf::MakeA4(2))), 0u);
        sha1 = SignTo(signer, Param(1, 1, 300, 400, 0, 0, g.rsa, g.rsaSeal), "agree-sha1.pdf");
    }
    ASSERT_FALSE(detached.isEmpty());
    ASSERT_FALSE(sha1.isEmpty());
    QStringList files = {detached, sha1};
    for (const QString& base : {detached, sha1}) {
        // Cuts the four characters of ".pdf", so "agree-detached.pdf" leads to
        // "agree-detached-tampered.pdf".
        QString stem = base.left(base.size() - 4);
        // The order matters to the last check of the test: the list becomes detached, sha1,
        // tampered detached, appended detached, tampered sha1, appended sha1.
        files << Fixture({"tamper", base, stem + "-tampered.pdf"}, stem + "-tampered.pdf");
        files << Fixture({"append", base, stem + "-appended.pdf"}, stem + "-appended.pdf");
    }
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        QString all;
        QVector<PdfJudge::Signature> sigs = PdfJudge::Pdfsig(file, &all);
        // Both programs must find exactly one signature, or index 0 below could mean different
        // things to them.
        ASSERT_EQ(sigs.size(), 1) << all.toStdString();
        DocSignServer reader;
        ASSERT_EQ(reader.LoadFile(file), 0u);
        unsigned int count = 0;
        ASSERT_EQ(reader.GetSignatureCount(&count), 0u);
        ASSERT_EQ(count, 1u);
        VerifyResult* r = reader.GetSignatureInfo(0);
        ASSERT_NE(r, nullptr);
        // IsValid gives a number, so it is turned into a bool before it is compared with pdfsig's
        // flag.
        EXPECT_EQ(bool(r->IsValid()), sigs[0].valid) << all.toStdString();
        EXPECT_EQ(r->IsWholeDocument(), sigs[0].totalDocument) << all.toStdString();
        // This holds for the tampered copies too: the certificate is read from the signature even
        // when the verdict is bad.
        EXPECT_EQ(r->GetSignedCertCount(), 1);
    }
    // The table holds both verdicts.
    EXPECT_TRUE(PdfJudge::Pdfsig(detached)[0].valid);
    // Index 2 is the tampered copy of the detached file. Without a good and a bad example the loop
    // could pass with every verdict the same.
    EXPECT_FALSE(PdfJudge::Pdfsig(files[2])[0].valid);
}

// Here the reader must be stricter than pdfsig: a good signature followed by bytes that may alter
// the page has to read not valid. The two rows share that verdict and differ in the recorded kind
// of change.
TEST(DocSignServerVerify, WhatFollowsTheSignedRevisionCanMakeItNotValid)
{
    QString key, cert;
    OpensslSigner(&key, &cert);
    QString base = g.work + "/after-base.pdf";
    ASSERT_FALSE(Fixture({"detached", base, key, cert}, base).isEmpty());
    const struct {
        const char* mode;
        VerifyResult::DocChange change;
    } rows[] = {
        // Bytes that are no update: they may change the page.
        {"junk", VerifyResult::CHANGE_UPDATES_FAIL},
        // A proper update replacing the page content: pdfsig, which checks
        // only the signed revision, calls the seal valid.
        {"restyle", VerifyResult::CHANGE_MODIFIED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        // The mode names both the script's command and the file, so "junk" gives "after-junk.pdf"
        // and the rows never overwrite each other.
        QString file = g.work + "/after-" + row.mode + ".pdf";
        ASSERT_FALSE(Fixture({row.mode, base, file}, file).isEmpty());
        QVector<PdfJudge::Signature> sigs = PdfJudge::Pdfsig(file);
        ASSERT_EQ(sigs.size(), 1);
        EXPECT_FALSE(sigs[0].totalDocument);
        DocSignServer reader;
        ASSERT_EQ(reader.LoadFile(file), 0u);
        VerifyResult* r = reader.GetSignatureInfo(0);
        ASSERT_NE(r, nullptr);
        // The PKCS#7 itself is good; what follows it decides.
        EXPECT_EQ(r->GetSignedCertCount(), 1);
        // Both rows read not valid, so only this value shows whether the added part could not be
        // followed or was followed and found to change the page.
        EXPECT_EQ(r->GetDocChange(), row.change);
        EXPECT_EQ(r->IsValid(), 0);
        EXPECT_FALSE(r->IsWholeDocument());
        // The check did run and gave a real "no", unlike the signatures in the next test, whose
        // check cannot run.
        EXPECT_FALSE(r->CouldNotVerify());
    }
}

// A failed check must still leave a record that can be found on the page, carries its reason and
// reads not valid. The test reaches that record by position and by index, then repeats the check
// to see that the record stays the same.
TEST(DocSignServerVerify, SignatureWhoseCheckCannotRunStaysNotValid)
{
    QString key, cert;
    OpensslSigner(&key, &cert);
    for (const char* contents : {"garbage", "missing"}) {
        SCOPED_TRACE(contents);
        QString file = g.work + QString("/broken-%1.pdf").arg(contents);
        ASSERT_FALSE(Fixture({"detached", file, key, cert, "--contents", contents}, file).isEmpty());
        DocSignServer reader;
        // The load itself succeeds; the failed check is not the load's failure.
        ASSERT_EQ(reader.LoadFile(file), 0u);
        unsigned int count = 0;
        ASSERT_EQ(reader.GetSignatureCount(&count), 0u);
        ASSERT_EQ(count, 1u);
        // The widget [100 600 250 700] of an A4 page: the seal is found and reads not valid.
        VerifyResult* r = reader.HitTest(0, QPoint(175, 192));
        // The point is the middle of the widget: 175 lies halfway between 100 and 250, and 192 is
        // 842 minus 650, because the view counts down from the top while PDF counts up from the
        // bottom.
        ASSERT_NE(r, nullptr);
        // The same pointer is expected, not merely equal contents: position and index must lead to
        // one shared record.
        EXPECT_EQ(reader.GetSignatureInfo(0), r);
        EXPECT_EQ(r->IsValid(), 0);
        // IsVerified reads 1 even though the check could not run, so it must not be taken as a
        // sign of a good signature. IsValid and CouldNotVerify tell the cases apart.
        EXPECT_EQ(r->IsVerified(), 1);
        // Not verified, which is not "changed": the reason is kept.
        EXPECT_TRUE(r->CouldNotVerify());
        // Each cause keeps its own code. The std::string is needed because comparing two char
        // pointers with == would compare addresses, not letters.
        EXPECT_EQ(r->GetCheckError(), std::string(contents) == "missing" ? 2009u : 0x04040001u);
        EXPECT_STREQ(r->GetSignFieldName(), "Signature1");
        // Checking again changes nothing and adds no second place.
        EXPECT_NE(reader.VerifySignField(0), 0u);
        // The second check must reuse the record. A new one would leave pointers handed out
        // earlier out of step with what the page shows.
        EXPECT_EQ(reader.HitTest(0, QPoint(175, 192)), r);
        EXPECT_EQ(r->GetPositionCount(), 1u);
        EXPECT_EQ(r->IsValid(), 0);
    }
}

// An unsupported kind must end as "could not verify" with a reason the user can read, and never as
// a plain bad signature.
TEST(DocSignServerVerify, SubFiltersItCannotCheckAreNotVerified)
{
    QString key, cert;
    OpensslSigner(&key, &cert);
    // A document time stamp and a bare PKCS#1 signature (both spellings
    // writers use): the library names their kinds, which this program does not check.
    for (const char* subFilter : {"ETSI.RFC3161", "adbe.x509.rsa.sha1", "adbe.x509.rsa_sha1"}) {
        SCOPED_TRACE(subFilter);
        QString file = g.work + QString("/subfilter-%1.pdf").arg(subFilter);
        ASSERT_FALSE(Fixture({"detached", file, key, cert, "--subfilter", subFilter}, file).isEmpty());
        DocSignServer reader;
        ASSERT_EQ(reader.LoadFile(file), 0u);
        VerifyResult* r = reader.GetSignatureInfo(0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->IsValid(), 0);
        EXPECT_TRUE(r->CouldNotVerify());
        // The code differs from those for garbage or missing contents, and the text shown to the
        // user is looked up from it.
        EXPECT_EQ(r->GetCheckError(), static_cast<unsigned int>(TC_ERR_NOT_SUPPORTED));
        EXPECT_STREQ(VerifyResult::CheckErrorText(r->GetCheckError()), "不支持的签名算法或格式");
    }
}

TEST(DocSignServerVerify, UnknownSignatureIdIsAFailedCheck)
{
    DocSignServer signer;
    ASSERT_EQ(signer.LoadFile(BlankPdf("noid.pdf", 1)), 0u);
    // No signature at index 3: the library gives ID -1, which holds no record.
    EXPECT_NE(signer.VerifySignField(3), 0u);
    EXPECT_EQ(signer.m_strMessage, QString::fromUtf8("签章签名出错"));
    // The failed check must not have created an empty record for the index that was asked for.
    EXPECT_EQ(signer.GetSignatureInfo(3), nullptr);
    // A callback for an ID without a record fails instead of writing nowhere.
    const unsigned char data[] = "data";
    const unsigned char contents[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    // The length 4 leaves out the terminating zero of the string. The ID -1 is the one the library
    // gives for a signature it does not have.
    EXPECT_NE(signer.OnVerify(-1, 0, data, 4, contents, sizeof contents, 1), 0u);
    // 4711 is a positive number without a record, so testing the ID for a negative value would not
    // be enough; it has to be looked up.
    EXPECT_NE(signer.OnVerify(4711, 1, data, 4, contents, sizeof contents, 1), 0u);
    // The refused callbacks must not have left a place on the page either.
    EXPECT_EQ(signer.HitTest(0, QPoint(10, 10)), nullptr);
}

TEST(DocSignServerVerify, DocumentWithoutSignaturesAndBrokenFiles)
{
    DocSignServer signer;
    ASSERT_EQ(signer.LoadFile(BlankPdf("plain.pdf", 3)), 0u);
    // Starts at 7 so that the 0 below proves the call wrote the count.
    unsigned int count = 7;
    ASSERT_EQ(signer.GetSignatureCount(&count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(signer.GetSignatureInfo(0), nullptr);
    EXPECT_EQ(signer.GetPageWidth(0), 595);
    EXPECT_EQ(signer.GetPageHeight(0), 842);

    // The load fails while another document is open. The next calls show that the earlier document
    // is gone too and does not stay behind under the new name.
    EXPECT_EQ(signer.LoadFile(g.work + "/does-not-exist.pdf"), 0x4100001u);
    EXPECT_EQ(signer.m_strMessage, QString::fromUtf8("Pdf文件加载失败！"));
    EXPECT_EQ(signer.GetSignatureCount(&count), 0x4100002u);
    EXPECT_EQ(signer.m_strMessage, QString::fromUtf8("PDF文件未加载!"));
    TCommon::TBuffer bytes;
    // Asking for the content has its own code, one above the "not loaded" code of the signature
    // count.
    EXPECT_EQ(signer.GetFileContent(&bytes), 0x4100003u);
    // The outside fixtures: open what can be opened, refuse the rest, never crash.
    QDir fixtures(QString(TIRVO_SHARED_DIR) + "/fixtures/pdf");
    // One signer takes all fixtures in turn, so each load also has to replace whatever the
    // previous file left, whether that file opened or was refused.
    for (const QString& name : fixtures.entryList({"*.pdf"}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        unsigned int code = signer.LoadFile(fixtures.filePath(name));
        EXPECT_TRUE(code == 0 || code == 0x4100001u) << std::hex << code;
    }
}

// Three failures at different stages: no document, an unknown kind of seal, and a page the
// document does not have. Callers show m_strMessage, so the exact text is checked along with the
// code.
TEST(DocSignServerVerify, SignerFailuresCarryTheirTexts)
{
    DocSignServer signer;
    EXPECT_EQ(signer.SignDocumet(Param(1, 0, 100, 100, 0, 0, g.rsa, g.rsaSeal)), 0x4100002u);
    // The code equals the one GetSignatureCount gives with no file, but this text ends in a
    // full-width exclamation mark and that one in a plain "!".
    EXPECT_EQ(signer.m_strMessage, QString::fromUtf8("PDF文件未加载！"));

    ASSERT_EQ(signer.LoadFile(BlankPdf("fail.pdf", 1)), 0u);
    EXPECT_EQ(signer.SignDocumet(Param(3, 0, 100, 100, 0, 0, g.rsa, g.rsaSeal)), 0x4000012u);
    EXPECT_EQ(signer.m_strMessage, QString::fromUtf8("未知的签章类型！"));

    // Page 5 does not exist in this one-page document, so the parameters get past the type check
    // and the failure comes later.
    unsigned int code = signer.SignDocumet(Param(1, 5, 100, 100, 0, 0, g.rsa, g.rsaSeal));
    EXPECT_NE(code, 0u);
    // The code is shown in hexadecimal, filled with zeros to eight digits: 0x4100001 would appear
    // as 04100001.
    EXPECT_EQ(signer.m_strMessage, QString::fromUtf8("签章失败：%1").arg(code, 8, 16, QChar('0')));
}

// A seal whose size in millimetres the test chooses.
class SizedSeal : public IKXSealInfo {
public:
    // Keeps the plain pointer without taking ownership, so the wrapped seal has to outlive this
    // object.
    SizedSeal(IKXSealInfo* real, unsigned int w, unsigned int h) : m_real(real), m_w(w), m_h(h) {}
    const char* GetSealName() override { return m_real->GetSealName(); }
    const char* GetSealID() override { return m_real->GetSealID(); }
    unsigned int GetSealType() override { return m_real->GetSealType(); }
    const char* GetPictureType() override { return m_real->GetPictureType(); }
    const unsigned char* GetPicture(unsigned int* length) override { return m_real->GetPicture(length); }
    unsigned int GetWidth() override { return m_w; }
    unsigned int GetHeight() override { return m_h; }
    // The three dates are zero whatever the real seal says. The 40 by 40 signing below succeeds
    // with them, so they do not cause the refusals.
    time_t GetCreateDate() override { return 0; }
    time_t GetValidStart() override { return 0; }
    time_t GetValidEnd() override { return 0; }
    // The seal data still comes from the real seal, so a refusal can be put down to the size
    // alone.
    const unsigned char* GetSealData(unsigned int* length) override { return m_real->GetSealData(length); }

private:
    IKXSealInfo* m_real;
    unsigned int m_w, m_h;
};

TEST(DocSignServerVerify, SealOfZeroMillimetresIsRefused)
{
    DocSignServer signer;
    QString in = BlankPdf("zero.pdf", 1);
    ASSERT_EQ(signer.LoadFile(in), 0u);
    // Each pair has just one zero side, so checking only the width or only the height would let
    // one of them through.
    for (auto size : {std::make_pair(0u, 40u), std::make_pair(40u, 0u)}) {
        SizedSeal seal(g.rsaSeal, size.first, size.second);
        EXPECT_NE(signer.SignDocumet(Param(1, 0, 100, 100, 0, 0, g.rsa, &seal)), 0u);
        EXPECT_EQ(signer.m_strMessage, QString::fromUtf8("初始化签章信息失败！"));
    }
    // The refusal has to come before anything is written to the working file.
    EXPECT_FALSE(QFile::exists(signer.GetTargetPath()));
    // The same signer, not loaded again, must still sign after two refusals.
    SizedSeal seal(g.rsaSeal, 40, 40);
    EXPECT_EQ(signer.SignDocumet(Param(1, 0, 100, 100, 0, 0, g.rsa, &seal)), 0u);
}

TEST(DocSignServerVerify, TimeStampServerFollowsTheKeyAlgorithm)
{
    // Nothing listens on port 1 of the loopback address: a consulted address fails the signing.
    const QByteArray dead = "http://127.0.0.1:1/tsa";
    // Each row pairs a settings text with the result expected for either key. An address set for
    // one algorithm must stop that algorithm only.
    struct Case {
        QByteArray ini;
        bool rsaSigns;
        bool sm2Signs;
    } cases[] = {
        {"", true, true},
        {"[TimeStamp]\nRSAUrl=" + dead + "\n", false, true},
        {"[TimeStamp]\nSM2Url=" + dead + "\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini.toStdString());
        LoadSettings(c.ini);
        for (bool rsa : {true, false}) {
            DocSignServer signer;
            ASSERT_EQ(signer.LoadFile(BlankPdf("tsa.pdf", 1)), 0u);
            // Key and seal are switched together, so each signing uses a matching pair.
            unsigned int code = signer.SignDocumet(
                Param(1, 0, 100, 100, 0, 0, rsa ? g.rsa : g.sm2, rsa ? g.rsaSeal : g.sm2Seal));
            EXPECT_EQ(code == 0, rsa ? c.rsaSigns : c.sm2Signs) << (rsa ? "RSA" : "SM2");
        }
    }
    // The signers are never handed the settings directly, so the last dead address is cleared here
    // before later tests sign.
    LoadSettings("");
}

// The length argument goes both ways: room on entry, bytes used on return. The test learns the
// size from a roomy call, then tries exactly that much and one byte less.
TEST(DocSignServerVerify, SignatureMustFitTheRoomTheLibraryGives)
{
    DocSignServer signer;
    ASSERT_EQ(signer.LoadFile(BlankPdf("room.pdf", 1)), 0u);
    // Binds the key to the signer as a signing does.
    ASSERT_FALSE(SignTo(signer, Param(1, 0, 100, 100, 0, 0, g.rsa, g.rsaSeal), "room-signed.pdf").isEmpty());
    const unsigned char data[] = "bytes covered by the signature";
    std::vector<unsigned char> out(6144);
    unsigned int len = 6144;
    ASSERT_EQ(signer.OnSign(1, data, sizeof data, out.data(), &len, 1), 0u);
    const unsigned int needed = len;
    // Guards the steps below: a tiny or zero length would make "one byte less" meaningless, and
    // zero minus one would wrap round to a huge room.
    ASSERT_GT(needed, 100u);
    len = needed;
    // The limit is inclusive: a signature that fills the room exactly is accepted.
    EXPECT_EQ(signer.OnSign(1, data, sizeof data, out.data(), &len, 1), 0u);
    EXPECT_EQ(len, needed);
    // The buffer has the full size although one byte less is announced, so a write past the stated
    // room would land in it and be seen.
    std::vector<unsigned char> small(needed, 0);
    len = needed - 1;
    EXPECT_EQ(signer.OnSign(1, data, sizeof data, small.data(), &len, 1), 0x4000015u);
    // A refusal must leave the buffer untouched; half a signature would otherwise end up in the
    // file.
    EXPECT_EQ(small, std::vector<unsigned char>(needed, 0));
}

TEST(DocSignServerVerify, WorkingFileIsPrivateUniqueAndRemoved)
{
    QString first, second;
    const QString privateDir = WorkFolder::SubDir("~Cache");
    // Needed for the startsWith check below, since every string starts with an empty one and the
    // check would pass for nothing.
    ASSERT_FALSE(privateDir.isEmpty());
    {
        // Both signers live at the same time, which is when a shared working path would make one
        // overwrite the other.
        DocSignServer a;
        DocSignServer b;
        first = a.GetTargetPath();
        second = b.GetTargetPath();
        EXPECT_NE(first, second);
        EXPECT_TRUE(first.startsWith(privateDir)) << first.toStdString();
        ASSERT_EQ(a.LoadFile(BlankPdf("target.pdf", 1)), 0u);
        ASSERT_EQ(a.SignDocumet(Param(1, 0, 100, 100, 0, 0, g.rsa, g.rsaSeal)), 0u);
        EXPECT_TRUE(QFile::exists(first));
    }
    // Leaving the block destroyed both signers, and that has to remove the signed working file.
    // The second signer never signed, so nothing may be at its path either.
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_FALSE(QFile::exists(second));
}

// pdfsig signs through NSS, which writes its PKCS#7 with indefinite (BER)
// lengths: PDFBench's verification road must read such signatures valid.
TEST(DocSignServerVerify, NssSignaturesFromPdfsigReadValid)
{
    QString key, cert;
    OpensslSigner(&key, &cert);
    const QString nss = g.work + "/nssdb", p12 = g.work + "/nss-id.p12";
    int code = -1;
    // Builds a fresh NSS database and carries the key and certificate over in a PKCS#12 file. The
    // old folder is removed first because mkdir fails on an existing one, and the && chain turns
    // any failed step into a non-zero code. The name "signer" must match the -nick argument below.
    QString log = PdfJudge::Run("sh", {"-c", QString("rm -rf '%1' && mkdir '%1' && certutil -N -d 'sql:%1' --empty-password"
                                                     " && openssl pkcs12 -export -inkey '%2' -in '%3' -name signer"
                                                     " -passout pass:pw -out '%4' && pk12util -i '%4' -d 'sql:%1' -W pw")
                                                 .arg(nss, key, cert, p12)},
                                &code);
    ASSERT_EQ(code, 0) << log.toStdString();
    QString input = WritePdf("nss-in.pdf", TestPdf::MakeA4(1));
    QString once = g.work + "/nss-once.pdf", twice = g.work + "/nss-twice.pdf";
    // The second step signs the output of the first, so the final file holds two signatures in
    // separate fields.
    for (const QStringList& step : {QStringList{input, once, "First"}, QStringList{once, twice, "Second"}}) {
        log = PdfJudge::Run("pdfsig", {"-add-signature", "-nssdir", "sql:" + nss, "-nick", "signer",
                                       "-new-signature-field-name", step[2], step[0], step[1]},
                            &code);
        ASSERT_EQ(code, 0) << log.toStdString();
    }
    QString all;
    QVector<PdfJudge::Signature> theirs = PdfJudge::Pdfsig(twice, &all);
    ASSERT_EQ(theirs.size(), 2) << all.toStdString();
    DocSignServer reader;
    ASSERT_EQ(reader.LoadFile(twice), 0u);
    unsigned int count = 0;
    ASSERT_EQ(reader.GetSignatureCount(&count), 0u);
    ASSERT_EQ(count, 2u);
    for (unsigned int i = 0; i < count; ++i) {
        VerifyResult* r = reader.GetSignatureInfo(i);
        ASSERT_NE(r, nullptr);
        // The first signature is followed by the bytes of the second and must still read valid: a
        // further signature is not a change to the page.
        EXPECT_TRUE(r->IsValid()) << "signature " << i;
        EXPECT_TRUE(theirs[(int)i].valid) << all.toStdString();
    }
}

} // namespace
