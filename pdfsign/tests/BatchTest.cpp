// One signature shown on many pages: batch forms and cross-page seals.
#include <gtest/gtest.h>

#include <podofo/podofo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "SignedDocs.h"
#include "TestSupport.h"

using namespace pdftest;

namespace {

// A widget's page index, top-left corner and size in whole units, as GetSignPositions reports
// them. The member equality is what lets EXPECT_EQ compare whole vectors of these.
struct Placed {
    int page, x, y, w, h;
    bool operator==(const Placed& o) const { return page == o.page && x == o.x && y == o.y && w == o.w && h == o.h; }
};

// Used by the test framework to print both lists when a comparison fails; it is found by argument
// lookup, so it must stay in the same namespace as Placed.
std::ostream& operator<<(std::ostream& out, const Placed& p) {
    return out << "{page " << p.page << " at " << p.x << ", " << p.y << " size " << p.w << " x " << p.h << "}";
}

// Re-parses the signed output: one signature, and where its widgets stand.
std::vector<Placed> PlacedSeals(IKXPDFLib* lib) {
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used
    // in a function that returns a vector.
    EXPECT_EQ(1, lib->ParseSignature());
    EXPECT_EQ(1, lib->GetSignatureCount());
    // Called with null arrays and room for 0 entries, the query just returns how many positions
    // there are; the second call fills arrays of that size. The order is kept as reported, which
    // need not be page order, so callers must list their expected seals in the library's order.
    const int n = lib->GetSignPositions(0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    std::vector<int> pages(n), xs(n), ys(n), ws(n), hs(n);
    lib->GetSignPositions(0, pages.data(), xs.data(), ys.data(), ws.data(), hs.data(), static_cast<unsigned int>(n));
    std::vector<Placed> out;
    for (int i = 0; i < n; ++i) out.push_back({pages[i], xs[i], ys[i], ws[i], hs[i]});
    return out;
}

// The part of the seal picture each page shows, read from the translation of
// its widget's appearance: strips move left by part x width, bands down.
std::vector<int> PartsShown(const std::string& pdf, bool bands, double sealH) {
    PoDoFo::PdfMemDocument doc;
    doc.LoadFromBuffer(pdf.data(), static_cast<long>(pdf.size()));
    std::vector<int> parts;
    for (int i = 0; i < doc.GetPageCount(); ++i) {
        PoDoFo::PdfObject* annots = doc.GetPage(i)->GetObject()->GetIndirectKey("Annots");
        // A page without annotations adds nothing, so the result then has fewer entries than the
        // document has pages and a comparison with one part per page fails.
        if (!annots) continue;
        for (const PoDoFo::PdfObject& item : annots->GetArray()) {
            PoDoFo::PdfObject* widget = doc.GetObjects().GetObject(item.GetReference());
            PoDoFo::PdfObject* ap = widget->GetIndirectKey("AP");
            PoDoFo::PdfObject* form = doc.GetObjects().GetObject(ap->GetDictionary().GetKey("N")->GetReference());
            char* text = nullptr;
            PoDoFo::pdf_long len = 0;
            // The library allocates the decoded copy and the caller must free it with podofo_free,
            // so the text is copied into a string first.
            form->GetStream()->GetFilteredCopy(&text, &len);
            const std::string content(text, static_cast<size_t>(len));
            PoDoFo::podofo_free(text);
            double w = 0, h = 0, tx = 0, ty = 0;
            const size_t at = content.find("gs ");
            // The matrix read is "w 0 0 h tx ty cm" directly after the first "gs ". An appearance
            // written in another form gives -1, which is no valid part, so the comparison fails at
            // that place instead of losing an entry.
            if (at == std::string::npos ||
                std::sscanf(content.c_str() + at, "gs %lf 0 0 %lf %lf %lf cm", &w, &h, &tx, &ty) != 4) {
                parts.push_back(-1);
                continue;
            }
            const PoDoFo::PdfObject* bbox = form->GetIndirectKey("BBox");
            const PoDoFo::PdfRect box(bbox->GetArray());
            // The form's box is one slice in size and the picture is shifted behind it. A strip 40
            // wide with tx -80 shows part 2. Bands count from the top while PDF y runs upwards:
            // with a seal 60 high and bands of 20, ty -40 gives (60 - 40) / 20 - 1 = 0, the top
            // band, and ty 0 gives part 2.
            parts.push_back(bands ? static_cast<int>(std::lround((sealH + ty) / box.GetHeight())) - 1
                                  : static_cast<int>(std::lround(-tx / box.GetWidth())));
        }
    }
    return parts;
}

// The last cross-reference table of `pdf`: its subsections and, for each
// entry in use, the number and offset.
struct XrefTable {
    int subsections = 0;
    std::vector<std::pair<long long, long long>> inUse;
};

// Reads one classic table and does not follow the trailer's Prev, so for an updated file it yields
// what the update itself lists. With no "startxref", or when the offset leads to something other
// than "xref", the result is empty.
XrefTable LastTable(const std::string& pdf) {
    XrefTable table;
    const size_t mark = pdf.rfind("startxref");
    if (mark == std::string::npos) return table;
    size_t at = static_cast<size_t>(std::atoll(pdf.c_str() + mark + 9));
    if (pdf.compare(at, 4, "xref") != 0) return table;
    at += 4;
    long long first = 0, count = 0;
    int used = 0;
    // %n stores how many characters were consumed and is not counted in the return value, hence
    // the comparison with 2 here and 3 below. The leading blank in the format skips line ends. The
    // loop ends at "trailer", where no number can be read.
    while (std::sscanf(pdf.c_str() + at, " %lld %lld%n", &first, &count, &used) == 2 && count >= 0) {
        at += static_cast<size_t>(used);
        ++table.subsections;
        for (long long i = 0; i < count; ++i) {
            long long offset = 0, generation = 0;
            char type = 0;
            if (std::sscanf(pdf.c_str() + at, " %lld %lld %c%n", &offset, &generation, &type, &used) != 3) return table;
            at += static_cast<size_t>(used);
            // Entries carry no object number; it follows from the subsection's start. In a
            // subsection "7 2" the second entry is object 8. Free entries are passed over.
            if (type == 'n') table.inUse.emplace_back(first + i, offset);
        }
    }
    return table;
}

// An update that touches every page of a document whose page objects are
// numbered between their contents is written in a handful of
// subsections (readers look objects up through every one), and what it
// lists beyond its own objects is each object where it already was.
TEST(BatchTest, UpdateOverScatteredPagesKeepsFewSubsections) {
    const int kPages = 40;
    const std::string pdf = MakePdf(400, 400, std::vector<int>(kPages, 0));
    // Three ways to put a seal on all 40 pages: a range, slices across pages in groups of 4, and a
    // list with one entry per page.
    const std::vector<std::pair<std::string, std::function<int(IKXPDFLib*)>>> cases = {
        {"range", [](IKXPDFLib* lib) { return lib->SignSealBatch(0, kPages - 1, 20, 30); }},
        {"cross-page", [](IKXPDFLib* lib) { return lib->SignPagingSeal(0, kPages - 1, 1, 100, 4); }},
        {"list", [](IKXPDFLib* lib) {
             std::vector<int> pages, xs(kPages, 20), ys(kPages, 30);
             for (int i = 0; i < kPages; ++i) pages.push_back(i);
             return lib->SignSealBatch(pages.data(), xs.data(), ys.data(), kPages);
         }},
    };
    // The table of the unsigned file, against which entries pointing into the old bytes are
    // compared below.
    const XrefTable before = LastTable(pdf);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        FakeEvent event;
        LibPtr lib = ReadyLib(&event, pdf);
        ASSERT_EQ(1, c.second(lib.get())) << lib->GetLastError();
        const std::string out = Bytes(lib.get());
        const XrefTable table = LastTable(out);
        EXPECT_LE(table.subsections, 2);
        EXPECT_GT(table.inUse.size(), static_cast<size_t>(kPages));
        for (const auto& entry : table.inUse) {
            // Each listed offset must lead exactly to the header of the object it is listed for.
            const std::string header = std::to_string(entry.first) + " 0 obj";
            EXPECT_EQ(header, out.substr(static_cast<size_t>(entry.second), header.size()));
            // An offset below the original size points into the bytes that were there before
            // signing. Such an entry is accepted only if the old table had the same number and
            // offset, so merging subsections cannot bring back an outdated or different object.
            if (static_cast<size_t>(entry.second) < pdf.size()) {
                EXPECT_NE(before.inUse.end(), std::find(before.inUse.begin(), before.inUse.end(), entry));
            }
        }
        ASSERT_TRUE(LoadBytes(lib.get(), out));
        ASSERT_EQ(1, lib->ParseSignature());
        ASSERT_EQ(1, lib->GetSignatureCount());
        EXPECT_EQ(1, lib->VerifySignature(0)) << lib->GetLastError();
        EXPECT_EQ(kPages, lib->GetPageCount());
    }
}

TEST(BatchTest, RangeSharesOneWidgetPerRotation) {
    FakeEvent event;
    LibPtr lib = ReadyLib(&event, MakePdf(400, 400, {0, 90, 0}));
    ASSERT_EQ(1, lib->SignSealBatch(0, 2, 20, 30)) << lib->GetLastError();
    // Three pages are sealed by one signature, so the event is called once, not once per page.
    EXPECT_EQ(1u, event.calls);
    // Widget of the upright pages (0 and 2) first, then the turned page's.
    const std::vector<Placed> expected = {{0, 20, 30, 80, 40}, {2, 20, 30, 80, 40}, {1, 20, 30, 40, 80}};
    EXPECT_EQ(expected, PlacedSeals(lib.get()));
    // Room for two of the three positions: the return value is still the full count, while just
    // the first two are written. Null arrays are skipped. The array has no third element, so
    // writing past the given room would overrun it.
    int pages[2] = {-1, -1};
    EXPECT_EQ(3, lib->GetSignPositions(0, pages, nullptr, nullptr, nullptr, nullptr, 2));
    EXPECT_EQ(0, pages[0]);
    EXPECT_EQ(2, pages[1]);
}

TEST(BatchTest, RangeIsClippedToTheDocument) {
    FakeEvent event;
    LibPtr lib = ReadyLib(&event, MakePdf(400, 400, {0, 0, 0, 0}));
    // First page after last is an empty range and is refused before the event is called. The same
    // instance then signs with -3 to 100, cut to pages 0 to 3.
    EXPECT_EQ(0, lib->SignSealBatch(5, 2, 20, 30));
    EXPECT_EQ(KXPDF_ERR_PAGE_RANGE, lib->GetLastError());
    EXPECT_EQ(0u, event.calls);
    ASSERT_EQ(1, lib->SignSealBatch(-3, 100, 20, 30));
    const std::vector<Placed> expected = {
        {0, 20, 30, 80, 40}, {1, 20, 30, 80, 40}, {2, 20, 30, 80, 40}, {3, 20, 30, 80, 40}};
    EXPECT_EQ(expected, PlacedSeals(lib.get()));
}

TEST(BatchTest, ListGivesEveryEntryItsOwnWidget) {
    FakeEvent event;
    const std::string pdf = MakePdf(400, 400, {0, 90, 0});
    LibPtr lib = ReadyLib(&event, pdf);
    int pages[] = {2, 0, 2}, xs[] = {10, 20, 30}, ys[] = {40, 50, 60};
    ASSERT_EQ(1, lib->SignSealBatch(pages, xs, ys, 3)) << lib->GetLastError();
    EXPECT_EQ(1u, event.calls);
    // Positions come back by page, not in list order: the entry for page 0 was second in the list
    // but stands first. The two entries for page 2 keep their list order and their own places.
    const std::vector<Placed> expected = {{0, 20, 50, 80, 40}, {2, 10, 40, 80, 40}, {2, 30, 60, 80, 40}};
    EXPECT_EQ(expected, PlacedSeals(lib.get()));

    const struct {
        const char* name;
        int page;
        unsigned int count;
    } refused[] = {{"page equal to the page count", 3, 1}, {"negative page", -1, 1}, {"no entries", 0, 0}};
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        // A fresh instance per row, so that the error code and the unchanged bytes can come from
        // this call alone.
        LibPtr fresh = ReadyLib(&event, pdf);
        int page[] = {row.page};
        EXPECT_EQ(0, fresh->SignSealBatch(page, xs, ys, row.count));
        EXPECT_EQ(KXPDF_ERR_PAGE_RANGE, fresh->GetLastError());
        EXPECT_EQ(pdf, Bytes(fresh.get()));  // nothing written
    }
    LibPtr fresh = ReadyLib(&event, pdf);
    // Null arrays with a count above zero are reported as a page range error too.
    EXPECT_EQ(0, fresh->SignSealBatch(nullptr, nullptr, nullptr, 2));
    EXPECT_EQ(KXPDF_ERR_PAGE_RANGE, fresh->GetLastError());
}

