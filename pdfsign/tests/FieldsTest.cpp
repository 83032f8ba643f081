// Updates that add, sign or remove fields, drop the last revision, or draw
// a picture into a page.
#include <gtest/gtest.h>

#include <podofo/podofo.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "KXImage.h"
#include "SignedDocs.h"
#include "TestSupport.h"

using namespace pdftest;

namespace {

// Two signings are stacked and then undone one at a time. After each rollback the bytes must equal
// the snapshot taken before the signing that was undone, and ParseSignature runs again before the
// list is read or another rollback is tried.
TEST(RollbackTest, DropsTheLastSigningByteForByte) {
    FakeEvent event;
    const std::string pdf = MakePdf(400, 400, {0, 0});
    LibPtr lib = ReadyLib(&event, pdf);
    ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
    const std::string once = Bytes(lib.get());
    ASSERT_EQ(1, lib->SignSeal(1, 40, 50));
    ASSERT_EQ(1, lib->ParseSignature());
    ASSERT_EQ(1, lib->SignRollback()) << lib->GetLastError();
    EXPECT_EQ(0, lib->GetLastError());
    EXPECT_EQ(once, Bytes(lib.get()));
    ASSERT_EQ(1, lib->ParseSignature());
    ASSERT_EQ(1, lib->GetSignatureCount());
    ASSERT_EQ(1, lib->SignRollback());
    EXPECT_EQ(pdf, Bytes(lib.get()));
    ASSERT_EQ(1, lib->ParseSignature());
    EXPECT_EQ(0, lib->GetSignatureCount());
    // The list has been parsed and is empty here, so the refusal is KXPDF_ERR_INDEX; without a
    // parse it is KXPDF_ERR_NOT_PARSED.
    EXPECT_EQ(0, lib->SignRollback());
    EXPECT_EQ(KXPDF_ERR_INDEX, lib->GetLastError());
}

// Signatures are listed in page order, so the newest one need not come last.
TEST(RollbackTest, DropsTheNewestSignatureOnAnEarlierPage) {
    FakeEvent event;
    LibPtr lib = ReadyLib(&event, MakePdf(400, 400, {0, 0}));
    ASSERT_EQ(1, lib->SignSeal(1, 20, 30));
    const std::string once = Bytes(lib.get());
    ASSERT_EQ(1, lib->SignSeal(0, 40, 50));
    ASSERT_EQ(1, lib->ParseSignature());
    // The signature just made on page 0 takes index 0, ahead of the older one on page 1. A
    // rollback that simply took the highest index would pick the older signature, and the bytes
    // would not match the snapshot.
    ASSERT_EQ(1, lib->IsLastSignature(0));
    ASSERT_EQ(1, lib->SignRollback()) << lib->GetLastError();
    EXPECT_EQ(once, Bytes(lib.get()));
}

// Covers two refusals: rollback before a parse, and rollback when a field was added after the
// signing. Cutting the file back to before that signature would also discard the field, so the
// call must fail and leave the bytes as they were.
TEST(RollbackTest, RefusesWhenTheLastSignatureIsNotTheLastUpdate) {
    FakeEvent event;
    LibPtr lib = ReadyLib(&event, MakePdf(400, 400));
    EXPECT_EQ(0, lib->SignRollback());
    EXPECT_EQ(KXPDF_ERR_NOT_PARSED, lib->GetLastError());
    ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
    ASSERT_EQ(1, lib->CreateUnsignedField(0, 100, 100, 50, 20, "Later"));
    const std::string before = Bytes(lib.get());
    ASSERT_EQ(1, lib->ParseSignature());
    EXPECT_EQ(0, lib->SignRollback());
    EXPECT_EQ(KXPDF_ERR_ROLLBACK, lib->GetLastError());
    EXPECT_EQ(before, Bytes(lib.get()));
}

// Follows one field from creation through listing to signing. Once signed it has to leave the
// unsigned list and appear among the signatures with the same name, page and rectangle.
TEST(UnsignedFieldTest, CreatedFieldIsListedThenSigned) {
    VerifyProbe event;
    LibPtr lib = ReadyLib(&event, MakePdf(400, 400, {0, 0}));
    EXPECT_EQ(0, lib->CreateUnsignedField(2, 10, 10, 50, 20, "Nowhere"));
    EXPECT_EQ(KXPDF_ERR_PAGE_RANGE, lib->GetLastError());
    ASSERT_EQ(1, lib->CreateUnsignedField(1, 50, 60, 100, 40, "Approval"));
    // Creating a field is not a signing: the callback stays unused and the last signature ID is
    // still 0.
    EXPECT_EQ(0u, event.calls);
    EXPECT_EQ(0, lib->GetLastSignatureID());
    ASSERT_EQ(1, lib->ParseSignature());
    EXPECT_EQ(0, lib->GetSignatureCount());
    ASSERT_EQ(1, lib->GetUnsignedFieldCount());
    EXPECT_STREQ("Approval", lib->GetUnsignFieldName(0));
    int page = -1, x = -1, y = -1, w = -1, h = -1;
    ASSERT_EQ(1, lib->GetUnsignFieldPosition(0, &page, &x, &y, &w, &h));
    EXPECT_EQ((std::vector<int>{1, 50, 60, 100, 40}), (std::vector<int>{page, x, y, w, h}));
    // The point (100, 80) lies within the field, which spans x 50 to 150 and y 60 to 100, so the
    // result is index 0.
    EXPECT_EQ(0, lib->HitTestUnsignedField(1, 100, 80));

    ASSERT_EQ(1, lib->SignOnUnsignedField(0)) << lib->GetLastError();
    EXPECT_EQ(1u, event.calls);
    const int id = lib->GetLastSignatureID();
    ASSERT_EQ(1, lib->ParseSignature());
    EXPECT_EQ(0, lib->GetUnsignedFieldCount());
    ASSERT_EQ(1, lib->GetSignatureCount());
    EXPECT_EQ(id, lib->GetSignatureID(0));
    EXPECT_STREQ("Approval", lib->GetSignFieldName(0));
    int pages[1], xs[1], ys[1], ws[1], hs[1];
    ASSERT_EQ(1, lib->GetSignPositions(0, pages, xs, ys, ws, hs, 1));
    EXPECT_EQ((std::vector<int>{1, 50, 60, 100, 40}), (std::vector<int>{pages[0], xs[0], ys[0], ws[0], hs[0]}));
    EXPECT_EQ(1, lib->VerifySignature(0));
    // Verification must be given the same bytes that OnSign received.
    EXPECT_EQ(event.data, event.verifiedData);
    EXPECT_EQ(1, lib->IsLastSignature(0));
}

// The batch over three pages counts as one signature, so with the single seal on page 1 the list
// holds two entries, the batch first.
TEST(DeleteTest, RemovesEveryWidgetWithoutASealPicture) {
    FakeEvent event;
    LibPtr lib = ReadyLib(&event, MakePdf(400, 400, {0, 0, 0}));
    ASSERT_EQ(1, lib->SignSealBatch(0, 2, 20, 30));
    ASSERT_EQ(1, lib->SignSeal(1, 200, 200));
    const std::string signedPdf = Bytes(lib.get());

    LibPtr plain(IKXPDFLib::CreateInstance(nullptr));  // no seal, no callback
    ASSERT_TRUE(LoadBytes(plain.get(), signedPdf));
    EXPECT_EQ(0, plain->DeleteSignature(0));
    EXPECT_EQ(KXPDF_ERR_NOT_PARSED, plain->GetLastError());
    ASSERT_EQ(1, plain->ParseSignature());
    ASSERT_EQ(2, plain->GetSignatureCount());
    // Indexes shift when an entry goes, so the survivor is recognised by its ID as it moves from
    // index 1 to 0.
    const int kept = plain->GetSignatureID(1);
    ASSERT_EQ(1, plain->DeleteSignature(0)) << plain->GetLastError();
    EXPECT_EQ(0, plain->GetLastError());
    const std::string after = Bytes(plain.get());
    EXPECT_EQ(signedPdf, after.substr(0, signedPdf.size()));  // an incremental update
    ASSERT_EQ(1, plain->ParseSignature());
    ASSERT_EQ(1, plain->GetSignatureCount());
    EXPECT_EQ(kept, plain->GetSignatureID(0));
    EXPECT_EQ(-1, plain->HitTestSeal(0, 30, 40));
}

// The matrices ("a b c d e f cm") of page 0's drawing, in order.
std::vector<std::vector<double>> DrawMatrices(const std::string& pdf) {
    PoDoFo::PdfMemDocument doc;
    doc.LoadFromBuffer(pdf.data(), static_cast<long>(pdf.size()));
    PoDoFo::PdfObject* contents = doc.GetPage(0)->GetContents();
    std::vector<PoDoFo::PdfObject*> streams;
    // A page's contents may be one stream or an array of references; array parts are joined in
    // order, since together they form one drawing.
    if (contents->IsArray()) {
        for (const PoDoFo::PdfObject& item : contents->GetArray())
            streams.push_back(doc.GetObjects().GetObject(item.GetReference()));
    } else {
        streams.push_back(contents);
    }
    std::string text;
    for (PoDoFo::PdfObject* stream : streams) {
        char* data = nullptr;
        PoDoFo::pdf_long len = 0;
        stream->GetStream()->GetFilteredCopy(&data, &len);
        // The line break keeps the last operator of one stream apart from the first number of the
        // next, as the scan below works line by line.
        text.append(data, static_cast<size_t>(len)).append("\n");
        PoDoFo::podofo_free(data);
    }
    std::vector<std::vector<double>> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<double> m(6);
        char tail[3] = {0};
        // Only lines that begin with six numbers followed by "cm" count: "100 0 0 50 50 717 cm"
        // yields {100, 0, 0, 50, 50, 717}, while a line starting with "q" fails the first
        // conversion.
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf %2s", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], tail) == 7 &&
            std::string(tail) == "cm")
            out.push_back(m);
    }
    return out;
}

