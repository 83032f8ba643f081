// What later updates may do to a signed document: a table of updates made
// by hand on top of signatures, judged by the four verification queries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "PdfBuilder.h"
#include "SignedDocs.h"
#include "TestSupport.h"

using namespace pdftest;

namespace {

// MakePdf's numbering: catalog 1, pages 2, font 3, first page 4, its content 5.
const int kCatalog = 1, kPages = 2, kPage = 4, kContent = 5;

// The object number of the first seal's widget (listed in the page's Annots).
int WidgetOf(const std::string& pdf) {
    const std::string page = LastBody(pdf, kPage);
    const size_t at = page.find("/Annots");
    return at == std::string::npos ? 0 : std::atoi(page.c_str() + page.find('[', at) + 1);
}

// The number of the information dictionary the last trailer names (0: none).
int SignedInfo(const std::string& pdf) {
    const size_t at = pdf.rfind("/Info ");
    return at == std::string::npos ? 0 : std::atoi(pdf.c_str() + at + 6);
}

// A one-page document whose field "Hand" holds a signature over the whole
// file (the value is not a real signature: only the structure is judged),
// written here with or without an information dictionary and with a classic
// cross-reference table or a cross-reference stream. Numbering as MakePdf's.
std::string HandSigned(bool withInfo, bool xrefStream) {
    PdfBuilder b;
    b.Add("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /SigFlags 3 >> >>");
    b.Add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Font << /F1 3 0 R >> >>"
          " /Contents 5 0 R /Annots [6 0 R] >>");
    b.Add(Stream("BT /F1 12 Tf 20 20 Td (Page 1) Tj ET"));
    b.Add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Hand) /Rect [20 20 100 60] /F 4 /P 4 0 R /V 7 0 R >>");
    b.Add(SignatureDict());
    if (withInfo) b.Add("<< /Producer (by hand) /Title (Signed) >>");
    return FillSignature(b.Build(1, std::string(), withInfo ? "/Info 8 0 R" : "", xrefStream), nullptr);
}

struct Fixture {
    const char* name;
    bool ours;  // sealed by this library; else HandSigned(info, stream)
    bool info;
    bool stream;
};

const Fixture kFixtures[] = {
    {"our seal", true, true, false},
    {"hand-signed, no Info, classic table", false, false, false},
    {"hand-signed, Info, classic table", false, true, false},
    {"hand-signed, no Info, xref stream", false, false, true},
    {"hand-signed, Info, xref stream", false, true, true},
};

using Update = std::function<std::string(const std::string&, IKXPDFLib*, bool)>;

struct Row {
    const char* name;
    Update update;
    bool allowed;
    bool shown = false;  // the page is drawn otherwise than signed
    Drawer drawer = Drawer::MuPdf;
};

const char* const kPaid = "BT /F1 12 Tf 20 20 Td (Paid in full) Tj ET";

// An update whose only listed object is a new "Info", written after the
// object `raw` ("N G obj ... endobj") that no entry lists.
std::string AfterUnlisted(const std::string& pdf, const std::string& raw, bool stream) {
    const int info = NextObject(pdf);
    return AppendUpdate(pdf + (pdf.back() == '\n' ? "" : "\n") + raw, {{info, "<< /Producer (later) >>"}},
                        "/Info " + Ref(info), stream);
}

// An update writing object `number` as `body` inside an object stream,
// listed by a cross-reference stream.
std::string InObjectStream(const std::string& pdf, int number, const std::string& body) {
    std::string out = pdf + (pdf.back() == '\n' ? "" : "\n");
    const int holder = NextObject(pdf), xref = holder + 1;
    const std::string head = std::to_string(number) + " 0 ";
    const size_t holderAt = out.size();
    out += std::to_string(holder) + " 0 obj\n<< /Type /ObjStm /N 1 /First " + std::to_string(head.size()) +
           " /Length " + std::to_string(head.size() + body.size()) + " >>\nstream\n" + head + body +
           "\nendstream\nendobj\n";
    const size_t xrefAt = out.size();
    auto row = [](int type, size_t field2, int field3) {
        const char bytes[7] = {static_cast<char>(type), static_cast<char>(field2 >> 24), static_cast<char>(field2 >> 16),
                               static_cast<char>(field2 >> 8), static_cast<char>(field2), static_cast<char>(field3 >> 8),
                               static_cast<char>(field3)};
        return std::string(bytes, 7);
    };
    const std::string rows = row(2, static_cast<size_t>(holder), 0) + row(1, holderAt, 0) + row(1, xrefAt, 0);
    const long long prev = std::atoll(pdf.c_str() + pdf.rfind("startxref") + 10);
    return out + std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
           " /W [1 4 2] /Index [" + std::to_string(number) + " 1 " + std::to_string(holder) + " 2] /Root " +
           Ref(kCatalog) + " /Prev " + std::to_string(prev) + " /Length 21 >>\nstream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
}

