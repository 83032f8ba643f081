// What other software's pages hold, drawn as the file says: page blocks,
// alpha of colours and objects, clipping to each object and to the page,
// OFD seals fitted into their stamp, fonts from every font list. Compared
// with the same content written as SVG (rsvg-convert) or pixel by pixel.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include "OFDView/GraphicsOfdItem.h"
#include "OFDView/OfdCompositeNode.h"
#include "OFDView/OfdSealItem.h"
#include "OfdPackage.h"
#include "OfdTestDoc.h"
#include "PagePixels.h"
#include "PaginEx.h"
#include "util.h"

using PagePixels::K;

namespace {

// 101.6 x 76.2 mm: 384 x 288 pixels.
const QSizeF kSmallPage(101.6, 76.2);

QByteArray SmallDocument(const QByteArray& res = QByteArray())
{
    return OfdPackage::Xml("ofd:Document",
                           "<ofd:CommonData><ofd:MaxUnitID>99</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 "
                           "101.6 76.2</ofd:PhysicalBox></ofd:PageArea>" +
                               res +
                               "</ofd:CommonData><ofd:Pages><ofd:Page ID=\"1\" "
                               "BaseLoc=\"Pages/Page_0/Content.xml\"/></ofd:Pages>");
}

QByteArray Square(int id, const char* boundary, const char* rgb, const char* extra = "",
                  const char* data = "M 0 0 L 20 0 L 20 20 L 0 20 C")
{
    return QByteArray("<ofd:PathObject ID=\"") + QByteArray::number(id) + "\" Boundary=\"" + boundary +
           "\" Stroke=\"false\" Fill=\"true\" " + extra + "><ofd:FillColor Value=\"" + rgb +
           "\"/><ofd:AbbreviatedData>" + data + "</ofd:AbbreviatedData></ofd:PathObject>";
}

// before: what the page file holds before its content (its templates).
QImage SmallPage(const QByteArray& layer, const QByteArray& res = QByteArray(),
                 const QMap<QString, QByteArray>& more = {}, const QByteArray& before = QByteArray())
{
    QMap<QString, QByteArray> files = more;
    files["Doc_0/Document.xml"] = SmallDocument(res);
    files[OfdTestDoc::PageName(0)] = OfdTestDoc::LayerPage(layer, before);
    OfdTestDoc doc(1, files);
    EXPECT_TRUE(doc.IsOpen());
    return PagePixels::RenderPage(doc, 0, kSmallPage);
}

const char kSvgHead[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="384" height="288" viewBox="0 0 101.6 76.2">
<rect width="101.6" height="76.2" fill="#fff"/>
)svg";

}  // namespace

// Squares overlap in file order: the block's square over the layer's first,
// the nested block's over that, the layer's last square over all three. A
// white page-sized path of Alpha 0 on top hides nothing; Alpha 128 on an
// object and on a stroke colour half covers; a path drawn beyond its
// Boundary is cut there.
TEST(ContentDrawing, PageBlocksAlphaAndClipsAgreeWithSvg)
{
    if (!PagePixels::HaveRsvg())
        GTEST_SKIP() << "rsvg-convert (Debian's librsvg2-bin) is not installed: no SVG rendering to compare with";
    const QByteArray layer =
        Square(1, "5 5 20 20", "255 0 0") + "<ofd:PageBlock ID=\"2\">" + Square(3, "15 15 20 20", "0 0 255") +
        "<ofd:PageBlock>" + Square(4, "25 25 20 20", "0 160 0") + "</ofd:PageBlock></ofd:PageBlock>" +
        Square(5, "38 38 20 20", "250 200 0") + Square(6, "65 5 20 20", "0 0 0", "Alpha=\"128\"") +
        "<ofd:PathObject ID=\"7\" Boundary=\"65 35 20 20\" LineWidth=\"2\"><ofd:StrokeColor Value=\"0 0 0\" "
        "Alpha=\"128\"/><ofd:AbbreviatedData>M 5 5 L 15 5 L 15 15 L 5 15 C</ofd:AbbreviatedData></ofd:PathObject>" +
        Square(8, "5 50 20 10", "200 0 200", "", "M 0 0 L 40 0 L 40 20 L 0 20 C") +
        Square(9, "0 0 101.6 76.2", "255 255 255", "Alpha=\"0\"", "M 0 0 L 101.6 0 L 101.6 76.2 L 0 76.2 C");
    const QImage ours = SmallPage(layer);
    const QByteArray svg = QByteArray(kSvgHead) +
                           R"svg(<rect x="5" y="5" width="20" height="20" fill="rgb(255,0,0)"/>
<rect x="15" y="15" width="20" height="20" fill="rgb(0,0,255)"/>
<rect x="25" y="25" width="20" height="20" fill="rgb(0,160,0)"/>
<rect x="38" y="38" width="20" height="20" fill="rgb(250,200,0)"/>
<rect x="65" y="5" width="20" height="20" fill="rgb(0,0,0)" opacity="0.50196"/>
<rect x="70" y="40" width="10" height="10" fill="none" stroke="rgb(0,0,0)" stroke-opacity="0.50196"
 stroke-width="2"/>
<rect x="5" y="50" width="20" height="10" fill="rgb(200,0,200)"/>
</svg>
)svg";
    const double share = PagePixels::SvgShare(ours, svg, "blocks-alpha-clips");
    EXPECT_LT(share, 0.003) << share;
    // The same with the blocks drawn after the layer's objects differs.
    QByteArray wrongOrder = svg;
    wrongOrder.replace(R"svg(<rect x="38" y="38" width="20" height="20" fill="rgb(250,200,0)"/>)svg", "");
    wrongOrder.replace(R"svg(<rect x="15" y="15")svg",
                       R"svg(<rect x="38" y="38" width="20" height="20" fill="rgb(250,200,0)"/><rect x="15" y="15")svg");
    EXPECT_GT(PagePixels::SvgShare(ours, wrongOrder, "blocks-wrong-order"), 0.003);
}

