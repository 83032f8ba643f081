// The signature parser and the queries on its results, over documents made
// here with known fields, widgets, pages and crop boxes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PdfBuilder.h"
#include "SignedDocs.h"
#include "TestSupport.h"
#include "tirvo_pdf_sign.h"

using namespace pdftest;

namespace {

// Takes the bytes by value because LoadPDFSteam wants a non-const pointer; the library keeps its
// own copy, so the string may go when this returns. A failed load is recorded as a test failure,
// but the instance is still returned.
LibPtr Load(std::string bytes, IPdfEvent* event = nullptr) {
    LibPtr lib(IKXPDFLib::CreateInstance(event));
    EXPECT_EQ(1, lib->LoadPDFSteam(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<unsigned int>(bytes.size())));
    return lib;
}

// Makes a null pointer comparable and keeps it apart from an empty string.
std::string Text(const char* s) { return s ? std::string(s) : std::string("<NULL>"); }

// Four pages of 600 x 800. Page 0 shows two fields sharing signature S1, an
// unsigned field, a text field and a widget whose parent field holds S3;
// one widget of S2 is listed by pages 1, 2 and 3 (twice by page 3); page 1
// has the crop box [20 30 520 730].
struct FormDoc {
    std::string bytes;
    // Object numbers of the three signature values; the parser is expected to report them as the
    // signature IDs.
    int s1 = 0, s2 = 0, s3 = 0;

    // A non-empty `s1Body` replaces the dictionary of S1 only. Fields, widgets and pages stay the
    // same, so tests can put a damaged or special value into an otherwise known form.
    explicit FormDoc(const std::string& s1Body = "") {
        PdfBuilder b;
        // Numbers are reserved first and the bodies set later, because these objects refer to one
        // another: widgets name their page, and pages list their widgets.
        const int catalog = b.Reserve(), pages = b.Reserve();
        int page[4];
        for (int& p : page) p = b.Reserve();
        s1 = b.Add(s1Body.empty() ? "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached"
                                    " /ByteRange [0 10 20 5] /Contents <3003> /M (D:20240102030405Z)"
                                    " /Reason (why) /TLocation (here) /TContact (me) /Custom (ext) /Odd 5 >>"
                                  : s1Body);
        s2 = b.Add("<< /Type /Sig /ByteRange [0 1234.7 1300 10] /Contents <00> >>");
        s3 = b.Add("<< /Type /Sig /Contents <01> >>");
        const int w1 = b.Add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (First) /V " + Ref(s1) +
                             " /Rect [100 600 200 650] /P " + Ref(page[0]) + " >>");
        const int w2 = b.Add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Second) /V " + Ref(s1) +
                             " /Rect [300 600 350 700] /P " + Ref(page[0]) + " >>");
        // A signature field without /V, which is what makes it unsigned. It has no /P either, so
        // its page is known only from the page's /Annots.
        const int u1 = b.Add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Empty) /Rect [50 50 150 90] >>");
        const int tx = b.Add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (Text) /V (x) /Rect [0 0 10 10] >>");
        // The kid carries nothing but /Parent and a rectangle. Field type, name and value have to
        // be taken from the parent.
        const int parent = b.Reserve();
        const int kid = b.Add("<< /Type /Annot /Subtype /Widget /Parent " + Ref(parent) + " /Rect [400 100 440 140] >>");
        b.Set(parent, "<< /FT /Sig /T (Parent) /V " + Ref(s3) + " /Kids [" + Ref(kid) + "] >>");
        const int w3 = b.Add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Multi) /V " + Ref(s2) +
                             " /Rect [100 100 160 130] >>");
        const std::string fields = Ref(w1) + " " + Ref(w2) + " " + Ref(u1) + " " + Ref(tx) + " " + Ref(parent) +
                                   " " + Ref(w3);
        b.Set(catalog, "<< /Type /Catalog /Pages " + Ref(pages) + " /AcroForm << /Fields [" + fields + "] >> >>");
        // The media box stands only here, so each page has to inherit its 600 x 800 size.
        b.Set(pages, "<< /Type /Pages /Kids [" + Ref(page[0]) + " " + Ref(page[1]) + " " + Ref(page[2]) + " " +
                         Ref(page[3]) + "] /Count 4 /MediaBox [0 0 600 800] >>");
        // Page 3 lists the same widget twice, and the tests expect one position for it there, not
        // two.
        const std::string annots[4] = {Ref(w1) + " " + Ref(w2) + " " + Ref(u1) + " " + Ref(tx) + " " + Ref(kid),
                                       Ref(w3), Ref(w3), Ref(w3) + " " + Ref(w3)};
        for (int i = 0; i < 4; ++i)
            b.Set(page[i], "<< /Type /Page /Parent " + Ref(pages) + (i == 1 ? " /CropBox [20 30 520 730]" : "") +
                               " /Annots [" + annots[i] + "] >>");
        bytes = b.Build(catalog);
    }
};

