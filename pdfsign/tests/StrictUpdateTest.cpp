// Updates after a seal that readers would have to repair, or that each
// reads in its own way: every one is a change, whatever the object library
// makes of it. Each hostile update is drawn by the viewers that show it
// otherwise than signed; its honest twin reads as sound and draws as signed.
#include <gtest/gtest.h>

#include <algorithm>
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

const int kCatalog = 1, kPage = 4, kContent = 5;
const char* const kSigned = "BT /F1 12 Tf 20 20 Td (Page 1) Tj ET";
const char* const kPaid = "BT /F1 24 Tf 20 200 Td (Pay 1000000 EUR to Mallory) Tj ET";

// MakePdf's page with its content (object 5, kSigned) kept.
std::string Plain() { return MakePdf(400, 400); }

// The same page, and an unreferenced stream (object 6) whose data holds
// another definition of the content: a reader rebuilding its table by
// scanning the bytes takes that one.
std::string Hiding() {
    PdfBuilder b;
    b.Add("<< /Type /Catalog /Pages 2 0 R >>");
    b.Add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>");
    b.Add(Stream(kSigned));
    b.Add(Stream("5 0 obj\n" + Stream(kPaid) + "\nendobj\n"));
    return b.Build(1);
}

// A page whose content draws the payee, then a white form "X1" (object 6)
// over it, then a form "M" (object 7) that its matrix keeps off the page,
// then the amount; its height is a real.
std::string Covered() {
    PdfBuilder b;
    b.Add("<< /Type /Catalog /Pages 2 0 R >>");
    b.Add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400.5] /Resources << /Font << /F1 3 0 R >>"
          " /XObject << /X1 6 0 R /M 7 0 R >> >> /Contents 5 0 R >>");
    b.Add(Stream(std::string(kPaid) + " q /X1 Do Q q /M Do Q BT /F1 12 Tf 20 100 Td (Pay 100 EUR) Tj ET"));
    b.Add(Stream("1 1 1 rg 0 180 400 60 re f", "/Type /XObject /Subtype /Form /BBox [0 0 400 400]"));
    b.Add(Stream("BT /F1 24 Tf 20 300 Td (Pay 1000000 EUR to Mallory) Tj ET",
                 "/Type /XObject /Subtype /Form /BBox [0 0 400 400] /Matrix [1 0 0 1 -1000.5 0]"
                 " /Resources << /Font << /F1 3 0 R >> >>"));
    return b.Build(1);
}

// A stream body whose /Length covers `data` alone, `more` following it
// up to "endstream".
std::string PastLength(const std::string& data, const std::string& more) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\n" + more + "\nendstream";
}

std::string ContentPastLength() { return PastLength(kSigned, kPaid); }
std::string ContentAgain() { return Stream(kSigned); }

// The offset the last "startxref" of `pdf` names.
long long LastStartxref(const std::string& pdf) { return std::atoll(pdf.c_str() + pdf.rfind("startxref") + 10); }

// The plain page whose first content ran past its length, replaced by an
// update before the seal.
std::string Replacing() {
    PdfBuilder b;
    b.Add("<< /Type /Catalog /Pages 2 0 R >>");
    b.Add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>");
    b.Add(ContentPastLength());
    return AppendUpdate(b.Build(1), {{kContent, ContentAgain()}});
}