// Content beyond the page leaves the grey around it grey.
TEST(ContentDrawing, NothingSpillsOffThePage)
{
    OfdTestDoc doc(1, {{"Doc_0/Document.xml", SmallDocument()},
                       {OfdTestDoc::PageName(0),
                        OfdTestDoc::LayerPage(Square(1, "-20 10 150 20", "0 0 0", "",
                                                     "M 0 0 L 150 0 L 150 20 L 0 20 C"))}});
    ASSERT_TRUE(doc.IsOpen());
    GraphicsOfdItem item(QRectF(50, 50, kSmallPage.width() * K, kSmallPage.height() * K),
                         doc.Library()->GetOFD()->DocBodies[0]->Document, doc.Library());
    item.SetPageIndex(0);
    item.SetPage(doc.Library()->GetPage(0));
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QPainter painter(&image);
    item.paint(&painter, nullptr, nullptr);
    painter.end();
    const int y = 50 + int(20 * K);
    EXPECT_EQ(image.pixel(100, y), qRgb(0, 0, 0));      // on the page
    EXPECT_EQ(image.pixel(25, y), QColor(Qt::gray).rgb());   // left of it
    EXPECT_EQ(image.pixel(500, y), QColor(Qt::gray).rgb());  // right of it
}

namespace {

// A 40 x 20 mm seal page: red left half inside a page block, blue right
// half in a second layer.
IPaginEx* SealPackage()
{
    QMap<QString, QByteArray> files = OfdPackage::Basic(1);
    files["Doc_0/Document.xml"] = OfdPackage::Xml(
        "ofd:Document", "<ofd:CommonData><ofd:MaxUnitID>9</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 40 20"
                        "</ofd:PhysicalBox></ofd:PageArea></ofd:CommonData><ofd:Pages><ofd:Page ID=\"1\" "
                        "BaseLoc=\"Pages/Page_0/Content.xml\"/></ofd:Pages>");
    files[OfdTestDoc::PageName(0)] = OfdPackage::PageXml(
        "<ofd:Content><ofd:Layer><ofd:PageBlock>" + Square(1, "0 0 20 20", "255 0 0") +
        "</ofd:PageBlock></ofd:Layer><ofd:Layer>" + Square(2, "20 0 20 20", "0 0 255") + "</ofd:Layer></ofd:Content>");
    IPaginEx* seal = CreatePaginEx(nullptr);
    EXPECT_TRUE(seal->OpenStream(OfdPackage::Zip(files)));
    return seal;
}

}  // namespace

