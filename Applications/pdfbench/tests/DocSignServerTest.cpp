// The PDF signer over real files and software keys made by tirvo-softkey:
// what it signs is judged by pdfsig, qpdf, pdftoppm and the BouncyCastle
// checker, and what it reads back agrees with pdfsig.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QVector>

#include "PdfJudge.h"
#include "SignerFixture.h"

using namespace TIRVO_CRYPTO;

namespace {

// The ink of the page lies inside box (give or take 2 points) and fills
// most of it.
void ExpectInkIn(const QString& pdf, int page, const QRect& box)
{
    SCOPED_TRACE(testing::Message() << "page " << page);
    QImage image = PdfJudge::RenderPage(pdf, page, g.work);
    // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
    ASSERT_FALSE(image.isNull());
    QRect ink = PdfJudge::InkBox(image);
    ASSERT_FALSE(ink.isEmpty()) << "no seal drawn";
    // Pixels of the rendered page are compared directly with points, so the rendering must use one
    // pixel per point.
    EXPECT_TRUE(box.adjusted(-2, -2, 2, 2).contains(ink))
        << "ink " << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
    // At least 80% in each direction, in whole numbers: a box 100 wide needs ink 80 wide. This
    // catches a seal drawn too small, which the containment check would accept.
    EXPECT_GE(ink.width() * 10, box.width() * 8);
    EXPECT_GE(ink.height() * 10, box.height() * 8);
}

void ExpectBlank(const QString& pdf, int page)
{
    QImage image = PdfJudge::RenderPage(pdf, page, g.work);
    // Checked first so that a failed rendering cannot pass for a blank page.
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(PdfJudge::InkBox(image).isEmpty()) << "page " << page << " has ink";
}

// pdfsig lists one entry per signature field; a cross-page seal has one field
// per page, all for the same signature.
void ExpectGoodSignatures(const QString& pdf, const char* subFilter, int fields = 1)
{
    QString all;
    QVector<PdfJudge::Signature> sigs = PdfJudge::Pdfsig(pdf, &all);
    // The exact count has to hold before the loop, since an empty list would pass it without
    // checking anything.
    ASSERT_EQ(sigs.size(), fields) << all.toStdString();
    for (const PdfJudge::Signature& sig : sigs) {
        EXPECT_TRUE(sig.valid) << all.toStdString();
        // Expects each entry to cover the whole file, so the helper does not suit a document that
        // was signed twice.
        EXPECT_TRUE(sig.totalDocument) << all.toStdString();
        EXPECT_EQ(sig.subFilter, QString(subFilter));
    }
    // The file's structure is judged by a second tool, apart from the signature itself.
    QString check;
    EXPECT_TRUE(PdfJudge::QpdfCheck(pdf, &check)) << check.toStdString();
}

TEST(DocSignServerSign, SingleSealWithRsaKey)
{
    DocSignServer signer;
    ASSERT_EQ(signer.LoadFile(BlankPdf("single-in.pdf", 2)), 0u);
    // The 200 and 300 given here come back as the seal's corner, both in the rendered page and in
    // the position read from the signature.
    QString out = SignTo(signer, Param(1, 0, 200, 300, 0, 0, g.rsa, g.rsaSeal), "single.pdf");
    ASSERT_FALSE(out.isEmpty());
    EXPECT_TRUE(QFile::exists(signer.GetTargetPath()));
    ExpectGoodSignatures(out, "adbe.pkcs7.sha1");
    // 6144 bytes are reserved: the gap between the signed ranges is their
    // hexadecimal text with its two brackets.
    QString all;
    PdfJudge::Pdfsig(out, &all);
    // Captures 2 and 3 are the end of the first signed range and the start of the second; what
    // lies between them is the signature's own text.
    QRegularExpressionMatch ranges =
        QRegularExpression("Signed Ranges: \\[(\\d+) - (\\d+)\\], \\[(\\d+) - (\\d+)\\]").match(all);
    ASSERT_TRUE(ranges.hasMatch()) << all.toStdString();
    // 2 x 6144 + 2 = 12290 bytes, whatever the real length of the signature. A change of the
    // reserved size must be made here too.
    EXPECT_EQ(ranges.captured(3).toLongLong() - ranges.captured(2).toLongLong(), 2 * 6144 + 2);
    ExpectInkIn(out, 1, QRect(200, 300, kSealPoints, kSealPoints));
    // The second page shows that the seal went onto the chosen page only.
    ExpectBlank(out, 2);

    unsigned int count = 0;
    ASSERT_EQ(signer.GetSignatureCount(&count), 0u);
    ASSERT_EQ(count, 1u);
    // The signer is asked directly after signing, with no LoadFile in the test, so it must already
    // hold results for the signed document.
    VerifyResult* r = signer.GetSignatureInfo(0);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->IsValid());
    EXPECT_TRUE(r->IsWholeDocument());
    EXPECT_EQ(r->GetSignedCertCount(), 1);
    EXPECT_EQ(r->HasTimestamp(0), 0);
    ASSERT_EQ(r->GetPositionCount(), 1u);
    const VerifyResult::KXSignPos* pos = r->GetSignPosition(0);
    // Page numbers start at 0 here, while the rendering helpers above count from 1.
    EXPECT_EQ(pos->nPage, 0);
    // One point of tolerance leaves room for rounding between the stored rectangle and whole
    // points.
    EXPECT_NEAR(pos->rcPos.x(), 200, 1);
    EXPECT_NEAR(pos->rcPos.y(), 300, 1);
    EXPECT_NEAR(pos->rcPos.width(), kSealPoints, 1);
    // 50 points in from the corner on both axes, which lies within the seal; the same point on the
    // next page must find nothing.
    EXPECT_EQ(signer.HitTest(0, QPoint(250, 350)), r);
    EXPECT_EQ(signer.HitTest(1, QPoint(250, 350)), nullptr);
    // A point exactly on the left edge is no hit, because the search wants it strictly inside.
    EXPECT_EQ(signer.HitTest(0, QPoint(pos->rcPos.left(), 350)), nullptr);
}