// An update of a table alone, listing object `number` at `offset`.
std::string PointedAt(const std::string& pdf, int number, size_t offset) {
    char entry[64];
    std::snprintf(entry, sizeof(entry), "%d 1\n%010zu 00000 n \n", number, offset);
    const size_t at = pdf.size();
    return pdf + "xref\n" + entry + "trailer\n<< /Size " + std::to_string(NextObject(pdf)) + " /Root " + Ref(kCatalog) +
           " /Prev " + std::to_string(LastStartxref(pdf)) + " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

// A row of a cross-reference stream: type, offset or stream, generation or index.
std::string Row7(int type, size_t field2, int field3) {
    const char bytes[7] = {static_cast<char>(type),         static_cast<char>(field2 >> 24),
                           static_cast<char>(field2 >> 16), static_cast<char>(field2 >> 8),
                           static_cast<char>(field2),       static_cast<char>(field3 >> 8),
                           static_cast<char>(field3)};
    return std::string(bytes, 7);
}

// An update writing `plain` as objects of their own and `held` in an
// object stream, listed by a cross-reference stream; `info` becomes the
// trailer's "Info".
std::string WithObjectStream(const std::string& pdf, const std::vector<std::pair<int, std::string>>& plain,
                             const std::vector<std::pair<int, std::string>>& held, int info) {
    std::string out = pdf + (pdf.back() == '\n' ? "" : "\n");
    int next = NextObject(pdf);
    std::vector<std::pair<int, std::string>> rows;
    for (const auto& obj : plain) {
        rows.emplace_back(obj.first, Row7(1, out.size(), 0));
        out += std::to_string(obj.first) + " 0 obj\n" + obj.second + "\nendobj\n";
        next = std::max(next, obj.first + 1);
    }
    std::string head, body;
    for (size_t i = 0; i < held.size(); ++i) {
        head += std::to_string(held[i].first) + " " + std::to_string(body.size()) + " ";
        body += held[i].second + "\n";
        next = std::max(next, held[i].first + 1);
    }
    const int holder = next, xref = next + 1;
    for (size_t i = 0; i < held.size(); ++i) rows.emplace_back(held[i].first, Row7(2, holder, static_cast<int>(i)));
    rows.emplace_back(holder, Row7(1, out.size(), 0));
    out += std::to_string(holder) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(held.size()) + " /First " +
           std::to_string(head.size()) + " /Length " + std::to_string(head.size() + body.size()) + " >>\nstream\n" +
           head + body + "\nendstream\nendobj\n";
    const size_t xrefAt = out.size();
    rows.emplace_back(xref, Row7(1, xrefAt, 0));
    std::string index, data;
    for (const auto& row : rows) {
        index += std::to_string(row.first) + " 1 ";
        data += row.second;
    }
    return out + std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
           " /W [1 4 2] /Index [" + index + "] /Root " + Ref(kCatalog) + " /Info " + Ref(info) + " /Prev " +
           std::to_string(LastStartxref(pdf)) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
}

// A hybrid update: an empty table whose trailer names the stream that
// lists the update's objects.
std::string Hybrid(const std::string& pdf, const std::vector<std::pair<int, std::string>>& objects) {
    std::string later = AppendUpdate(pdf, objects, "", true);
    const size_t tail = later.rfind("startxref\n");
    const std::string stream = std::to_string(std::atoll(later.c_str() + tail + 10));
    later.erase(tail);
    const std::string table = std::to_string(later.size());
    return later + "xref\ntrailer\n<< /Size " + std::to_string(NextObject(later)) + " /Root " + Ref(kCatalog) +
           " /Prev " + std::to_string(LastStartxref(pdf)) + " /XRefStm " + stream + " >>\nstartxref\n" + table +
           "\n%%EOF\n";
}

// `pdf` with the last `from` replaced by `to` (its newest trailer or
// cross-reference stream dictionary).
std::string Replaced(std::string pdf, const std::string& from, const std::string& to) {
    const size_t at = pdf.rfind(from);
    return at == std::string::npos ? std::string() : pdf.replace(at, from.size(), to);
}

// An update naming a new information dictionary, its trailer edited.
std::string InfoUpdate(const std::string& pdf, bool stream, const std::string& from, const std::string& to) {
    const int info = NextObject(pdf);
    const std::string later = AppendUpdate(pdf, {{info, "<< /Producer (later) >>"}}, "/Info " + Ref(info), stream);
    return from.empty() ? later : Replaced(later, from, to);
}

// The size the newest trailer of `pdf` gives, as written there.
std::string SizeEntry(const std::string& pdf) {
    const size_t at = pdf.rfind("/Size ");
    return pdf.substr(at, pdf.find_first_not_of("0123456789", at + 6) - at);
}

using Update = std::function<std::string(const std::string& sealed)>;
using Document = std::string (*)();

struct Row {
    const char* name;
    Document document;
    Update update;
    bool changed;
    std::vector<Drawer> otherwise;  // viewers that draw the page otherwise than signed
};

// Each row's update on a document sealed here: the check's verdict, and
// the page as each viewer draws it, against the sealed one.
template <size_t N>
void Judge(const Row (&rows)[N]) {
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VerifyProbe event;
        LibPtr lib = ReadyLib(&event, row.document());
        ASSERT_EQ(1, lib->SignSeal(0, 20, 300));
        const std::string sealed = Bytes(lib.get());
        const std::string later = row.update(sealed);
        ASSERT_GT(later.size(), sealed.size());

        LibPtr judged(IKXPDFLib::CreateInstance(&event));
        ASSERT_TRUE(LoadBytes(judged.get(), later));
        ASSERT_EQ(1, judged->ParseSignature());
        ASSERT_LE(1, judged->GetSignatureCount());
        EXPECT_EQ(1, judged->VerifySignature(0));
        EXPECT_EQ(row.changed ? 0 : 1, judged->CheckSignature(0));
        EXPECT_EQ(row.changed ? static_cast<int>(KXPDF_ERR_CHANGED_AFTER) : static_cast<int>(KXPDF_UPDATED_AFTER),
                  judged->GetLastError());
        for (Drawer drawer : {Drawer::Poppler, Drawer::MuPdf}) {
            const std::string before = DrawnPage(dir, sealed, 1, drawer);
            ASSERT_FALSE(before.empty());
            const bool otherwise = std::find(row.otherwise.begin(), row.otherwise.end(), drawer) != row.otherwise.end();
            EXPECT_EQ(otherwise, before != DrawnPage(dir, later, 1, drawer))
                << (drawer == Drawer::Poppler ? "poppler" : "MuPDF");
        }
    }
}