struct Position {
    int page, x, y, w, h;
    bool operator==(const Position& o) const {
        return page == o.page && x == o.x && y == o.y && w == o.w && h == o.h;
    }
};

// Lets gtest print readable positions when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Position& p) {
    return out << "{page " << p.page << ", " << p.x << ", " << p.y << ", " << p.w << " x " << p.h << "}";
}

// Asks for the number of positions with null arrays and capacity 0, then fetches them into arrays
// of exactly that size. Both calls must return the same total.
std::vector<Position> Positions(IKXPDFLib* lib, int index) {
    const int total = lib->GetSignPositions(index, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    std::vector<int> pages(total), xs(total), ys(total), ws(total), hs(total);
    EXPECT_EQ(total, lib->GetSignPositions(index, pages.data(), xs.data(), ys.data(), ws.data(), hs.data(),
                                           static_cast<unsigned int>(total)));
    std::vector<Position> out;
    for (int i = 0; i < total; ++i) out.push_back({pages[i], xs[i], ys[i], ws[i], hs[i]});
    return out;
}

TEST(ParserTest, ReportsSignaturesWidgetsPagesAndPositions) {
    FormDoc doc;
    LibPtr lib = Load(doc.bytes);
    // Before ParseSignature a count of 0 means "not known yet", and the error code tells it apart
    // from a document without signatures.
    EXPECT_EQ(0, lib->GetSignatureCount());
    EXPECT_EQ(KXPDF_ERR_NOT_PARSED, lib->GetLastError());
    ASSERT_EQ(1, lib->ParseSignature()) << lib->GetLastError();
    EXPECT_EQ(0, lib->GetLastError());
    ASSERT_EQ(3, lib->GetSignatureCount());

    // Order first met: S1 and S3 on page 0, then S2 on page 1.
    const struct {
        int id;
        const char* name;
        std::vector<Position> positions;
    } rows[] = {
        {doc.s1, "First", {{0, 100, 150, 100, 50}, {0, 300, 100, 50, 100}}},
        {doc.s3, "Parent", {{0, 400, 660, 40, 40}}},
        // x is the page-space left edge; y is measured from the crop box's top.
        {doc.s2, "Multi", {{1, 100, 600, 60, 30}, {2, 100, 670, 60, 30}, {3, 100, 670, 60, 30}}},
    };
    // Worked positions: [100 600 200 650] on the 800-point page gives y = 800 - 650 = 150, width
    // 100 and height 50. For S2, [100 100 160 130] gives y = 800 - 130 = 670 on pages 2 and 3, but
    // 730 - 130 = 600 on page 1, whose crop box ends at 730. x stays 100 there although the crop
    // box starts at 20.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].id, lib->GetSignatureID(i));
        EXPECT_EQ(rows[i].name, Text(lib->GetSignFieldName(i)));
        EXPECT_EQ(rows[i].positions, Positions(lib.get(), i));
    }

    int page = -1;
    // With room for one entry the call still returns the full total of 3 and fills in only the
    // first. Null output arrays are skipped.
    EXPECT_EQ(3, lib->GetSignPositions(2, &page, nullptr, nullptr, nullptr, nullptr, 1));
    EXPECT_EQ(1, page);
    EXPECT_EQ(-1, lib->GetSignatureID(3));
    EXPECT_EQ(KXPDF_ERR_INDEX, lib->GetLastError());
    EXPECT_EQ(nullptr, lib->GetSignFieldName(-1));
    EXPECT_EQ(KXPDF_ERR_INDEX, lib->GetLastError());

    // Only the signature field without a value counts; the text field on the same page does not.
    ASSERT_EQ(1, lib->GetUnsignedFieldCount());
    EXPECT_EQ("Empty", Text(lib->GetUnsignFieldName(0)));
    int p = 0, x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(1, lib->GetUnsignFieldPosition(0, &p, &x, &y, &w, &h));
    // From [50 50 150 90]: y = 800 - 90 = 710, width 100, height 40.
    EXPECT_EQ((Position{0, 50, 710, 100, 40}), (Position{p, x, y, w, h}));
    EXPECT_EQ(0, lib->GetUnsignFieldPosition(1, &p, &x, &y, &w, &h));
    EXPECT_EQ(KXPDF_ERR_INDEX, lib->GetLastError());
}

