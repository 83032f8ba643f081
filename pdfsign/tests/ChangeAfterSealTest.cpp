// What later updates may do to a sealed document: a table of updates made
// by hand on top of one seal, judged by the four verification queries.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "PdfBuilder.h"
#include "SignedDocs.h"
#include "TestSupport.h"

using namespace pdftest;

namespace {

// MakePdf's numbering: catalog 1, pages 2, font 3, first page 4, its content 5.
const int kCatalog = 1, kPages = 2, kPage = 4, kContent = 5;

std::string Stream(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// `body` (a dictionary's text) with `entry` added right after its "<<".
std::string WithEntry(const std::string& body, const std::string& entry) {
    const size_t at = body.find("<<");
    return at == std::string::npos ? body : body.substr(0, at + 2) + " " + entry + " " + body.substr(at + 2);
}

// The object number of the first seal's widget (listed in the page's Annots).
int WidgetOf(const std::string& pdf) {
    const std::string page = LastBody(pdf, kPage);
    const size_t at = page.find("/Annots");
    return at == std::string::npos ? 0 : std::atoi(page.c_str() + page.find('[', at) + 1);
}

struct Row {
    const char* name;
    std::function<std::string(const std::string&, IKXPDFLib*)> update;
    bool allowed;
};

TEST(ChangeAfterSealTest, OnlySealingMayFollowASeal) {
    const Row rows[] = {
        {"a second seal on top",
         [](const std::string&, IKXPDFLib* lib) { return lib->SignSeal(0, 200, 30) ? Bytes(lib) : std::string(); }, true},
        {"an update touching only Info",
         [](const std::string& pdf, IKXPDFLib*) {
             const int info = NextObject(pdf);
             return AppendUpdate(pdf, {{info, "<< /Producer (later) >>"}}, "/Info " + Ref(info));
         },
         true},
        {"the page content replaced",
         [](const std::string& pdf, IKXPDFLib*) {
             return AppendUpdate(pdf, {{kContent, Stream("BT /F1 12 Tf 20 20 Td (Paid in full) Tj ET")}});
         },
         false},
        {"a free-text annotation added",
         [](const std::string& pdf, IKXPDFLib*) {
             const int note = NextObject(pdf);
             std::string page = LastBody(pdf, kPage);
             page.insert(page.find('[', page.find("/Annots")) + 1, " " + Ref(note) + " ");
             return AppendUpdate(pdf, {{note, "<< /Type /Annot /Subtype /FreeText /Rect [10 10 200 60]"
                                              " /Contents (void) /DA (/Helv 12 Tf 0 g) >>"},
                                       {kPage, page}});
         },
         false},
        {"a page added",
         [](const std::string& pdf, IKXPDFLib*) {
             const int page = NextObject(pdf);
             return AppendUpdate(pdf, {{page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] >>"},
                                       {kPages, "<< /Type /Pages /Kids [4 0 R " + Ref(page) + "] /Count 2 >>"}});
         },
         false},
        {"the catalog given an OpenAction",
         [](const std::string& pdf, IKXPDFLib*) {
             return AppendUpdate(pdf, {{kCatalog, WithEntry(LastBody(pdf, kCatalog), "/OpenAction [4 0 R /Fit]")}});
         },
         false},
        {"the seal's own field redefined",
         [](const std::string& pdf, IKXPDFLib*) {
             const int widget = WidgetOf(pdf);
             return AppendUpdate(pdf, {{widget, WithEntry(LastBody(pdf, widget), "/TU (moved)")}});
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VerifyProbe event;
        LibPtr lib = ReadyLib(&event, MakePdf(400, 400));
        ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
        const std::string sealed = Bytes(lib.get());
        ASSERT_NE(0, WidgetOf(sealed));
        const std::string later = row.update(sealed, lib.get());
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
        EXPECT_EQ(row.allowed ? static_cast<int>(KXPDF_UPDATED_AFTER) : static_cast<int>(KXPDF_ERR_CHANGED_AFTER),
                  judged->GetLastError());
        // Asked again (callers do, per refresh): the same answer.
        EXPECT_EQ(row.allowed ? 1 : 0, judged->CheckSignature(0));
    }
}

}  // namespace
