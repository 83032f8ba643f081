// Sealing a large file holds it about once: the process's own peak memory
// after sealing a generated 20 MB PDF twice (the second seal goes onto the
// sealed document in memory) stays below its size plus 48 MiB. Checking
// what changed after a seal builds no value for a font's width array (its
// peak grows by less than the array's text), and listing the signatures
// of a flat page tree parses no page without annotations. The process's
// peak is all they read: those two run after the large file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "LargePdf.h"
#include "PdfBuilder.h"
#include "FakeEvent.h"
#include "OpenSslSigner.h"
#include "SignedDocs.h"
#include "TestSupport.h"

using namespace pdftest;

namespace {

const long long kMiB = 1024 * 1024;

long long PeakBytes() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// A font whose width array of two million numbers sits in its dictionary
// (as pdfsig writes fonts into a form's resources): the object library
// would build an object for every number.
std::string PageWithAHugeInlineWidthArray() {
    PdfBuilder b;
    b.Add("<< /Type /Catalog /Pages 2 0 R >>");
    b.Add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >>"
          " /Contents 4 0 R >>");
    b.Add(Stream("BT /F1 24 Tf 72 700 Td <00410042> Tj ET"));
    b.Add("<< /Type /Font /Subtype /Type0 /BaseFont /SongStd /Encoding /Identity-H /DescendantFonts [6 0 R] >>");
    std::string widths;
    widths.reserve(10 << 20);
    for (int i = 0; i < 2000000; ++i) widths += i % 3 ? " 1000" : " 500";
    b.Add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /SongStd /DW 1000 /W [1 [" + widths +
          "]] /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >> >>");
    return b.Build(1);
}

TEST(MemoryTest, SealingATwentyMegabyteFileTwiceStaysWithinItsSizePlus48MiB) {
    TempDir tmp;
    std::unique_ptr<OpenSslSigner> signer = OpenSslSigner::WithNewKey(tmp.File("key.pem"), tmp.File("cert.pem"));
    ASSERT_TRUE(signer);
    const std::string in = tmp.File("large.pdf"), out = tmp.File("sealed.pdf");
    const long long size = WriteNoisePdf(in, 73, 92);
    ASSERT_GE(size, 20 * kMiB);

    LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
    const std::vector<unsigned char> seal = MakeSealDib(120, 60, 96, 0x0000FF);
    ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
    lib->SetSignatureSize(8192);
    lib->SetTargetPath(out.c_str());
    ASSERT_EQ(1, lib->LoadPDF(in.c_str()));
    ASSERT_EQ(1, lib->SignSeal(5, 100, 100)) << lib->GetLastError();
    // The next queries work on the sealed document.
    ASSERT_EQ(1, lib->ParseSignature());
    ASSERT_EQ(1, lib->GetSignatureCount());
    EXPECT_EQ(1, lib->IsLastSignature(0));
    EXPECT_EQ(1, lib->VerifySignature(0));
    // A second seal grows the same document by another update.
    ASSERT_EQ(1, lib->SignSeal(6, 100, 100)) << lib->GetLastError();
    ASSERT_EQ(1, lib->ParseSignature());
    ASSERT_EQ(2, lib->GetSignatureCount());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(1, lib->VerifySignature(i)) << i;
    const long long peak = PeakBytes();
    lib.reset();

    std::string report;
    pdftest::Run("pdfsig -nocert '" + out + "'", &report);
    EXPECT_NE(std::string::npos, report.find("Signature is Valid.")) << report;
    EXPECT_NE(std::string::npos, report.find("Total document signed")) << report;
    EXPECT_EQ(std::string::npos, report.find("Signature is Invalid")) << report;
    EXPECT_NE(report.find("Signature is Valid."), report.rfind("Signature is Valid.")) << "two valid seals: " << report;
    EXPECT_LE(peak, size + 48 * kMiB) << "peak " << peak / kMiB << " MiB for a file of " << size / kMiB << " MiB";
}

TEST(MemoryTest, CheckingASealOverAHugeWidthArrayBuildsNoValueForIt) {
    FakeEvent event;
    const std::string pdf = PageWithAHugeInlineWidthArray();
    LibPtr lib = ReadyLib(&event, pdf);
    ASSERT_EQ(1, lib->SignSeal(0, 20, 20)) << lib->GetLastError();
    ASSERT_EQ(1, lib->SignSeal(0, 120, 20)) << lib->GetLastError();
    ASSERT_EQ(1, lib->ParseSignature());
    ASSERT_EQ(2, lib->GetSignatureCount());
    const long long before = PeakBytes();
    // The first seal is followed by the second one's update, which is judged.
    EXPECT_EQ(1, lib->CheckSignature(0));
    EXPECT_EQ(static_cast<unsigned int>(KXPDF_UPDATED_AFTER), lib->GetLastError());
    const long long peak = PeakBytes();
    EXPECT_LE(peak, before + 16 * kMiB) << "the check took the peak from " << before / kMiB << " to " << peak / kMiB
                                         << " MiB for a file of " << pdf.size() / kMiB << " MiB";
}

// Listing the signatures of a document whose page tree is one flat "Kids"
// array reads no page that holds no annotations: here each of 200 pages
// carries 10,000 numbers the object library would build a value for.
TEST(MemoryTest, ListingSignaturesParsesNoPageWithoutAnnotations) {
    PdfBuilder b;
    b.Add("<< /Type /Catalog /Pages 2 0 R >>");
    const int kPages = 200;
    std::string kids;
    for (int i = 0; i < kPages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    b.Add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
    std::string numbers;
    for (int i = 0; i < 10000; ++i) numbers += " 7";
    for (int i = 0; i < kPages; ++i)
        b.Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /PieceInfo << /Data [" + numbers + "] >> >>");
    FakeEvent event;
    LibPtr lib = ReadyLib(&event, b.Build(1));
    ASSERT_EQ(kPages, lib->GetPageCount());
    const long long before = PeakBytes();
    ASSERT_EQ(1, lib->ParseSignature());
    EXPECT_EQ(0, lib->GetSignatureCount());
    const long long peak = PeakBytes();
    EXPECT_LE(peak, before + 16 * kMiB) << "listing took the peak from " << before / kMiB << " to " << peak / kMiB
                                         << " MiB";
}

}  // namespace