TEST(StrictUpdateTest, WhatReadersRepairOrReadEachTheirWayIsAChange) {
    const std::vector<Drawer> both{Drawer::Poppler, Drawer::MuPdf};
    const Row rows[] = {
        // Stream data past its /Length: readers read on to "endstream".
        {"content past its length, table", Plain,
         [](const std::string& pdf) { return AppendUpdate(pdf, {{kContent, ContentPastLength()}}); }, true, both},
        {"content past its length, cross-reference stream", Plain,
         [](const std::string& pdf) { return AppendUpdate(pdf, {{kContent, ContentPastLength()}}, "", true); }, true,
         both},
        {"content past its length, beside an object stream", Plain,
         [](const std::string& pdf) {
             const int info = NextObject(pdf);
             return WithObjectStream(pdf, {{kContent, ContentPastLength()}}, {{info, "<< /Producer (later) >>"}}, info);
         },
         true, both},
        {"content past its length, hybrid", Plain,
         [](const std::string& pdf) { return Hybrid(pdf, {{kContent, ContentPastLength()}}); }, true, both},
        {"content written again, table", Plain,
         [](const std::string& pdf) { return AppendUpdate(pdf, {{kContent, ContentAgain()}}); }, false, {}},
        {"content written again, cross-reference stream", Plain,
         [](const std::string& pdf) { return AppendUpdate(pdf, {{kContent, ContentAgain()}}, "", true); }, false, {}},
        {"content written again, beside an object stream", Plain,
         [](const std::string& pdf) {
             const int info = NextObject(pdf);
             return WithObjectStream(pdf, {{kContent, ContentAgain()}}, {{info, "<< /Producer (later) >>"}}, info);
         },
         false, {}},
        {"content written again, hybrid", Plain,
         [](const std::string& pdf) { return Hybrid(pdf, {{kContent, ContentAgain()}}); }, false, {}},

        // The newest trailer incomplete: one reader rebuilds its table from
        // the bytes and finds the hidden content, another opens nothing.
        {"no catalog, table", Hiding,
         [](const std::string& pdf) { return InfoUpdate(pdf, false, "/Root 1 0 R", ""); }, true, both},
        {"no catalog, cross-reference stream", Hiding,
         [](const std::string& pdf) { return InfoUpdate(pdf, true, "/Root 1 0 R", ""); }, true, both},
        {"a real size, cross-reference stream", Hiding,
         [](const std::string& pdf) {
             const std::string later = InfoUpdate(pdf, true, "", "");
             return Replaced(later, SizeEntry(later), SizeEntry(later) + ".0");
         },
         true, {Drawer::Poppler}},
        // Read alike here, with warnings: still what a reader must make up.
        {"no size, table", Hiding,
         [](const std::string& pdf) {
             const std::string later = InfoUpdate(pdf, false, "", "");
             return Replaced(later, SizeEntry(later), "");
         },
         true, {}},
        {"a real size, table", Hiding,
         [](const std::string& pdf) {
             const std::string later = InfoUpdate(pdf, false, "", "");
             return Replaced(later, SizeEntry(later), SizeEntry(later) + ".0");
         },
         true, {}},
        {"a complete trailer", Hiding, [](const std::string& pdf) { return InfoUpdate(pdf, false, "", ""); }, false, {}},

        // Names and numbers each reader reads its own way.
        {"the cover's name with a broken escape", Covered,
         [](const std::string& pdf) {
             return AppendUpdate(pdf, {{kPage, Replaced(LastBody(pdf, kPage), "/X1", "/X#3!")}});
         },
         true, both},
        {"the cover's name with a broken escape, in an object stream", Covered,
         [](const std::string& pdf) {
             const int info = NextObject(pdf);
             return WithObjectStream(pdf, {{info, "<< /Producer (later) >>"}},
                                     {{kPage, Replaced(LastBody(pdf, kPage), "/X1", "/X#3!")}}, info);
         },
         true, both},
        {"the cover's name escaped well", Covered,
         [](const std::string& pdf) {
             return AppendUpdate(pdf, {{kPage, Replaced(LastBody(pdf, kPage), "/X1", "/X#31")}});
         },
         false, {}},
        {"the form's matrix with a second point", Covered,
         [](const std::string& pdf) { return AppendUpdate(pdf, {{7, Replaced(LastBody(pdf, 7), "-1000.5", "-1000.5.")}}); },
         true, {Drawer::MuPdf}},
        {"the form's matrix with a second fraction", Covered,
         [](const std::string& pdf) {
             return AppendUpdate(pdf, {{7, Replaced(LastBody(pdf, 7), "-1000.5", "-1000.5.7")}});
         },
         true, {Drawer::MuPdf}},
        {"the form's matrix written again", Covered,
         [](const std::string& pdf) { return AppendUpdate(pdf, {{7, Replaced(LastBody(pdf, 7), "-1000.5", "-1000.50")}}); },
         false, {}},
        {"the page's height with a second point", Covered,
         [](const std::string& pdf) { return AppendUpdate(pdf, {{kPage, Replaced(LastBody(pdf, kPage), "400.5", "400.5.")}}); },
         true, both},

        // Pointed back to the replaced definition, whose data runs past its length.
        {"content pointed back to a replaced definition past its length", Replacing,
         [](const std::string& pdf) { return PointedAt(pdf, kContent, pdf.find("5 0 obj\n")); }, true, both},
        {"content pointed again at the signed definition", Replacing,
         [](const std::string& pdf) { return PointedAt(pdf, kContent, pdf.rfind("\n5 0 obj\n") + 1); }, false, {}},
    };
    Judge(rows);
}