// The seal page is fitted into the stamp's Boundary like a picture seal; with
// a Clip it is shown at the seal's size in mm, cut to the clip (or, for a
// seal without a size, fitted and cut).
TEST(ContentDrawing, OfdSealFittedIntoItsStampAgreesWithSvg)
{
    if (!PagePixels::HaveRsvg())
        GTEST_SKIP() << "rsvg-convert (Debian's librsvg2-bin) is not installed: no SVG rendering to compare with";
    struct Case {
        const char* name;
        QRectF clip;
        int sealWidth, sealHeight;
        const char* svg;
    } cases[] = {
        {"fitted", QRectF(), 40, 20,
         R"svg(<rect x="10" y="10" width="10" height="10" fill="rgb(255,0,0)"/>
<rect x="20" y="10" width="10" height="10" fill="rgb(0,0,255)"/>)svg"},
        {"clip-at-seal-size", QRectF(5, 0, 10, 10), 40, 20,
         R"svg(<rect x="15" y="10" width="10" height="10" fill="rgb(255,0,0)"/>)svg"},
        {"clip-without-size", QRectF(5, 0, 10, 10), 0, 0,
         R"svg(<rect x="15" y="10" width="5" height="10" fill="rgb(255,0,0)"/>
<rect x="20" y="10" width="5" height="10" fill="rgb(0,0,255)"/>)svg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The signature model comes from a package's signature list; only
        // its seal picture is set here, as the seal's decoding would.
        OfdTestDoc doc(1, {{"OFD.xml", OfdPackage::Xml("ofd:OFD", "<ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml"
                                                                  "</ofd:DocRoot><ofd:Signatures>Doc_0/Signs/"
                                                                  "Signatures.xml</ofd:Signatures></ofd:DocBody>")},
                           {"Doc_0/Signs/Signatures.xml",
                            OfdPackage::Xml("ofd:Signatures", "<ofd:Signature ID=\"1\" BaseLoc=\"S/Signature.xml\"/>")},
                           {"Doc_0/Signs/S/Signature.xml",
                            OfdPackage::Xml("ofd:Signature", "<ofd:SignedInfo><ofd:StampAnnot ID=\"2\" PageRef=\"1\" "
                                                             "Boundary=\"10 10 20 10\"/></ofd:SignedInfo>")}});
        ASSERT_TRUE(doc.IsOpen());
        const Signatures* list = doc.Library()->GetOFD()->DocBodies[0]->Signatures;
        ASSERT_TRUE(list && list->Entries.size() == 1 && list->Entries[0].second);
        Signatures_Signature& entry = *list->Entries[0].first;
        Signature& signature = *list->Entries[0].second;
        ASSERT_TRUE(signature.SignedInfo && signature.SignedInfo->StampAnnots.size() == 1);
        StampAnnot& annot = *signature.SignedInfo->StampAnnots[0];
        annot.Clip = c.clip;
        signature.SignedInfo->SealImage = new SealImage;
        signature.SignedInfo->SealImage->Type = "ofd";
        signature.SignedInfo->SealImage->SealOfd = SealPackage();
        signature.SignedInfo->SealImage->Width = c.sealWidth;
        signature.SignedInfo->SealImage->Height = c.sealHeight;
        OfdSealItem seal(&annot, &signature, &entry, nullptr);
        seal.SetMark(OfdSealItem::VALID);  // drawn as it is, without a mark
        QImage ours(384, 288, QImage::Format_RGB32);
        ours.fill(Qt::white);
        QPainter painter(&ours);
        seal.Draw(&painter);
        painter.end();
        EXPECT_TRUE(seal.IsLoaded());
        const QByteArray svg = QByteArray(kSvgHead) + "<g opacity=\"0.85\">" + c.svg + "</g></svg>\n";
        const double share = PagePixels::SvgShare(ours, svg, QString("seal-") + c.name);
        EXPECT_LT(share, 0.003) << share;
    }
}

// A text whose font sits in the second font list is drawn in that font:
// the same pixels as with the font in the only list, not the fallback's.
TEST(ContentDrawing, FontFromASecondFontListIsUsed)
{
    const QByteArray text = "<ofd:TextObject ID=\"1\" Font=\"2\" Size=\"9\" Boundary=\"2 2 95 20\">"
                            "<ofd:TextCode X=\"1\" Y=\"10\">Hamburg fjord</ofd:TextCode></ofd:TextObject>";
    auto page = [&](const QByteArray& fonts) {
        return SmallPage(text, "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>",
                         {{"Doc_0/PublicRes.xml", OfdPackage::Xml("ofd:Res", fonts)}});
    };
    const QImage second = page("<ofd:Fonts><ofd:Font ID=\"1\" FontName=\"DejaVu Sans Mono\"/></ofd:Fonts>"
                               "<ofd:Fonts><ofd:Font ID=\"2\" FontName=\"DejaVu Serif\"/></ofd:Fonts>");
    const QImage only = page("<ofd:Fonts><ofd:Font ID=\"2\" FontName=\"DejaVu Serif\"/></ofd:Fonts>");
    const QImage fallback = page("<ofd:Fonts><ofd:Font ID=\"1\" FontName=\"DejaVu Sans Mono\"/></ofd:Fonts>");
    EXPECT_EQ(second, only);
    EXPECT_GT(PagePixels::DifferingShare(second, fallback, 48), 0.001);
}

