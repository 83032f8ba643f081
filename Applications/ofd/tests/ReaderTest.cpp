// Reading a package built by the test: document info, outlines, templates,
// pages and their objects, resources (JBIG2 and PNG pictures), annotations,
// attachments and custom tags, signatures.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QImage>

#include <charconv>
#include <cstring>
#include <random>
#include <string>

#include "ContentReaders.h"
#include "FontRename.h"
#include "XmlValues.h"
#include "OfdPackage.h"
#include "PaginEx.h"
#include "PaginExImpl.h"
#include "util.h"

using namespace OfdPackage;

namespace {

// 16 x 8 JBIG2 page, made by platform/jbig2/tests/make_jbig2.py.
const char kJbig2Hex[] =
    "974a42320d0a1a0a0100000001000000003000010000001300000010000000080000000000000000000000000000012600010000002600"
    "000010000000080000000000000000000191d9b78230915617f1c1e5ec161fb5118008008000000002310001000000000000000333000000"
    "000000";

// Encodes a white picture of the given size to PNG bytes in memory. The buffer writes into the
// returned array and has to be open before the save. The pixel format matters to the callers:
// Format_Mono gives the one-bit picture that the resource test wants.
QByteArray Png(int w, int h, QImage::Format format)
{
    QImage image(w, h, format);
    image.fill(Qt::white);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Builds the package that the Reader tests share, keyed by entry name. Odd values are deliberate,
// and each is matched by an expectation further down, so a changed ID, number or name here needs
// the same change there. Several locations point at entries that are left out on purpose, among
// them Page_1, Missing.xml, Tpls/Missing, Page_9, Sign_1 and none.png.
QMap<QString, QByteArray> RichPackage()
{
    QMap<QString, QByteArray> f;
    f["OFD.xml"] = Xml("ofd:OFD",
                       "<ofd:DocBody><ofd:DocInfo><ofd:DocID>id-1</ofd:DocID><ofd:Title>标题</ofd:Title>"
                       "<ofd:Cover>/Doc_0/cover.png</ofd:Cover>"
                       "<ofd:CustomDatas><ofd:CustomData Name=\"a\">1</ofd:CustomData>"
                       "<ofd:CustomData Name=\"b\">2</ofd:CustomData></ofd:CustomDatas></ofd:DocInfo>"
                       "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"
                       "<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures></ofd:DocBody>"
                       "<ofd:DocBody><ofd:DocRoot>Doc_1/Document.xml</ofd:DocRoot></ofd:DocBody>");
    // The template list holds three elements with two IDs, so that a repeated ID and an absent
    // file are both met. The locations mix paths relative to the document file with one written
    // from the package root (page 3), and both forms must lead to the same folder.
    f["Doc_0/Document.xml"] = Xml(
        "ofd:Document",
        "<ofd:CommonData><ofd:MaxUnitID>99</ofd:MaxUnitID>"
        "<ofd:PageArea><ofd:PhysicalBox> 0 0 210 297 </ofd:PhysicalBox><ofd:ApplicationBox>0 0 1</ofd:ApplicationBox>"
        "</ofd:PageArea>"
        "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes><ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>"
        "<ofd:DocumentRes>Missing.xml</ofd:DocumentRes><ofd:DocumentRes>Extra/ExtraRes.xml</ofd:DocumentRes>"
        "<ofd:TemplatePage ID=\"50\" Name=\"t\" ZOrder=\"Foreground\" BaseLoc=\"Tpls/Tpl_0/Content.xml\"/>"
        "<ofd:TemplatePage ID=\"51\" BaseLoc=\"Tpls/Missing/Content.xml\"/>"
        "<ofd:TemplatePage ID=\"50\" BaseLoc=\"Tpls/Tpl_0/Content.xml\"/></ofd:CommonData>"
        "<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>"
        "<ofd:Page ID=\"2\" BaseLoc=\"Pages/Page_1/Content.xml\"/>"
        "<ofd:Page ID=\"3\" BaseLoc=\"/Doc_0/Pages/Page_2/Content.xml\"/></ofd:Pages>"
        "<ofd:Outlines><ofd:OutlineElem Title=\"one\" Count=\"2\"><ofd:OutlineElem Title=\"two\" Expanded=\"false\">"
        "<ofd:OutlineElem Title=\"three\" Expanded=\"0\"/></ofd:OutlineElem></ofd:OutlineElem>"
        "<ofd:OutlineElem Title=\"four\" Expanded=\"maybe\"/></ofd:Outlines>"
        "<ofd:Annotations>Annots/Annotations.xml</ofd:Annotations>"
        "<ofd:Attachments>Attachs/Attachments.xml</ofd:Attachments>"
        "<ofd:CustomTags>Tags/CustomTags.xml</ofd:CustomTags>");
    f["Doc_0/Tpls/Tpl_0/Content.xml"] =
        PageXml("<ofd:Content><ofd:Layer><ofd:TextObject ID=\"70\" Font=\"3\" Size=\"5\" Boundary=\"1 2 3 4\">"
                "<ofd:TextCode X=\"1\" Y=\"2\">T</ofd:TextCode></ofd:TextObject></ofd:Layer></ofd:Content>");
    // The layer's DrawParam of 7 is what objects with none of their own, or with 0, are expected
    // to take. The six text codes differ in their offset lists: plain numbers, "g count value"
    // repeats, a zero count, a group cut short, huge counts, and more offsets than there are
    // characters.
    f["Doc_0/Pages/Page_0/Content.xml"] = PageXml(
        "<ofd:Area><ofd:PhysicalBox>0 0 100 200</ofd:PhysicalBox></ofd:Area>"
        "<ofd:Template TemplateID=\"50\" ZOrder=\"Background\"/><ofd:Template TemplateID=\"51\"/>"
        "<ofd:Content><ofd:Layer ID=\"5\" DrawParam=\"7\" Type=\"Foreground\">"
        "<ofd:TextObject ID=\"11\" Font=\"3\" Size=\"3.5\" HScale=\"0.8\" Visible=\"True\" CTM=\"1 0 0 1 5 6\" "
        "Boundary=\"  10 20 40 40\" DrawParam=\"3\"><ofd:FillColor Value=\"255 0 0 9\" Alpha=\"128\"/>"
        "<ofd:CGTransform CodePosition=\"0\" CodeCount=\"1\" GlyphCount=\"2\"><ofd:Glyphs>5 6</ofd:Glyphs>"
        "</ofd:CGTransform>"
        "<ofd:TextCode X=\"1.5\" Y=\"2\" DeltaX=\"g 3 2.5 1\" DeltaY=\"  1   2  \">ab&amp;c d</ofd:TextCode>"
        "<ofd:TextCode DeltaX=\"1 g 2 0.5\">wxyz</ofd:TextCode>"
        "<ofd:TextCode DeltaX=\"g 0 5\">yy</ofd:TextCode>"
        "<ofd:TextCode DeltaX=\"1 g 2\">zzzz</ofd:TextCode>"
        "<ofd:TextCode DeltaX=\"g 999999999 1\" DeltaY=\"g 65535 1\">w&#x1F600;w</ofd:TextCode>"
        "<ofd:TextCode DeltaX=\"1 2 3 g 5 5\" DeltaY=\"\">ab</ofd:TextCode></ofd:TextObject>"
        "<ofd:PathObject ID=\"12\" Boundary=\"1 2 3\" DrawParam=\"0\"><ofd:StrokeColor Value=\"7\"/>"
        "<ofd:AbbreviatedData>M 0 0 L 1 1 C</ofd:AbbreviatedData></ofd:PathObject>"
        "<ofd:ImageObject ID=\"13\" ResourceID=\"30\" Boundary=\"1 2 3 4 5\">"
        "<ofd:Border HorizonalCornerRadius=\"2\"><ofd:BorderColor Value=\"1 2 3\"/></ofd:Border></ofd:ImageObject>"
        "<ofd:CompositeObject ID=\"14\" ResourceID=\"40\"/>"
        "<ofd:PageBlock ID=\"17\"><ofd:TextObject ID=\"15\"/><ofd:PageBlock><ofd:PathObject ID=\"18\" "
        "DrawParam=\"4\"/></ofd:PageBlock><ofd:ImageObject ID=\"19\"/></ofd:PageBlock><TextObject ID=\"16\"/>"
        "</ofd:Layer></ofd:Content>");
    // Has neither area nor content, so the page exists and loads but its size has to come from the
    // document's page area.
    f["Doc_0/Pages/Page_2/Content.xml"] = PageXml("");
    // BaseLoc "Res" is the folder that the file names in here are relative to. Multimedia 99 is
    // defined here and again in DocumentRes.xml, which makes the repeated ID cross two files
    // rather than sit in one.
    f["Doc_0/PublicRes.xml"] = Xml(
        "ofd:Res",
        "<ofd:ColorSpaces><ofd:ColorSpace ID=\"20\" Profile=\"p.icc\"><ofd:Palette><ofd:CV>1 2 3</ofd:CV>"
        "<ofd:CV>4</ofd:CV></ofd:Palette></ofd:ColorSpace></ofd:ColorSpaces>"
        "<ofd:DrawParams><ofd:DrawParam ID=\"7\"/><ofd:DrawParam ID=\"8\" LineWidth=\"2\" Relative=\"7\" "
        "DashPattern=\"1 2\"><ofd:FillColor Value=\"1\"/></ofd:DrawParam><ofd:DrawParam ID=\"9\"/></ofd:DrawParams>"
        "<ofd:Fonts><ofd:Font ID=\"3\" FontName=\"宋体\" FamilyName=\"Other\" Bold=\"true\"/>"
        "<ofd:Font ID=\"4\" FontName=\"Arial\" Charset=\"symbol\"><ofd:FontFile>f.ttf</ofd:FontFile></ofd:Font>"
        "<ofd:Font ID=\"5\" FontName=\"楷体\"/></ofd:Fonts>"
        "<ofd:CompositeGraphicUnits><ofd:CompositeGraphicUnit ID=\"40\" Width=\"5\" Height=\"6\">"
        "<ofd:Thumbnail>31</ofd:Thumbnail><ofd:Content><ofd:TextObject ID=\"41\"/><ofd:PathObject ID=\"42\"/>"
        "</ofd:Content></ofd:CompositeGraphicUnit></ofd:CompositeGraphicUnits>"
        "<ofd:MultiMedias><ofd:MultiMedia ID=\"99\" Type=\"IMAGE\"><ofd:MediaFile>dup.png</ofd:MediaFile>"
        "</ofd:MultiMedia></ofd:MultiMedias>",
        "BaseLoc=\"Res\"");
    // One entry for each outcome of loading a picture: 30 goes through JBIG2, 31 is a plain PNG,
    // 32 is no image type, 33 does not decode, 34 has no file, 35 climbs out of the package, 36
    // claims a huge size, and 99 repeats an ID.
    f["Doc_0/DocumentRes.xml"] = Xml(
        "ofd:Res",
        "<ofd:MultiMedias><ofd:MultiMedia ID=\"30\" Type=\"ImAgE\" Format=\"GBIG2\"><ofd:MediaFile>pic.JB2</ofd:MediaFile>"
        "</ofd:MultiMedia><ofd:MultiMedia ID=\"31\" Type=\"image\"><ofd:MediaFile>mono.png</ofd:MediaFile>"
        "</ofd:MultiMedia><ofd:MultiMedia ID=\"32\" Type=\"Video\"><ofd:MediaFile>mono.png</ofd:MediaFile>"
        "</ofd:MultiMedia><ofd:MultiMedia ID=\"33\" Type=\"IMAGE\"><ofd:MediaFile>junk.png</ofd:MediaFile>"
        "</ofd:MultiMedia><ofd:MultiMedia ID=\"34\" Type=\"IMAGE\"><ofd:MediaFile>none.png</ofd:MediaFile>"
        "</ofd:MultiMedia><ofd:MultiMedia ID=\"35\" Type=\"IMAGE\"><ofd:MediaFile>../../../x.png</ofd:MediaFile>"
        "</ofd:MultiMedia><ofd:MultiMedia ID=\"99\" Type=\"IMAGE\"><ofd:MediaFile>dup.png</ofd:MediaFile>"
        "</ofd:MultiMedia><ofd:MultiMedia ID=\"36\" Type=\"IMAGE\"><ofd:MediaFile>huge.png</ofd:MediaFile>"
        "</ofd:MultiMedia></ofd:MultiMedias>",
        "BaseLoc=\"Res\"");
    // A PNG whose header claims 100000 x 100000 pixels.
    f["Doc_0/Res/huge.png"] = QByteArray::fromHex(
        "89504e470d0a1a0a0000000d49484452000186a0000186a00806000000a8520bc80000000c49444154789c6360a00c000000400001"
        "b7347cef0000000049454e44ae426082");
    f["Doc_0/Res/pic.JB2"] = QByteArray::fromHex(kJbig2Hex);
    f["Doc_0/Res/mono.png"] = Png(4, 3, QImage::Format_Mono);
    f["Doc_0/Res/dup.png"] = Png(2, 2, QImage::Format_RGB32);
    f["Doc_0/Res/junk.png"] = "not a picture";
    f["Doc_0/Res/f.ttf"] = "not really a font";
    // Without BaseLoc: files beside the resource file; several lists of a kind.
    f["Doc_0/Extra/ExtraRes.xml"] = Xml(
        "ofd:Res",
        "<ofd:Fonts><ofd:Font ID=\"6\" FontName=\"A\"/></ofd:Fonts>"
        "<ofd:MultiMedias><ofd:MultiMedia ID=\"37\" Type=\"Image\"><ofd:MediaFile>qr.png</ofd:MediaFile>"
        "</ofd:MultiMedia></ofd:MultiMedias>"
        "<ofd:Fonts><ofd:Font ID=\"10\" FontName=\"B\"><ofd:FontFile>b.ttf</ofd:FontFile></ofd:Font></ofd:Fonts>"
        "<ofd:MultiMedias><ofd:MultiMedia ID=\"38\" Type=\"Image\"><ofd:MediaFile>/Doc_0/Res/mono.png"
        "</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias>");
    f["Doc_0/Extra/qr.png"] = Png(5, 5, QImage::Format_RGB32);
    // Three page entries for three states: a file that exists, no file location, and a location
    // whose file is absent. The entries must stay in this order, as the test takes them by index.
    f["Doc_0/Annots/Annotations.xml"] =
        Xml("ofd:Annotations", "<ofd:Page PageID=\"1\"><ofd:FileLoc>Page_0/Annotation.xml</ofd:FileLoc></ofd:Page>"
                               "<ofd:Page PageID=\"2\"/>"
                               "<ofd:Page PageID=\"3\"><ofd:FileLoc>Page_9/Missing.xml</ofd:FileLoc></ofd:Page>");
    f["Doc_0/Annots/Page_0/Annotation.xml"] =
        Xml("ofd:PageAnnot",
            "<ofd:Annot ID=\"60\" Type=\"Watermark\" Creator=\"me\" Visible=\"TRUE\" Print=\"0\" Remark=\"r\">"
            "<ofd:Parameters><ofd:Parameter Name=\"k\">1</ofd:Parameter><ofd:Parameter Name=\"k\">2</ofd:Parameter>"
            "</ofd:Parameters></ofd:Annot><ofd:Annot ID=\"61\" Print=\"false\" ReadOnly=\"0\"/>"
            "<ofd:Annot ID=\"62\"/>");
    // The numbers carry extra characters: an ID with a leading space and trailing letters, and a
    // size with a unit. The second attachment has an ID without digits and no other attribute,
    // which shows the defaults.
    f["Doc_0/Attachs/Attachments.xml"] = Xml(
        "ofd:Attachments",
        "<ofd:Attachment ID=\" 12abc\" Name=\"n\" Size=\"1.5kb\" Visible=\"false\" Usage=\"u\">"
        "<ofd:FileLoc>a.xml</ofd:FileLoc></ofd:Attachment><ofd:Attachment ID=\"x\"/>");
    f["Doc_0/Tags/CustomTags.xml"] =
        Xml("ofd:CustomTags", "<ofd:CustomTag TypeID=\"invoice\"><ofd:SchemaLoc>s.xsd</ofd:SchemaLoc>"
                              "<ofd:FileLoc>/Doc_0/Tags/t.xml</ofd:FileLoc></ofd:CustomTag>");
    // The IDs 1 and 4 are not consecutive, so the test can tell an ID from an index. The second
    // entry's signature file is left out, and the list must keep the entry nevertheless.
    f["Doc_0/Signs/Signatures.xml"] = Xml(
        "ofd:Signatures",
        "<ofd:MaxSignId>7</ofd:MaxSignId><ofd:Signature ID=\"1\" Type=\"Seal\" BaseLoc=\"Sign_0/Signature.xml\"/>"
        "<ofd:Signature ID=\"4\" Type=\"Sign\" BaseLoc=\"/Doc_0/Signs/Sign_1/Signature.xml\"/>");
    f["Doc_0/Signs/Sign_0/Signature.xml"] = Xml(
        "ofd:Signature",
        "<ofd:SignedInfo><ofd:Provider ProviderName=\"P\" Version=\"2\" Company=\"C\"/>"
        "<ofd:SignatureMethod>1.2.156.10197.1.501</ofd:SignatureMethod>"
        "<ofd:SignatureDateTime>20200102030405Z</ofd:SignatureDateTime>"
        "<ofd:References CheckMethod=\"1.2.156.10197.1.401\"><ofd:Reference FileRef=\"/OFD.xml\">"
        "<ofd:CheckValue>abc=</ofd:CheckValue></ofd:Reference></ofd:References>"
        "<ofd:StampAnnot ID=\"2\" PageRef=\"1\" Boundary=\"  10 20 40 40\" Clip=\"1 2 3\"/>"
        "<ofd:Seal><ofd:BaseLoc>Seal.esl</ofd:BaseLoc></ofd:Seal></ofd:SignedInfo>"
        "<ofd:SignedValue>SignedValue.dat</ofd:SignedValue>");
    // The one page of the second document has no file in the package. The page list still counts
    // it, since the list comes from the document file.
    f["Doc_1/Document.xml"] = Xml("ofd:Document", "<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"P/C.xml\"/></ofd:Pages>");
    return f;
}

// Opens the rich package afresh for each test, so a test that reads or releases page content does
// not affect the next. The OFD and Document pointers belong to the opened object and must not be
// used after TearDown. When an assertion in SetUp fails, the test body is skipped but TearDown
// still runs, so the object is destroyed in that case too.
class Reader : public ::testing::Test {
protected:
    void SetUp() override
    {
        p = CreatePaginEx(nullptr);
        ASSERT_TRUE(p->OpenStream(Zip(RichPackage())));
        ofd = p->GetOFD();
        ASSERT_NE(ofd, nullptr);
        ASSERT_EQ(ofd->DocBodies.size(), 2);
        doc = ofd->DocBodies[0]->Document;
        ASSERT_NE(doc, nullptr);
        // The folder against which the resolved paths are compared. The expectations append names
        // such as "Doc_0/cover.png" directly, which relies on the folder ending in a slash.
        root = static_cast<PaginImpl*>(p)->WorkDir();
    }
    void TearDown() override { DestroyPaginEx(p); }

    IPaginEx* p = nullptr;
    OFD* ofd = nullptr;
    Document* doc = nullptr;
    QString root;
};

TEST_F(Reader, PackageAndDocument)
{
    EXPECT_EQ(ofd->Version, "");  // absent Version reads empty
    const DocBody* body = ofd->DocBodies[0];
    ASSERT_NE(body->DocInfo, nullptr);
    EXPECT_EQ(body->DocInfo->DocID, "id-1");
    EXPECT_EQ(body->DocInfo->Title, QString::fromUtf8("标题"));
    // The package gives no DocUsage, so this is the default.
    EXPECT_EQ(body->DocInfo->DocUsage, "Normal");
    EXPECT_EQ(body->DocInfo->CoverPath, root + "Doc_0/cover.png");
    ASSERT_EQ(body->DocInfo->CustomDatas.size(), 2);
    EXPECT_EQ(body->DocInfo->CustomDatas[1]->Name, "b");
    EXPECT_EQ(body->DocInfo->CustomDatas[1]->Value, "2");
    EXPECT_EQ(body->DocRootPath, root + "Doc_0/Document.xml");
    ASSERT_NE(ofd->DocBodies[1]->Document, nullptr);  // the second body is read too
    EXPECT_EQ(ofd->DocBodies[1]->Document->Pages.size(), 1);

    ASSERT_NE(doc->CommonData, nullptr);
    EXPECT_EQ(doc->CommonData->MaxUnitID, 99);
    ASSERT_NE(doc->CommonData->PageArea, nullptr);
    EXPECT_EQ(doc->CommonData->PageArea->PhysicalBox, QRectF(0, 0, 210, 297));  // surrounding spaces skipped
    EXPECT_EQ(doc->CommonData->PageArea->ApplicationBox, QRectF(0, 0, 0, 0));   // three numbers
    // An absent resource file keeps its place in the list with its resolved path; its absence does
    // not stop the files after it from being read, as font 6 from the third one shows in the
    // Resources test.
    ASSERT_EQ(doc->CommonData->DocumentRes.size(), 3);
    EXPECT_EQ(doc->CommonData->DocumentRes[1].LocPath, root + "Doc_0/Missing.xml");

    // Outlines three levels deep; Expanded absent/unreadable true, false/0 false.
    ASSERT_EQ(doc->Outlines.size(), 2);
    const CT_OutlineElem* one = doc->Outlines[0];
    // Count is the attribute as written, not a tally of children: this entry says 2 and holds one.
    EXPECT_EQ(one->Count, 2);
    EXPECT_TRUE(one->Expanded);
    ASSERT_EQ(one->OutlineElems.size(), 1);
    EXPECT_FALSE(one->OutlineElems[0]->Expanded);
    ASSERT_EQ(one->OutlineElems[0]->OutlineElems.size(), 1);
    EXPECT_EQ(one->OutlineElems[0]->OutlineElems[0]->Title, "three");
    EXPECT_FALSE(one->OutlineElems[0]->OutlineElems[0]->Expanded);
    EXPECT_TRUE(doc->Outlines[1]->Expanded);

    // Templates: of two with one ID the first is used (and the document
    // file named); a missing file gives null.
    ASSERT_EQ(doc->CommonData->TemplatePages.size(), 2);
    EXPECT_EQ(doc->CommonData->TemplatePages[0]->ZOrder, "Foreground");
    EXPECT_TRUE(p->BudgetMessages().contains(QString::fromUtf8("/Doc_0/Document.xml 中的标识有重复定义")));
    EXPECT_EQ(doc->TemplatePageMap.size(), 2);
    // The key has to be checked apart from the value. value() gives null both for an ID that was
    // declared but has no file and for one that is unknown, so the next line alone would prove
    // nothing.
    ASSERT_TRUE(doc->TemplatePageMap.contains(51));
    EXPECT_EQ(doc->TemplatePageMap.value(51), nullptr);
    ASSERT_NE(doc->TemplatePageMap.value(50), nullptr);
    EXPECT_EQ(doc->TemplatePageMap.value(50)->Layers.size(), 1);
}

TEST_F(Reader, PagesAndObjects)
{
    // The count follows the page list of the document, so it includes the page whose file is
    // absent. The map below holds just the pages that loaded, keyed by index from 0 and not by
    // page ID.
    EXPECT_EQ(p->GetPageCount(), 3);
    // The second page file is missing: pre-read pages are 0 and 2 only.
    EXPECT_EQ(doc->PageMap.keys(), (QList<int>{0, 2}));
    EXPECT_EQ(p->GetPage(1), nullptr);
    // A page that did not load has the size (-1, -1), which differs from any real area and from
    // the document's default.
    EXPECT_EQ(p->GetPageSize(1), QSizeF(-1, -1));
    EXPECT_EQ(p->GetPage(-1), nullptr);
    EXPECT_EQ(p->GetPage(3), nullptr);
    // The page's own area wins over the document's 210 x 297. Page 2 has no area and falls back to
    // it.
    EXPECT_EQ(p->GetPageSize(0), QSizeF(100, 200));
    EXPECT_EQ(p->GetPageSize(2), QSizeF(210, 297));
    Page* page = p->GetPage(0);
    ASSERT_NE(page, nullptr);
    // Asking twice gives the same object, so a pointer kept from an earlier call sees the layers
    // that ReadPageContent adds later.
    EXPECT_EQ(page, p->GetPage(0));
    EXPECT_EQ(page->ID, 1);
    EXPECT_EQ(p->GetPage(2)->ID, 3);
    EXPECT_TRUE(page->Layers.isEmpty());  // only the area until the content is read
    p->ReadPageContent(0);
    ASSERT_EQ(page->Templates.size(), 2);
    EXPECT_EQ(page->Templates[1]->TemplateID, 51);
    EXPECT_EQ(page->Templates[1]->ZOrder, "");
    ASSERT_EQ(page->Layers.size(), 1);
    const Layer* layer = page->Layers[0];
    EXPECT_EQ(layer->ID, 5);
    EXPECT_EQ(layer->DrawParam, 7);
    // Page blocks, nested too, keep their objects and their place among the
    // layer's; unprefixed elements give no object.
    ASSERT_EQ(layer->GraphicUnits.size(), 4);
    ASSERT_EQ(layer->PageBlocks.size(), 1);
    const PageBlock* block = layer->PageBlocks[0];
    EXPECT_EQ(block->ID, 17);
    // Position is the number of sibling objects that come before the block. Objects and blocks are
    // kept in separate lists, so this number is what preserves their order. Objects 11 to 14
    // precede block 17, which gives 4; inside it, text 15 precedes the nested block, which gives
    // 1, and image 19 comes after.
    EXPECT_EQ(block->Position, 4);
    ASSERT_EQ(block->GraphicUnits.size(), 2);
    EXPECT_EQ(block->GraphicUnits[0]->ID, 15);
    EXPECT_EQ(block->GraphicUnits[0]->DrawParam, 7);  // the layer's
    EXPECT_EQ(block->GraphicUnits[1]->UnitType, CT_GraphicUnit::UNIT_IMAGE);
    ASSERT_EQ(block->PageBlocks.size(), 1);
    EXPECT_EQ(block->PageBlocks[0]->Position, 1);
    ASSERT_EQ(block->PageBlocks[0]->GraphicUnits.size(), 1);
    EXPECT_EQ(block->PageBlocks[0]->GraphicUnits[0]->ID, 18);
    EXPECT_EQ(block->PageBlocks[0]->GraphicUnits[0]->DrawParam, 4);

    const CT_Text* text = static_cast<const CT_Text*>(layer->GraphicUnits[0]);
    ASSERT_EQ(text->UnitType, CT_GraphicUnit::UNIT_TEXT);
    // The object's own value wins over the layer's 7. Compare the path below, whose 0 counts as
    // not set.
    EXPECT_EQ(text->DrawParam, 3);
    EXPECT_FALSE(text->Visible);  // only "true" counts
    EXPECT_FLOAT_EQ(text->HScale, 0.8f);
    // Weight, Fill and Stroke are absent from the XML, so these are the defaults for text: filled
    // and not stroked. For a path they are the other way round.
    EXPECT_EQ(text->Weight, 400);
    EXPECT_TRUE(text->Fill);
    EXPECT_FALSE(text->Stroke);
    EXPECT_EQ(text->Boundary, QRectF(10, 20, 40, 40));  // leading spaces skipped
    EXPECT_EQ(text->CTM, (QVector<float>{1, 0, 0, 1, 5, 6}));
    ASSERT_NE(text->FillColor, nullptr);
    EXPECT_EQ(text->FillColor->Value, (QVector<double>{255, 0, 0, 9}));  // as written: the colour space says how many count
    EXPECT_EQ(text->FillColor->Alpha, 128);
    ASSERT_EQ(text->CGTransforms.size(), 1);
    EXPECT_EQ(text->CGTransforms[0]->Glyphs, (QVector<float>{5, 6}));
    ASSERT_EQ(text->TextCodes.size(), 6);
    EXPECT_EQ(text->TextCodes[0]->Text, "ab&c d");
    EXPECT_FLOAT_EQ(text->TextCodes[0]->X, 1.5f);
    // The list starts with a 0 for the first character, then the offsets follow. "g 3 2.5 1" means
    // 2.5 three times and then 1, so the five values are 0, 2.5, 2.5, 2.5, 1. The text has six
    // characters, so nothing is cut off.
    EXPECT_EQ(text->TextCodes[0]->DeltaX, (QVector<double>{0, 2.5, 2.5, 2.5, 1}));
    EXPECT_EQ(text->TextCodes[0]->DeltaY, (QVector<double>{0, 1, 2}));
    // A group may follow plain numbers: "1 g 2 0.5" gives 1, then 0.5 twice. With the leading 0
    // that makes four values for the four characters.
    EXPECT_EQ(text->TextCodes[1]->DeltaX, (QVector<double>{0, 1, 0.5, 0.5}));
    // A group with a count of 0 is complete but adds nothing, so the leading 0 stands alone.
    EXPECT_EQ(text->TextCodes[2]->DeltaX, (QVector<double>{0}));
    EXPECT_EQ(text->TextCodes[3]->DeltaX, (QVector<double>{0, 1}));  // incomplete group adds nothing
    // Offsets end where the characters do (three, one outside the BMP),
    // whatever the repeat counts.
    EXPECT_EQ(text->TextCodes[4]->DeltaX, (QVector<double>{0, 1, 1}));
    // The same limit holds for DeltaY. The character outside the BMP takes two units in a QString
    // but counts once here; counted by units the list would have four values instead of three.
    EXPECT_EQ(text->TextCodes[4]->DeltaY, (QVector<double>{0, 1, 1}));
    // Two characters leave room for one offset after the leading 0, so the 2, the 3 and the whole
    // group are ignored. An empty DeltaY still gives the leading 0.
    EXPECT_EQ(text->TextCodes[5]->DeltaX, (QVector<double>{0, 1}));
    EXPECT_EQ(text->TextCodes[5]->DeltaY, (QVector<double>{0}));

    const CT_Path* path = static_cast<const CT_Path*>(layer->GraphicUnits[1]);
    ASSERT_EQ(path->UnitType, CT_GraphicUnit::UNIT_PATH);
    EXPECT_EQ(path->DrawParam, 7);  // 0 takes the layer's
    // Neither flag is in the XML. A path is stroked and not filled unless it says otherwise.
    EXPECT_TRUE(path->Stroke);
    EXPECT_FALSE(path->Fill);
    EXPECT_EQ(path->Rule, "NonZero");
    EXPECT_EQ(path->Boundary, QRectF(0, 0, 0, 0));  // three numbers
    ASSERT_NE(path->StrokeColor, nullptr);
    EXPECT_EQ(path->StrokeColor->Value, QVector<double>{7});
    EXPECT_EQ(path->StrokeColor->Alpha, 255);
    EXPECT_EQ(path->FillColor, nullptr);
    // The path data is kept as text, including its unfinished last command, so reading a page does
    // not check it.
    EXPECT_EQ(path->AbbreviatedData, "M 0 0 L 1 1 C");

    const CT_Image* image = static_cast<const CT_Image*>(layer->GraphicUnits[2]);
    ASSERT_EQ(image->UnitType, CT_GraphicUnit::UNIT_IMAGE);
    EXPECT_EQ(image->ResourceID, 30);
    EXPECT_EQ(image->Boundary, QRectF(1, 2, 3, 4));  // five numbers: first four
    ASSERT_NE(image->Border, nullptr);
    // The border names no line width, so this is the default, the same 0.353 that a draw parameter
    // gets in the Resources test.
    EXPECT_FLOAT_EQ(image->Border->LineWidth, 0.353f);
    EXPECT_FLOAT_EQ(image->Border->HorizonalCornerRadius, 2);
    ASSERT_NE(image->Border->BorderColor, nullptr);
    EXPECT_EQ(image->DrawParam, 7);

    const CT_Composite* composite = static_cast<const CT_Composite*>(layer->GraphicUnits[3]);
    ASSERT_EQ(composite->UnitType, CT_GraphicUnit::UNIT_COMPOSITE);
    EXPECT_EQ(composite->ResourceID, 40);

    // A second call reads anew; released content is read again when asked.
    p->ReadPageContent(0);
    EXPECT_EQ(page->Layers.size(), 1);
    // Releasing drops the layers but keeps the page object and its area. The pointer held here
    // stays usable, and the next read fills the same page again.
    p->ReleasePageContent(0);
    EXPECT_TRUE(page->Layers.isEmpty());
    EXPECT_NE(page->Area, nullptr);
    p->ReadPageContent(0);
    ASSERT_EQ(page->Layers.size(), 1);
    EXPECT_EQ(page->Layers[0]->GraphicUnits.size(), 4);
}

TEST_F(Reader, Resources)
{
    ASSERT_TRUE(doc->ColorSpaces.contains(20));
    const CT_ColorSpace* space = doc->ColorSpaces[20];
    // Type and BitsPerComponent are not written in the package; RGB and 8 are the defaults.
    EXPECT_EQ(space->Type, "RGB");
    EXPECT_EQ(space->BitsPerComponent, 8);
    // The profile name comes back with the BaseLoc folder in front: "p.icc" becomes "Res/p.icc".
    EXPECT_EQ(space->Profile, "Res/p.icc");
    EXPECT_EQ(space->ProfilePath, root + "Doc_0/Res/p.icc");
    ASSERT_NE(space->Palette, nullptr);
    ASSERT_EQ(space->Palette->CVs.size(), 2);
    // A palette entry takes as many numbers as it holds. This one has a single component while its
    // neighbour has three, and it is not padded.
    EXPECT_EQ(*space->Palette->CVs[1], QVector<float>{4});

    EXPECT_EQ(doc->DrawParams.keys(), (QList<int>{7, 8, 9}));
    const CT_DrawParm* plain = doc->DrawParams[7];
    // Draw parameter 7 is an element with just an ID, so these lines pin the defaults. A wrong one
    // would change how lines are drawn wherever a file leaves the attribute out.
    EXPECT_FLOAT_EQ(plain->LineWidth, 0.353f);
    EXPECT_EQ(plain->Join, "Miter");
    EXPECT_EQ(plain->Cap, "Butt");
    EXPECT_FLOAT_EQ(plain->MiterLimit, 4.234f);
    EXPECT_TRUE(plain->DashPattern.isEmpty());
    EXPECT_EQ(plain->FillColor, nullptr);
    EXPECT_EQ(doc->DrawParams[8]->Relative, 7);
    EXPECT_EQ(doc->DrawParams[8]->DashPattern, (QVector<float>{1, 2}));
    ASSERT_NE(doc->DrawParams[8]->FillColor, nullptr);

    // The two Chinese names are replaced by the names of other fonts, and the family follows the
    // new font name even where the file gives its own, here "Other". Arial below keeps its name.
    EXPECT_EQ(doc->Fonts[3]->FontName, QString::fromUtf8("CESI宋体-GB13000"));
    EXPECT_EQ(doc->Fonts[3]->FamilyName, QString::fromUtf8("CESI宋体-GB13000"));
    EXPECT_TRUE(doc->Fonts[3]->Bold);
    EXPECT_TRUE(doc->Fonts[3]->FontFile.isEmpty());
    EXPECT_EQ(doc->Fonts[4]->FontName, "Arial");
    EXPECT_EQ(doc->Fonts[4]->Charset, "symbol");
    EXPECT_EQ(doc->Fonts[4]->FontFilePath, root + "Doc_0/Res/f.ttf");
    EXPECT_EQ(doc->Fonts[5]->FamilyName, QString::fromUtf8("CESI楷体-GB18030"));

    const CT_VectorG* unit = doc->CompositeGraphicUnits.value(40);
    ASSERT_NE(unit, nullptr);
    // The thumbnail is stored as the ID of a picture resource, here 31, and not as the picture
    // itself.
    EXPECT_EQ(unit->Thumbnail, 31);
    ASSERT_NE(unit->Content, nullptr);
    ASSERT_EQ(unit->Content->GraphicUnits.size(), 2);  // objects of every kind
    EXPECT_EQ(unit->Content->GraphicUnits[1]->UnitType, CT_GraphicUnit::UNIT_PATH);

    // JBIG2 through the converter, in any letter case; mono PNG; other types unread.
    const CT_MultiMedia* jbig2 = doc->MultiMedias.value(30);
    ASSERT_NE(jbig2, nullptr);
    ASSERT_NE(jbig2->Image, nullptr);
    EXPECT_EQ(jbig2->Image->size(), QSize(16, 8));
    EXPECT_EQ(jbig2->Image->format(), QImage::Format_RGB32);
    // One dark and one light pixel are checked together, because a decoder that inverted the
    // picture would still give the right size and format.
    EXPECT_EQ(qGray(jbig2->Image->pixel(1, 1)), 0);
    EXPECT_EQ(qGray(jbig2->Image->pixel(0, 0)), 255);
    ASSERT_NE(doc->MultiMedias.value(31)->Image, nullptr);
    EXPECT_EQ(doc->MultiMedias.value(31)->Image->size(), QSize(4, 3));
    // The file named here is the same valid PNG as for 31, so the null image comes from the type
    // "Video" and not from the file.
    EXPECT_EQ(doc->MultiMedias.value(32)->Image, nullptr);
    // Two kinds of failure are kept apart. A file that exists but does not decode gives an image
    // object that is null, while an absent file gives no object at all, as for 34 below. Callers
    // have to test the pointer and then isNull().
    ASSERT_NE(doc->MultiMedias.value(33)->Image, nullptr);
    EXPECT_TRUE(doc->MultiMedias.value(33)->Image->isNull());
    EXPECT_EQ(doc->MultiMedias.value(34)->Image, nullptr);
    ASSERT_NE(doc->MultiMedias.value(36)->Image, nullptr);  // refused before decoding
    EXPECT_TRUE(doc->MultiMedias.value(36)->Image->isNull());
    // A media file outside the package counts as missing.
    EXPECT_TRUE(doc->MultiMedias.value(35)->MediaFilePath.isEmpty());
    EXPECT_EQ(doc->MultiMedias.value(35)->Image, nullptr);
    // A resource file without BaseLoc: its files lie beside it, unless
    // written from the root; every list of a kind is read.
    ASSERT_TRUE(doc->Fonts.contains(6));
    ASSERT_TRUE(doc->Fonts.contains(10));
    EXPECT_EQ(doc->Fonts[10]->FontFilePath, root + "Doc_0/Extra/b.ttf");
    ASSERT_NE(doc->MultiMedias.value(37), nullptr);
    // Without BaseLoc the name stays as written and just the path is resolved, here against the
    // folder of ExtraRes.xml.
    EXPECT_EQ(doc->MultiMedias[37]->MediaFile, "qr.png");
    ASSERT_NE(doc->MultiMedias[37]->Image, nullptr);
    EXPECT_EQ(doc->MultiMedias[37]->Image->size(), QSize(5, 5));
    ASSERT_NE(doc->MultiMedias.value(38), nullptr);
    // The leading slash means the package root, so the picture is found in Doc_0/Res although the
    // resource file lies in Doc_0/Extra.
    EXPECT_EQ(doc->MultiMedias[38]->MediaFilePath, root + "Doc_0/Res/mono.png");
    // Defined in two files: one entry, the first file's; both files named.
    EXPECT_EQ(doc->MultiMedias.count(99), 1);
    EXPECT_EQ(doc->MultiMedias[99]->MediaFilePath, root + "Doc_0/Res/dup.png");
    const QStringList messages = p->BudgetMessages();
    // A clash between files is reported once for each file involved, with the path written from
    // the package root. Someone who reads the messages can then find both definitions.
    for (const char* file : {"/Doc_0/PublicRes.xml", "/Doc_0/DocumentRes.xml"})
        EXPECT_TRUE(messages.contains(QString::fromUtf8("%1 中的标识有重复定义").arg(file))) << file;
}

TEST_F(Reader, AnnotationsAttachmentsCustomTags)
{
    // An entry stays in the list even when its file cannot be read, so indexes here match the
    // order in Annotations.xml.
    ASSERT_EQ(doc->Annotations.size(), 3);
    const PageAnnot* first = doc->Annotations[0];
    EXPECT_EQ(first->PageID, 1);
    ASSERT_EQ(first->Annots.size(), 3);
    const Annot* a = first->Annots[0];
    EXPECT_EQ(a->Type, "Watermark");
    // Written as "TRUE" in the package. It reads as true here, although "True" on the text object
    // above reads as false, so the two attributes do not share one rule.
    EXPECT_TRUE(a->Visible);
    EXPECT_FALSE(a->Print);
    EXPECT_EQ(a->Remark, "r");
    // The package gives this name twice, first with 1 and then with 2, and the later value
    // replaces the earlier one.
    EXPECT_EQ(a->Parameters.value("k"), "2");
    EXPECT_FALSE(first->Annots[1]->Print);
    EXPECT_FALSE(first->Annots[1]->ReadOnly);
    // Print and ReadOnly are absent from the third annotation and default to true. The second
    // annotation sets both to false, once as a word and once as 0.
    EXPECT_TRUE(first->Annots[2]->Print);
    EXPECT_TRUE(first->Annots[2]->ReadOnly);
    EXPECT_TRUE(doc->Annotations[1]->FileLoc.isEmpty());
    EXPECT_TRUE(doc->Annotations[1]->Annots.isEmpty());
    EXPECT_TRUE(doc->Annotations[2]->Annots.isEmpty());  // missing file

    ASSERT_EQ(doc->Attachments.size(), 2);
    // The ID is written " 12abc": the leading space is skipped and reading stops at the first
    // letter, which gives 12. In the same way "1.5kb" gives 1.5, and the ID "x" of the next
    // attachment has no digits and gives 0.
    EXPECT_EQ(doc->Attachments[0]->ID, 12);
    EXPECT_DOUBLE_EQ(doc->Attachments[0]->Size, 1.5);
    EXPECT_FALSE(doc->Attachments[0]->Visible);
    EXPECT_EQ(doc->Attachments[0]->FileLocPath, root + "Doc_0/Attachs/a.xml");
    EXPECT_EQ(doc->Attachments[1]->ID, 0);
    EXPECT_EQ(doc->Attachments[1]->Size, 0);
    EXPECT_EQ(doc->Attachments[1]->Usage, "");

    ASSERT_EQ(doc->CustomTags.size(), 1);
    EXPECT_EQ(doc->CustomTags[0]->TypeID, "invoice");
    // "s.xsd" is resolved against the folder of CustomTags.xml, not against the document's folder.
    // The file location below starts with a slash and is resolved from the package root.
    EXPECT_EQ(doc->CustomTags[0]->SchemaLocPath, root + "Doc_0/Tags/s.xsd");
    EXPECT_EQ(doc->CustomTags[0]->FileLocPath, root + "Doc_0/Tags/t.xml");
}

TEST_F(Reader, SignatureList)
{
    EXPECT_EQ(p->GetSignatureCount(), 2);
    EXPECT_EQ(p->GetSignatureID(0), 1);
    EXPECT_EQ(p->GetSignatureID(1), 4);  // its Signature.xml is missing
    // The argument is an index into the list and the result is the ID, so with two entries both 2
    // and -1 are out of range and give -1.
    EXPECT_EQ(p->GetSignatureID(2), -1);
    EXPECT_EQ(p->GetSignatureID(-1), -1);
    // Seconds since 1970 in UTC. The package says 20200102030405Z; 2 January 2020 begins at
    // 1577923200, and 03:04:05 adds 10800 + 240 + 5 = 11045, which gives 1577934245. A signature
    // whose file is absent gives 0.
    EXPECT_EQ(p->GetSignatureTime(0), 1577934245);
    EXPECT_EQ(p->GetSignatureTime(1), 0);
    const Signatures* list = ofd->DocBodies[0]->Signatures;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->MaxSignId, 7);
    // An entry is a pair: the element from the list, which is present for both signatures, and the
    // signature read from its file, which is null when the file is absent. Code that walks the
    // list has to check the second part.
    EXPECT_EQ(list->Entries[1].second, nullptr);
    EXPECT_EQ(list->Entries[1].first->BaseLocPath, root + "Doc_0/Signs/Sign_1/Signature.xml");
    const SignedInfo* info = list->Entries[0].second->SignedInfo;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Provider->Company, "C");
    EXPECT_EQ(info->References->CheckMethod, "1.2.156.10197.1.401");
    ASSERT_EQ(info->References->Items.size(), 1);
    EXPECT_EQ(info->References->Items[0]->FileRefPath, root + "OFD.xml");
    ASSERT_EQ(info->StampAnnots.size(), 1);
    EXPECT_EQ(info->StampAnnots[0]->Boundary, QRectF(10, 20, 40, 40));
    // The clip has three numbers, and an incomplete box reads as an empty one, just as it does for
    // page areas and object boundaries.
    EXPECT_EQ(info->StampAnnots[0]->Clip, QRectF(0, 0, 0, 0));
    EXPECT_EQ(info->SealPath, root + "Doc_0/Signs/Sign_0/Seal.esl");
    EXPECT_EQ(list->Entries[0].second->SignedValuePath, root + "Doc_0/Signs/Sign_0/SignedValue.dat");
    // Without an event sink nothing verifies and no seal decodes.
    EXPECT_FALSE(p->VerifySignature(1));
    EXPECT_FALSE(p->ParserESeal(1));
}