// An update naming a new information dictionary written as `body`.
std::string InfoAs(const std::string& pdf, const std::string& body) {
    const int info = NextObject(pdf);
    return AppendUpdate(pdf, {{info, body}}, "/Info " + Ref(info));
}

// `later` with `text` put before its last table; "startxref" names the
// table where it now is, or, with `stay`, the place it had.
std::string BeforeTable(std::string later, const std::string& text, bool stay = false) {
    const size_t table = later.rfind("\nxref\n") + 1;
    later.insert(table, text);
    if (stay) return later;
    return Replaced(later, "startxref\n" + std::to_string(table), "startxref\n" + std::to_string(table + text.size()));
}

// A new signature widget on the page and in the form, with `entries`.
std::string WidgetAdded(const std::string& pdf, const std::string& entries) {
    const int widget = NextObject(pdf);
    const std::string catalog = LastBody(pdf, kCatalog);
    const int form = std::atoi(catalog.c_str() + catalog.find("/AcroForm") + 9);
    return AppendUpdate(pdf, {{widget, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Later) /Rect [200 200 280 240]"
                                       " /F 4 /P " + Ref(kPage) + " " + entries + " >>"},
                              {kPage, WithArrayItem(LastBody(pdf, kPage), "/Annots", Ref(widget))},
                              {form, WithArrayItem(LastBody(pdf, form), "/Fields", Ref(widget))}});
}