namespace {

// One SVG rectangle in page millimetres.
QByteArray SvgRect(const char* box, const char* rgb)
{
    const QStringList b = QString(box).split(' ');
    return QString("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"rgb(%5)\"/>\n")
        .arg(b[0], b[1], b[2], b[3], QString(rgb).replace(' ', ','))
        .toUtf8();
}

// Text drawn with the full block character of a font that both renderers
// find: the same outline, so the same pixels wherever it is placed.
const char kBlock[] = "\u2588";
const QByteArray kBlockFont = "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>";
QByteArray BlockFontRes(const QByteArray& more = QByteArray())
{
    return OfdPackage::Xml("ofd:Res", "<ofd:Fonts><ofd:Font ID=\"1\" FontName=\"DejaVu Sans\"/></ofd:Fonts>" + more,
                           "BaseLoc=\"Res\"");
}
// Size 6.36 mm is 24 pixels (the font's pixel size is whole), 6.35 mm.
QByteArray SvgBlocks(const QVector<QPointF>& at)
{
    QByteArray out;
    for (const QPointF& p : at)
        out += QString("<text x=\"%1\" y=\"%2\" font-family=\"DejaVu Sans\" font-size=\"6.35\">%3</text>\n")
                   .arg(p.x())
                   .arg(p.y())
                   .arg(QString::fromUtf8(kBlock))
                   .toUtf8();
    return out;
}

// DejaVu Sans Mono renamed by fontTools to the family that stands in for
// 宋体, as a hostile document would embed it; empty without fontTools.
QByteArray FontNamedAsSubstitute(const QString& folder)
{
    const QString out = folder + "/font.ttf";
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys\nfrom fontTools.ttLib import TTFont\n"
                  "f = TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf')\n"
                  "f['name'].names = [r for r in f['name'].names if r.platformID == 3]\n"
                  "for i in (1, 4, 16): f['name'].setName(sys.argv[2], i, 3, 1, 0x409)\n"
                  "f.save(sys.argv[1])\n",
                  out, QString::fromUtf8("CESI宋体-GB13000")});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QByteArray();
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Amount(const char* font)
{
    return QByteArray("<ofd:TextObject ID=\"1\" Font=\"") + font +
           "\" Size=\"9\" Boundary=\"2 2 95 20\"><ofd:TextCode X=\"1\" Y=\"10\">100.00 mm</ofd:TextCode></ofd:TextObject>";
}

}  // namespace

// Every layer of a template lies under the page's own content, background
// layers first. A template location written in another letter case than
// the package entry finds it.
TEST(ContentDrawing, TemplateLayersAgreeWithSvg)
{
    if (!PagePixels::HaveRsvg())
        GTEST_SKIP() << "rsvg-convert (Debian's librsvg2-bin) is not installed: no SVG rendering to compare with";
    // The second layer is the background: the first layer's red lies over its blue.
    const QByteArray tpl = OfdPackage::PageXml(
        "<ofd:Content><ofd:Layer ID=\"60\">" + Square(61, "12.7 12.7 20 20", "255 0 0") +
        "</ofd:Layer><ofd:Layer ID=\"62\" Type=\"Background\">" + Square(63, "25.4 25.4 20 20", "0 0 255") +
        "</ofd:Layer></ofd:Content>");
    const QByteArray svg = kSvgHead + SvgRect("25.4 25.4 20 20", "0 0 255") + SvgRect("12.7 12.7 20 20", "255 0 0") +
                           SvgRect("38.1 6.35 20 20", "0 160 0") + "</svg>\n";
    for (const char* location : {"Tpls/Tpl_0/Content.xml", "TPLS/tpl_0/content.xml"}) {
        SCOPED_TRACE(location);
        const QImage ours =
            SmallPage(Square(1, "38.1 6.35 20 20", "0 160 0"),
                      QByteArray("<ofd:TemplatePage ID=\"50\" BaseLoc=\"") + location + "\"/>",
                      {{"Doc_0/Tpls/Tpl_0/Content.xml", tpl}}, "<ofd:Template TemplateID=\"50\"/>");
        const double share = PagePixels::SvgShare(ours, svg, QString("template-%1").arg(location[1] == 'p'));
        EXPECT_LT(share, 0.003) << share;
    }
}

