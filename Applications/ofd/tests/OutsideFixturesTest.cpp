// Every OFD file made by other software opens, and what it holds reads as
// its own XML says (facts checked by hand with unzip and the XML).
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "PaginEx.h"

namespace {

// The checks run from a table: one row of expected facts for each fixture file, and a single test
// that opens the files in turn and compares. Counts held in lists, such as annotations and
// attachments, are read from the document directly, while page blocks are counted by a recursive
// walk that needs the content of the pages read first. The path ends in a slash because the file
// names are appended to it as they stand.
const QString kFixtures = QStringLiteral(TIRVO_SHARED_DIR "/fixtures/ofd/");

struct Facts {
    const char* file;
    int pages;
    QSizeF firstPageSize;
    int signatures;
    int images;       // decoded image resources
    int annotations;  // annotations over all page entries
    int attachments;
    int customTags;
    int templates;
    int pageBlocks;  // over all pages, nested ones included
};

// Counts the blocks below the given one, not the block itself, so a layer can be passed as the
// starting point. A layer with one block that holds another gives 1 + (1 + 0) = 2.
int CountBlocks(const CT_PageBlock* block)
{
    int count = 0;
    for (const PageBlock* inner : block->PageBlocks)
        count += 1 + CountBlocks(inner);
    return count;
}

const Facts kFacts[] = {
    {"AddAttachment.ofd", 1, {210, 297}, 0, 0, 0, 1, 0, 0, 0},  // the picture is an attachment
    {"AddWatermarkAnnot.ofd", 6, {210, 297}, 0, 1, 3, 0, 0, 0, 0},
    {"ano.ofd", 3, {210.0157, 297.0107}, 0, 8, 55, 0, 0, 0, 0},
    {"chineseDir.ofd", 1, {210, 297}, 0, 0, 0, 0, 0, 0, 0},
    {"containsJPEG.ofd", 2, {209.9623, 296.9381}, 0, 2, 0, 0, 0, 0, 0},  // pictures under DOC_0, named as Doc_0
    {"fptpl.ofd", 1, {210, 140}, 0, 1, 0, 0, 0, 5, 0},
    {"hello_watermark.ofd", 1, {210, 297}, 0, 0, 1, 0, 0, 0, 0},
    {"helloworld.ofd", 1, {210, 297}, 0, 0, 0, 0, 0, 0, 0},
    {"helloworld_with_pageblock.ofd", 1, {210, 297}, 0, 0, 0, 0, 0, 0, 1},
    {"multiKeywordInTextCode.ofd", 1, {210, 297}, 0, 0, 0, 0, 0, 0, 0},
    {"namespace_no_std.ofd", 1, {210, 297}, 0, 0, 0, 0, 0, 0, 0},
    {"no_page_container.ofd", 1, {210, 140}, 0, 1, 0, 1, 0, 1, 0},  // no BaseLoc: media file beside the resource file
    {"path_unstd.ofd", 2, {209.95639, 297.027588}, 0, 0, 0, 0, 1, 2, 0},
    {"testPathFillOpacity.ofd", 1, {210, 297}, 0, 1, 0, 0, 0, 0, 0},
    {"v4signed.ofd", 1, {210, 140}, 1, 1, 1, 1, 0, 1, 0},
};

TEST(OutsideFixtures, OpenAndReadAsTheirXmlSays)
{
    QStringList files = QDir(kFixtures).entryList({"*.ofd"}, QDir::Files, QDir::Name);
    // Ties the folder to the table: a fixture added without a row, or a row left after its file is
    // gone, stops the test here.
    ASSERT_EQ(files.size(), static_cast<int>(sizeof(kFacts) / sizeof(kFacts[0])));
    IPaginEx* p = CreatePaginEx(nullptr);
    for (const Facts& f : kFacts) {
        SCOPED_TRACE(f.file);
        ASSERT_TRUE(p->Open(kFixtures + f.file));
        EXPECT_EQ(p->GetPageCount(), f.pages);
        QSizeF size = p->GetPageSize(0);
        EXPECT_NEAR(size.width(), f.firstPageSize.width(), 1e-4);
        EXPECT_NEAR(size.height(), f.firstPageSize.height(), 1e-4);
        EXPECT_EQ(p->GetSignatureCount(), f.signatures);
        for (int i = 0; i < p->GetPageCount(); ++i) {
            Page* page = p->GetPage(i);
            ASSERT_NE(page, nullptr) << "page " << i;
            // A page may hold just its area after opening. The block count below walks the layers,
            // so without this read it would find none and report 0.
            if (page->Layers.isEmpty())
                p->ReadPageContent(i);
        }
        const Document* doc = p->GetOFD()->DocBodies[0]->Document;
        ASSERT_NE(doc, nullptr);
        int blocks = 0;
        for (const Page* page : doc->PageMap)
            for (const Layer* layer : page->Layers)
                blocks += CountBlocks(layer);
        EXPECT_EQ(blocks, f.pageBlocks);
        int images = 0;
        // The condition adds 1 or 0. An image counts when it was made and holds pixels; a null
        // pointer or a null image adds nothing.
        for (const CT_MultiMedia* media : doc->MultiMedias)
            images += media->Image && !media->Image->isNull();
        EXPECT_EQ(images, f.images);
        int annotations = 0;
        for (const PageAnnot* entry : doc->Annotations)
            annotations += entry->Annots.size();
        EXPECT_EQ(annotations, f.annotations);
        EXPECT_EQ(doc->Attachments.size(), f.attachments);
        EXPECT_EQ(doc->CustomTags.size(), f.customTags);
        EXPECT_EQ(doc->TemplatePageMap.size(), f.templates);
    }
    DestroyPaginEx(p);
}

} // namespace
