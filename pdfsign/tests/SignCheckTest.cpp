// Signed output judged by outside checkers: pdfsig, qpdf, cmp, pdftoppm.
#include <gtest/gtest.h>

#include <memory>

#include "KXImage.h"
#include "OpenSslSigner.h"
#include "SignedDocs.h"
#include "TestSupport.h"
#include "tirvo_pdf_sign.h"

using namespace pdftest;

namespace {

// Counts matches that do not overlap. `what` must not be empty, or the search would never advance.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Gives each test a fresh key and certificate. The libraries get the signer as a raw pointer, so
// they are kept local to the tests and go away before the fixture does.
class SignCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        signer = OpenSslSigner::WithNewKey(tmp.File("key.pem"), tmp.File("cert.pem"));
        ASSERT_TRUE(signer);
    }

    LibPtr NewLib(const std::vector<unsigned char>& seal) {
        LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
        // A default room for the signature; a test may set another size before it signs.
        lib->SetSignatureSize(6144);
        EXPECT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
        return lib;
    }

    TempDir tmp;
    std::unique_ptr<OpenSslSigner> signer;
};

// Signs each input twice and saves the result, then has pdfsig judge the signatures, qpdf the file
// structure and cmp the untouched original bytes.
TEST_F(SignCheckTest, SigningTwiceGivesTwoValidSignatures) {
    const struct {
        const char* name;
        bool xrefStream;
        const char* fixture;  // outside document signed in place of a made one
        unsigned int mode;
        const char* subFilter;
        int x2, y2;           // second seal
    } rows[] = {
        {"classic cross-reference table", false, nullptr, 0, "adbe.pkcs7.detached", 300, 500},
        {"cross-reference stream", true, nullptr, 0, "adbe.pkcs7.detached", 300, 500},
        {"cross-reference stream with 8-byte offsets", false, "minimal-xref.pdf", 0, "adbe.pkcs7.detached", 150, 20},
        {"SHA-1 digest signed", false, nullptr, 1, "adbe.pkcs7.sha1", 300, 500},
    };
    const std::vector<unsigned char> seal = MakeSealDib(120, 120, 96, 0x0000FF);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string input = tmp.File("plain.pdf");
        WriteFile(input, MakePdf(595, 842));
        if (row.xrefStream) {
            const std::string streamed = tmp.File("streamed.pdf");
            // Object streams can only be indexed by a cross-reference stream, so generating them
            // forces one; the next check confirms that it is there.
            ASSERT_EQ(0, pdftest::Run("qpdf --object-streams=generate '" + input + "' '" + streamed + "'"));
            ASSERT_NE(std::string::npos, ReadFile(streamed).find("/XRef"));
            input = streamed;
        }
        if (row.fixture) input = std::string(TIRVO_SHARED_DIR) + "/fixtures/pdf/" + row.fixture;
        LibPtr lib = NewLib(seal);
        lib->SetSignMode(row.mode);
        ASSERT_EQ(1, lib->LoadPDF(input.c_str()));
        ASSERT_EQ(1, lib->SignSeal(0, 50, 50)) << lib->GetLastError();
        const std::string once = Bytes(lib.get());
        ASSERT_EQ(1, lib->SignSeal(0, row.x2, row.y2)) << lib->GetLastError();
        const std::string twice = Bytes(lib.get());
        // The second signing must only append. Any change to the earlier bytes would break the
        // digest of the first signature.
        ASSERT_EQ(once, twice.substr(0, once.size()));
        const std::string output = tmp.File("twice.pdf");
        WriteFile(output, twice);

        std::string report;
        pdftest::Run("pdfsig '" + output + "'", &report);
        EXPECT_EQ(2u, Count(report, "Signature is Valid.")) << report;
        // The first signature covers just the file as it stood before the second was appended, so
        // exactly one is reported as partial.
        EXPECT_EQ(1u, Count(report, "Not total document signed")) << report;
        const size_t second = report.find("Signature #2");
        ASSERT_NE(std::string::npos, second) << report;
        // Starting at "Signature #2" ties the full coverage to the later signature, and the
        // leading dash and capital keep "Not total document signed" from matching.
        EXPECT_NE(std::string::npos, report.find("- Total document signed", second)) << report;
        EXPECT_EQ(2u, Count(report, std::string("Signature Type: ") + row.subFilter)) << report;

        std::string check;
        EXPECT_EQ(0, pdftest::Run("qpdf --check '" + output + "'", &check)) << check;
        // Compares only as many bytes as the input has, as the output is longer by the two
        // updates.
        EXPECT_EQ(0, pdftest::Run("cmp -n " + std::to_string(ReadFile(input).size()) + " '" + input + "' '" + output + "'"));
    }
}