// A composite object draws its graphic's paths, pictures and texts, each at
// its own place and in its own CTM (the text turned a quarter), with the
// object's CTM (scaled by 1.5) on top, cut to the object's Boundary.
TEST(ContentDrawing, CompositeObjectAgreesWithSvg)
{
    if (!PagePixels::HaveRsvg())
        GTEST_SKIP() << "rsvg-convert (Debian's librsvg2-bin) is not installed: no SVG rendering to compare with";
    const QByteArray png = OfdTestDoc::Png(4, 4, 0xFF00AA00);
    const QByteArray graphic =
        "<ofd:MultiMedias><ofd:MultiMedia ID=\"30\" Type=\"Image\"><ofd:MediaFile>green.png</ofd:MediaFile>"
        "</ofd:MultiMedia></ofd:MultiMedias><ofd:CompositeGraphicUnits><ofd:CompositeGraphicUnit ID=\"40\" "
        "Width=\"50.8\" Height=\"38.1\"><ofd:Content>" +
        Square(41, "0 0 12.7 12.7", "255 0 0", "", "M 0 0 L 12.7 0 L 12.7 12.7 L 0 12.7 C") +
        "<ofd:ImageObject ID=\"42\" ResourceID=\"30\" Boundary=\"12.7 0 12.7 12.7\" CTM=\"12.7 0 0 12.7 0 0\"/>"
        "<ofd:TextObject ID=\"43\" Font=\"1\" Size=\"6.36\" Boundary=\"0 12.7 25.4 25.4\" CTM=\"0 1 -1 0 25.4 0\">"
        "<ofd:TextCode X=\"2\" Y=\"20\" DeltaX=\"8\">" +
        QByteArray(kBlock) + kBlock + "</ofd:TextCode></ofd:TextObject>" +
        Square(44, "25.4 0 25.4 12.7", "0 0 255", "", "M 0 0 L 25.4 0 L 25.4 12.7 L 0 12.7 C") +
        "</ofd:Content></ofd:CompositeGraphicUnit></ofd:CompositeGraphicUnits>";
    const QImage ours = SmallPage("<ofd:CompositeObject ID=\"3\" ResourceID=\"40\" Boundary=\"12.7 12.7 50.8 44.45\" "
                                  "CTM=\"1.5 0 0 1.5 0 0\"/>",
                                  kBlockFont, {{"Doc_0/PublicRes.xml", BlockFontRes(graphic)},
                                               {"Doc_0/Res/green.png", png}});
    const QByteArray svg =
        QByteArray(kSvgHead).replace("<svg ", "<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\" ") +
        "<svg x=\"12.7\" y=\"12.7\" width=\"50.8\" height=\"44.45\"><g transform=\"matrix(1.5 0 0 1.5 0 0)\">\n" +
        SvgRect("0 0 12.7 12.7", "255 0 0") +
        "<image x=\"12.7\" y=\"0\" width=\"12.7\" height=\"12.7\" preserveAspectRatio=\"none\" "
        "xlink:href=\"data:image/png;base64," +
        png.toBase64() +
        "\"/>\n<svg x=\"0\" y=\"12.7\" width=\"25.4\" height=\"25.4\"><g transform=\"matrix(0 1 -1 0 25.4 0)\">\n" +
        SvgBlocks({{2, 20}, {10, 20}}) + "</g></svg>\n" + SvgRect("25.4 0 25.4 12.7", "0 0 255") +
        "</g></svg></svg>\n";
    const double share = PagePixels::SvgShare(ours, svg, "composite");
    EXPECT_LT(share, 0.003) << share;
}

// A composite graphic drawn inside itself, directly or through another, is
// drawn once on that road: the page is drawn, and the loop ends.
TEST(ContentDrawing, CompositeGraphicInsideItselfIsDrawnOnce)
{
    auto graphic = [](int id, const char* rgb, int inner) {
        return "<ofd:CompositeGraphicUnit ID=\"" + QByteArray::number(id) + "\"><ofd:Content>" +
               Square(id + 100, "0 0 10 10", rgb, "", "M 0 0 L 10 0 L 10 10 L 0 10 C") +
               "<ofd:CompositeObject ID=\"" + QByteArray::number(id + 200) + "\" ResourceID=\"" +
               QByteArray::number(inner) + "\" Boundary=\"20 0 60 10\"/></ofd:Content></ofd:CompositeGraphicUnit>";
    };
    const QByteArray res = OfdPackage::Xml(
        "ofd:Res", "<ofd:CompositeGraphicUnits>" + graphic(40, "255 0 0", 40) + graphic(41, "0 0 255", 42) +
                       graphic(42, "0 160 0", 41) + "</ofd:CompositeGraphicUnits>");
    const QImage page = SmallPage("<ofd:CompositeObject ID=\"1\" ResourceID=\"40\" Boundary=\"5 5 90 10\"/>"
                                  "<ofd:CompositeObject ID=\"2\" ResourceID=\"41\" Boundary=\"5 30 90 10\"/>",
                                  "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>", {{"Doc_0/PublicRes.xml", res}});
    auto at = [&](double x, double y) { return page.pixel(int(x * K), int(y * K)) & 0xFFFFFF; };
    EXPECT_EQ(at(10, 10), 0xFF0000u);
    EXPECT_EQ(at(30, 10), 0xFFFFFFu);
    EXPECT_EQ(at(10, 35), 0x0000FFu);
    EXPECT_EQ(at(30, 35), 0x00A000u);
    EXPECT_EQ(at(50, 35), 0xFFFFFFu);
}