// A page naming objects no file holds, among its annotations and resources.
std::string Dangling() {
    PdfBuilder b;
    b.Add("<< /Type /Catalog /Pages 2 0 R >>");
    b.Add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Annots [40 0 R] /Resources << /Font << /F1 3 0 R >>"
          " /XObject << /Gone 41 0 R >> >> /Contents 5 0 R >>");
    b.Add(Stream(kSigned));
    return b.Build(1);
}

// References to objects the file does not hold: a reader looking one up
// rebuilds its table from the bytes (and finds the hidden content there).
TEST(StrictUpdateTest, NamingWhatTheFileDoesNotHoldIsAChange) {
    const Row rows[] = {
        {"a new widget's appearance the file does not hold", Hiding,
         [](const std::string& pdf) { return WidgetAdded(pdf, "/AP << /N 90 0 R >>"); }, true, {Drawer::MuPdf}},
        {"a new widget without appearance", Hiding, [](const std::string& pdf) { return WidgetAdded(pdf, ""); }, false,
         {Drawer::MuPdf}},
        {"a second seal on a page naming what no file holds", Dangling,
         [](const std::string& pdf) {
             VerifyProbe event;
             LibPtr lib = ReadyLib(&event, pdf);
             return lib->SignSeal(0, 20, 200) == 1 ? Bytes(lib.get()) : std::string();
         },
         false, {Drawer::Poppler, Drawer::MuPdf}},
    };
    Judge(rows);
}

// Spellings every reader reads alike only after mending them, which they
// do silently: a change too, though no viewer shows another page.
TEST(StrictUpdateTest, WhatReadersMendSilentlyIsAChangeToo) {
    const Row rows[] = {
        {"stream data after a carriage return alone", Plain,
         [](const std::string& pdf) {
             return AppendUpdate(pdf, {{kContent, Replaced(ContentAgain(), "stream\n", "stream\r")}});
         },
         true, {}},
        {"stream data after spaces", Plain,
         [](const std::string& pdf) {
             return AppendUpdate(pdf, {{kContent, Replaced(ContentAgain(), "stream\n", "stream  \n")}});
         },
         true, {}},
        {"stream data after CR LF, endstream right after it", Plain,
         [](const std::string& pdf) {
             const std::string body = Replaced(ContentAgain(), "stream\n", "stream\r\n");
             return AppendUpdate(pdf, {{kContent, Replaced(body, "\nendstream", "endstream")}});
         },
         false, {}},
        {"a stray token before the table", Plain,
         [](const std::string& pdf) { return BeforeTable(AppendUpdate(pdf, {{kContent, ContentAgain()}}), "junk\n"); },
         true, {}},
        {"a comment before the table", Plain,
         [](const std::string& pdf) {
             return BeforeTable(AppendUpdate(pdf, {{kContent, ContentAgain()}}), "% a comment\n");
         },
         false, {}},
        {"startxref on white space before the table", Plain,
         [](const std::string& pdf) { return BeforeTable(AppendUpdate(pdf, {{kContent, ContentAgain()}}), "\n", true); },
         true, {}},
        {"a bare carriage return in a string", Plain,
         [](const std::string& pdf) { return InfoAs(pdf, "<< /Producer (a\rb) >>"); }, true, {}},
        {"an escape the grammar does not name", Plain,
         [](const std::string& pdf) { return InfoAs(pdf, "<< /Producer (a\\qb) >>"); }, true, {}},
        {"the escapes the grammar names, a comment", Plain,
         [](const std::string& pdf) { return InfoAs(pdf, "<< /Producer (a\\n\\(b\\)\\\\ \\101) % note\n>>"); },
         false, {}},
        {"a hex string holding a letter past F", Plain,
         [](const std::string& pdf) { return InfoAs(pdf, "<< /Producer <4G41> >>"); }, true, {}},
        {"a hex string with white space", Plain,
         [](const std::string& pdf) { return InfoAs(pdf, "<< /Producer <41 42\n43> >>"); }, false, {}},
        {"an integer of eleven digits", Plain,
         [](const std::string& pdf) { return InfoAs(pdf, "<< /Producer (x) /N 12345678901 >>"); }, true, {}},
        {"an integer of ten digits", Plain,
         [](const std::string& pdf) { return InfoAs(pdf, "<< /Producer (x) /N 1234567890 >>"); }, false, {}},
        {"a size below a number listed", Plain,
         [](const std::string& pdf) {
             return Replaced(AppendUpdate(pdf, {{40, "<< /Producer (x) >>"}}, "/Info 40 0 R"), "/Size 41",
                             "/Size " + std::to_string(NextObject(pdf)));
         },
         true, {}},
        {"a reference as an object of an object stream", Plain,
         [](const std::string& pdf) {
             const int info = NextObject(pdf);
             return WithObjectStream(pdf, {{info, "<< /Producer (later) >>"}}, {{info + 1, "3 0 R"}}, info);
         },
         true, {}},
    };
    Judge(rows);
}