const char* const kSpacedP = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [80 /space] >> >>";

// `page` (a page's body) with its font "F1" named a second time, first, as
// object `font`.
std::string FontNamedTwice(const std::string& page, int font) {
    const size_t at = page.find("/F1 ");
    return page.substr(0, at) + "/F1 " + Ref(font) + " " + page.substr(at);
}

// A stream whose data holds "endstream (", its length in object `length`:
// a scan that cannot resolve the length leaves the stream early and reads
// what follows as a string, up to a ")" (or the end of the file).
const char* const kEarlyEnd = "q Q endstream (\n";
std::string HidingStream(int length) {
    return "<< /Length " + Ref(length) + " >>\nstream\n" + kEarlyEnd + "\nendstream";
}
std::string HidingLength() { return std::to_string(std::string(kEarlyEnd).size()); }

std::string NewContentAt(int number) { return std::to_string(number) + " 0 obj\n" + Stream(kPaid) + "\nendobj\n"; }

const char* const kJavaScript = "/OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >>";

// The page given new content through a new page object at its number;
// `trailer` goes into the update's trailer.
Update PageReplaced(const std::string& trailer) {
    return [trailer](const std::string& pdf, IKXPDFLib*, bool stream) {
        const int content = NextObject(pdf);
        return AppendUpdate(pdf,
                            {{content, Stream("BT /F1 12 Tf 20 20 Td (Paid in full) Tj ET")},
                             {kPage, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Font"
                                     " << /F1 3 0 R >> >> /Contents " + Ref(content) + " /Annots [" +
                                         Ref(WidgetOf(pdf)) + "] >>"}},
                            trailer, stream);
    };
}

Update ContentReplaced(const std::string& trailer) {
    return [trailer](const std::string& pdf, IKXPDFLib*, bool stream) {
        return AppendUpdate(pdf, {{kContent, Stream("BT /F1 12 Tf 20 20 Td (Paid in full) Tj ET")}}, trailer, stream);
    };
}

