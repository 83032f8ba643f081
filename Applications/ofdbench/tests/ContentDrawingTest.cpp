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
#include "OFDView/OfdSealItem.h"
#include "OfdPackage.h"
#include "OfdTestDoc.h"
#include "PagePixels.h"
#include "PaginEx.h"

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

QImage SmallPage(const QByteArray& layer, const QByteArray& res = QByteArray(),
                 const QMap<QString, QByteArray>& more = {})
{
    QMap<QString, QByteArray> files = more;
    files["Doc_0/Document.xml"] = SmallDocument(res);
    files[OfdTestDoc::PageName(0)] = OfdTestDoc::LayerPage(layer);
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

// A 40 x 20 mm seal page: red left half inside a page block, blue right half.
IPaginEx* SealPackage()
{
    QMap<QString, QByteArray> files = OfdPackage::Basic(1);
    files["Doc_0/Document.xml"] = OfdPackage::Xml(
        "ofd:Document", "<ofd:CommonData><ofd:MaxUnitID>9</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 40 20"
                        "</ofd:PhysicalBox></ofd:PageArea></ofd:CommonData><ofd:Pages><ofd:Page ID=\"1\" "
                        "BaseLoc=\"Pages/Page_0/Content.xml\"/></ofd:Pages>");
    files[OfdTestDoc::PageName(0)] = OfdTestDoc::LayerPage(
        "<ofd:PageBlock>" + Square(1, "0 0 20 20", "255 0 0") + "</ofd:PageBlock>" +
        Square(2, "20 0 20 20", "0 0 255"));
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
        for (int b : {OfdSealItem::PENDING, OfdSealItem::INVALID, OfdSealItem::UNCOVERED})
            if (a < b)
                EXPECT_GT(PagePixels::DifferingShare(drawn[a], drawn[b], 48), 0.001) << a << " " << b;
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