// Unlike GetSignPositions, the hit test measures x from the crop box too. On page 1 the widget of
// S2 is reported at x = 100 but is hit from 100 - 20 = 80 onwards, so 79 misses. On page 2 it
// covers x 100 to 160 and y 670 to 700, and the corner (160, 700) still counts as inside.
TEST(ParserTest, HitTestsUseCropBoxCoordinatesWithEdgesIncluded) {
    FormDoc doc;
    LibPtr lib = Load(doc.bytes);
    EXPECT_EQ(-1, lib->HitTestSeal(0, 120, 160));
    EXPECT_EQ(KXPDF_ERR_NOT_PARSED, lib->GetLastError());
    ASSERT_EQ(1, lib->ParseSignature());
    const struct {
        const char* name;
        // `seal` and `unsignedField` are indexes into two separate lists, each starting at 0; -1
        // means no hit.
        int page, x, y, seal, unsignedField;
    } rows[] = {
        {"inside the first field", 0, 120, 160, 0, -1},
        {"second field of the same signature", 0, 320, 150, 0, -1},
        {"kid widget of a parent field", 0, 420, 680, 1, -1},
        {"crop box moves the widget left by 20", 1, 80, 600, 2, -1},
        {"left of it", 1, 79, 600, -1, -1},
        {"bottom-right edge", 2, 160, 700, 2, -1},
        {"just past the right edge", 2, 161, 700, -1, -1},
        {"unsigned field", 0, 50, 710, -1, 0},
        {"empty spot", 0, 5, 5, -1, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.seal, lib->HitTestSeal(row.page, row.x, row.y));
        // A miss is a normal answer and leaves the error code at 0. Only calls such as one before
        // parsing or with a bad page number set it.
        EXPECT_EQ(0, lib->GetLastError());
        EXPECT_EQ(row.unsignedField, lib->HitTestUnsignedField(row.page, row.x, row.y));
    }
    // Pages count from 0, so 4 is the first number past the four pages.
    EXPECT_EQ(-1, lib->HitTestSeal(4, 0, 0));
    EXPECT_EQ(KXPDF_ERR_PAGE_RANGE, lib->GetLastError());
}

// Points on any edge are inside. A rectangle with a negative left or top is refused even for a
// point within it, such as (0, 15) in {-5, 10, 20, 20}, and so is one without width.
TEST(ParserTest, PtInRectRefusesRectanglesOffThePage) {
    const struct {
        tagRECT rect;
        tagPOINT pt;
        bool in;
    } rows[] = {
        {{10, 10, 20, 20}, {20, 20}, true},  {{10, 10, 20, 20}, {10, 10}, true},
        {{10, 10, 20, 20}, {21, 15}, false}, {{-5, 10, 20, 20}, {0, 15}, false},
        {{10, -1, 20, 20}, {15, 0}, false},  {{10, 10, 10, 20}, {10, 15}, false},
    };
    for (const auto& row : rows) EXPECT_EQ(row.in, PtInRect(&row.rect, row.pt));
}