TEST(ChangeAfterSealTest, OnlySealingMayFollowASignature) {
    const Row rows[] = {
        {"a second seal on top",
         [](const std::string&, IKXPDFLib* lib, bool) {
             return lib->SignSeal(0, 200, 30) ? Bytes(lib) : std::string();
         },
         true},
        {"an update touching only Info",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int info = NextObject(pdf);
             return AppendUpdate(pdf, {{info, "<< /Producer (later) >>"}}, "/Info " + Ref(info), stream);
         },
         true},
        {"the signed Info rewritten and another named",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int info = NextObject(pdf);
             std::vector<std::pair<int, std::string>> objects{{info, "<< /Producer (later) >>"}};
             if (const int old = SignedInfo(pdf))
                 objects.push_back({old, "<< /Producer (earlier) /ModDate (D:20270101000000Z) >>"});
             return AppendUpdate(pdf, objects, "/Info " + Ref(info), stream);
         },
         true},
        {"the signed Info rewritten as a note on the page, another named",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int info = NextObject(pdf);
             const int note = SignedInfo(pdf) ? SignedInfo(pdf) : info + 1;
             return AppendUpdate(pdf,
                                 {{info, "<< /Producer (later) >>"},
                                  {note, "<< /Type /Annot /Subtype /FreeText /Rect [10 10 200 60]"
                                         " /Contents (void) /DA (/Helv 12 Tf 0 g) >>"},
                                  {kPage, WithArrayItem(LastBody(pdf, kPage), "/Annots", Ref(note))}},
                                 "/Info " + Ref(info), stream);
         },
         false},
        {"the page content replaced", ContentReplaced(""), false},
        {"the page content replaced, Info pointed at it", ContentReplaced("/Info " + Ref(kContent)), false},
        {"the page replaced", PageReplaced(""), false},
        {"the page replaced, Info pointed at it", PageReplaced("/Info " + Ref(kPage)), false},
        {"a free-text annotation added",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int note = NextObject(pdf);
             const std::string page = WithArrayItem(LastBody(pdf, kPage), "/Annots", Ref(note));
             return AppendUpdate(pdf,
                                 {{note, "<< /Type /Annot /Subtype /FreeText /Rect [10 10 200 60]"
                                         " /Contents (void) /DA (/Helv 12 Tf 0 g) >>"},
                                  {kPage, page}},
                                 "", stream);
         },
         false},
        {"a page added",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int page = NextObject(pdf);
             return AppendUpdate(pdf,
                                 {{page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] >>"},
                                  {kPages, "<< /Type /Pages /Kids [4 0 R " + Ref(page) + "] /Count 2 >>"}},
                                 "", stream);
         },
         false},
        {"the catalog given JavaScript to run on opening",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             return AppendUpdate(pdf, {{kCatalog, WithEntry(LastBody(pdf, kCatalog), kJavaScript)}}, "", stream);
         },
         false},
        // Written at the next free number: where the object library puts
        // the information dictionary it makes up for a file without one.
        {"a new catalog with JavaScript, Root moved to it",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int catalog = NextObject(pdf);
             return AppendUpdate(pdf, {{catalog, WithEntry(LastBody(pdf, kCatalog), kJavaScript)}},
                                 "/Root " + Ref(catalog), stream);
         },
         false},
        {"an update holding an object its table does not list",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             return AfterUnlisted(pdf, NewContentAt(kContent), stream);
         },
         false},
        {"an update holding an object it does not list, its only entry of type x",
         [](const std::string& pdf, IKXPDFLib*, bool) {
             const std::string raw = NewContentAt(kContent);
             const std::string withRaw = pdf + (pdf.back() == '\n' ? "" : "\n") + raw;
             const std::string later = AppendUpdate(withRaw, {});
             const size_t xref = later.rfind("\nxref\n") + 6;
             char entry[64];
             std::snprintf(entry, sizeof(entry), "%d 1\n%010zu 00000 x \n", NextObject(pdf), withRaw.size() - raw.size());
             return later.substr(0, xref) + entry + later.substr(xref);
         },
         false, true},
        // The page's entry points at new page content under the content's
        // number: a reader looking up the page finds the wrong object,
        // rebuilds the table and takes the last content object.
        {"an entry whose object header names another object",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             std::string later = AppendUpdate(pdf, {{kPage, Stream(kPaid)}}, "", stream);
             const std::string head = "\n" + std::to_string(kPage) + " 0 obj\n";
             return later.replace(later.rfind(head) + 1, 1, std::to_string(kContent));
         },
         false, true},
        // A hybrid update: an empty table whose trailer names the stream
        // that lists the update's objects.
        {"an update listing its objects in a stream its table names",
         [](const std::string& pdf, IKXPDFLib*, bool) {
             const int info = NextObject(pdf);
             std::string later = AppendUpdate(pdf, {{info, "<< /Producer (later) >>"}}, "/Info " + Ref(info), true);
             const size_t tail = later.rfind("startxref\n");
             const std::string stream = std::to_string(std::atoll(later.c_str() + tail + 10));
             const std::string prev = std::to_string(std::atoll(pdf.c_str() + pdf.rfind("startxref\n") + 10));
             later.erase(tail);
             const std::string table = std::to_string(later.size());
             return later + "xref\ntrailer\n<< /Size " + std::to_string(info + 2) + " /Root " + Ref(kCatalog) +
                    " /Info " + Ref(info) + " /Prev " + prev + " /XRefStm " + stream + " >>\nstartxref\n" + table +
                    "\n%%EOF\n";
         },
         true},
        {"a later update naming %%EOF in a string",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int info = NextObject(pdf);
             return AppendUpdate(pdf, {{info, "<< /Producer (x\n%%EOF\n) >>"}}, "/Info " + Ref(info), stream);
         },
         true},
        // Listed where the seal's widget is: nothing new, but another
        // widget of a field signed before.
        {"a second widget of the seal's field added to the page",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int widget = NextObject(pdf);
             return AppendUpdate(pdf,
                                 {{widget, "<< /Type /Annot /Subtype /Widget /Parent " + Ref(WidgetOf(pdf)) +
                                               " /Rect [200 200 280 240] /F 4 /P " + Ref(kPage) + " >>"},
                                  {kPage, WithArrayItem(LastBody(pdf, kPage), "/Annots", Ref(widget))}},
                                 "", stream);
         },
         false},
        // Some readers take the first of two equal names, others the last.
        {"the page's font named twice, a new font first",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int font = NextObject(pdf);
             return AppendUpdate(pdf, {{font, kSpacedP}, {kPage, FontNamedTwice(LastBody(pdf, kPage), font)}}, "", stream);
         },
         false, true, Drawer::Poppler},
        {"the page's font named twice, in an object stream",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int font = NextObject(pdf);
             const std::string withFont = AppendUpdate(pdf, {{font, kSpacedP}}, "", stream);
             return InObjectStream(withFont, kPage, FontNamedTwice(LastBody(pdf, kPage), font));
         },
         false, true, Drawer::Poppler},
        {"the page's content named twice after stream data that opens a string",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int decoy = NextObject(pdf), content = decoy + 1;
             std::string page = LastBody(pdf, kPage);
             page.insert(page.find("<<") + 2, " /Contents " + Ref(content) + " % )\n");
             return AppendUpdate(pdf, {{decoy, Stream("endstream (")}, {content, Stream(kPaid)}, {kPage, page}}, "",
                                 stream);
         },
         false},
        // Some readers take the first of many equal keys of a page.
        {"the page's content named 31 times after stream data of an indirect length that opens a string",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int decoy = NextObject(pdf), length = decoy + 1, content = decoy + 2;
             std::string page = LastBody(pdf, kPage), named;
             for (int i = 0; i < 31; ++i) named += " /Contents " + Ref(content);
             page.insert(page.find("<<") + 2, named);
             return AppendUpdate(pdf,
                                 {{decoy, HidingStream(length)},
                                  {length, HidingLength()},
                                  {content, Stream(kPaid)},
                                  {kPage, page + "\n% )"}},
                                 "", stream);
         },
         false, true, Drawer::Poppler},
        // An entry listed inside the page's first, string value: the page
        // must be read to its end, not to where the next listed object starts.
        {"an object listed inside the page's string, its content named again after stream data that opens a string",
         [](const std::string& pdf, IKXPDFLib*, bool) {
             const int held = NextObject(pdf), length = held + 1, decoy = held + 2, content = held + 3;
             const std::string header = std::to_string(held) + " 0 obj << >> endobj";
             std::string page = LastBody(pdf, kPage), named = " /Contents (" + header + ")";
             for (int i = 0; i < 31; ++i) named += " /Contents " + Ref(content);
             page.insert(page.find("<<") + 2, named);
             std::string later = AppendUpdate(pdf, {{decoy, HidingStream(length)},
                                                    {length, HidingLength()},
                                                    {content, Stream(kPaid)},
                                                    {kPage, page + "\n% )"}});
             char entry[64];
             std::snprintf(entry, sizeof(entry), "%d 1\n%010zu 00000 n \n", held, later.rfind(header));
             return later.insert(later.rfind("\nxref\n") + 6, entry);
         },
         false},
        // A reader rebuilding the file finds the unlisted content; a scan
        // that searched for "endstream" would not.
        {"an object its table does not list, after stream data of an indirect length that opens a string",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int decoy = NextObject(pdf), length = decoy + 1, info = decoy + 2;
             std::string unlisted = NewContentAt(kContent);
             unlisted.erase(unlisted.rfind("\nendobj"));
             return AppendUpdate(pdf,
                                 {{decoy, HidingStream(length)},
                                  {length, HidingLength() + "\nendobj\n" + unlisted},
                                  {info, "<< /Producer (later) >>"}},
                                 "/Info " + Ref(info), stream);
         },
         false},
        {"the trailer naming its Info twice after stream data of an indirect length that opens a string",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int decoy = NextObject(pdf), length = decoy + 1, info = decoy + 2;
             return AppendUpdate(pdf,
                                 {{decoy, HidingStream(length)},
                                  {length, HidingLength()},
                                  {info, "<< /Producer (later) >>"},
                                  {info + 1, "<< /Producer (other) >>"}},
                                 "/Info " + Ref(info) + " /Info " + Ref(info + 1), stream);
         },
         false},
        {"the trailer naming its Info twice",
         [](const std::string& pdf, IKXPDFLib*, bool) {
             const int info = NextObject(pdf);
             return AppendUpdate(pdf, {{info, "<< /Producer (later) >>"}, {info + 1, "<< /Producer (other) >>"}},
                                 "/Info " + Ref(info) + " /Info " + Ref(info + 1));
         },
         false},
        {"the seal's own field redefined",
         [](const std::string& pdf, IKXPDFLib*, bool stream) {
             const int widget = WidgetOf(pdf);
             return AppendUpdate(pdf, {{widget, WithEntry(LastBody(pdf, widget), "/TU (moved)")}}, "", stream);
         },
         false},
    };
    TempDir dir;
    for (const Fixture& fixture : kFixtures) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(fixture.name) + ": " + row.name);
            VerifyProbe event;
            LibPtr lib = ReadyLib(&event, fixture.ours ? MakePdf(400, 400) : HandSigned(fixture.info, fixture.stream));
            if (fixture.ours) {
                ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
            }
            const std::string sealed = Bytes(lib.get());
            ASSERT_NE(0, WidgetOf(sealed));
            const std::string later = row.update(sealed, lib.get(), fixture.stream);
            ASSERT_GT(later.size(), sealed.size());

            LibPtr judged(IKXPDFLib::CreateInstance(&event));
            ASSERT_TRUE(LoadBytes(judged.get(), later));
            ASSERT_EQ(1, judged->ParseSignature());
            ASSERT_LE(1, judged->GetSignatureCount());
            // The signed revision itself is intact in every row.
            EXPECT_EQ(1, judged->VerifySignature(0));
            EXPECT_EQ(sealed.substr(0, 10), event.verifiedData.substr(0, 10));
            EXPECT_EQ(0, judged->IsLastSignature(0));
            EXPECT_EQ(0, judged->GetLastError());
            EXPECT_EQ(row.allowed ? 1 : 0, judged->CheckSignature(0));
            EXPECT_EQ(row.allowed ? static_cast<int>(KXPDF_UPDATED_AFTER)
                                  : static_cast<int>(KXPDF_ERR_CHANGED_AFTER),
                      judged->GetLastError());
            // Asked again (callers do, per refresh): the same answer.
            EXPECT_EQ(row.allowed ? 1 : 0, judged->CheckSignature(0));
            if (row.shown) {
                const std::string before = DrawnPage(dir, sealed, 1, row.drawer);
                ASSERT_FALSE(before.empty());
                EXPECT_TRUE(before != DrawnPage(dir, later, 1, row.drawer)) << "the page is drawn as signed";
            }
        }
    }
}