namespace {

int CountNodes(const QVector<OfdNode*>& nodes)
{
    int count = 0;
    for (const OfdNode* node : nodes) {
        const auto* composite = dynamic_cast<const OfdCompositeNode*>(node);
        count += 1 + (composite ? CountNodes(composite->GetContent()) : 0);
    }
    return count;
}

}  // namespace

// Twenty graphics, each drawing the next twice, would make millions of
// nodes: the nesting depth and the count of nodes from composite graphics
// are bounded.
TEST(ContentDrawing, NestedCompositeGraphicsAreBounded)
{
    QByteArray graphics;
    for (int i = 0; i < 20; ++i) {
        const QByteArray inner = QByteArray::number(41 + i);
        graphics += "<ofd:CompositeGraphicUnit ID=\"" + QByteArray::number(40 + i) + "\"><ofd:Content>" +
                    Square(1, "0 0 1 1", "255 0 0") + "<ofd:CompositeObject ID=\"2\" ResourceID=\"" + inner +
                    "\" Boundary=\"0 0 10 10\"/><ofd:CompositeObject ID=\"3\" ResourceID=\"" + inner +
                    "\" Boundary=\"0 0 10 10\"/></ofd:Content></ofd:CompositeGraphicUnit>";
    }
    OfdTestDoc doc(1, {{"Doc_0/Document.xml", SmallDocument("<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>")},
                       {"Doc_0/PublicRes.xml",
                        OfdPackage::Xml("ofd:Res", "<ofd:CompositeGraphicUnits>" + graphics +
                                                       "</ofd:CompositeGraphicUnits>")},
                       {OfdTestDoc::PageName(0),
                        OfdTestDoc::LayerPage("<ofd:CompositeObject ID=\"1\" ResourceID=\"40\" "
                                              "Boundary=\"0 0 10 10\"/>")}});
    ASSERT_TRUE(doc.IsOpen());
    ASSERT_EQ(doc.Units().size(), 1);
    QVector<OfdNode*> nodes;
    OfdUnits::AddBlockNodes({doc.Library()->GetPage(0)->Layers[0]},
                            doc.Library()->GetOFD()->DocBodies[0]->Document, nodes);
    const int count = CountNodes(nodes);
    EXPECT_LE(count, OfdUnits::kMaxCompositeNodes + 1);
    EXPECT_GE(count, OfdUnits::kMaxCompositeNodes / 2);
    qDeleteAll(nodes);
}

// Offset lists shorter than their text repeat their last offset for the
// characters left: one offset for four characters, and two.
TEST(ContentDrawing, ShortOffsetListsRepeatTheirLastAgreeWithSvg)
{
    if (!PagePixels::HaveRsvg())
        GTEST_SKIP() << "rsvg-convert (Debian's librsvg2-bin) is not installed: no SVG rendering to compare with";
    const QByteArray four = QByteArray(kBlock) + kBlock + kBlock + kBlock;
    const QImage ours = SmallPage("<ofd:TextObject ID=\"1\" Font=\"1\" Size=\"6.36\" Boundary=\"0 0 101.6 76.2\">"
                                  "<ofd:TextCode X=\"6\" Y=\"20\" DeltaX=\"9\">" + four + "</ofd:TextCode>"
                                  "<ofd:TextCode X=\"6\" Y=\"40\" DeltaX=\"5 10\" DeltaY=\"2\">" + four +
                                  "</ofd:TextCode></ofd:TextObject>",
                                  kBlockFont, {{"Doc_0/PublicRes.xml", BlockFontRes()}});
    const QByteArray svg = kSvgHead +
                           SvgBlocks({{6, 20}, {15, 20}, {24, 20}, {33, 20}, {6, 40}, {11, 42}, {21, 44}, {31, 46}}) +
                           "</svg>\n";
    const double share = PagePixels::SvgShare(ours, svg, "short-offsets");
    EXPECT_LT(share, 0.003) << share;
}