TEST(DocSignServerSign, SameSealOnPagesOneToThree)
{
    DocSignServer signer;
    ASSERT_EQ(signer.LoadFile(BlankPdf("batch-in.pdf", 4)), 0u);
    // The 0 and 2 are the first and last page, counted from 0 and both included: pages 1 to 3
    // carry ink and page 4 stays blank.
    QString out = SignTo(signer, Param(2, 0, 2, 100, 120, 0, g.rsa, g.rsaSeal), "batch.pdf");
    ASSERT_FALSE(out.isEmpty());
    // Unlike the cross-page seal, the repeated seal is expected to make one signature field for
    // all its pages.
    ExpectGoodSignatures(out, "adbe.pkcs7.sha1");
    for (int page = 1; page <= 3; ++page)
        ExpectInkIn(out, page, QRect(100, 120, kSealPoints, kSealPoints));
    ExpectBlank(out, 4);
    VerifyResult* r = signer.GetSignatureInfo(0);
    ASSERT_NE(r, nullptr);
    // One signature, three places: the result lists a position for each page, and a hit on the
    // last of them leads back to the same object.
    EXPECT_EQ(r->GetPositionCount(), 3u);
    EXPECT_EQ(signer.HitTest(2, QPoint(150, 170)), r);
}

TEST(DocSignServerSign, CrossPageSealOverEightPages)
{
    DocSignServer signer;
    ASSERT_EQ(signer.LoadFile(BlankPdf("cross-in.pdf", 8)), 0u);
    // A click in the right half of the first page puts the slices on the right edge.
    QString out = SignTo(signer, Param(4, 0, 7, 500, 200, 8, g.rsa, g.rsaSeal), "cross.pdf");
    ASSERT_FALSE(out.isEmpty());
    // Eight fields are listed by pdfsig, yet the signer reports them as one result with eight
    // positions, checked at the end.
    ExpectGoodSignatures(out, "adbe.pkcs7.sha1", 8);
    // Rounds up so that eight slices cover the whole seal: 100 points would give 107 / 8 = 13, not
    // 12.
    const int slice = (kSealPoints + 7) / 8;
    for (int page = 1; page <= 8; ++page) {
        SCOPED_TRACE(testing::Message() << "page " << page);
        QImage image = PdfJudge::RenderPage(out, page, g.work);
        QRect ink = PdfJudge::InkBox(image);
        ASSERT_FALSE(ink.isEmpty());
        // The slice must end at the right edge of a page 595 points wide. Only its place is
        // checked, not how much of the box the ink fills.
        EXPECT_TRUE(QRect(595 - slice, 200, slice, kSealPoints).adjusted(-2, -2, 2, 2).contains(ink))
            << "ink " << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
    }
    VerifyResult* r = signer.GetSignatureInfo(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPositionCount(), 8u);
}