// A CJK-style font whose width array (object 8) holds 50,000 numbers and is
// damaged at its end: the object library fails on it the moment anything
// reads it, so the check below succeeds only if nothing does.
std::string WithUnreadableWidths() {
    PdfBuilder b;
    b.Add("<< /Type /Catalog /Pages 2 0 R >>");
    b.Add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Font << /F1 3 0 R /F2 6 0 R >> >>"
          " /Contents 5 0 R >>");
    b.Add(Stream("BT /F1 12 Tf 20 20 Td (Page 1) Tj ET"));
    b.Add("<< /Type /Font /Subtype /Type0 /BaseFont /Song /Encoding /Identity-H /DescendantFonts [7 0 R] >>");
    b.Add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Song /W 8 0 R"
          " /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >> >>");
    std::string widths = "[1 [";
    for (int i = 0; i < 50000; ++i) widths += i % 2 ? " 1000" : " 500";
    b.Add(widths + "\n");  // no closing brackets
    return b.Build(1);
}

TEST(ChangeAfterSealTest, LargeWidthArrayIsNotReadByTheCheck) {
    VerifyProbe event;
    LibPtr lib = ReadyLib(&event, WithUnreadableWidths());
    ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
    ASSERT_EQ(1, lib->SignSeal(0, 200, 30));
    LibPtr judged(IKXPDFLib::CreateInstance(&event));
    ASSERT_TRUE(LoadBytes(judged.get(), Bytes(lib.get())));
    ASSERT_EQ(1, judged->ParseSignature());
    ASSERT_EQ(2, judged->GetSignatureCount());
    EXPECT_EQ(1, judged->CheckSignature(0));
    EXPECT_EQ(KXPDF_UPDATED_AFTER, judged->GetLastError());
    EXPECT_EQ(1, judged->CheckSignature(1));

    // Control: an update that rewrites the array makes the check read the
    // signed one, which it then cannot judge.
    const std::string sealed = Bytes(lib.get());
    LibPtr control(IKXPDFLib::CreateInstance(&event));
    ASSERT_TRUE(LoadBytes(control.get(), AppendUpdate(sealed, {{8, "[1 [500]]"}})));
    ASSERT_EQ(1, control->ParseSignature());
    EXPECT_EQ(0, control->CheckSignature(0));
    EXPECT_EQ(KXPDF_ERR_CHECK_FAILED, control->GetLastError());
}