// At 72 dpi one pixel equals one PDF unit. The bytes are copied out because the image is destroyed
// on return.
std::vector<unsigned char> Picture(unsigned int w, unsigned int h, unsigned short bits) {
    KXImage image;
    image.Create(w, h, bits);
    image.SetXDPI(72);
    image.SetYDPI(72);
    const unsigned char* dib = static_cast<const unsigned char*>(image.GetDIB());
    return std::vector<unsigned char>(dib, dib + image.GetSize());
}

TEST(DrawImageTest, FitsThePictureIntoTheBoxAndRewritesTheDocument) {
    FakeEvent event;
    LibPtr lib = ReadyLib(&event, MakePdf(595, 842));
    const std::vector<unsigned char> wide = Picture(200, 100, 24);
    ASSERT_EQ(1, lib->DrawImage(0, 50, 50, 100, 100, wide.data(), static_cast<unsigned int>(wide.size()), 1))
        << lib->GetLastError();
    const std::string drawn = Bytes(lib.get());
    // 100 wide, 50 high, centred vertically: lower-left (50, 842 - 125).
    const std::vector<std::vector<double>> first = {{100, 0, 0, 50, 50, 717}};
    EXPECT_EQ(first, DrawMatrices(drawn));
    EXPECT_EQ(1, lib->ParseSignature());
    EXPECT_EQ(1, lib->GetPageCount());

    const std::vector<unsigned char> mono = Picture(16, 16, 1);
    // The square picture is enlarged to fill its 20 by 20 box. The box's bottom edge is 10 + 20 =
    // 30 below the page top, hence 842 - 30 = 812 in the second matrix.
    ASSERT_EQ(1, lib->DrawImage(0, 10, 10, 20, 20, mono.data(), static_cast<unsigned int>(mono.size()), 1));
    const std::string twice = Bytes(lib.get());
    // A one-bit picture needs a two-entry palette, black for 0 and white for 1. The search runs on
    // the raw file, so this text must appear there uncompressed and with exactly this spacing.
    EXPECT_NE(std::string::npos, twice.find("/Indexed/DeviceRGB 1<000000FFFFFF>"));
    // Drawn on the document as the first drawing left it.
    const std::vector<std::vector<double>> both = {{100, 0, 0, 50, 50, 717}, {20, 0, 0, 20, 10, 812}};
    EXPECT_EQ(both, DrawMatrices(twice));

    const unsigned char junk[] = "not a picture";
    EXPECT_EQ(0, lib->DrawImage(0, 10, 10, 20, 20, junk, sizeof(junk), 0));
    EXPECT_EQ(KXPDF_ERR_PICTURE, lib->GetLastError());
    EXPECT_EQ(0, lib->DrawImage(1, 10, 10, 20, 20, mono.data(), static_cast<unsigned int>(mono.size()), 1));
    EXPECT_EQ(KXPDF_ERR_PAGE_RANGE, lib->GetLastError());
}

}  // namespace