// A rendered page, three bytes per pixel, rows from the top down. Zero width and height mean it
// could not be read, so check the size before asking about a pixel.
struct Pixmap {
    int width = 0, height = 0;
    std::string rgb;
    bool White(int x, int y) const {
        const size_t at = 3 * (static_cast<size_t>(y) * width + x);
        return rgb[at] == '\xFF' && rgb[at + 1] == '\xFF' && rgb[at + 2] == '\xFF';
    }
    // Red dominant, as the top half of the test seal.
    bool Reddish(int x, int y) const {
        const size_t at = 3 * (static_cast<size_t>(y) * width + x);
        // The casts matter where char is signed, as 0xFF would compare as -1. Pure red passes with
        // 255 > 60; white fails, since 255 is not above 315.
        return static_cast<unsigned char>(rgb[at]) > static_cast<unsigned char>(rgb[at + 2]) + 60;
    }
};

Pixmap ReadPpm(const std::string& path) {
    const std::string bytes = ReadFile(path);
    Pixmap pix;
    int maxval = 0, consumed = 0;
    // %n stores the header's length but is not counted in the result, hence 3 and not 4.
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &pix.width, &pix.height, &maxval, &consumed) != 3) return pix;
    // One whitespace byte separates the header from the pixels.
    pix.rgb = bytes.substr(static_cast<size_t>(consumed) + 1);
    if (pix.rgb.size() < 3u * pix.width * pix.height) pix.width = pix.height = 0;
    return pix;
}