// A page whose resources (object 7) or content (object 5) the file lists
// after its own end, where `open` starts it again and the file ends before
// it does; object 6, used by nothing yet although the page content already
// draws "/X", paints another amount over the page's. Object 8 is a second,
// unused font; object 9, with `length` digits, the length of a content
// written there.
std::string LeftOpen(int moved, const std::string& open, long long length = 0) {
    PdfBuilder b;
    b.Add("<< /Type /Catalog /Pages 2 0 R >>");
    b.Add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources 7 0 R /Contents 5 0 R >>");
    b.Add(Stream("BT /F1 12 Tf 20 100 Td (Amount: 100) Tj ET q /X Do Q"));
    b.Add(Stream("1 1 1 rg 10 90 380 40 re f 0 g BT /F1 12 Tf 20 100 Td (Amount: 999999) Tj ET",
                 "/Type /XObject /Subtype /Form /BBox [0 0 400 400] /Resources << /Font << /F1 3 0 R >> >>"));
    b.Add("<< /Font << /F1 3 0 R >> >>");
    b.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    char digits[32];
    std::snprintf(digits, sizeof(digits), "%015lld", length);
    b.Add(digits);
    std::string pdf = b.Build(1);
    char listed[32], moves[16];
    std::snprintf(listed, sizeof(listed), "%010zu 00000 n",
                  pdf.find("\n" + std::to_string(moved) + " 0 obj") + 1);
    std::snprintf(moves, sizeof(moves), "%010zu", pdf.size());
    pdf.replace(pdf.find(listed), 10, moves);
    return pdf + std::to_string(moved) + " 0 obj\n" + open;
}