TEST(ReaderUnsigned, NoSignatureList)
{
    // Uses a package without a signature list, so the calls must cope with there being none: a
    // count of 0, an ID of -1 and a time of 0, the same values that stand for an index out of
    // range or an unread signature.
    IPaginEx* p = CreatePaginEx(nullptr);
    ASSERT_TRUE(p->OpenStream(Zip(Basic(1))));
    EXPECT_EQ(p->GetSignatureCount(), 0);
    EXPECT_EQ(p->GetSignatureID(0), -1);
    EXPECT_EQ(p->GetSignatureTime(0), 0);
    DestroyPaginEx(p);
}

} // namespace

// Opening reads a page's area from the head of its file when the area comes
// first; anything else is parsed whole, with the same result.
TEST(ReaderPreRead, AreaFromTheHeadOrFromTheWholeFile)
{
    const QByteArray area = "<ofd:Area><ofd:PhysicalBox>0 0 100 50</ofd:PhysicalBox></ofd:Area>";
    const QByteArray content = "<ofd:Content><ofd:Layer><ofd:PathObject ID=\"1\"/></ofd:Layer></ofd:Content>";
    // Blank space is allowed inside the page element, so the file stays well formed while its area
    // moves 5000 bytes further in.
    const QByteArray padding(5000, ' ');
    // The size and the layer count are separate because they come from different steps: the size
    // is known after opening, the layers after the content is read. The last case depends on this,
    // as its size is right although its content is unusable.
    struct Case {
        const char* name;
        QByteArray file;
        QSizeF size;  // (-1, -1): the page does not load
        int layers;   // after its content is read
    } cases[] = {
        {"area first", PageXml(area + content), {100, 50}, 1},
        {"area after the content", PageXml(content + area), {100, 50}, 1},
        {"area beyond the head", PageXml(padding + area + content), {100, 50}, 1},
        {"area end inside a comment", PageXml("<!-- </ofd:Area> -->" + area + content), {100, 50}, 1},
        {"no area: the document's", PageXml(content), {210, 297}, 1},
        {"not a page file", "no XML at all", {-1, -1}, 0},
        // Only the head is parsed at open: a file broken after its area
        // opens with its size and shows no content.
        {"broken after the area", PageXml(area + "<ofd:Content><ofd:Layer>"), {100, 50}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMap<QString, QByteArray> files = Basic(1);
        files["Doc_0/Pages/Page_0/Content.xml"] = c.file;
        IPaginEx* p = CreatePaginEx(nullptr);
        ASSERT_TRUE(p->OpenStream(Zip(files)));
        // Has to come before ReadPageContent, or the size could come from the full parse and the
        // early reading would go untested.
        EXPECT_EQ(p->GetPageSize(0), c.size);
        p->ReadPageContent(0);
        const Page* page = p->GetPage(0);
        // The page is null when its file is not XML at all, and that counts as no layers.
        EXPECT_EQ(page ? page->Layers.size() : 0, c.layers);
        DestroyPaginEx(p);
    }
}

// Page blocks nest at most 64 deep; deeper ones are dropped with their objects.
TEST(ReaderPageBlocks, NestingBeyondTheLimitIsDropped)
{
    // Runs the last depth that is kept and the first that is not. The object sits in the innermost
    // block, so its presence tells whether that block survived.
    for (int depth : {64, 65}) {
        SCOPED_TRACE(depth);
        QMap<QString, QByteArray> files = Basic(1);
        files["Doc_0/Pages/Page_0/Content.xml"] =
            PageXml("<ofd:Content><ofd:Layer>" + QByteArray("<ofd:PageBlock>").repeated(depth) +
                    "<ofd:PathObject ID=\"1\"/>" + QByteArray("</ofd:PageBlock>").repeated(depth) +
                    "</ofd:Layer></ofd:Content>");
        IPaginEx* p = CreatePaginEx(nullptr);
        ASSERT_TRUE(p->OpenStream(Zip(files)));
        p->ReadPageContent(0);
        // The walk starts at the layer, which is not counted as a level itself. value(0) gives
        // null when there is no layer, where an index would be out of range.
        const CT_PageBlock* block = p->GetPage(0)->Layers.value(0);
        int levels = 0;
        while (block && !block->PageBlocks.isEmpty()) {
            block = block->PageBlocks[0];
            ++levels;
        }
        // Both depths end at 64. With 64 blocks the innermost holds the path object; with 65 the
        // last block is gone, so the walk ends at block 64, which holds nothing.
        EXPECT_EQ(levels, 64);
        EXPECT_EQ(block->GraphicUnits.size(), depth == 64 ? 1 : 0);
        DestroyPaginEx(p);
    }
}

// A location written in another letter case than the package's entry finds
// the one entry that matches without regard to case; an exact match wins,
// and two such entries give none.
TEST(ReaderLocations, LetterCaseOfTemplateLocations)
{
    // The object's ID marks which entry was read. Two entries that differ just in the case of
    // their folders hold 71 and 72, so the number shows which one the location led to.
    auto tpl = [](int id) {
        return PageXml("<ofd:Content><ofd:Layer><ofd:PathObject ID=\"" + QByteArray::number(id) +
                       "\"/></ofd:Layer></ofd:Content>");
    };
    // In the case "one candidate below two folders" the folders Tpls and TPLS both match "tpls",
    // but just one of them holds Tpl_0. The path as a whole has to be compared; settling on a
    // folder first would find two and give up, or take the wrong one.
    struct Case {
        const char* name;
        const char* location;
        QMap<QString, QByteArray> entries;
        int object;  // ID of the template page's object; 0: no template page
    } cases[] = {
        {"exact", "Tpls/Tpl_0/Content.xml", {{"Doc_0/Tpls/Tpl_0/Content.xml", tpl(71)}}, 71},
        {"another case", "TPLS/tpl_0/CONTENT.xml", {{"Doc_0/Tpls/Tpl_0/Content.xml", tpl(71)}}, 71},
        {"from the root", "/doc_0/TPLS/Tpl_0/Content.xml", {{"Doc_0/Tpls/Tpl_0/Content.xml", tpl(71)}}, 71},
        {"exact wins", "TPLS/Tpl_0/Content.xml",
         {{"Doc_0/Tpls/Tpl_0/Content.xml", tpl(71)}, {"Doc_0/TPLS/Tpl_0/Content.xml", tpl(72)}}, 72},
        {"two candidates", "tpls/Tpl_0/Content.xml",
         {{"Doc_0/Tpls/Tpl_0/Content.xml", tpl(71)}, {"Doc_0/TPLS/Tpl_0/Content.xml", tpl(72)}}, 0},
        {"one candidate below two folders", "tpls/tpl_0/content.xml",
         {{"Doc_0/Tpls/Tpl_0/Content.xml", tpl(71)}, {"Doc_0/TPLS/Other/Content.xml", tpl(72)}}, 71},
        {"no entry", "Tpls/Tpl_1/Content.xml", {{"Doc_0/Tpls/Tpl_0/Content.xml", tpl(71)}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMap<QString, QByteArray> files = Basic(1);
        // Replaces the document file of the basic package with one that declares the template at
        // the location under test. It gives no page area, as the test looks at nothing but the
        // template.
        files["Doc_0/Document.xml"] = Xml(
            "ofd:Document", QByteArray("<ofd:CommonData><ofd:TemplatePage ID=\"50\" BaseLoc=\"") + c.location +
                                "\"/></ofd:CommonData><ofd:Pages><ofd:Page ID=\"1\" "
                                "BaseLoc=\"Pages/Page_0/Content.xml\"/></ofd:Pages>");
        for (auto it = c.entries.begin(); it != c.entries.end(); ++it)
            files[it.key()] = it.value();
        IPaginEx* p = CreatePaginEx(nullptr);
        ASSERT_TRUE(p->OpenStream(Zip(files)));
        const Page* page = p->GetOFD()->DocBodies[0]->Document->TemplatePageMap.value(50);
        // A template that was not found and one without layers or objects both end as 0, which
        // none of the test objects uses as an ID.
        const int object = page && !page->Layers.isEmpty() && !page->Layers[0]->GraphicUnits.isEmpty()
                               ? page->Layers[0]->GraphicUnits[0]->ID
                               : 0;
        EXPECT_EQ(object, c.object);
        DestroyPaginEx(p);
    }
}

// Colour components in hexadecimal ("#" and digits) among decimal ones;
// anything else there reads as 0.
TEST(ReaderColours, HexadecimalComponents)
{
    // An unreadable item becomes 0 but keeps its place, so the components after it do not shift:
    // "# #g1 #-1 12" gives 0, 0, 0, 12. "#ee" is 14 x 16 + 14 = 238. A number too large to hold is
    // treated as unreadable as well, and not cut down to its low digits.
    struct Case {
        const char* text;
        QVector<double> value;
    } cases[] = {
        {"#ee #20 #25", {238, 32, 37}},
        {"0 #80 #FF", {0, 128, 255}},
        {"# #g1 #-1 12", {0, 0, 0, 12}},
        {"#100000000000000000 1 2", {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(XmlValues::ComponentList(c.text, XmlValues::kMaxColorItems), c.value);
    }
}

// Numbers read the same, bit for bit, as the standard library's conversion
// reads them, whatever their digits, points, signs and exponents.
TEST(ReaderNumbers, DecimalsReadAsTheStandardConversion)
{
    // The seed is fixed, so a failing text turns up again on the next run. The trace below prints
    // it.
    std::mt19937 random(11);
    // Gives a whole number from 0 to n - 1, so n must be at least 1.
    auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    for (int round = 0; round < 200000; ++round) {
        std::string text;
        if (pick(3) == 0)
            text += pick(2) ? "-" : "+";
        const int digits = pick(20);
        // Ranges from -1 to the number of digits. With three digits, 0 puts the point first
        // (".123"), 3 puts it last ("123."), and -1 leaves it out. With no digits the text may be
        // a lone point, which is no number.
        const int point = pick(digits + 2) - 1;  // -1: none
        for (int i = 0; i < digits; ++i) {
            if (i == point)
                text += '.';
            // Zeros are made more frequent than chance, as leading and trailing zeros are where a
            // hand-written conversion easily miscounts digits.
            text += char('0' + (pick(4) == 0 ? 0 : pick(10)));
        }
        if (point == digits)
            text += '.';
        // Exponents run from -40 to 39, enough to leave the range of a float at both ends while a
        // double still holds the value. The exponent may also follow no digits at all, as in "e5",
        // which must read as 0.
        if (pick(20) == 0)
            text += "e" + std::to_string(pick(80) - 40);
        SCOPED_TRACE(text);
        // from_chars does not accept a leading plus sign, so it is stepped over. A lone "+" is
        // left in place and fails as it should, and "+-5" would not be turned into "-5". Reading
        // text[0] is allowed for an empty string and gives a zero character.
        const char* begin = text.c_str() + (text[0] == '+' && text.size() > 1 && text[1] != '-');
        const char* end = text.c_str() + text.size();
        double d = 0;
        const auto dr = std::from_chars(begin, end, d);
        // The standard conversion stops at the first character it cannot use, so success also
        // needs the whole text to be consumed.
        const bool dok = dr.ec == std::errc() && dr.ptr == end && begin != end;
        const QVector<double> dl = XmlValues::DoubleList(text.c_str(), 1);
        // An empty text has no items. Any other text generated here holds no spaces and gives
        // exactly one item, readable or not.
        ASSERT_EQ(dl.size(), text.empty() ? 0 : 1);
        if (!dl.isEmpty()) {
            const double want = dok ? d : 0;
            // The bytes are compared because == would take 0 and -0 as equal, and would hide
            // nothing else but that. "-0" must keep its sign.
            ASSERT_EQ(memcmp(&dl[0], &want, sizeof want), 0) << dl[0] << " against " << want;
        }
        float f = 0;
        // The float is converted from the text by itself and not narrowed from the double:
        // rounding twice can differ in the last bit from rounding once. A value beyond the float
        // range, such as 1e39, fails here and is expected as 0, although the double above accepts
        // it.
        const auto fr = std::from_chars(begin, end, f);
        const bool fok = fr.ec == std::errc() && fr.ptr == end && begin != end;
        const QVector<float> fl = XmlValues::FloatList(text.c_str(), 1);
        if (!fl.isEmpty()) {
            const float want = fok ? f : 0;
            ASSERT_EQ(memcmp(&fl[0], &want, sizeof want), 0) << fl[0] << " against " << want;
        }
    }
}

// Texts decode as Qt decodes UTF-8, well-formed or not, into strings that
// hold no spare room.
TEST(ReaderTexts, DecodedAsQtDecodesThem)
{
    std::mt19937 random(5);
    auto pick = [&random](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random); };
    // A code point's bytes, written the way UTF-8 would even where it must not.
    auto encode = [](unsigned point, std::string* out) {
        if (point < 0x80) {
            *out += char(point);
        } else if (point < 0x800) {
            *out += char(0xC0 | (point >> 6));
            *out += char(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            *out += char(0xE0 | (point >> 12));
            *out += char(0x80 | ((point >> 6) & 0x3F));
            *out += char(0x80 | (point & 0x3F));
        } else {
            *out += char(0xF0 | ((point >> 18) & 0x07));
            *out += char(0x80 | ((point >> 12) & 0x3F));
            *out += char(0x80 | ((point >> 6) & 0x3F));
            *out += char(0x80 | (point & 0x3F));
        }
    };
    // Values on either side of each change in the decoding: where the length goes from one to two,
    // three and four bytes, both ends of the surrogates, some noncharacters, the byte order mark,
    // and the last code point with the first ones past it.
    const unsigned edges[] = {0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xD800, 0xDFFF, 0xE000, 0xFDD0, 0xFDEF, 0xFEFF,
                              0xFFFD, 0xFFFE, 0xFFFF, 0x10000, 0x1FFFE, 0x10FFFF, 0x110000, 0x1FFFFF};
    for (int round = 0; round < 50000; ++round) {
        std::string text;
        // One text in ten starts with a byte order mark, which Qt treats differently at the start
        // of a text than further in.
        if (pick(10) == 0)
            text += "\xEF\xBB\xBF";
        const unsigned pieces = pick(12);
        for (unsigned i = 0; i < pieces; ++i) {
            // Mixes valid pieces with broken ones. The default case cuts up to two bytes off a
            // four-byte character, so it may end early, and the next piece then follows an
            // unfinished sequence. The ASCII case starts at 1 because a zero byte would end the
            // text; where another case yields one, both conversions stop at it, since both are
            // given c_str().
            switch (pick(6)) {
            case 0: text += char(1 + pick(127)); break;                  // ASCII
            case 1: encode(0x4E00 + pick(0x5200), &text); break;          // Chinese
            case 2: encode(edges[pick(sizeof(edges) / sizeof(edges[0]))], &text); break;
            case 3: encode(pick(0x110000), &text); break;
            case 4: text += char(0x80 + pick(0x80)); break;              // a byte out of place
            default: encode(0x10000 + pick(0x100000), &text); text.resize(text.size() - pick(3)); break;
            }
        }
        // Printed in hexadecimal, because a text with broken sequences could not be read from the
        // failure message.
        SCOPED_TRACE(QByteArray::fromStdString(text).toHex().toStdString());
        const QString ours = XmlValues::StringOf(text.c_str());
        ASSERT_EQ(ours, QString::fromUtf8(text.c_str()));
        // Pages keep many short strings in memory, so room reserved for the byte length would add
        // up: a Chinese character takes three bytes but one unit in the string.
        ASSERT_EQ(ours.capacity(), ours.size());
    }
}

// An embedded font gets the family it is registered under, as fontconfig
// reads it; anything but a whole single font is not taken.
TEST(ReaderFonts, FamilyRenamedAsFontconfigReadsIt)
{
    // Needs this font to be installed on the machine that runs the test; without it the test fails
    // here.
    QFile source("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray font = source.readAll();
    const QByteArray renamed = FontRename::WithFamily(font, "tirvo-0123abcd-7");
    ASSERT_FALSE(renamed.isEmpty());
    QTemporaryDir tmp;
    ASSERT_TRUE(WriteFile(tmp.filePath("renamed.ttf"), renamed));
    QProcess scan;
    // fontconfig's own tool reads the file back, so the check does not depend on the code under
    // test. It prints the family and the PostScript name with a bar between them, and both must be
    // the new name. The check on the next line also fails when the program cannot be started.
    scan.start("fc-scan", {"--format", "%{family}|%{postscriptname}", tmp.filePath("renamed.ttf")});
    ASSERT_TRUE(scan.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(scan.readAllStandardOutput()), "tirvo-0123abcd-7|tirvo-0123abcd-7");

    QByteArray outside = font;
    // A font file starts with a 12-byte header, followed by 16-byte table records: tag, checksum,
    // offset and length, four bytes each. Byte 12 + 8 is therefore the highest byte of the first
    // offset, and 0x7f there puts the table about two thousand million bytes in.
    outside[12 + 8] = char(0x7f);  // the first table's offset far beyond the file
    QByteArray collection = font;
    // "ttcf" is the tag that starts a collection of several fonts. The rest of the bytes stay as
    // they were, so the tag alone must be enough for a refusal.
    collection.replace(0, 4, "ttcf");
    QByteArray overlapping = font;  // every table the whole file
    // The number of tables is stored in bytes 4 and 5 with the high byte first. The loop uses it
    // to reach the records one after another.
    const int tables = (uchar(font[4]) << 8) | uchar(font[5]);
    for (int i = 0; i < tables; ++i) {
        char* record = overlapping.data() + 12 + 16 * i;
        const quint32 size = quint32(font.size());
        // Offset 0 and the length of the whole file, high byte first. Each record by itself stays
        // inside the file, so a check of single bounds would pass it, yet copying the tables out
        // would take the file's size once for each table.
        const char whole[8] = {0, 0, 0, 0, char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
        std::copy(whole, whole + 8, record + 8);
    }
    // The two shortened fonts end at different places: 11 bytes are less than the header, and 100
    // bytes hold the header and five full records but none of the table data they point to.
    for (const QByteArray& bad : {QByteArray(), font.left(11), font.left(100), outside, collection, overlapping})
        EXPECT_TRUE(FontRename::WithFamily(bad, "x").isEmpty()) << bad.size();
}
