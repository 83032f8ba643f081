// Revision ends and the structure check of what follows a signed revision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "PdfParser2.h"
#include "PdfParser3.h"

using namespace PoDoFo;

namespace {

// The header takes 9 bytes and object 1 takes 18, so the table starts at 27, the number given
// after startxref. The tests below rely on that 27 as the table offset of the first revision and
// on the 87 bytes of the whole, so any edit here shifts the offsets they compute.
const std::string kRev1 = "%PDF-1.7\n1 0 obj<<>>endobj\nxref\n0 1\n0000000000 65535 f \ntrailer<<>>\nstartxref\n27\n%%EOF\n";
// An update appended at `at` whose table follows the one at `prev`.
std::string Rev2(size_t prev) {
    // Stops right after "startxref\n", so that each caller can append a right or wrong offset and
    // its own end marker.
    return "2 0 obj<<>>endobj\nxref\n0 1\n0000000000 65535 f \ntrailer<</Prev " + std::to_string(prev) +
           ">>\nstartxref\n";
}

// The new object is 18 bytes long, which puts the update's table at `at` + 18: appended to the 87
// bytes of kRev1, it is announced at 105. The end marker closes with CR LF here and with a lone LF
// in kRev1, so both line ends are met.
std::string Update(size_t at, size_t prev = 27) { return Rev2(prev) + std::to_string(at + 18) + "\n%%EOF\r\n"; }

PdfRefCountedInputDevice Device(const std::string& bytes) { return PdfRefCountedInputDevice(bytes.data(), bytes.size()); }

TEST(PdfParser3Test, PreviousEOFPosIsTheEndOfTheRevisionBefore) {
    // The stream data is "%%EOF\n\n", exactly the 7 bytes of /Length. Both markers belong to one
    // object and must not be taken for the end of a revision.
    const std::string kEofInside = "3 0 obj<</S(x\n%%EOF\n)/Length 7>>stream\n%%EOF\n\nendstream endobj\n";
    const std::string two = kRev1 + Update(kRev1.size());
    // The expected position counts the line end after the marker, so it equals the size of the
    // file before the last update. It is 0 where no earlier revision exists. The row with the
    // inner markers drops the 18 bytes of Rev2's object, so its table directly follows object 3
    // and startxref is the sum of the two sizes before it.
    const struct {
        const char* name;
        std::string bytes;
        size_t expected;
    } rows[] = {
        {"one revision", kRev1, 0},
        {"two revisions", two, kRev1.size()},
        {"three revisions", two + Update(two.size(), kRev1.size() + 18), two.size()},
        {"a later update naming %%EOF in a string and a stream", two + kEofInside +
             Rev2(kRev1.size() + 18).substr(18) + std::to_string(two.size() + kEofInside.size()) + "\n%%EOF\n",
         two.size()},
        {"no end marker", "%PDF-1.7\n", 0},
    };
    for (const auto& row : rows) {
        PdfParser3 parser;
        EXPECT_EQ(row.expected, parser.PreviousEOFPos(Device(row.bytes))) << row.name;
    }
}

TEST(PdfParser2Test, CheckFileAcceptsOnlyWellFormedUpdates) {
    const std::string good = kRev1 + Update(kRev1.size());
    // The appended part is well formed except that its startxref leads to 27, the table inside the
    // 87 signed bytes, instead of to its own table at 105.
    std::string pointsBack = kRev1 + Rev2(27) + "27\n%%EOF\n";
    // `end` is where the signed range, which starts at 0, stops. A file ending exactly there
    // passes, since nothing was appended; a range of 88 bytes over a file of 87 is refused.
    const struct {
        const char* name;
        std::string bytes;
        long long end;
        bool expected;
    } rows[] = {
        {"nothing after the signed revision", kRev1, static_cast<long long>(kRev1.size()), true},
        {"one proper update", good, static_cast<long long>(kRev1.size()), true},
        {"startxref into the signed part", pointsBack, static_cast<long long>(kRev1.size()), false},
        {"update without end marker", kRev1 + Rev2(27) + "60\n", static_cast<long long>(kRev1.size()), false},
        {"signed range past the end", kRev1, static_cast<long long>(kRev1.size()) + 1, false},
    };
    for (const auto& row : rows) {
        PdfParser2 parser(nullptr);
        parser.SetByteRange(0, row.end);
        EXPECT_EQ(row.expected, parser.CheckFile(row.bytes.data(), row.bytes.size())) << row.name;
    }
}

}  // namespace

#include "PdfSigIncMemDocument.h"
#include "PdfSigIncOutputDevice.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

