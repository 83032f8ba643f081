// The signing road without real cryptography: callback exchange, open
// signings, failures and where the output goes.
#include <gtest/gtest.h>

#include <memory>

#include "FakeEvent.h"
#include "PdfBuilder.h"
#include "SignedDocs.h"
#include "TestSupport.h"
#include "tirvo_pdf_sign.h"

using namespace pdftest;

namespace {

// Fixture whose tests sign `pdf` through the library. A test that needs another input assigns
// `pdf` before calling Ready, which hands the current value to the library; later comparisons use
// the same member as the unsigned original.
class SigningTest : public ::testing::Test {
protected:
    void SetUp() override { pdf = MakePdf(400, 400); }

    LibPtr Ready(IPdfEvent* event) {
        LibPtr lib(IKXPDFLib::CreateInstance(event));
        const std::vector<unsigned char> seal = MakeSealDib(80, 40, 72, 0x0000FF);
        EXPECT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
        EXPECT_EQ(1, lib->LoadPDFSteam(reinterpret_cast<unsigned char*>(&pdf[0]),
                                       static_cast<unsigned int>(pdf.size())));
        // Reserves 256 bytes for the signature. In the file they take 512 hex digits plus two
        // angle brackets, which is the 2 * 256 + 2 the size checks in these tests use.
        lib->SetSignatureSize(256);
        return lib;
    }