// `sealed` with `closing` appended, then an update that lists nothing but
// the free head, or object `moved` again at the place it had.
std::string ClosedLater(const std::string& sealed, const std::string& closing, int moved, bool relist) {
    const std::string listing = sealed.substr(sealed.find("xref\n0 "));
    const std::string entry = listing.substr(listing.find("\n", listing.find("\n") + 1) + 1 + moved * 20, 10);
    std::string out = sealed + closing;
    const size_t xrefAt = out.size();
    out += "xref\n0 1\n0000000000 65535 f \n";
    if (relist) out += std::to_string(moved) + " 1\n" + entry + " 00000 n \n";
    const long long prev = std::atoll(sealed.c_str() + sealed.rfind("startxref") + 10);
    return out + "trailer\n<< /Size " + std::to_string(NextObject(sealed)) + " /Root " + Ref(kCatalog) + " /Prev " +
           std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
}

// A content stream whose length (object 9) runs its data over the seal to
// `closing`'s "endstream": sealed once to learn the seal's size, then again
// with the length that size gives.
std::string SealedOverContent(IPdfEvent* event, const std::string& open, const std::string& closing) {
    LibPtr probe = ReadyLib(event, LeftOpen(5, open));
    if (probe->SignSeal(0, 20, 300) != 1) return std::string();
    const std::string first = LeftOpen(5, open);
    const size_t data = first.size() - open.size() + open.find("stream\n") + 7;
    const long long length = static_cast<long long>(Bytes(probe.get()).size() + closing.find("endstream") - data);
    LibPtr lib = ReadyLib(event, LeftOpen(5, open, length));
    if (lib->SignSeal(0, 20, 300) != 1) return std::string();
    const std::string sealed = Bytes(lib.get());
    return sealed.size() == Bytes(probe.get()).size() ? sealed : std::string();
}

// An object the sealed revision lists but whose text only later bytes
// finish is not the sealed one: those bytes may give it any value.
TEST(ChangeAfterSealTest, ObjectFinishedAfterTheSealIsNotTheSealedOne) {
    const char* const kUse = ") /Font << /F1 3 0 R >> /XObject << /X 6 0 R >> >>\nendobj\n";
    const char* const kContent = "<< /Length 9 0 R >>\nstream\nBT /F1 12 Tf 20 100 Td (Amount: 100) Tj ET\n";
    const char* const kPaidOver = "\nBT /F1 12 Tf 20 200 Td (Paid in full) Tj ET\nendstream\nendobj\n";
    const struct {
        const char* name;
        int moved;
        const char* open;
        const char* closing;
        bool relist;    // the later update lists the object again at its place
        bool resealed;  // and a seal follows it
        unsigned int error;
    } rows[] = {
        {"a use added, empty update", 7, "<< /Pad (", kUse, false, false, KXPDF_ERR_CHECK_FAILED},
        {"a use added, the object listed again", 7, "<< /Pad (", kUse, true, false, KXPDF_ERR_CHECK_FAILED},
        {"a use added, sealed again", 7, "<< /Pad (", kUse, false, true, KXPDF_ERR_CHECK_FAILED},
        {"only the font changed", 7, "<< /Pad (", ") /Font << /F1 8 0 R >> >>\nendobj\n", false, false,
         KXPDF_ERR_CHECK_FAILED},
        {"content whose length is held elsewhere", 5, kContent, kPaidOver, false, false, KXPDF_ERR_CHANGED_AFTER},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VerifyProbe event;
        std::string sealed;
        if (row.moved == 5) {
            sealed = SealedOverContent(&event, row.open, row.closing);
        } else {
            LibPtr lib = ReadyLib(&event, LeftOpen(row.moved, row.open));
            ASSERT_EQ(1, lib->SignSeal(0, 20, 300));
            sealed = Bytes(lib.get());
        }
        ASSERT_FALSE(sealed.empty());
        std::string later = ClosedLater(sealed, row.closing, row.moved, row.relist);
        if (row.resealed) {
            LibPtr lib = ReadyLib(&event, later);
            ASSERT_EQ(1, lib->SignSeal(0, 200, 300));
            later = Bytes(lib.get());
        }
        LibPtr judged(IKXPDFLib::CreateInstance(&event));
        ASSERT_TRUE(LoadBytes(judged.get(), later));
        ASSERT_EQ(1, judged->ParseSignature());
        ASSERT_EQ(row.resealed ? 2 : 1, judged->GetSignatureCount());
        EXPECT_EQ(1, judged->VerifySignature(0));
        EXPECT_EQ(0, judged->CheckSignature(0));
        EXPECT_EQ(row.error, judged->GetLastError());
        if (row.resealed) {
            EXPECT_EQ(1, judged->CheckSignature(1));
            EXPECT_EQ(0, judged->GetLastError());
        }
    }
}