// Colour components written in hexadecimal, alone or among decimal ones,
// of paths and texts.
TEST(ContentDrawing, HexadecimalColoursAgreeWithSvg)
{
    if (!PagePixels::HaveRsvg())
        GTEST_SKIP() << "rsvg-convert (Debian's librsvg2-bin) is not installed: no SVG rendering to compare with";
    const QImage ours = SmallPage(Square(1, "6.35 6.35 20 20", "#ee #20 #25") +
                                      Square(2, "31.75 6.35 20 20", "0 #80 #FF") +
                                      "<ofd:TextObject ID=\"3\" Font=\"1\" Size=\"6.36\" Boundary=\"0 0 101.6 76.2\">"
                                      "<ofd:FillColor Value=\"#9C #52 #23\"/><ofd:TextCode X=\"60\" Y=\"20\">" +
                                      kBlock + "</ofd:TextCode></ofd:TextObject>",
                                  kBlockFont, {{"Doc_0/PublicRes.xml", BlockFontRes()}});
    const QByteArray svg = kSvgHead + SvgRect("6.35 6.35 20 20", "238 32 37") +
                           SvgRect("31.75 6.35 20 20", "0 128 255") +
                           SvgBlocks({{60, 20}}).replace("<text ", "<text fill=\"rgb(156,82,35)\" ") + "</svg>\n";
    const double share = PagePixels::SvgShare(ours, svg, "hex-colours");
    EXPECT_LT(share, 0.003) << share;
}

// An invoice of another producer whose template location differs in letter
// case and whose figures carry one offset each: the template's brown form
// lines are drawn, and the invoice number spreads over its eight places.
// The page is kept as screenshots/ofdbench-page-v4signed.png.
TEST(ContentDrawing, OutsideInvoiceShowsTemplateAndSpacedFigures)
{
    IPaginEx* library = CreatePaginEx(nullptr);
    ASSERT_TRUE(library->Open(QStringLiteral(TIRVO_SHARED_DIR "/fixtures/ofd/v4signed.ofd")));
    const QSizeF size = library->GetPageSize(0);
    GraphicsOfdItem item(QRectF(0, 0, size.width() * K, size.height() * K),
                         library->GetOFD()->DocBodies[0]->Document, library);
    item.SetPageIndex(0);
    item.SetPage(library->GetPage(0));
    const QImage page = PagePixels::Render(&item);
    PagePixels::Keep(page, "page-v4signed");
    int brown = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QRgb p = page.pixel(x, y);
            brown += std::abs(qRed(p) - 156) < 24 && std::abs(qGreen(p) - 82) < 24 && std::abs(qBlue(p) - 35) < 24;
        }
    EXPECT_GT(brown, 2000);
    // "99999951" at 164 11.7 mm, 1.59 mm apart: ink over at least 7 steps.
    QRect ink;
    for (int y = int(11.7 * K); y < int(16.7 * K); ++y)
        for (int x = int(164 * K); x < int(204 * K); ++x)
            if (qGray(page.pixel(x, y)) < 128)
                ink |= QRect(x, y, 1, 1);
    EXPECT_GE(ink.width(), int(7 * 1.59 * K)) << ink.width();
    EXPECT_FALSE(item.IsPartMissing());
    DestroyPaginEx(library);
}

// With an exact copy of the template under a third letter case, the name
// matches two files: neither is drawn, and the page says a part is missing.
TEST(ContentDrawing, TemplateTwoFilesMatchIsShownMissing)
{
    QTemporaryDir tmp;
    QMap<QString, QByteArray> files = OfdPackage::Unzip(QStringLiteral(TIRVO_SHARED_DIR "/fixtures/ofd/v4signed.ofd"));
    files["Doc_0/tpls/Tpl_0/Content.xml"] = files.value("Doc_0/Tpls/Tpl_0/Content.xml");
    ASSERT_TRUE(OfdPackage::WriteFile(tmp.filePath("copy.ofd"), OfdPackage::Zip(files)));
    IPaginEx* library = CreatePaginEx(nullptr);
    ASSERT_TRUE(library->Open(tmp.filePath("copy.ofd")));
    const QSizeF size = library->GetPageSize(0);
    GraphicsOfdItem item(QRectF(0, 0, size.width() * K, size.height() * K),
                         library->GetOFD()->DocBodies[0]->Document, library);
    item.SetPageIndex(0);
    item.SetPage(library->GetPage(0));
    const QImage page = PagePixels::Render(&item);
    EXPECT_TRUE(item.IsPartMissing());
    int note = 0;
    for (int y = 0; y < page.height() / 10; ++y)
        for (int x = 0; x < page.width(); ++x)
            note += page.pixel(x, y) == qRgb(255, 240, 200);
    EXPECT_GT(note, 1000);
    DestroyPaginEx(library);
}