std::string OnePagePdf() {
    const char* objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"};
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (int i = 0; i < 3; ++i) {
        // Each offset is taken before its object is appended. The first is 9, just after the
        // header, and the table position is read the same way once all three are written.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 4\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // An entry must be exactly 20 bytes, hence the space before the line feed; offset 9
        // becomes "0000000009 00000 n ". With the closing NUL it needs 21 of the 32 bytes.
        std::snprintf(line, sizeof(line), "%010zu 00000 n \n", off);
        out += line;
    }
    return out + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

TEST(PdfSigIncMemDocumentTest, KeepsTheBytesAndReadsOnlyInsideThem) {
    PdfError::EnableDebug(false);
    PdfError::EnableLogging(false);
    const std::string pdf = OnePagePdf();
    PdfSigIncMemDocument doc(pdf.data(), pdf.size());
    EXPECT_EQ(pdf.size(), doc.GetFileSize());
    EXPECT_EQ(1, doc.GetPageCount());
    EXPECT_NE(nullptr, doc.GetPage(0));
    EXPECT_EQ(nullptr, doc.GetPage(1));
    EXPECT_EQ(nullptr, doc.GetPage(-1));

    // Adopted bytes are used as they are, not copied.
    char* block = static_cast<char*>(std::malloc(pdf.size()));
    std::memcpy(block, pdf.data(), pdf.size());
    PdfSigIncMemDocument adopted(block, pdf.size(), PdfSigIncMemDocument::AdoptBytes());
    EXPECT_EQ(block, adopted.GetFileData());
    EXPECT_EQ(1, adopted.GetPageCount());

    const pdf_int64 size = static_cast<pdf_int64>(pdf.size());
    // A range is offset, length, offset, length. The third bad row ends one byte past the file,
    // and in the last one 20 + INT64_MAX does not fit 64 bits, so the bound cannot be tested by a
    // plain sum.
    const struct {
        const char* name;
        pdf_int64 range[4];
        bool ok;
    } rows[] = {
        {"two parts inside", {0, 10, 20, size - 20}, true},
        {"negative offset", {-1, 10, 20, 5}, false},
        {"negative length", {0, -10, 20, 5}, false},
        {"second part past the end", {0, 10, size - 4, 5}, false},
        {"length overflowing", {0, 10, 20, INT64_MAX}, false},
    };
    std::vector<unsigned char> buf(pdf.size());
    for (const auto& row : rows) EXPECT_EQ(row.ok, doc.ReadForVerify(buf.data(), row.range)) << row.name;
    // The accepted row wrote 10 + (size - 20) bytes, which leaves the last 10 of the buffer
    // unused. As this runs after all rows, it also shows that the refused ranges did not spoil
    // what the first one read.
    EXPECT_EQ(pdf.substr(0, 10) + pdf.substr(20), std::string(buf.begin(), buf.end() - 10));

    // The count goes in as the room available and comes out as the size needed, even though the
    // call fails.
    unsigned int small = 5;
    EXPECT_FALSE(doc.ReadFileContent(buf.data(), &small));
    EXPECT_EQ(pdf.size(), small);
}

TEST(PdfSigIncMemDocumentTest, UnreadableInputThrows) {
    const std::string bad = "%PDF-1.7\nnothing here";
    EXPECT_THROW(PdfSigIncMemDocument(bad.data(), bad.size()), PdfError);
    EXPECT_THROW(PdfSigIncMemDocument(nullptr, 0), PdfError);
    EXPECT_THROW(PdfSigIncMemDocument("/nonexistent/file.pdf"), PdfError);
    // Bytes offered for adoption stay the caller's, unchanged, when they do not parse.
    const std::string damaged = OnePagePdf().substr(0, 200);
    char* block = static_cast<char*>(std::malloc(damaged.size()));
    std::memcpy(block, damaged.data(), damaged.size());
    EXPECT_THROW(PdfSigIncMemDocument(block, damaged.size(), PdfSigIncMemDocument::AdoptBytes()), PdfError);
    EXPECT_EQ(damaged, std::string(block, damaged.size()));
    std::free(block);
}

TEST(PdfSigIncMemDocumentTest, AnUpdateLargerThanTheRoomBecomesTheDocument) {
    PdfError::EnableDebug(false);
    PdfError::EnableLogging(false);
    const std::string pdf = OnePagePdf();
    PdfSigIncMemDocument doc(pdf.data(), pdf.size());
    doc.Initialize();
    // A stream far larger than the room kept after the document.
    const std::string payload(40 << 20, 'p');
    PdfObject* big = doc.m_pMemDoc->GetObjects().CreateObject(PdfDictionary());
    // The empty filter list stores the bytes uncompressed. Deflated, 40 MiB of one letter would
    // shrink to very little and no longer outgrow the room.
    big->GetStream()->Set(payload.data(), static_cast<pdf_long>(payload.size()), TVecFilters());
    doc.m_pMemDoc->GetCatalog()->GetDictionary().AddKey("Big", big->Reference());
    // Kept by value, because the object is looked up again in the reopened document rather than
    // through `big`.
    const PdfReference ref = big->Reference();

    PdfSigIncOutputDevice device(doc.UpdateDevice(0));
    doc.Write(&device);
    device.Flush();
    const size_t total = device.GetLength();
    // Stops the test if the payload did not reach the output, since Reopen below depends on this
    // length.
    ASSERT_GT(total, pdf.size() + payload.size());
    EXPECT_EQ(pdf, std::string(doc.GetFileData(), pdf.size()));

    // Undone: the original parses again; then the update becomes the document.
    doc.Unintialize();
    // The size falls back to the original although the update has been written; only Reopen with
    // the total length makes the update count.
    EXPECT_EQ(pdf.size(), doc.GetFileSize());
    EXPECT_EQ(1, doc.GetPageCount());
    doc.Reopen(total);
    EXPECT_EQ(total, doc.GetFileSize());
    EXPECT_EQ(1, doc.GetPageCount());
    PdfObject* read = doc.m_pMemDoc->GetObjects().GetObject(ref);
    ASSERT_NE(nullptr, read);
    // GetFilteredCopy allocates the buffer, so it is released with podofo_free. The checks before
    // that are EXPECT ones, which let the test run on to the release.
    char* data = nullptr;
    pdf_long len = 0;
    read->GetStream()->GetFilteredCopy(&data, &len);
    EXPECT_EQ(payload.size(), static_cast<size_t>(len));
    EXPECT_TRUE(data && std::memcmp(data, payload.data(), payload.size()) == 0);
    podofo_free(data);
}

}  // namespace