TEST(BatchTest, HitTestPageSizeNamesTheNearestSide) {
    FakeEvent event;
    LibPtr lib = ReadyLib(&event, MakePdf(600, 800, {0, 90, 45, 180, 270}));
    const struct {
        const char* name;
        // Sides are 0 left, 1 right, 2 top and 3 bottom, the numbers SignPagingSeal takes. Upright
        // and half-turned pages are split at half the width, where x 300 of 600 already counts as
        // right. Quarter-turned ones are split at y 400, half of the height 800 the page was made
        // with. The 45 degree page gives right even for x 10.
        int page, x, y, side;
    } rows[] = {
        {"upright, left half", 0, 299, 10, 0},   {"upright, right half", 0, 300, 10, 1},
        {"turned 90, upper half", 1, 10, 399, 2}, {"turned 90, lower half", 1, 10, 400, 3},
        {"turned 45", 2, 10, 10, 1},             {"turned 180, left half", 3, 10, 10, 0},
        {"turned 270, lower half", 4, 590, 790, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.side, lib->HitTestPageSize(row.page, row.x, row.y));
        EXPECT_EQ(0, lib->GetLastError());
    }
    // Failure is -1 because 0 is a valid side; with five pages, index 5 is the first one out of
    // range.
    EXPECT_EQ(-1, lib->HitTestPageSize(5, 0, 0));
    EXPECT_EQ(KXPDF_ERR_PAGE_RANGE, lib->GetLastError());
}

