// OnVerify with OpenSSL over signatures made by this library and by pdfsig,
// judged against pdfsig's own verdict, before and after a flipped byte.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "OpenSslSigner.h"
#include "PdfsigPeer.h"
#include "SignedDocs.h"
#include "TestSupport.h"

using namespace pdftest;

namespace {

// Changes one byte of the page text that every signature covers.
std::string Flipped(std::string pdf) {
    const size_t at = pdf.find("(Page 1)");
    if (at != std::string::npos) pdf[at + 6] = '7';
    return pdf;
}

class VerifyCheckTest : public PdfsigPeerTest {};

TEST_F(VerifyCheckTest, OwnSignaturesAreValidUntilAByteChanges) {
    const std::vector<unsigned char> seal = MakeSealDib(120, 60, 96, 0x0000FF);
    const struct {
        const char* name;
        unsigned int mode;
        size_t signatures;
        int (*sign)(IKXPDFLib*);
    } rows[] = {
        {"two single seals", 0, 2,
         [](IKXPDFLib* l) { return l->SignSeal(0, 50, 50) && l->SignSeal(1, 300, 500) ? 1 : 0; }},
        {"SHA-1 digest signed", 1, 1, [](IKXPDFLib* l) { return l->SignSeal(0, 50, 50); }},
        {"range batch over rotations 0, 90, 0", 0, 1, [](IKXPDFLib* l) { return l->SignSealBatch(0, 2, 60, 80); }},
        {"list batch", 0, 1,
         [](IKXPDFLib* l) {
             int pages[] = {0, 2}, xs[] = {10, 20}, ys[] = {30, 40};
             return l->SignSealBatch(pages, xs, ys, 2);
         }},
        {"cross-page seal then a single seal", 0, 2,
         [](IKXPDFLib* l) { return l->SignPagingSeal(0, 2, 1, 100, 3) && l->SignSeal(0, 50, 50) ? 1 : 0; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
        lib->SetSignatureSize(6144);
        lib->SetSignMode(row.mode);
        ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
        ASSERT_TRUE(LoadBytes(lib.get(), MakePdf(595, 842, {0, 90, 0})));
        ASSERT_EQ(1, row.sign(lib.get())) << lib->GetLastError();
        const std::string pdf = Bytes(lib.get());
        ExpectAgreement(pdf, row.signatures, true);
        ExpectAgreement(Flipped(pdf), row.signatures, false);
    }
}

TEST_F(VerifyCheckTest, BatchSignatureIsSharedByItsWidgets) {
    const std::vector<unsigned char> seal = MakeSealDib(120, 60, 96, 0x0000FF);
    LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
    lib->SetSignatureSize(6144);
    ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
    ASSERT_TRUE(LoadBytes(lib.get(), MakePdf(595, 842, {0, 90, 0})));
    ASSERT_EQ(1, lib->SignSealBatch(0, 2, 60, 80));
    const std::string path = tmp.File("batch.pdf");
    WriteFile(path, Bytes(lib.get()));
    ASSERT_EQ(1, lib->ParseSignature());
    ASSERT_EQ(1, lib->GetSignatureCount());
    EXPECT_EQ(3, lib->GetSignPositions(0, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(1, lib->VerifySignature(0));
    EXPECT_EQ(1, lib->IsLastSignature(0));
    // Two widgets (one per rotation), each a field of the same signature.
    const std::map<std::string, bool> theirs = PdfsigVerdicts(path);
    EXPECT_EQ(2u, theirs.size());
    for (const auto& entry : theirs) EXPECT_TRUE(entry.second) << entry.first;
    std::string check;
    EXPECT_EQ(0, pdftest::Run("qpdf --check '" + path + "'", &check)) << check;
}

TEST_F(VerifyCheckTest, PdfsigSignatureIsReadAndVerified) {
    MakeNssDatabase();
    const std::string input = tmp.File("plain.pdf");
    WriteFile(input, MakePdf(595, 842, {0, 0}));
    ASSERT_TRUE(SignWithPdfsig(input, tmp.File("pdfsig.pdf"), "-reason Approved"));
    const std::string byPdfsig = ReadFile(tmp.File("pdfsig.pdf"));

    LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
    ASSERT_TRUE(LoadBytes(lib.get(), byPdfsig));
    ASSERT_EQ(1, lib->ParseSignature());
    ASSERT_EQ(1, lib->GetSignatureCount());
    EXPECT_STREQ("ByPdfsig", lib->GetSignFieldName(0));
    // pdfsig writes the reason as UTF-16: handed out as the library holds it.
    EXPECT_NE(nullptr, lib->GetSignReason(0));
    EXPECT_GT(lib->GetSignDate(0), 0);
    EXPECT_EQ(1, lib->IsLastSignature(0));
    ExpectAgreement(byPdfsig, 1, true);
    ExpectAgreement(Flipped(byPdfsig), 1, false);

    // Our seal on top: both stay valid; pdfsig's is no longer the last.
    const std::vector<unsigned char> seal = MakeSealDib(120, 60, 96, 0x0000FF);
    lib->SetSignatureSize(6144);
    ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
    ASSERT_EQ(1, lib->SignSeal(1, 100, 100)) << lib->GetLastError();
    const std::string both = Bytes(lib.get());
    ExpectAgreement(both, 2, true);
    ASSERT_EQ(1, lib->ParseSignature());
    EXPECT_EQ(0, lib->IsLastSignature(0));
    EXPECT_EQ(1, lib->CheckSignature(0));
    EXPECT_EQ(KXPDF_UPDATED_AFTER, lib->GetLastError());
}

TEST_F(VerifyCheckTest, OwnerPasswordDocumentsAreReadButNotSigned) {
    MakeNssDatabase();
    const std::string plain = tmp.File("plain.pdf");
    WriteFile(plain, MakePdf(595, 842, {0, 0}));
    const std::vector<unsigned char> seal = MakeSealDib(120, 60, 96, 0x0000FF);
    const char* rows[][2] = {{"AES-256", "256"}, {"AES-128", "128 --use-aes=y"}, {"RC4-128", "128 --use-aes=n"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        const std::string locked = tmp.File("locked.pdf"), signedPath = tmp.File("locked-signed.pdf");
        ASSERT_EQ(0, pdftest::Run(std::string("qpdf --allow-weak-crypto --encrypt '' owner ") + row[1] + " -- '" +
                                  plain + "' '" + locked + "'"));
        ASSERT_TRUE(SignWithPdfsig(locked, signedPath));
        const std::string bytes = ReadFile(signedPath);
        // The page text is encrypted: change a byte of the header's comment line.
        std::string flipped = bytes;
        flipped[bytes.find('\n') + 2] ^= 0x01;
        for (bool intact : {true, false}) {
            // Judged by position: the object library leaves the padding of
            // AES-256 strings on field names.
            const std::string judged = tmp.File("judged.pdf");
            WriteFile(judged, intact ? bytes : flipped);
            const std::map<std::string, bool> theirs = PdfsigVerdicts(judged);
            const std::vector<Verdict> ours = OurVerdicts(signer.get(), intact ? bytes : flipped);
            ASSERT_EQ(1u, theirs.size());
            ASSERT_EQ(1u, ours.size());
            EXPECT_EQ(intact, theirs.begin()->second);
            EXPECT_EQ(intact, ours[0].valid);
        }

        LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
        ASSERT_TRUE(LoadBytes(lib.get(), bytes)) << lib->GetLastError();
        EXPECT_EQ(2, lib->GetPageCount());
        ASSERT_EQ(1, lib->ParseSignature());
        EXPECT_EQ(1, lib->IsLastSignature(0));
        EXPECT_EQ(1, lib->CheckSignature(0));
        // Signing stays refused, with the code that says why.
        lib->SetSignatureSize(6144);
        ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
        EXPECT_EQ(0, lib->SignSeal(0, 50, 50));
        EXPECT_EQ(KXPDF_ERR_NOT_SIGNABLE, lib->GetLastError());
    }
    // A document that needs a user password does not load, with a code.
    const std::string closed = tmp.File("closed.pdf");
    ASSERT_EQ(0, pdftest::Run("qpdf --encrypt user owner 256 -- '" + plain + "' '" + closed + "'"));
    LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
    EXPECT_FALSE(LoadBytes(lib.get(), ReadFile(closed)));
    EXPECT_NE(0, lib->GetLastError());
}

}  // namespace