// Seals, an update that names a key twice, a seal, an innocent update: every
// signature before the bad update is judged changed after it and the one
// after it sound, whichever signature is judged first (what is read of the
// later updates once is kept for the others).
TEST(ChangeAfterSealTest, EachSignatureJudgesTheUpdatesAfterItWhateverTheOrder) {
    using Bad = std::function<std::string(const std::string&)>;
    const struct {
        const char* name;
        Bad update;
    } rows[] = {
        {"a new Info naming a key twice",
         [](const std::string& pdf) {
             const int info = NextObject(pdf);
             return AppendUpdate(pdf, {{info, "<< /Producer (a) /Producer (b) >>"}}, "/Info " + Ref(info));
         }},
        {"the trailer naming its Info twice",
         [](const std::string& pdf) {
             const int info = NextObject(pdf);
             return AppendUpdate(pdf, {{info, "<< /Producer (a) >>"}, {info + 1, "<< /Producer (b) >>"}},
                                 "/Info " + Ref(info) + " /Info " + Ref(info + 1));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VerifyProbe event;
        LibPtr lib = ReadyLib(&event, MakePdf(400, 400));
        for (int i = 0; i < 3; ++i) ASSERT_EQ(1, lib->SignSeal(0, 20 + 60 * i, 30));
        ASSERT_TRUE(LoadBytes(lib.get(), row.update(Bytes(lib.get()))));
        ASSERT_EQ(1, lib->SignSeal(0, 20, 200));
        const std::string sealed = Bytes(lib.get());
        const int info = NextObject(sealed);
        const std::string file = AppendUpdate(sealed, {{info, "<< /Producer (later) >>"}}, "/Info " + Ref(info));
        for (bool lastFirst : {false, true}) {
            LibPtr judged(IKXPDFLib::CreateInstance(&event));
            ASSERT_TRUE(LoadBytes(judged.get(), file));
            ASSERT_EQ(1, judged->ParseSignature());
            ASSERT_EQ(4, judged->GetSignatureCount());
            int changed = 0, sound = 0;
            for (int k = 0; k < 4; ++k) {
                const int index = lastFirst ? 3 - k : k;
                const int ok = judged->CheckSignature(index);
                const unsigned int error = judged->GetLastError();
                if (ok == 0 && error == KXPDF_ERR_CHANGED_AFTER) ++changed;
                if (ok == 1 && error == KXPDF_UPDATED_AFTER) ++sound;
            }
            EXPECT_EQ(3, changed) << (lastFirst ? "last first" : "first first");
            EXPECT_EQ(1, sound) << (lastFirst ? "last first" : "first first");
        }
    }
}


// `pdf` with an update of a cross-reference section alone, whose one entry
// for object `number` is `entry` ("0000001234 00000 n", or a free entry).
std::string SectionOnly(const std::string& pdf, int number, const std::string& entry) {
    const size_t at = pdf.rfind("startxref");
    const std::string prev = std::to_string(std::atoll(pdf.c_str() + pdf.find_first_of("0123456789", at)));
    std::string out = pdf;
    if (out.back() != '\n') out += "\n";
    const size_t xrefAt = out.size();
    return out + "xref\n" + std::to_string(number) + " 1\n" + entry + " \ntrailer\n<< /Size " +
           std::to_string(NextObject(pdf)) + " /Root " + Ref(kCatalog) + " /Prev " + prev + " >>\nstartxref\n" +
           std::to_string(xrefAt) + "\n%%EOF\n";
}

// Where the last definition of object `number` in `pdf` starts, as an entry.
std::string InUseAt(const std::string& pdf, int number) {
    const size_t at = pdf.rfind("\n" + std::to_string(number) + " 0 obj") + 1;
    char entry[32];
    std::snprintf(entry, sizeof(entry), "%010zu 00000 n", at);
    return entry;
}

// The signatures' verdicts (CheckSignature and its code), judged in one
// instance in `order` (indexes, repeats allowed): the first of each.
std::vector<std::pair<int, unsigned int>> Verdicts(IPdfEvent* event, const std::string& pdf,
                                                   const std::vector<int>& order) {
    std::vector<std::pair<int, unsigned int>> out;
    LibPtr shared(IKXPDFLib::CreateInstance(event));
    if (!LoadBytes(shared.get(), pdf) || shared->ParseSignature() != 1) return out;
    out.resize(static_cast<size_t>(shared->GetSignatureCount()), {-1, 0});
    for (int index : order) {
        if (index < 0 || index >= static_cast<int>(out.size())) continue;
        const int ok = shared->CheckSignature(index);
        if (out[static_cast<size_t>(index)].first < 0) out[static_cast<size_t>(index)] = {ok, shared->GetLastError()};
    }
    return out;
}

// The check of one signature keeps what it read for the next ones, and
// drops what no later revision reads: whatever the order the signatures are
// judged in, each gets the verdict it gets judged alone, also where updates
// point an object back to an older definition or reuse a freed number.
TEST(ChangeAfterSealTest, VerdictsDoNotDependOnWhatEarlierChecksRead) {
    using Hostile = std::function<std::string(const std::string& sealed, const std::string& first)>;
    const struct {
        const char* name;
        Hostile update;
    } rows[] = {
        {"the page pointed back to its definition in the first seal's revision",
         [](const std::string& sealed, const std::string& first) {
             return SectionOnly(sealed, kPage, InUseAt(first, kPage));
         }},
        {"the content replaced, then pointed back to the signed one",
         [](const std::string& sealed, const std::string& first) {
             const std::string replaced =
                 AppendUpdate(sealed, {{kContent, Stream("BT /F1 12 Tf 20 20 Td (Paid in full) Tj ET")}});
             return SectionOnly(replaced, kContent, InUseAt(first, kContent));
         }},
        {"the content freed, then its number taken again",
         [](const std::string& sealed, const std::string&) {
             const std::string freed = SectionOnly(sealed, kContent, "0000000000 00001 f");
             return AppendUpdate(freed, {{kContent, Stream("BT /F1 12 Tf 20 20 Td (Paid in full) Tj ET")}});
         }},
        {"the page replaced", [](const std::string& sealed, const std::string&) {
             return PageReplaced("")(sealed, nullptr, false);
         }},
        {"nothing but seals", [](const std::string& sealed, const std::string&) { return sealed; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VerifyProbe event;
        LibPtr lib = ReadyLib(&event, MakePdf(400, 400));
        ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
        const std::string first = Bytes(lib.get());
        for (int i = 1; i < 3; ++i) ASSERT_EQ(1, lib->SignSeal(0, 20 + 60 * i, 30));
        // A seal after the hostile update too, and a plain update after it.
        ASSERT_TRUE(LoadBytes(lib.get(), row.update(Bytes(lib.get()), first)));
        ASSERT_EQ(1, lib->SignSeal(0, 20, 200));
        const std::string sealed = Bytes(lib.get());
        const int info = NextObject(sealed);
        const std::string file = AppendUpdate(sealed, {{info, "<< /Producer (later) >>"}}, "/Info " + Ref(info));

        std::vector<std::pair<int, unsigned int>> alone;
        for (int k = 0; k < 4; ++k) {
            const auto one = Verdicts(&event, file, {k});
            ASSERT_EQ(4u, one.size());
            alone.push_back(one[static_cast<size_t>(k)]);
        }
        const std::vector<std::vector<int>> orders = {
            {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 3, 0, 2}, {2, 0, 3, 1}, {0, 0, 3, 3, 1, 1, 2, 2}};
        for (const auto& order : orders) {
            std::string named;
            for (int k : order) named += std::to_string(k);
            EXPECT_EQ(alone, Verdicts(&event, file, order)) << "order " << named;
        }
    }
}

}  // namespace
