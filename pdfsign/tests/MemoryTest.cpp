// Sealing a large file holds it about once: the process's own peak memory
// after sealing a generated 20 MB PDF twice (the second seal goes onto the
// sealed document in memory) stays below its size plus 48 MiB.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "LargePdf.h"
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

}  // namespace