// A document's embedded font serves that document only: a second document
// naming the font's family (through the 宋体 substitute, installed nowhere)
// draws with the fallback, whether the first is still open or closed; the
// first draws with its own font.
TEST(ContentDrawing, EmbeddedFontServesItsDocumentOnly)
{
    QTemporaryDir tmp;
    const QByteArray hostile = FontNamedAsSubstitute(tmp.path());
    if (hostile.isEmpty())
        GTEST_SKIP() << "fontTools (Debian's python3-fonttools) is not installed: no font to embed";
    const QByteArray res = "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>";
    auto fonts = [](const QString& font) {
        return QMap<QString, QByteArray>{
            {"Doc_0/PublicRes.xml", OfdPackage::Xml("ofd:Res", ("<ofd:Fonts>" + font + "</ofd:Fonts>").toUtf8())}};
    };
    auto victim = [&] { return SmallPage(Amount("5"), res, fonts(QString::fromUtf8("<ofd:Font ID=\"5\" FontName=\"宋体\"/>"))); };
    QMap<QString, QByteArray> files = fonts(QString::fromUtf8(
        "<ofd:Font ID=\"7\" FontName=\"CESI宋体-GB13000\"><ofd:FontFile>f.ttf</ofd:FontFile></ofd:Font>"));
    files["Doc_0/f.ttf"] = hostile;
    files["Doc_0/Document.xml"] = SmallDocument(res);
    files[OfdTestDoc::PageName(0)] = OfdTestDoc::LayerPage(Amount("7"));

    QImage own, during;
    {
        OfdTestDoc first(1, files);
        ASSERT_TRUE(first.IsOpen());
        own = PagePixels::RenderPage(first, 0, kSmallPage);
        during = victim();
    }
    const QImage after = victim();
    const QImage fallback = SmallPage(Amount("5"), res, fonts("<ofd:Font ID=\"5\" FontName=\"No Such Family\"/>"));
    const QImage mono = SmallPage(Amount("7"), res, fonts("<ofd:Font ID=\"7\" FontName=\"DejaVu Sans Mono\"/>"));
    EXPECT_EQ(own, mono);
    EXPECT_GT(PagePixels::DifferingShare(mono, fallback, 48), 0.001);
    EXPECT_EQ(during, fallback);
    EXPECT_EQ(after, fallback);
}

// Until its signature reads valid a seal carries a mark, each verdict its
// own; a valid one shows the picture alone.
TEST(ContentDrawing, SealMarkFollowsTheVerdict)
{
    StampAnnot annot;
    annot.Boundary = QRectF(10, 10, 40, 40);
    Signatures_Signature entry;
    entry.ID = 1;
    QMap<int, QImage> drawn;
    for (OfdSealItem::Mark mark : {OfdSealItem::VALID, OfdSealItem::PENDING, OfdSealItem::INVALID, OfdSealItem::UNCOVERED}) {
        OfdSealItem seal(&annot, nullptr, &entry, nullptr);
        seal.SetMark(mark);
        QImage image(384, 288, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        seal.Draw(&painter);
        painter.end();
        drawn.insert(mark, image);
    }
    QImage blank(384, 288, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(drawn[OfdSealItem::VALID], blank);
    for (int a : {OfdSealItem::PENDING, OfdSealItem::INVALID, OfdSealItem::UNCOVERED}) {
        EXPECT_GT(PagePixels::DifferingShare(drawn[a], blank, 48), 0.005) << a;
        for (int b : {OfdSealItem::PENDING, OfdSealItem::INVALID, OfdSealItem::UNCOVERED}) {
            if (a < b) {
                EXPECT_GT(PagePixels::DifferingShare(drawn[a], drawn[b], 48), 0.001) << a << " " << b;
            }
        }
    }
    // The cross of an invalid one spans the box: the box's centre is marked.
    const QImage& invalid = drawn[OfdSealItem::INVALID];
    QRect marked;
    for (int y = 0; y < invalid.height(); ++y)
        for (int x = 0; x < invalid.width(); ++x)
            if (invalid.pixel(x, y) == qRgb(200, 0, 0))
                marked |= QRect(x, y, 1, 1);
    EXPECT_EQ(invalid.pixel(marked.center()), qRgb(200, 0, 0));
}