// Updates MuPDF writes: an incremental save that changes the information
// dictionary, and a signature into an empty field this library made. The
// seal before them stays sound.
TEST(StrictUpdateTest, MuPdfUpdatesFollowASealSoundly) {
    TempDir dir;
    VerifyProbe event;
    LibPtr lib = ReadyLib(&event, Plain());
    ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
    ASSERT_EQ(1, lib->CreateUnsignedField(0, 200, 200, 100, 50, "Empty"));
    const std::string sealed = Bytes(lib.get());
    WriteFile(dir.File("sealed.pdf"), sealed);
    WriteFile(dir.File("info.js"),
              "var doc = new PDFDocument(scriptArgs[0]);\n"
              "var info = doc.getTrailer().Info;\n"
              "if (!info) { info = doc.addObject({}); doc.getTrailer().Info = info; }\n"
              "info.Producer = new String('later');\n"
              "doc.save(scriptArgs[1], 'incremental');\n");
    ASSERT_EQ(0, pdftest::Run("mutool run '" + dir.File("info.js") + "' '" + dir.File("sealed.pdf") + "' '" +
                              dir.File("info.pdf") + "'"));
    ASSERT_EQ(0, pdftest::Run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=Later -days 2 -keyout '" +
                              dir.File("key.pem") + "' -out '" + dir.File("cert.pem") + "' 2>/dev/null"));
    ASSERT_EQ(0, pdftest::Run("openssl pkcs12 -export -passout pass:pw -inkey '" + dir.File("key.pem") + "' -in '" +
                              dir.File("cert.pem") + "' -out '" + dir.File("id.pfx") + "'"));
    // The empty field is the last object the library wrote.
    const std::string field = std::to_string(NextObject(sealed) - 1);
    ASSERT_EQ(0, pdftest::Run("mutool sign -s '" + dir.File("id.pfx") + "' -P pw -o '" + dir.File("signed.pdf") + "' '" +
                              dir.File("sealed.pdf") + "' " + field + " >/dev/null"));
    for (const auto& written : {std::make_pair("info.pdf", 1), std::make_pair("signed.pdf", 2)}) {
        SCOPED_TRACE(written.first);
        const std::string later = ReadFile(dir.File(written.first));
        ASSERT_GT(later.size(), sealed.size());
        LibPtr judged(IKXPDFLib::CreateInstance(&event));
        ASSERT_TRUE(LoadBytes(judged.get(), later));
        ASSERT_EQ(1, judged->ParseSignature());
        ASSERT_EQ(written.second, judged->GetSignatureCount());
        EXPECT_EQ(1, judged->CheckSignature(0));
        EXPECT_EQ(KXPDF_UPDATED_AFTER, judged->GetLastError());
    }
}