    std::string pdf;
};

TEST_F(SigningTest, CallbackGetsTheOutputWithoutThePlaceholder) {
    FakeEvent event;
    LibPtr lib = Ready(&event);
    lib->SetSignMode(7);
    ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
    EXPECT_EQ(0, lib->GetLastError());
    EXPECT_EQ(1u, event.calls);
    EXPECT_EQ(7u, event.mode);  // the stored value, not the row
    EXPECT_EQ(256u, event.capacity);
    const std::string out = Bytes(lib.get());
    // The callback gets both ranges joined, so its data is shorter than the output by the 514
    // bytes from "<" through ">".
    ASSERT_EQ(out.size() - 2 * 256 - 2, event.data.size());
    // Signing appends an update: the input must survive byte for byte as the output's prefix, or
    // signatures already in it would break.
    EXPECT_EQ(pdf, out.substr(0, pdf.size()));
    EXPECT_NE(std::string::npos, out.find("/SubFilter/adbe.pkcs7.detached"));
    // The signature is written as hex at the front of the reserved space, and zeros fill the rest.
    EXPECT_NE(std::string::npos, out.find("<3003020101000000"));
    EXPECT_GT(lib->GetLastSignatureID(), 0);
    EXPECT_EQ(1, lib->GetPageCount());  // reloads the signed output
}

TEST_F(SigningTest, PlaceholderBytesInTheDocumentAreNotMistakenForOurs) {
    // The PDF library's placeholder text for 256 reserved bytes, planted in the input.
    const std::string unit = std::string("###HERE_WILL_BE_SIGNATURE___") + '\0';
    std::string planted;
    while (planted.size() < 512) planted += unit;
    // The unit is 29 bytes, so 18 repeats give 522, cut to 512: as long as the hex digits for 256
    // reserved bytes.
    planted.resize(512);
    pdf = MakePdf(400, 400, {0}, true, planted);
    FakeEvent event;
    LibPtr lib = Ready(&event);
    ASSERT_EQ(1, lib->SignSeal(0, 20, 30)) << lib->GetLastError();
    const std::string out = Bytes(lib.get());
    EXPECT_EQ(pdf, out.substr(0, pdf.size()));
    EXPECT_EQ(out.size() - 2 * 256 - 2, event.data.size());
    // Searching from pdf.size() on ignores the planted text: the signature has to land in the
    // appended part.
    EXPECT_NE(std::string::npos, out.find("<3003020101000000", pdf.size()));
}

// Modes 0 to 3 each have their own SubFilter, while an unknown one such as 42 falls back to that
// of mode 0. Each row gets a fresh instance, so no mode carries over.
TEST_F(SigningTest, SignModesChooseTheSubFilter) {
    const struct {
        unsigned int mode;
        const char* subFilter;
    } rows[] = {{0, "adbe.pkcs7.detached"}, {1, "adbe.pkcs7.sha1"}, {2, "adbe.x509.rsa.sha1"},
                {3, "adbe.pkcs7.sm3"}, {42, "adbe.pkcs7.detached"}};
    for (const auto& row : rows) {
        FakeEvent event;
        LibPtr lib = Ready(&event);
        lib->SetSignMode(row.mode);
        ASSERT_EQ(1, lib->SignSeal(0, 0, 0)) << row.mode;
        EXPECT_NE(std::string::npos, Bytes(lib.get()).find(std::string("/SubFilter/") + row.subFilter)) << row.mode;
    }
}

// The signature's entries are sorted by name, so an extension can land between ByteRange and
// Contents and separate the two spots that are filled in after writing.
TEST_F(SigningTest, ExtensionsAreWrittenWhereverTheySort) {
    FakeEvent event;
    LibPtr lib = Ready(&event);
    lib->SetSignatureExtension("ContactInfo", "desk 12");  // sorts between ByteRange and Contents
    lib->SetSignatureExtension("Cert", "x");
    lib->SetSignatureExtension("Cert", "");  // removed again
    ASSERT_EQ(1, lib->SignSeal(0, 0, 0)) << lib->GetLastError();
    const std::string out = Bytes(lib.get());
    EXPECT_NE(std::string::npos, out.find("/ContactInfo(desk 12)"));
    EXPECT_EQ(std::string::npos, out.find("/Cert"));
    EXPECT_EQ(std::string::npos, out.find("9999999999"));  // the byte range was filled in
}

TEST_F(SigningTest, ExtensionsLookingLikePlaceholdersAreLeftAlone) {
    // Values that read like the byte-range placeholder or the empty contents:
    // the range and the signature go where the writer put the real ones.
    VerifyProbe event;
    LibPtr lib = Ready(&event);
    const std::string zeros(512, '0');
    lib->SetSignatureExtension("Cz", "[0 9999999999 9999999999 9999999999]");  // sorts between the two
    lib->SetSignatureExtension("Prop", zeros.c_str());
    ASSERT_EQ(1, lib->SignSeal(0, 0, 0)) << lib->GetLastError();
    const std::string out = Bytes(lib.get());
    EXPECT_NE(std::string::npos, out.find("/Cz([0 9999999999 9999999999 9999999999])"));
    EXPECT_NE(std::string::npos, out.find("/Prop(" + zeros + ")"));
    ASSERT_EQ(1, lib->ParseSignature());
    EXPECT_EQ(1, lib->IsLastSignature(0));
    ASSERT_EQ(1, lib->VerifySignature(0)) << lib->GetLastError();
    // What OnVerify receives has to equal what OnSign was given; a range written into the
    // extension instead would leave the real one unfilled.
    EXPECT_EQ(event.data, event.verifiedData);
    // Only the leading bytes are compared, because the contents may run on past the signature into
    // the padding.
    EXPECT_EQ(event.signature, event.contents.substr(0, event.signature.size()));
}

TEST_F(SigningTest, SignatureSizeHasALimit) {
    FakeEvent event;
    LibPtr lib = Ready(&event);
    lib->SetSignatureSize(1024 * 1024);
    EXPECT_EQ(1024u * 1024u, lib->GetSignatureSize());
    // 256 MiB is refused and reported through GetLastError, and the 1 MiB accepted before stays in
    // force.
    lib->SetSignatureSize(256u * 1024 * 1024);
    EXPECT_EQ(static_cast<int>(KXPDF_ERR_SIGNATURE_SIZE), lib->GetLastError());
    EXPECT_EQ(1024u * 1024u, lib->GetSignatureSize());
}

TEST_F(SigningTest, UnreadablePagesFailBatchAndCrossPageSeals) {
    // The second page of the tree names an object that does not exist.
    PdfBuilder b;
    b.Add("<< /Type /Catalog /Pages 2 0 R >>");
    b.Add("<< /Type /Pages /Kids [3 0 R 77 0 R] /Count 2 >>");
    b.Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] >>");
    pdf = b.Build(1);
    const struct {
        const char* name;
        int (*sign)(IKXPDFLib*);
    } rows[] = {
        {"range batch", [](IKXPDFLib* l) { return l->SignSealBatch(0, 1, 10, 10); }},
        {"list batch", [](IKXPDFLib* l) {
             int pages[] = {1}, xs[] = {10}, ys[] = {10};
             return l->SignSealBatch(pages, xs, ys, 1);
         }},
        {"cross-page", [](IKXPDFLib* l) { return l->SignPagingSeal(0, 1, 1, 100, 2); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeEvent event;
        LibPtr lib = Ready(&event);
        // The count of 2 shows that page index 1 is in range, so the failures below come from the
        // page that cannot be read, not from a range check.
        ASSERT_EQ(2, lib->GetPageCount());
        const std::string before = Bytes(lib.get());
        EXPECT_EQ(0, row.sign(lib.get()));
        EXPECT_NE(0, lib->GetLastError());
        EXPECT_EQ(0u, event.calls);
        // In the range batch page 0 is readable, so an uncalled callback and an unchanged document
        // show that nothing is kept from a batch that fails halfway.
        EXPECT_EQ(before, Bytes(lib.get()));
    }
}

TEST_F(SigningTest, WithoutCallbackTheSigningStaysOpen) {
    LibPtr lib = Ready(nullptr);
    // With no event to produce a signature, SignSeal succeeds with the placeholder still empty and
    // waits for SignFinal.
    ASSERT_EQ(1, lib->SignSeal(0, 10, 10));
    EXPECT_EQ(0, lib->GetLastError());
    unsigned int n = 0;
    // No document with an empty signature is handed out or saved.
    EXPECT_EQ(0, lib->GetPDFSteam(nullptr, &n));
    EXPECT_EQ(KXPDF_ERR_SIGNING_OPEN, lib->GetLastError());
    TempDir tmp;
    EXPECT_EQ(0, lib->SavePDF(tmp.File("open.pdf").c_str()));
    EXPECT_EQ(KXPDF_ERR_SIGNING_OPEN, lib->GetLastError());
    EXPECT_FALSE(FileExists(tmp.File("open.pdf")));

    // The null call asks for the length, the next copies the bytes to sign: the pending output
    // without its placeholder.
    ASSERT_EQ(1, lib->ReadForSignature(nullptr, &n));
    std::string data(n, '\0');
    ASSERT_EQ(1, lib->ReadForSignature(reinterpret_cast<unsigned char*>(&data[0]), &n));
    EXPECT_EQ(pdf, data.substr(0, pdf.size()));

    // One byte more than the 256 reserved. The refusal must not end the signing, since the
    // SignFinal with five bytes below still has to succeed.
    std::string tooLong(257, '\x01');
    EXPECT_EQ(0, lib->SignFinal(reinterpret_cast<const unsigned char*>(tooLong.data()), 257));
    EXPECT_EQ(KXPDF_ERR_SIGNATURE_TOO_LARGE, lib->GetLastError());
    const std::string sig = "\x30\x03\x02\x01\x07";
    ASSERT_EQ(1, lib->SignFinal(reinterpret_cast<const unsigned char*>(sig.data()), 5));
    const std::string out = Bytes(lib.get());
    ASSERT_EQ(data.size() + 2 * 256 + 2, out.size());
    EXPECT_NE(std::string::npos, out.find("<3003020107000000"));
    // A successful SignFinal closes the signing, so repeating it finds none open.
    EXPECT_EQ(0, lib->SignFinal(reinterpret_cast<const unsigned char*>(sig.data()), 5));
    EXPECT_EQ(KXPDF_ERR_NO_SIGNING, lib->GetLastError());
}

// In the first and last rows the callback's own error code must come back unchanged from
// GetLastError; in the second it reports success, and the library itself has to notice the length
// it cannot accept.
TEST_F(SigningTest, FailedCallbackLeavesTheSigningOpenForSignFinal) {
    const struct {
        const char* name;
        unsigned int result;
        long long lengthDelta;
        int expected;
        bool complete;  // else abandoned by Close
    } rows[] = {
        {"signature does not fit, completed", 0x4000015, 0, 0x4000015, true},
        {"length above the capacity, completed", 0, 1, KXPDF_ERR_SIGNATURE_TOO_LARGE, true},
        {"signature does not fit, abandoned", 0x4000015, 0, 0x4000015, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        const std::string target = tmp.File("signed.pdf");
        // Earlier content in the target reveals any write made before the signature exists.
        WriteFile(target, "previous content");
        FakeEvent event;
        event.result = row.result;
        event.lengthDelta = row.lengthDelta;
        LibPtr lib = Ready(&event);
        lib->SetTargetPath(target.c_str());
        EXPECT_EQ(0, lib->SignSeal(0, 10, 10));
        EXPECT_EQ(row.expected, lib->GetLastError());
        EXPECT_EQ("previous content", ReadFile(target));
        unsigned int n = 0;
        EXPECT_EQ(0, lib->GetPDFSteam(nullptr, &n));
        EXPECT_EQ(KXPDF_ERR_SIGNING_OPEN, lib->GetLastError());
        EXPECT_EQ(1, lib->GetPageCount());  // the revision before the signing
        if (!row.complete) {
            // Close drops the open signing: the target keeps its old content, no second file stays
            // beside it, and ReadForSignature has nothing to return.
            lib->Close();
            EXPECT_EQ(std::vector<std::string>{"signed.pdf"}, ListDir(tmp.Path()));
            EXPECT_EQ("previous content", ReadFile(target));
            EXPECT_EQ(0, lib->ReadForSignature(nullptr, &n));
            EXPECT_EQ(KXPDF_ERR_NO_SIGNING, lib->GetLastError());
            continue;
        }
        // The caller completes it with a signature made elsewhere over the
        // same bytes the callback was given.
        ASSERT_EQ(1, lib->ReadForSignature(nullptr, &n)) << lib->GetLastError();
        std::string data(n, '\0');
        ASSERT_EQ(1, lib->ReadForSignature(reinterpret_cast<unsigned char*>(&data[0]), &n));
        EXPECT_EQ(event.data, data);
        const std::string sig = "\x30\x03\x02\x01\x07";
        ASSERT_EQ(1, lib->SignFinal(reinterpret_cast<const unsigned char*>(sig.data()), 5)) << lib->GetLastError();
        const std::string out = ReadFile(target);
        EXPECT_EQ(out, Bytes(lib.get()));
        EXPECT_EQ(data.size() + 2 * 256 + 2, out.size());
        EXPECT_NE(std::string::npos, out.find("<3003020107000000"));
        EXPECT_EQ(std::vector<std::string>{"signed.pdf"}, ListDir(tmp.Path()));
        ASSERT_EQ(1, lib->ParseSignature());
        EXPECT_EQ(1, lib->GetSignatureCount());
        EXPECT_EQ(1, lib->IsLastSignature(0));
    }
}

// Signs, then spoils the update's cross-reference offset in the output it
// was handed, so that the signed output no longer loads.
class SpoilingEvent : public FakeEvent {
public:
    unsigned int OnSign(unsigned int m, const unsigned char* d, unsigned int len, unsigned char* out,
                        unsigned int* outLen, int final) override {
        // Signing comes first, so the signature is made over the bytes before they are spoiled.
        const unsigned int rc = FakeEvent::OnSign(m, d, len, out, outLen, final);
        char* bytes = const_cast<char*>(reinterpret_cast<const char*>(d));
        const std::string text(bytes, len);
        const size_t at = text.rfind("startxref");
        if (at == std::string::npos) return rc;
        // Overwrites the digits in place, so 1234 would become 0000 and no length or offset
        // shifts. Without a digit after the keyword, i starts at npos and the loop does not run.
        for (size_t i = text.find_first_of("0123456789", at); i < len && bytes[i] >= '0' && bytes[i] <= '9'; ++i)
            bytes[i] = '0';
        return rc;
    }
};

TEST_F(SigningTest, OutputThatFailsToReloadStaysPending) {
    SpoilingEvent event;
    LibPtr lib = Ready(&event);
    // SignSeal succeeds because the signature is in place; reading the output again is put off
    // until something needs the document.
    ASSERT_EQ(1, lib->SignSeal(0, 10, 10)) << lib->GetLastError();
    const std::string out = Bytes(lib.get());
    EXPECT_EQ(pdf, out.substr(0, pdf.size()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(0, lib->GetPageCount());  // every need of the document tries again
        EXPECT_NE(0, lib->GetLastError());
        EXPECT_EQ(out, Bytes(lib.get()));  // the signed bytes are not lost
        TempDir tmp;
        // SavePDF needs the reloaded document and fails, whereas GetPDFSteam hands out the signed
        // bytes without it.
        EXPECT_EQ(0, lib->SavePDF(tmp.File("out.pdf").c_str()));
        EXPECT_EQ(KXPDF_ERR_NO_DOCUMENT, lib->GetLastError());
    }
}

TEST_F(SigningTest, TargetFileReceivesTheCompleteOutput) {
    TempDir tmp;
    const std::string target = tmp.File("out.pdf");
    FakeEvent event;
    LibPtr lib = Ready(&event);
    lib->SetTargetPath(target.c_str());
    ASSERT_EQ(1, lib->SignSeal(0, 10, 10)) << lib->GetLastError();
    EXPECT_EQ(std::vector<std::string>{"out.pdf"}, ListDir(tmp.Path()));
    const std::string out = ReadFile(target);
    EXPECT_EQ(out, Bytes(lib.get()));
    EXPECT_EQ(pdf, out.substr(0, pdf.size()));
    // The next signing reads the target back and appends to it.
    ASSERT_EQ(1, lib->SignSeal(0, 100, 100)) << lib->GetLastError();
    const std::string twice = ReadFile(target);
    // Compared with the whole first output, so the first signature's bytes must survive the second
    // signing unchanged.
    EXPECT_EQ(out, twice.substr(0, out.size()));
}

TEST_F(SigningTest, OutputThatCannotReachTheTargetFailsTheCall) {
    TempDir tmp;
    FakeEvent event;
    LibPtr lib = Ready(&event);
    lib->SetTargetPath(tmp.File("missing-folder/out.pdf").c_str());
    EXPECT_EQ(0, lib->SignSeal(0, 10, 10));
    EXPECT_EQ(KXPDF_ERR_OUTPUT_FAILED, lib->GetLastError());
    // The target is a folder: the finished output cannot replace it.
    lib->SetTargetPath(tmp.Path().c_str());
    // The same instance signs again, so the failed call before must not have left a signing open.
    EXPECT_EQ(0, lib->SignSeal(0, 10, 10));
    EXPECT_EQ(KXPDF_ERR_OUTPUT_FAILED, lib->GetLastError());
    EXPECT_TRUE(ListDir(tmp.Path()).empty());
    // The document is still the unsigned one.
    EXPECT_EQ(pdf, Bytes(lib.get()));
}

TEST_F(SigningTest, ChecksComeBeforeAnyOutput) {
    FakeEvent event;
    LibPtr none(IKXPDFLib::CreateInstance(&event));
    EXPECT_EQ(0, none->SignSeal(0, 0, 0));
    EXPECT_EQ(KXPDF_ERR_NO_DOCUMENT, none->GetLastError());

    LibPtr lib = Ready(&event);
    // The document has one page and numbering starts at 0, so 1 is the first index past the end.
    for (int page : {-1, 1, 99}) {
        EXPECT_EQ(0, lib->SignSeal(page, 0, 0)) << page;
        EXPECT_EQ(KXPDF_ERR_PAGE_RANGE, lib->GetLastError()) << page;
    }
    // Both instances share this event, so zero calls covers the attempt without a document too.
    EXPECT_EQ(0u, event.calls);
    EXPECT_EQ(pdf, Bytes(lib.get()));
}

}  // namespace
