// Page annotations drawn: every visible annotation listed for the page, of
// any type, inside its appearance's Boundary, over the page's content and
// under its seals; hidden ones and those of other pages are not. The page
// is compared with the same content written as SVG (rsvg-convert).
#include <gtest/gtest.h>

#include <QImage>

#include <iostream>

#include "OFDView/GraphicsOfdItem.h"
#include "OFDView/OfdSealItem.h"
#include "OfdPackage.h"
#include "OfdTestDoc.h"
#include "PagePixels.h"
#include "PaginEx.h"

namespace {

using OfdPackage::Xml;

// A filled rectangle at x y of w x h; attributes: more of the object's.
QByteArray Filled(const QString& box, const char* rgb, const char* attributes = "")
{
    const QStringList b = box.split(' ');
    return QString("<ofd:PathObject ID=\"30\" Boundary=\"%1\" Stroke=\"false\" Fill=\"true\" %2>"
                   "<ofd:FillColor Value=\"%3\"/><ofd:AbbreviatedData>M 0 0 L %4 0 L %4 %5 L 0 %5 C"
                   "</ofd:AbbreviatedData></ofd:PathObject>")
        .arg(box, attributes, rgb, b.value(2), b.value(3))
        .toUtf8();
}

QByteArray Annot(const char* attributes, const char* boundary, const QByteArray& objects)
{
    return QByteArray("<ofd:Annot ") + attributes + "><ofd:Parameters><ofd:Parameter Name=\"fixed\">1"
           "</ofd:Parameter></ofd:Parameters><ofd:Appearance Boundary=\"" + boundary + "\">" + objects +
           "</ofd:Appearance></ofd:Annot>";
}

// Page 1 of 101.6 x 76.2 mm: a blue body rectangle; a half-transparent red
// watermark over it; a stamp whose green square runs past its Boundary
// (cut there) with a red ring in a CTM; a link and a highlight. A hidden
// annotation and one listed for another page would blacken the page. A
// seal lies over the stamp.
QMap<QString, QByteArray> Package()
{
    const QByteArray ring = "<ofd:PathObject ID=\"31\" Boundary=\"0 0 25 25\" CTM=\"0.5 0 0 0.5 0 0\" "
                            "LineWidth=\"3\"><ofd:StrokeColor Value=\"200 0 0\"/><ofd:AbbreviatedData>"
                            "M 5 25 A 20 20 0 1 0 45 25 A 20 20 0 1 0 5 25 C</ofd:AbbreviatedData></ofd:PathObject>";
    const QByteArray black = Filled("0 0 101.6 76.2", "0 0 0");
    QMap<QString, QByteArray> files;
    files["OFD.xml"] = Xml("ofd:OFD", "<ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot><ofd:Signatures>"
                                      "Doc_0/Signs/Signatures.xml</ofd:Signatures></ofd:DocBody>");
    files["Doc_0/Document.xml"] =
        Xml("ofd:Document", "<ofd:CommonData><ofd:MaxUnitID>99</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 "
                            "101.6 76.2</ofd:PhysicalBox></ofd:PageArea></ofd:CommonData><ofd:Pages><ofd:Page "
                            "ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/></ofd:Pages>"
                            "<ofd:Annotations>Annots/Annotations.xml</ofd:Annotations>");
    files[OfdTestDoc::PageName(0)] = OfdTestDoc::LayerPage(Filled("10 10 50 40", "0 0 200"));
    files["Doc_0/Annots/Annotations.xml"] =
        Xml("ofd:Annotations", "<ofd:Page PageID=\"1\"><ofd:FileLoc>Page_0/Annotation.xml</ofd:FileLoc></ofd:Page>"
                               "<ofd:Page PageID=\"7\"><ofd:FileLoc>Page_7/Annotation.xml</ofd:FileLoc></ofd:Page>");
    files["Doc_0/Annots/Page_0/Annotation.xml"] = Xml(
        "ofd:PageAnnot",
        Annot("ID=\"40\" Type=\"Watermark\"", "20 20 60 30", Filled("0 0 60 30", "255 0 0", "Alpha=\"128\"")) +
            Annot("ID=\"41\" Type=\"Link\" Visible=\"false\"", "0 0 101.6 76.2", black) +
            Annot("ID=\"42\" Type=\"Stamp\" Visible=\"true\"", "70 40 25 25", Filled("10 10 30 30", "0 160 0") + ring) +
            Annot("ID=\"43\" Type=\"Link\"", "62 8 10 10", Filled("2 2 6 6", "0 0 0")) +
            "<ofd:Annot ID=\"44\" Type=\"Path\"/>" +
            Annot("ID=\"45\" Type=\"Highlight\" Print=\"false\"", "5 60 40 8",
                  Filled("0 0 40 8", "255 220 0", "Alpha=\"100\"")));
    files["Doc_0/Annots/Page_7/Annotation.xml"] =
        Xml("ofd:PageAnnot", Annot("ID=\"50\" Type=\"Watermark\"", "0 0 101.6 76.2", black));
    files["Doc_0/Signs/Signatures.xml"] =
        Xml("ofd:Signatures", "<ofd:Signature ID=\"1\" BaseLoc=\"S/Signature.xml\"/>");
    files["Doc_0/Signs/S/Signature.xml"] =
        Xml("ofd:Signature", "<ofd:SignedInfo><ofd:StampAnnot ID=\"60\" PageRef=\"1\" Boundary=\"85 55 15 15\"/>"
                             "</ofd:SignedInfo>");
    return files;
}

const char kSvg[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="384" height="288" viewBox="0 0 101.6 76.2">
<rect width="101.6" height="76.2" fill="#fff"/>
<rect x="10" y="10" width="50" height="40" fill="rgb(0,0,200)"/>
<rect x="20" y="20" width="60" height="30" fill="rgb(255,0,0)" fill-opacity="0.50196"/>
<clipPath id="stamp"><rect x="70" y="40" width="25" height="25"/></clipPath>
<g clip-path="url(#stamp)"><g transform="translate(70 40)">
<rect x="10" y="10" width="30" height="30" fill="rgb(0,160,0)"/>
<circle cx="12.5" cy="12.5" r="10" fill="none" stroke="rgb(200,0,0)" stroke-width="1.5"/>
</g></g>
<rect x="64" y="10" width="6" height="6" fill="#000"/>
<rect x="5" y="60" width="40" height="8" fill="rgb(255,220,0)" fill-opacity="0.39216"/>
<rect x="85" y="55" width="15" height="15" fill="rgb(120,0,160)" fill-opacity="0.85"/>
</svg>
)svg";

}  // namespace