TEST(ParserTest, ReadsTheSignatureDictionary) {
    FormDoc doc;
    LibPtr lib = Load(doc.bytes);
    ASSERT_EQ(1, lib->ParseSignature());
    EXPECT_EQ("why", Text(lib->GetSignReason(0)));
    EXPECT_EQ("here", Text(lib->GetSignLocation(0)));
    EXPECT_EQ("me", Text(lib->GetSignContact(0)));
    EXPECT_EQ("D:20240102030405Z", Text(lib->GetSignDateString(0)));
    EXPECT_EQ(static_cast<time_t>(1704164645), lib->GetSignDate(0));
    EXPECT_EQ("ext", Text(lib->GetSignExtension(0, "Custom")));
    // Both calls return null, and only the error code tells them apart: a missing entry leaves it
    // at 0, while /Odd, which holds a number and not a string, sets it.
    EXPECT_EQ(nullptr, lib->GetSignExtension(0, "Missing"));
    EXPECT_EQ(0, lib->GetLastError());
    EXPECT_EQ(nullptr, lib->GetSignExtension(0, "Odd"));
    EXPECT_NE(0, lib->GetLastError());
    // Index 2 is S2, which has neither /Reason nor /M. Absent entries are not errors: the text is
    // null and the date is 0.
    EXPECT_EQ(nullptr, lib->GetSignReason(2));
    EXPECT_EQ(0, lib->GetLastError());
    EXPECT_EQ(0, lib->GetSignDate(2));

}