TEST(PagingSealTest, SlicesAreCutAndPlacedPerGroup) {
    // The seal is 120 x 60 points; pages are 600 x 800; offset 100.
    const int offset = 100;
    // `parts` is the slice each page shows and `groups` the size of the group that page is in.
    // Pages are grouped by `count`, and the remainder decides the last group: 5 pages by 3 give 3
    // and 2, but 5 by 2 give 2 and 3, since a single leftover page would otherwise carry the whole
    // seal. Left and top sides deal the slices out in reverse.
    const struct {
        const char* name;
        int pages, first, last, side, count;
        std::vector<int> parts, groups;  // per page of the range
    } rows[] = {
        {"0-5 by 3, left: backwards", 6, 0, 5, 0, 3, {2, 1, 0, 2, 1, 0}, {3, 3, 3, 3, 3, 3}},
        {"0-5 by 3, right: forwards", 6, 0, 5, 1, 3, {0, 1, 2, 0, 1, 2}, {3, 3, 3, 3, 3, 3}},
        {"0-4 by 3: leftover pages form a group of 2", 5, 0, 4, 1, 3, {0, 1, 2, 0, 1}, {3, 3, 3, 2, 2}},
        {"0-4 by 2: the leftover page joins the last group", 5, 0, 4, 1, 2, {0, 1, 0, 1, 2}, {2, 2, 3, 3, 3}},
        {"0-3 by 3: one group of 4", 4, 0, 3, 3, 3, {0, 1, 2, 3}, {4, 4, 4, 4}},
        {"0-1 by 3: one group of 2, top", 2, 0, 1, 2, 3, {1, 0}, {2, 2}},
        {"0-5 by 3, top: bands backwards", 6, 0, 5, 2, 3, {2, 1, 0, 2, 1, 0}, {3, 3, 3, 3, 3, 3}},
        {"count 0 works as 1", 3, 0, 2, 0, 0, {0, 0, 0}, {1, 1, 1}},
        {"side 7 is right, range cut to the document", 3, -2, 10, 7, 3, {0, 1, 2}, {3, 3, 3}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeEvent event;
        LibPtr lib(IKXPDFLib::CreateInstance(&event));
        const std::vector<unsigned char> seal = MakeSealDib(120, 60, 72, 0x0000FF);
        ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
        lib->SetSignatureSize(256);
        ASSERT_TRUE(LoadBytes(lib.get(), MakePdf(600, 800, std::vector<int>(row.pages, 0))));
        ASSERT_EQ(1, lib->SignPagingSeal(row.first, row.last, row.side, offset, row.count)) << lib->GetLastError();
        EXPECT_EQ(1u, event.calls);
        // Mirrors the rule the last row tests: a side above 3 is treated as right.
        const int side = row.side > 3 ? 1 : row.side;
        const bool bands = side >= 2;
        std::vector<Placed> expected;
        for (size_t i = 0; i < row.parts.size(); ++i) {
            // The seal is divided by the size of the page's own group, not by `count`. In a group
            // of 3 on the right a strip is 40 wide and starts at x 560; in the leftover group of 2
            // it is 60 wide and starts at 540. For a group of 4 at the bottom a band is 15 high
            // and starts at y 785, as y is counted from the top.
            const int w = bands ? 120 : 120 / row.groups[i];
            const int h = bands ? 60 / row.groups[i] : 60;
            const int x = side == 0 ? 0 : side == 1 ? 600 - w : offset;
            const int y = side == 2 ? 0 : side == 3 ? 800 - h : offset;
            // The row index serves as the page number, which holds because each row's range starts
            // at page 0 once cut to the document.
            expected.push_back({static_cast<int>(i), x, y, w, h});
        }
        EXPECT_EQ(expected, PlacedSeals(lib.get()));
        // Position alone would not show a wrong picture part, so the slices are also read back
        // from the appearances; 60 is the full seal height the band formula needs.
        EXPECT_EQ(row.parts, PartsShown(Bytes(lib.get()), bands, 60));
    }
}

TEST(PagingSealTest, EmptyRangeAndMissingSealFail) {
    FakeEvent event;
    LibPtr lib = ReadyLib(&event, MakePdf(600, 800, {0, 0}));
    EXPECT_EQ(0, lib->SignPagingSeal(2, 1, 0, 10, 2));
    EXPECT_EQ(KXPDF_ERR_PAGE_RANGE, lib->GetLastError());
    // This instance has a document and a valid range but no seal, which leaves the missing seal as
    // the cause of the error.
    LibPtr noSeal(IKXPDFLib::CreateInstance(&event));
    ASSERT_TRUE(LoadBytes(noSeal.get(), MakePdf(600, 800, {0, 0})));
    EXPECT_EQ(0, noSeal->SignPagingSeal(0, 1, 0, 10, 2));
    EXPECT_EQ(KXPDF_ERR_NO_SEAL, noSeal->GetLastError());
    // Both instances share the event, so this covers both refusals: neither got as far as asking
    // for a signature.
    EXPECT_EQ(0u, event.calls);
}

}  // namespace