TEST(DocSignServerSign, SecondSignatureLeavesTheFirstValidButNotWhole)
{
    DocSignServer signer;
    ASSERT_EQ(signer.LoadFile(BlankPdf("twice-in.pdf", 1)), 0u);
    // The second signing goes on from the document the first one left in the signer; the test does
    // not load it in between.
    ASSERT_FALSE(SignTo(signer, Param(1, 0, 50, 50, 0, 0, g.rsa, g.rsaSeal), "twice-1.pdf").isEmpty());
    QString out = SignTo(signer, Param(1, 0, 300, 500, 0, 0, g.rsa, g.rsaSeal), "twice-2.pdf");
    ASSERT_FALSE(out.isEmpty());
    QVector<PdfJudge::Signature> sigs = PdfJudge::Pdfsig(out);
    // Stops here unless there are two entries, as the loop below indexes the list.
    ASSERT_EQ(sigs.size(), 2);
    unsigned int count = 0;
    ASSERT_EQ(signer.GetSignatureCount(&count), 0u);
    ASSERT_EQ(count, 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        VerifyResult* r = signer.GetSignatureInfo(i);
        ASSERT_NE(r, nullptr);
        // Results are matched by index, so the signer and pdfsig must list the signatures in the
        // same order. The int is made a bool first, so that any nonzero value counts as valid.
        EXPECT_EQ(bool(r->IsValid()), sigs[i].valid);
        EXPECT_EQ(r->IsWholeDocument(), sigs[i].totalDocument);
    }
    // Agreement alone would also hold if both were wrong the same way, so the expected verdicts
    // are stated outright. The first signature stays intact but no longer reaches the end of the
    // file; the second covers it all.
    EXPECT_TRUE(sigs[0].valid && !sigs[0].totalDocument);
    EXPECT_TRUE(sigs[1].valid && sigs[1].totalDocument);
}

TEST(DocSignServerSign, RsaSha256KeySignsDetachedSoReadersAcceptIt)
{
    // The key object is shared by the tests, so the destructor puts SHA-1 back even when an ASSERT
    // leaves the test early. Otherwise later tests that expect the SHA-1 format would depend on
    // the order of running.
    struct Sha256 {
        Sha256() { g.rsa->SetCurrentAlgorithm(KEY_ALG_RSA_SHA256); }
        ~Sha256() { g.rsa->SetCurrentAlgorithm(KEY_ALG_RSA_SHA1); }
    } sha256;
    DocSignServer signer;
    EXPECT_EQ(signer.LoadFile(BlankPdf("sha256-in.pdf", 1)), 0u);
    QString out = SignTo(signer, Param(1, 0, 100, 100, 0, 0, g.rsa, g.rsaSeal), "sha256.pdf");
    ASSERT_FALSE(out.isEmpty());
    VerifyResult* r = signer.GetSignatureInfo(0);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->IsValid());
    QVector<PdfJudge::Signature> sigs = PdfJudge::Pdfsig(out);
    ASSERT_EQ(sigs.size(), 1);
    EXPECT_TRUE(sigs[0].valid);
    EXPECT_TRUE(sigs[0].totalDocument);
    QString bc;
    EXPECT_TRUE(PdfJudge::BcCheckPdf(out, &bc)) << bc.toStdString();
    // With SHA-256 the signature must use the detached format, not the adbe.pkcs7.sha1 of the
    // other RSA tests.
    EXPECT_TRUE(bc.contains("subfilter=adbe.pkcs7.detached")) << bc.toStdString();
}

TEST(DocSignServerSign, Sm2SignatureVerifiesAfterReloadAndWithBouncyCastle)
{
    QString out;
    {
        // The signer is destroyed at the end of this block, so what follows can rest only on the
        // bytes in the saved file.
        DocSignServer signer;
        ASSERT_EQ(signer.LoadFile(BlankPdf("sm2-in.pdf", 1)), 0u);
        out = SignTo(signer, Param(1, 0, 150, 150, 0, 0, g.sm2, g.sm2Seal), "sm2.pdf");
        ASSERT_FALSE(out.isEmpty());
    }
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    DocSignServer reader;
    // Loads from memory rather than by path. The buffer is declared before the reader and so
    // outlives it, whether or not the reader keeps a copy.
    ASSERT_EQ(reader.LoadFileContent(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                     static_cast<unsigned int>(bytes.size())), 0u);
    VerifyResult* r = reader.GetSignatureInfo(0);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->IsValid());
    EXPECT_TRUE(r->IsWholeDocument());
    // pdfsig cannot check SM3; BouncyCastle checks the PKCS#7 over the byte ranges.
    QString bc;
    EXPECT_TRUE(PdfJudge::BcCheckPdf(out, &bc)) << bc.toStdString();
    EXPECT_TRUE(bc.contains("subfilter=adbe.pkcs7.sm3")) << bc.toStdString();
    // Confirms from outside what IsWholeDocument reported above.
    EXPECT_TRUE(bc.contains("coverage=whole-file")) << bc.toStdString();
    QString check;
    EXPECT_TRUE(PdfJudge::QpdfCheck(out, &check)) << check.toStdString();
}

} // namespace