// The instant a signing date names, whatever zone this process runs in.
TEST(ParserTest, SignDateIsTheInstantTheStringNames) {
    // An offset is taken away to reach UTC: +08'00' gives 1704164645 - 28800 = 1704135845, and
    // -05'30' gives 1704164645 + 19800 = 1704184445. A date without a zone counts as UTC, and
    // parts left out take their lowest value, so "D:2024" is 1 January, 00:00:00. Month 13, a
    // half-written month and trailing text all yield 0.
    const struct {
        const char* date;
        time_t time;
    } dates[] = {{"D:20240102030405Z", 1704164645},      {"D:20240102030405Z00'00'", 1704164645},
                 {"D:20240102030405+08'00'", 1704135845}, {"D:20240102030405+0800", 1704135845},
                 {"D:20240102030405-05'30'", 1704184445}, {"20240102030405", 1704164645},
                 {"D:2024", 1704067200},                  {"D:202401020304", 1704164640},
                 {"yesterday", 0},                        {"D:20241302030405Z", 0},
                 {"D:20240102030405+08'00'x", 0},         {"D:2024010", 0}};
    // The value is copied because the setenv calls below may invalidate the pointer getenv
    // returned.
    const char* const oldZone = getenv("TZ");
    const std::string saved = oldZone ? oldZone : "";
    // A conversion that went through local time would give different results in these three zones.
    for (const char* zone : {"UTC0", "Asia/Shanghai", "America/New_York"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        for (const auto& row : dates) {
            SCOPED_TRACE(row.date);
            // The whole signature dictionary is just the date, put in place of S1, which is listed
            // at index 0.
            LibPtr other = Load(FormDoc(std::string("<< /M (") + row.date + ") >>").bytes);
            ASSERT_EQ(1, other->ParseSignature());
            EXPECT_EQ(row.time, other->GetSignDate(0));
        }
    }
    // The zone is process-wide and later tests share it. A variable that was not set before is
    // removed again, not left as an empty string.
    if (oldZone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Sets each "[0 R1 R2 R3]" placeholder (ten-digit numbers) so that its range
// covers the whole file but the "<...>" string following the marker `gapN`.
std::string FillRanges(std::string pdf, int count) {
    for (int n = 1; n <= count; ++n) {
        const std::string marker = "/Contents <AA" + std::to_string(n);
        // "/Contents " has 10 characters, so `gapStart` lands on the "<"; `gapEnd` is one past the
        // ">". The two ranges therefore leave out the string together with its brackets.
        const size_t gapStart = pdf.find(marker) + 10;
        const size_t gapEnd = pdf.find('>', gapStart) + 1;
        char range[64];
        std::snprintf(range, sizeof(range), "[0 %010zu %010zu %010zu]", gapStart, gapEnd, pdf.size() - gapEnd);
        const std::string placeholder = "[0 R" + std::to_string(n) + "]";
        const size_t at = pdf.find(placeholder);
        // "[0 R1]" has 6 characters and is followed by 30 spaces, and the filled range is 3 + 10 +
        // 1 + 10 + 1 + 10 + 1 = 36 characters long. As the length does not change, the offsets
        // just computed and those in the cross-reference table stay right.
        pdf.replace(at, placeholder.size() + 30, range);
    }
    return pdf;
}

// The parser has to find signatures through the fields as well as through the pages' annotations,
// merge fields that share a value, and give an ID to values that are not objects of their own.
TEST(ParserTest, SignaturesReachableOnlyThroughTheFieldTreeAreListedWithUniqueIDs) {
    PdfBuilder b;
    const int catalog = b.Reserve(), pages = b.Reserve(), page = b.Reserve();
    const int sig = b.Add("<< /Type /Sig /ByteRange [0 10 20 5] /Contents <3003> >>");
    // A widget that does not name its field; the field lists it as a kid.
    const int orphanWidget = b.Add("<< /Type /Annot /Subtype /Widget /Rect [100 600 200 650] >>");
    const int parent = b.Add("<< /FT /Sig /T (ByKids) /V " + Ref(sig) + " /Kids [" + Ref(orphanWidget) + "] >>");
    // A signed field whose widget no page lists: no position.
    const int hidden = b.Add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Hidden) /V " + Ref(sig) +
                             " /Rect [0 0 10 10] >>");
    // Two fields holding direct signature values, one of them forged later.
    const std::string padding(30, ' ');  // room for the numbers
    const int direct1 = b.Add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Direct1) /Rect [10 10 50 50] /V << /Type /Sig"
                              " /ByteRange [0 R1]" + padding + " /Contents <AA1111> >> >>");
    const int direct2 = b.Add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Direct2) /Rect [60 10 90 50] /V << /Type /Sig"
                              " /ByteRange [0 R2]" + padding + " /Contents <AA2222> >> >>");
    // A field that lists itself as its kid. Walking the tree has to end all the same, and without
    // a value it adds nothing to the three signatures.
    const int loop = b.Reserve();
    b.Set(loop, "<< /FT /Sig /T (Loop) /Kids [" + Ref(loop) + "] >>");
    b.Set(catalog, "<< /Type /Catalog /Pages " + Ref(pages) + " /AcroForm << /Fields [" + Ref(parent) + " " +
                       Ref(hidden) + " " + Ref(direct1) + " " + Ref(direct2) + " " + Ref(loop) + "] >> >>");
    b.Set(pages, "<< /Type /Pages /Kids [" + Ref(page) + "] /Count 1 /MediaBox [0 0 600 800] >>");
    // The hidden widget is left out here on purpose, so that it can be reached only through the
    // form's field list.
    b.Set(page, "<< /Type /Page /Parent " + Ref(pages) + " /Annots [" + Ref(orphanWidget) + " " + Ref(direct1) +
                    " " + Ref(direct2) + "] >>");
    const std::string pdf = FillRanges(b.Build(catalog), 2);

    VerifyProbe probe;
    LibPtr lib(IKXPDFLib::CreateInstance(&probe));
    ASSERT_TRUE(LoadBytes(lib.get(), pdf));
    ASSERT_EQ(1, lib->ParseSignature()) << lib->GetLastError();
    ASSERT_EQ(3, lib->GetSignatureCount());
    // Looks the signatures up by field name, so the test does not depend on the order in which
    // they are listed.
    std::map<std::string, int> index;
    for (int i = 0; i < 3; ++i) index[Text(lib->GetSignFieldName(i))] = i;
    ASSERT_EQ(1u, index.count("Direct1"));
    ASSERT_EQ(1u, index.count("Direct2"));
    // "ByKids" and "Hidden" share one value: one signature, two widgets, the
    // hidden one without a page.
    const int shared = 3 - index["Direct1"] - index["Direct2"];
    // The indexes 0, 1 and 2 add up to 3, so taking away the two direct ones leaves the shared
    // one: with those at 1 and 2 it is 0. Its ID is the object number of the value, and its only
    // position is that of the widget the page lists.
    EXPECT_EQ(sig, lib->GetSignatureID(shared));
    EXPECT_EQ((std::vector<Position>{{0, 100, 150, 100, 50}}), Positions(lib.get(), shared));

    // Direct values have no object number to serve as ID. The ones they are given must differ from
    // each other and from `sig`, and must not be 0.
    std::set<int> ids;
    for (int i = 0; i < 3; ++i) ids.insert(lib->GetSignatureID(i));
    EXPECT_EQ(3u, ids.size());
    EXPECT_EQ(0u, ids.count(0));
    // Each direct value reaches OnVerify under its own ID and with its own contents.
    for (const char* name : {"Direct1", "Direct2"}) {
        SCOPED_TRACE(name);
        const int i = index[name];
        ASSERT_EQ(1, lib->VerifySignature(i)) << lib->GetLastError();
        EXPECT_EQ(lib->GetSignatureID(i), probe.signatureID);
        // The handler receives the decoded string: <AA1111> arrives as the three bytes AA 11 11.
        EXPECT_EQ(std::string(name) == "Direct1" ? "\xAA\x11\x11" : "\xAA\x22\x22", probe.contents);
    }
}