// Seals a page at each rotation, renders it and checks three things: the expected rectangle is
// filled, nothing is drawn around it, and the red half is on top.
TEST_F(SignCheckTest, SealPictureShowsWhereAsked) {
    // 100 x 50 pixels at 72 dpi: 100 x 50 points; top half red, bottom half blue.
    KXImage picture;
    ASSERT_TRUE(picture.Create(100, 50, 24));
    // Colours are 0xBBGGRR, so 0x0000FF is red.
    picture.Fill(0, 0, 100, 25, 0x0000FF);
    picture.Fill(0, 25, 100, 50, 0xFF0000);
    // At 72 dpi a seal pixel is one point, and rendering at 72 dpi turns it back into one pixel,
    // so all the numbers below share a unit.
    picture.SetXDPI(72);
    picture.SetYDPI(72);
    const unsigned char* dib = static_cast<const unsigned char*>(picture.GetDIB());
    const std::vector<unsigned char> seal(dib, dib + picture.GetSize());

    // The page is square so that its displayed size stays 300 x 300 at every rotation.
    const int x = 60, y = 80, page = 300;
    // A clockwise quarter turn moves page point (px, py) to (300 - py, px). At 90 the widget spans
    // x 60 to 110 and y 80 to 180, and so shows at left 120, top 60, sized 100 x 50. Red is on top
    // in every row because the seal must look upright to the reader.
    const struct {
        const char* name;
        int rotation;
        // Displayed rectangle (pdftoppm, origin top-left) and whether its top is red.
        int left, top, width, height;
        bool redAtTop;
    } rows[] = {
        {"upright page", 0, x, y, 100, 50, true},
        // Rotate 90: the widget is 50 wide and 100 high on the page; shown turned a quarter clockwise.
        {"page rotated 90", 90, page - y - 100, x, 100, 50, true},
        {"page rotated 180", 180, page - x - 100, page - y - 50, 100, 50, true},
        {"page rotated 270", 270, y, page - x - 50, 100, 50, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string input = tmp.File("blank.pdf");
        WriteFile(input, MakePdf(page, page, {row.rotation}, false));
        LibPtr lib = NewLib(seal);
        ASSERT_EQ(1, lib->LoadPDF(input.c_str()));
        ASSERT_EQ(1, lib->SignSeal(0, x, y)) << lib->GetLastError();
        const std::string output = tmp.File("sealed.pdf");
        WriteFile(output, Bytes(lib.get()));
        // -singlefile leaves the page number out of the output name, so the result is page.ppm.
        ASSERT_EQ(0, pdftest::Run("pdftoppm -r 72 -singlefile '" + output + "' '" + tmp.File("page") + "'"));
        const Pixmap pix = ReadPpm(tmp.File("page.ppm"));
        ASSERT_EQ(page, pix.width);
        ASSERT_EQ(page, pix.height);
        // Leaves a band four pixels wide along each edge unjudged, where smoothing may blend seal
        // and paper.
        const int margin = 2;
        int insideWhite = 0, outsideInk = 0;
        for (int py = 0; py < page; ++py) {
            for (int px = 0; px < page; ++px) {
                // For the upright page this is columns 62 to 157 and rows 82 to 127.
                const bool inside = px >= row.left + margin && px < row.left + row.width - margin &&
                                    py >= row.top + margin && py < row.top + row.height - margin;
                const bool outside = px < row.left - margin || px >= row.left + row.width + margin ||
                                     py < row.top - margin || py >= row.top + row.height + margin;
                if (inside && pix.White(px, py)) ++insideWhite;
                if (outside && !pix.White(px, py)) ++outsideInk;
            }
        }
        EXPECT_EQ(0, insideWhite);
        EXPECT_EQ(0, outsideInk);
        const int cx = row.left + row.width / 2;
        // Samples five rows in from the top and bottom edges, well within each 25-row half: rows
        // 85 and 125 at column 110 on the upright page.
        EXPECT_EQ(row.redAtTop, pix.Reddish(cx, row.top + margin + 3));
        EXPECT_EQ(!row.redAtTop, pix.Reddish(cx, row.top + row.height - margin - 3));
    }
}

// Makes signing fail in two ways over an existing target file, and expects the old content to stay
// and no other file to appear beside it.
TEST_F(SignCheckTest, FailedSigningLeavesTheTargetAsItWas) {
    const std::vector<unsigned char> seal = MakeSealDib(120, 120, 96, 0x0000FF);
    const struct {
        const char* name;
        unsigned int reserved;
        unsigned int lengthBonus;
        int expected;
    } rows[] = {
        {"signature larger than the reserved room", 256, 0, 0x4000015},
        {"handler reports a length above the capacity", 6144, 6144, KXPDF_ERR_SIGNATURE_TOO_LARGE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A directory of its own for each row, as `tmp` also holds the key, certificate and input
        // and would spoil the listing below.
        TempDir out;
        const std::string target = out.File("signed.pdf");
        WriteFile(target, "the previous signed copy");
        const std::string input = tmp.File("plain.pdf");
        WriteFile(input, MakePdf(595, 842));
        // The signer is shared by the rows, so the bonus is set before signing and cleared at the
        // end.
        signer->lengthBonus = row.lengthBonus;
        LibPtr lib = NewLib(seal);
        // Replaces the 6144 set by NewLib; the first row shrinks the room to 256 so that a real
        // signature does not fit.
        lib->SetSignatureSize(row.reserved);
        lib->SetTargetPath(target.c_str());
        ASSERT_EQ(1, lib->LoadPDF(input.c_str()));
        EXPECT_EQ(0, lib->SignSeal(0, 50, 50));
        EXPECT_EQ(row.expected, lib->GetLastError());
        EXPECT_EQ("the previous signed copy", ReadFile(target));
        lib->Close();
        // Listed after Close, so a working file left behind by the library would show up here.
        EXPECT_EQ(std::vector<std::string>{"signed.pdf"}, ListDir(out.Path()));
        signer->lengthBonus = 0;
    }
}

}  // namespace