TEST(AnnotationDrawing, VisibleAnnotationsLieOverContentAndUnderSealsAgreeingWithSvg)
{
    if (!PagePixels::HaveRsvg())
        GTEST_SKIP() << "rsvg-convert (Debian's librsvg2-bin) is not installed: no SVG rendering to compare with";
    OfdTestDoc doc(1, Package());
    ASSERT_TRUE(doc.IsOpen());
    IPaginEx* library = doc.Library();
    Document* document = library->GetOFD()->DocBodies[0]->Document;
    const Signatures* list = library->GetOFD()->DocBodies[0]->Signatures;
    ASSERT_TRUE(list && list->Entries.size() == 1 && list->Entries[0].second);
    Signature& signature = *list->Entries[0].second;
    ASSERT_TRUE(signature.SignedInfo && signature.SignedInfo->StampAnnots.size() == 1);
    // Only the seal's picture is set here, as its decoding would.
    signature.SignedInfo->SealImage = new SealImage;
    signature.SignedInfo->SealImage->Type = "png";
    signature.SignedInfo->SealImage->Image = new QImage(8, 8, QImage::Format_ARGB32);
    signature.SignedInfo->SealImage->Image->fill(qRgb(120, 0, 160));

    GraphicsOfdItem item(QRectF(0, 0, 384, 288), document, library);
    item.SetPageIndex(0);
    item.SetPage(library->GetPage(0));
    item.SetSeal(signature.SignedInfo->StampAnnots[0], &signature, list->Entries[0].first);
    item.SetSealMarks({{list->Entries[0].first->ID, OfdSealItem::VALID}});  // drawn as it is, without a mark
    const QImage ours = PagePixels::Render(&item);
    EXPECT_EQ(item.GetPage()->Appearances.size(), 4);
    const double share = PagePixels::SvgShare(ours, kSvg, "annotations");
    EXPECT_LT(share, 0.006) << share;
    std::cout << "annotations: " << share << "\n";

    // The appearances go with the page's content and come back with it.
    item.Unload();
    EXPECT_TRUE(item.GetPage()->Appearances.isEmpty());
    EXPECT_LT(PagePixels::SvgShare(PagePixels::Render(&item), kSvg, "annotations-again"), 0.006);
}