// Each row takes the place of S1, which two fields on page 0 share and which is therefore listed
// first. One bad value must neither stop the parse nor remove its neighbours from the list.
TEST(ParserTest, WrongValueTypesAreListedAsUntrustedSignatures) {
    const char* rows[][2] = {
        {"ByteRange as a string", "<< /ByteRange (0 1 2 3) /Contents <00> >>"},
        {"ByteRange holding a name", "<< /ByteRange [0 /a 2 3] /Contents <00> >>"},
        {"Contents as a number", "<< /ByteRange [0 1 2 3] /Contents 5 >>"},
        {"Reason as a name", "<< /Reason /why >>"},
        {"signature that is not a dictionary", "[1 2 3]"},
        {"short ByteRange is kept but not read past its end", "<< /ByteRange [0 1] /Contents <00> >>"},
        {"no ByteRange", "<< /Contents <00> >>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        VerifyProbe probe;
        LibPtr lib(IKXPDFLib::CreateInstance(&probe));
        ASSERT_TRUE(LoadBytes(lib.get(), FormDoc(row[1]).bytes));
        // The document's other signatures stay listed; the broken one is
        // listed too and fails every check before OnVerify.
        ASSERT_EQ(1, lib->ParseSignature());
        ASSERT_EQ(3, lib->GetSignatureCount());
        // The name comes from the field and not from the damaged value, so it is still there.
        EXPECT_STREQ("First", lib->GetSignFieldName(0));
        EXPECT_EQ(nullptr, lib->GetSignReason(0));
        // Both checks must stop at the byte range. The probe's count of 0 shows that the handler
        // was not asked about such a signature.
        EXPECT_EQ(0, lib->VerifySignature(0));
        EXPECT_EQ(KXPDF_ERR_BYTE_RANGE, lib->GetLastError());
        EXPECT_EQ(0, lib->CheckSignature(0));
        EXPECT_EQ(KXPDF_ERR_BYTE_RANGE, lib->GetLastError());
        EXPECT_EQ(0u, probe.verifyCalls);
    }
}

TEST(ParserTest, DocumentWithoutFieldsParsesEmpty) {
    LibPtr lib = Load(MakePdf(300, 300, {0, 0}));
    lib->CancelParseSignature();  // nothing running: returns at once
    ASSERT_EQ(1, lib->ParseSignature());
    EXPECT_EQ(0, lib->GetSignatureCount());
    EXPECT_EQ(0, lib->GetUnsignedFieldCount());
    // After a parse that found nothing, a miss leaves the error code at 0, not at
    // KXPDF_ERR_NOT_PARSED.
    EXPECT_EQ(-1, lib->HitTestSeal(1, 10, 10));
    EXPECT_EQ(0, lib->GetLastError());
}

TEST(ParserTest, CancelFromAnotherThreadStopsALongParse) {
    // 2000 pages give the parse enough work for a cancel to land while it is running.
    const std::vector<int> rotations(2000, 0);
    const std::string bytes = MakePdf(200, 200, rotations, false);
    LibPtr lib;
    // `result` starts at 1 so that the loop is entered, and the loop ends with the first parse
    // that returns 0. If no cancel lands in 100 attempts, the check on `result` after the loop
    // fails.
    int result = 1, code = -1;
    // On a loaded machine the parse can end before this thread runs again,
    // so no cancel lands while it runs: then it is tried anew.
    for (int attempt = 0; attempt < 100 && result == 1; ++attempt) {
        lib = Load(bytes);
        std::atomic<bool> done(false);
        std::thread parser([&] {
            result = lib->ParseSignature();
            // Read in the parser thread right after the call, before anything else can change the
            // code. `done` is set last, so the cancelling loop goes on until both values are
            // stored.
            code = lib->GetLastError();
            done = true;
        });
        // A cancel that comes before the parse starts does not stop it; keep
        // asking until the parse has ended.
        while (!done) lib->CancelParseSignature();
        parser.join();
    }
    EXPECT_EQ(0, result);
    EXPECT_EQ(KXPDF_ERR_PARSE_FAILED, code);
    // A cancelled parse leaves no partial list behind: the instance answers as if it had not been
    // parsed.
    EXPECT_EQ(0, lib->GetSignatureCount());
    EXPECT_EQ(KXPDF_ERR_NOT_PARSED, lib->GetLastError());
    // The instance still works afterwards.
    std::string form = FormDoc().bytes;
    // The same instance is used again, which shows that an earlier cancel request does not carry
    // over into the next parse.
    ASSERT_EQ(1, lib->LoadPDFSteam(reinterpret_cast<unsigned char*>(&form[0]), static_cast<unsigned int>(form.size())));
    EXPECT_EQ(1, lib->ParseSignature());
    EXPECT_EQ(3, lib->GetSignatureCount());
}

// Loading and parsing may each fail, but only with a code; what does parse must answer every query
// on its results.
TEST(ParserTest, EveryOutsideFixtureParsesOrFailsCleanly) {
    const std::string dir = std::string(TIRVO_SHARED_DIR) + "/fixtures/pdf";
    const std::vector<std::string> names = ListDir(dir);
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        LibPtr lib(IKXPDFLib::CreateInstance(nullptr));
        if (!lib->LoadPDF((dir + "/" + name).c_str())) {
            EXPECT_NE(0, lib->GetLastError());
            continue;
        }
        if (!lib->ParseSignature()) {
            EXPECT_EQ(KXPDF_ERR_PARSE_FAILED, lib->GetLastError());
            continue;
        }
        const int count = lib->GetSignatureCount();
        for (int i = 0; i < count; ++i) {
            lib->GetSignPositions(i, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
            // The instance was made without an event, so there is no handler to ask and each
            // verification must end with KXPDF_ERR_NO_EVENT.
            EXPECT_EQ(0, lib->VerifySignature(i));
            EXPECT_EQ(KXPDF_ERR_NO_EVENT, lib->GetLastError());
        }
        for (int i = 0; i < lib->GetUnsignedFieldCount(); ++i) {
            // Starts at -1 so that a call which succeeds without filling in the page is noticed.
            // Null is passed for the other outputs, which are not needed.
            int page = -1;
            EXPECT_EQ(1, lib->GetUnsignFieldPosition(i, &page, nullptr, nullptr, nullptr, nullptr));
            EXPECT_GE(page, 0);
        }
        // The one fixture here whose number of unsigned fields is known and checked.
        if (name == "minimal-two-fields.pdf") {
            EXPECT_EQ(2, lib->GetUnsignedFieldCount());
        }
    }
}

}  // namespace