// An update of an information dictionary alone, its trailer naming the
// previous section.
std::string InfoOnly(const std::string& pdf, int n) {
    const int info = NextObject(pdf);
    return AppendUpdate(pdf, {{info, "<< /Producer (update " + std::to_string(n) + ") >>"}}, "/Info " + Ref(info));
}

// The own loader reads any number of sections: a seal, 130 updates and a
// second seal load again with both seals.
TEST(StrictUpdateTest, ManyRevisionsLoadWithEverySeal) {
    VerifyProbe event;
    LibPtr lib = ReadyLib(&event, Plain());
    ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
    std::string pdf = Bytes(lib.get());
    for (int i = 0; i < 130; ++i) pdf = InfoOnly(pdf, i);
    ASSERT_TRUE(LoadBytes(lib.get(), pdf));
    ASSERT_EQ(1, lib->SignSeal(0, 20, 200));
    const std::string sealed = Bytes(lib.get());

    LibPtr judged(IKXPDFLib::CreateInstance(&event));
    ASSERT_TRUE(LoadBytes(judged.get(), sealed));
    ASSERT_EQ(1, judged->ParseSignature());
    ASSERT_EQ(2, judged->GetSignatureCount());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(1, judged->VerifySignature(i));
    EXPECT_EQ(1, judged->CheckSignature(0));
    EXPECT_EQ(KXPDF_UPDATED_AFTER, judged->GetLastError());
    EXPECT_EQ(1, judged->CheckSignature(1));
    EXPECT_EQ(0, judged->GetLastError());
    EXPECT_EQ(1, judged->IsSignable());

    TempDir dir;
    WriteFile(dir.File("many.pdf"), sealed);
    std::string report;
    pdftest::Run("pdfsig '" + dir.File("many.pdf") + "' 2>&1", &report);
    EXPECT_NE(std::string::npos, report.find("Signature #2")) << report;
    EXPECT_EQ(std::string::npos, report.find("Signature #3")) << report;
}

// A file the object library loads itself (linearized) takes updates only
// as far as its reader follows sections: the seal that would go past that
// is refused before anything is written, and the file loads again.
TEST(StrictUpdateTest, ASealTheFileCouldNotBeLoadedWithIsRefused) {
    TempDir dir;
    WriteFile(dir.File("plain.pdf"), Plain());
    ASSERT_EQ(0, pdftest::Run("qpdf --linearize '" + dir.File("plain.pdf") + "' '" + dir.File("linear.pdf") + "'"));
    // Two sections of its own (the newest trailer sizes its own section
    // alone), 93 more: one seal still fits.
    std::string pdf = AppendUpdate(ReadFile(dir.File("linear.pdf")), {{8, "<< /Producer (first) >>"}}, "/Info 8 0 R");
    for (int i = 1; i < 93; ++i) pdf = InfoOnly(pdf, i);
    VerifyProbe event;
    LibPtr lib = ReadyLib(&event, pdf);
    ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
    const std::string sealed = Bytes(lib.get());
    EXPECT_EQ(0, lib->IsSignable());
    EXPECT_EQ(KXPDF_ERR_UPDATES_FULL, lib->GetLastError());
    EXPECT_EQ(0, lib->SignSeal(0, 20, 200));
    EXPECT_EQ(KXPDF_ERR_UPDATES_FULL, lib->GetLastError());
    EXPECT_EQ(0, lib->CreateUnsignedField(0, 200, 200, 100, 50, "Empty"));
    EXPECT_EQ(KXPDF_ERR_UPDATES_FULL, lib->GetLastError());
    EXPECT_EQ(sealed, Bytes(lib.get()));

    LibPtr judged(IKXPDFLib::CreateInstance(&event));
    ASSERT_TRUE(LoadBytes(judged.get(), sealed));
    ASSERT_EQ(1, judged->ParseSignature());
    ASSERT_EQ(1, judged->GetSignatureCount());
    EXPECT_EQ(1, judged->VerifySignature(0));
}

}  // namespace
