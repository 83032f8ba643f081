// Page view, page items and drawing nodes, offscreen at 96 dpi: layout and
// zoom tables, node geometry, and pixels of rendered pages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

#include "OFDView/GraphicsOfdItem.h"
#include "OFDView/OFDGraphicsView.h"
#include "OFDView/OFDView.h"
#include "OFDView/OfdNode.h"
#include "OFDView/OfdSealItem.h"
#include "OfdPackage.h"
#include "OfdTestDoc.h"
#include "PagePixels.h"
#include "PaginEx.h"


// Lets a QVariant hold Qt::MouseButton, so that value<Qt::MouseButton>() can read the button back
// from a recorded PageClick. The macro specialises one of Qt's templates and has to stand at
// global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Qt::MouseButton)

namespace {

using PagePixels::K;
using PagePixels::Render;

// Draws at A4 whatever area the document declares, so a length in mm times K is a pixel position
// in the result, an image of 794 x 1123 pixels.
QImage RenderPage(OfdTestDoc& doc, int page = 0)
{
    return PagePixels::RenderPage(doc, page, QSizeF(210, 297));
}

// Compares the low 24 bits, red, green and blue, and drops alpha. There is no tolerance, so a
// point must lie inside a flat area, clear of anti-aliased edges.
bool IsColour(const QImage& image, int x, int y, QRgb rgb)
{
    return (image.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF);
}

}  // namespace

// Checks the rectangle each page item takes in the scene of a view 1000 pixels wide. Centring puts
// the left edge at (1000 - 793.70) / 2 = 103.15.
TEST(PageView, ThreeA4PagesStackedAndCentred)
{
    OfdTestDoc doc(3);
    ASSERT_TRUE(doc.IsOpen());
    OFDView view;
    view.resize(1000, 700);
    view.Open(doc.Library());
    const auto& items = view.GetGraphicsView()->GetPageItems();
    ASSERT_EQ(items.size(), 3);
    // The first page starts 10 pixels down and the tops are 1132 apart. With a page height of
    // 1122.52 that leaves 9.48 pixels between pages; the tops stay whole numbers, which is why
    // they are compared exactly.
    const double tops[] = {10, 1142, 2274};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QRectF r = items[i]->boundingRect();
        EXPECT_NEAR(r.x(), 103.15, 0.01);
        EXPECT_NEAR(r.width(), 793.70, 0.01);
        EXPECT_NEAR(r.height(), 1122.52, 0.01);
        EXPECT_DOUBLE_EQ(r.y(), tops[i]);
        // QGraphicsItem::UserType is 65536, so this is UserType + 4, outside the numbers Qt keeps
        // for its own items.
        EXPECT_EQ(items[i]->type(), 65540);
        EXPECT_EQ(items[i]->GetPageIndex(), i);
    }
}

// Each case opens a document of one page and compares the size of its item with the expected size
// in mm times K. An own area wins when it is usable. With a width of 0 the whole area is dropped,
// so its height of 200 is not kept either. A width of 1e30 is cut to 5080 mm (19200 pixels) while
// the height of 50 stays.
TEST(PageView, PageSizesFromPageDefaultOrA4)
{
    struct Case {
        const char* what;
        QByteArray document;  // replaces the default page area when set
        QByteArray page;      // before the content
        double w, h;
    } cases[] = {
        {"own area", {}, "<ofd:Area><ofd:PhysicalBox>0 0 100 200</ofd:PhysicalBox></ofd:Area>", 100, 200},
        {"own width 0", {}, "<ofd:Area><ofd:PhysicalBox>0 0 0 200</ofd:PhysicalBox></ofd:Area>", 210, 297},
        {"no default, no own", "<ofd:CommonData><ofd:MaxUnitID>5</ofd:MaxUnitID></ofd:CommonData>", "", 210, 297},
        {"huge own size bounded", {}, "<ofd:Area><ofd:PhysicalBox>0 0 1e30 50</ofd:PhysicalBox></ofd:Area>", 5080, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMap<QString, QByteArray> files{{OfdTestDoc::PageName(0), OfdTestDoc::LayerPage("", c.page)}};
        // Replacing Document.xml replaces its page list too, so the list is written again here
        // with the one page; without it the document would have no page to measure.
        if (!c.document.isEmpty())
            files["Doc_0/Document.xml"] = OfdPackage::Xml(
                "ofd:Document", c.document + "<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>"
                                             "</ofd:Pages>");
        OfdTestDoc doc(1, files);
        ASSERT_TRUE(doc.IsOpen());
        OFDView view;
        view.resize(1000, 700);
        view.Open(doc.Library());
        ASSERT_EQ(view.GetGraphicsView()->GetPageItems().size(), 1);
        const QRectF r = view.GetGraphicsView()->GetPageItems()[0]->boundingRect();
        EXPECT_NEAR(r.width(), c.w * K, 0.01);
        EXPECT_NEAR(r.height(), c.h * K, 0.01);
    }
}

// A page whose content cannot be parsed still gets an item with its own index, so the indexes of
// the pages after it do not shift.
TEST(PageView, PageWhoseFileFailsKeepsItsPlace)
{
    QMap<QString, QByteArray> files{{OfdTestDoc::PageName(1), "not xml"}};
    OfdTestDoc doc(3, files);
    ASSERT_TRUE(doc.IsOpen());
    OFDView view;
    view.resize(1000, 700);
    view.Open(doc.Library());
    const auto& items = view.GetGraphicsView()->GetPageItems();
    ASSERT_EQ(items.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(items[i]->GetPageIndex(), i);
    // The failed page paints blank and never loads.
    const QImage blank = Render(items[1]);
    // Render fills the image with grey first, so white at this point shows that the item painted
    // its page background and did not merely return early.
    EXPECT_TRUE(IsColour(blank, 10, 10, qRgb(255, 255, 255)));
}

// Drawing a long document keeps the nodes of the pages drawn last, not of
// all: a page drawn longest ago drops its nodes and makes them again, the
// same, when it is drawn once more.
TEST(PageView, NodesOfPagesDrawnLongAgoGo)
{
    // The size of the page matters: 30,000 nodes of one page may stay in memory, but the 60,000 of
    // two pages may not, so drawing a second page forces the first one out. With small pages both
    // would stay loaded and the checks below would fail.
    QByteArray objects;
    for (int i = 0; i < 30000; ++i)
        objects += "<ofd:PathObject ID=\"" + QByteArray::number(i + 10) +
                   "\" Boundary=\"0 0 1 1\"><ofd:AbbreviatedData>M 0 0 L 1 1</ofd:AbbreviatedData></ofd:PathObject>";
    const QByteArray page =
        OfdPackage::PageXml("<ofd:Content><ofd:Layer ID=\"5\">" + objects + "</ofd:Layer></ofd:Content>");
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 3; ++i)
        files[OfdTestDoc::PageName(i)] = page;
    OfdTestDoc doc(3, files);
    ASSERT_TRUE(doc.IsOpen());
    OFDView view;
    view.resize(1000, 700);
    view.Open(doc.Library());
    const auto& items = view.GetGraphicsView()->GetPageItems();
    ASSERT_EQ(items.size(), 3);
    // Render calls paint directly and the view is not shown, so the order of these calls alone
    // decides which page was drawn last.
    const QImage first = Render(items[0]);
    EXPECT_EQ(items[0]->GetNodeCount(), 30000);
    Render(items[1]);
    EXPECT_FALSE(items[0]->IsLoaded());
    EXPECT_EQ(items[0]->GetNodeCount(), 0);
    EXPECT_TRUE(items[1]->IsLoaded());
    // Page 0 has no nodes at this moment, so this paint has to build them again, and the result
    // must match the first picture pixel for pixel. It also pushes out page 1 in turn.
    EXPECT_EQ(Render(items[0]), first);
    EXPECT_EQ(items[0]->GetNodeCount(), 30000);
    EXPECT_FALSE(items[1]->IsLoaded());
    // Page 2 was never drawn: opening a document creates its item but not its nodes.
    EXPECT_FALSE(items[2]->IsLoaded());
}

// One step in multiplies the factor by 1.25 and one step out by 0.8. A step that would pass a
// limit leaves the factor as it is and does not clamp it to a round number.
TEST(PageView, ZoomStepsAndLimits)
{
    OfdTestDoc doc(2);
    OFDView view;
    view.resize(800, 600);
    view.Open(doc.Library());
    // Powers of 1.25 up to 1.25^9 = 7.45. The last value is repeated because the tenth step, which
    // would give 9.31, is refused.
    const double in[] = {1.25, 1.5625, 1.953, 2.441, 3.052, 3.815, 4.768, 5.96, 7.45, 7.45};
    for (double expected : in) {
        view.ZoomIn();
        EXPECT_NEAR(view.GetZoomFactor(), expected, 0.005);
        // The factor kept by the view and the scale of the graphics view must move together;
        // positions on the page are mapped through the transform.
        EXPECT_NEAR(view.GetGraphicsView()->transform().m11(), view.GetZoomFactor(), 1e-9);
    }
    view.Close();
    // Closing resets the zoom, so the steps out below start from 1 again and not from 7.45.
    EXPECT_DOUBLE_EQ(view.GetZoomFactor(), 1.0);
    view.Open(doc.Library());
    double factor = 1.0;
    for (int i = 0; i < 8; ++i) {
        view.ZooOut();
        factor *= 0.8;
    }
    EXPECT_NEAR(view.GetZoomFactor(), 0.168, 0.001);
    // A ninth step would give 0.134 and is refused. The variable factor is deliberately not
    // multiplied here and still holds 0.8^8 = 0.168.
    view.ZooOut();
    EXPECT_NEAR(view.GetZoomFactor(), factor, 1e-9);
}

// The wheel zooms when its own event carries Control, whatever the view saw
// of the key (the focus may be elsewhere, or Control released over another window).
TEST(PageView, ControlWheelZoomsThroughTheLimits)
{
    // Drives the zoom with hand-made events: first with the Control key down but a wheel event
    // without the modifier, then with the key up and the modifier set. The second wheel alone may
    // zoom.
    OfdTestDoc doc(1);
    OFDView view;
    view.resize(800, 600);
    view.Open(doc.Library());
    OFDGraphicsView* g = view.GetGraphicsView();
    auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        // The position hardly matters here. What counts is the angle delta, where 120 is one notch
        // of a usual wheel, and the modifiers, which travel with the event itself.
        QWheelEvent event(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        // Wheel events reach a scroll area through its viewport, so the event is sent there;
        // sendEvent returns after it has been handled, and the zoom can be read at once.
        QApplication::sendEvent(g->viewport(), &event);
    };
    const double start = view.GetZoomFactor();
    QKeyEvent control(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(g, &control);
    wheel(120, Qt::NoModifier);
    // The view has seen Control pressed, yet this wheel event did not carry it, so the factor
    // stays.
    EXPECT_NEAR(view.GetZoomFactor(), start, 1e-9);
    QKeyEvent released(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QApplication::sendEvent(g, &released);
    for (int i = 0; i < 3; ++i)
        wheel(120, Qt::ControlModifier);
    // Three notches from 1: 1.25^3 = 1.953.
    EXPECT_NEAR(view.GetZoomFactor(), 1.953, 0.001);
    // Six more notches reach 1.25^9 = 7.45; the other fourteen must change nothing.
    for (int i = 0; i < 20; ++i)
        wheel(120, Qt::ControlModifier);
    EXPECT_NEAR(view.GetZoomFactor(), 7.45, 0.01);
    EXPECT_NEAR(g->transform().m11(), view.GetZoomFactor(), 1e-9);
    // Seventeen notches lead from 1.25^9 down to 0.8^8 = 0.168, so forty go well past the lower
    // limit. The range below accepts a stop at 0.168 or one step further at 0.134.
    for (int i = 0; i < 40; ++i)
        wheel(-120, Qt::ControlModifier);
    EXPECT_GE(view.GetZoomFactor(), 0.13);
    EXPECT_LT(view.GetZoomFactor(), 0.2);
}

// ShowPage takes an index from 0 and scrolls so that the top of that page meets the top of the
// view. An index outside 0 to 2 is ignored.
TEST(PageView, ShowPageAndReadingLine)
{
    OfdTestDoc doc(3);
    OFDView view;
    view.resize(1000, 700);
    view.Open(doc.Library());
    view.show();
    OFDGraphicsView* g = view.GetGraphicsView();
    // The spy is made after Open, so signals sent while the document was being opened are not
    // recorded.
    QSignalSpy changed(&view, &OFDView::PageNOChanged);
    view.ShowPage(1);
    // 1142 is the top of the second page in the layout of three A4 pages; at zoom 1 scene and
    // scroll bar units are the same.
    EXPECT_EQ(g->verticalScrollBar()->value(), 1142);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).toInt(), 1);
    const int before = g->verticalScrollBar()->value();
    // One index too low and one too high, and neither may move the scroll bar. The current page
    // stays 1, which is where NextPage below continues from.
    view.ShowPage(-1);
    view.ShowPage(3);
    EXPECT_EQ(g->verticalScrollBar()->value(), before);
    view.NextPage();
    EXPECT_EQ(g->GetCurrentPage(), 2);
}

// Each row becomes one path object, and the elements of the QPainterPath built from it are
// compared in order. A row shows what happens to a close, an arc, an unknown letter (skipped), a
// line lacking its second number (dropped) and a quadratic curve. Lengths are in mm and come out
// times K, so 10 becomes 37.795.
TEST(DrawingNodes, PathDataTable)
{
    struct Case {
        const char* data;
        // QPainterPath stores a cubic curve as three elements, two control points and the end, so
        // the arc of two curves has 1 + 3 + 3 = 7. Its control points lie 0.5523 x 18.898 = 10.437
        // from the ends. Closing adds a line back to the start, hence the fourth point of the
        // first row.
        QVector<QPointF> points;  // every element, in pixels
    } cases[] = {
        {"M 0 0 L 10 0 L 10 10 C", {{0, 0}, {37.795, 0}, {37.795, 37.795}, {0, 0}}},
        // An arc (sweep 1: clockwise on the page) is a half circle in two
        // quarter-turn curves, over the top.
        {"M 0 0 A 5 5 0 0 1 10 0",
         {{0, 0}, {0, -10.437}, {8.461, -18.898}, {18.898, -18.898}, {29.335, -18.898}, {37.795, -10.437},
          {37.795, 0}}},
        {"M 0 0 X L 1 1", {{0, 0}, {3.780, 3.780}}},
        {"M 0 0 L 10", {{0, 0}}},
        // A quadratic curve becomes the equivalent cubic one.
        {"S 1 1 Q 2 2 3 3", {{3.780, 3.780}, {6.299, 6.299}, {8.819, 8.819}, {11.339, 11.339}}},
    };
    // The rows share one page, and units come back in the order they were written, so index i
    // below belongs to cases[i].
    QByteArray inner;
    for (const Case& c : cases)
        inner += QByteArray("<ofd:PathObject ID=\"1\" Boundary=\"0 0 50 50\"><ofd:AbbreviatedData>") + c.data
                 + "</ofd:AbbreviatedData></ofd:PathObject>";
    OfdTestDoc doc(1, {{OfdTestDoc::PageName(0), OfdTestDoc::LayerPage(inner)}});
    const auto units = doc.Units();
    ASSERT_EQ(units.size(), int(std::size(cases)));
    for (int i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(cases[i].data);
        // The cast is unchecked and holds because the page contains nothing but path objects.
        OfdPathNode node(static_cast<CT_Path*>(units[i]));
        const QPainterPath& path = node.GetPath();
        // This has to stop the test on a mismatch, since the loop below indexes points by element
        // number.
        ASSERT_EQ(path.elementCount(), cases[i].points.size());
        for (int e = 0; e < path.elementCount(); ++e) {
            EXPECT_NEAR(path.elementAt(e).x, cases[i].points[e].x(), 0.001);
            EXPECT_NEAR(path.elementAt(e).y, cases[i].points[e].y(), 0.001);
        }
    }
}

// Path data is drawn up to a fixed number of items, so a path costs memory
// in proportion to its text whatever it holds.
TEST(DrawingNodes, PathDataIsBoundedByItsItems)
{
    // Builds 400,000 lines, 1,200,003 items with the move, against a bound of 1,048,576. A letter
    // and its two numbers count as three items; the one item left over at the end is no whole line
    // and adds nothing.
    QByteArray data = "M 0 0";
    data.reserve(8 * 400000);
    for (int i = 0; i < 200000; ++i)
        data += " L 1 1 L 2 2";
    QByteArray inner;
    // The second path mixes tabs, line breaks and double spaces: white space of any of these kinds
    // separates items, and a run of it adds no empty item. It yields a move and a line.
    for (const QByteArray& d : {data, QByteArray("  M\t0 \n0\r\nL 1  1 ")})
        inner += "<ofd:PathObject ID=\"1\" Boundary=\"0 0 50 50\"><ofd:AbbreviatedData>" + d
                 + "</ofd:AbbreviatedData></ofd:PathObject>";
    OfdTestDoc doc(1, {{OfdTestDoc::PageName(0), OfdTestDoc::LayerPage(inner)}});
    const auto units = doc.Units();
    ASSERT_EQ(units.size(), 2);
    // 2^20 items: the move and 349,524 whole lines.
    EXPECT_EQ(OfdPathNode(static_cast<CT_Path*>(units[0])).GetPath().elementCount(), 1 + ((1 << 20) - 3) / 3);
    EXPECT_EQ(OfdPathNode(static_cast<CT_Path*>(units[1])).GetPath().elementCount(), 2);
}

// Three paths cover what a node takes from the attributes and what it assumes when they are
// absent. A missing pen or brush is a null pointer, so code that draws has to test for it.
TEST(DrawingNodes, PenBrushAndRule)
{
    OfdTestDoc doc(1, {{OfdTestDoc::PageName(0),
                        OfdTestDoc::LayerPage(
                            "<ofd:PathObject ID=\"1\" Boundary=\"0 0 5 5\"><ofd:AbbreviatedData>M 0 0 L 1 1"
                            "</ofd:AbbreviatedData></ofd:PathObject>"
                            "<ofd:PathObject ID=\"2\" Boundary=\"0 0 5 5\" Stroke=\"false\" Fill=\"true\" Rule=\"even-odd\">"
                            "<ofd:AbbreviatedData>M 0 0 L 1 1</ofd:AbbreviatedData></ofd:PathObject>"
                            "<ofd:PathObject ID=\"3\" Boundary=\"0 0 5 5\" Fill=\"true\" Rule=\"Even-Odd\" LineWidth=\"2\">"
                            "<ofd:StrokeColor Value=\"0 0 255\"/><ofd:FillColor Value=\"255 0 0\" Alpha=\"128\"/>"
                            "<ofd:AbbreviatedData>M 0 0 L 1 1</ofd:AbbreviatedData></ofd:PathObject>")}});
    const auto units = doc.Units();
    ASSERT_EQ(units.size(), 3);
    // Neither Stroke nor Fill is given: the path is stroked in black and not filled.
    OfdPathNode plain(static_cast<CT_Path*>(units[0]));
    ASSERT_NE(plain.GetPen(), nullptr);
    EXPECT_NEAR(plain.GetPen()->widthF(), 1.334, 0.001);  // 0.353 mm, not rounded
    EXPECT_EQ(plain.GetPen()->capStyle(), Qt::FlatCap);
    EXPECT_EQ(plain.GetPen()->joinStyle(), Qt::SvgMiterJoin);
    EXPECT_EQ(plain.GetPen()->color(), QColor(Qt::black));
    EXPECT_EQ(plain.GetBrush(), nullptr);

    // Filled without a FillColor, the path has a brush, but one with alpha 0, so the fill cannot
    // be seen. The rule is matched with its capitals: "even-odd" is not recognised and the winding
    // rule stays, while "Even-Odd" in the third path is.
    OfdPathNode filled(static_cast<CT_Path*>(units[1]));
    EXPECT_EQ(filled.GetPen(), nullptr);
    ASSERT_NE(filled.GetBrush(), nullptr);
    EXPECT_EQ(filled.GetBrush()->color().alpha(), 0);
    EXPECT_EQ(filled.GetPath().fillRule(), Qt::WindingFill);

    OfdPathNode both(static_cast<CT_Path*>(units[2]));
    // 2 mm times K. Stroke is absent here as well, so the pen exists beside the brush.
    EXPECT_NEAR(both.GetPen()->widthF(), 7.559, 0.001);
    EXPECT_EQ(both.GetPen()->color(), QColor(0, 0, 255));
    EXPECT_EQ(both.GetBrush()->color(), QColor(255, 0, 0, 128));
    EXPECT_EQ(both.GetPath().fillRule(), Qt::OddEvenFill);
}

// Checks how a text node resolves its font, colour and character positions, first against the
// resources of the document and then without a matching font.
TEST(DrawingNodes, TextFontColourAndPositions)
{
    QMap<QString, QByteArray> files{
        {"Doc_0/PublicRes.xml",
         OfdPackage::Xml("ofd:Res",
                         "<ofd:Fonts><ofd:Font ID=\"3\" FontName=\"WenQuanYi Micro Hei\" Bold=\"true\"/></ofd:Fonts>"
                         "<ofd:DrawParams><ofd:DrawParam ID=\"7\"><ofd:FillColor Value=\"0 128 0\"/></ofd:DrawParam>"
                         "</ofd:DrawParams>")},
        {"Doc_0/Document.xml",
         OfdPackage::Xml("ofd:Document",
                         "<ofd:CommonData><ofd:MaxUnitID>20</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 210 297"
                         "</ofd:PhysicalBox></ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes></ofd:CommonData>"
                         "<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/></ofd:Pages>")},
        {OfdTestDoc::PageName(0),
         OfdTestDoc::LayerPage("<ofd:TextObject ID=\"1\" Font=\"3\" Size=\"3.5\" Boundary=\"0 0 100 20\" DrawParam=\"7\">"
                               "<ofd:TextCode X=\"0\" Y=\"10\" DeltaX=\"5\">AB</ofd:TextCode>"
                               "<ofd:TextCode X=\"20\" Y=\"10\">C</ofd:TextCode></ofd:TextObject>"
                               "<ofd:TextObject ID=\"2\" Font=\"99\" Size=\"10\" Weight=\"700\" Boundary=\"0 0 50 50\">"
                               "<ofd:FillColor Value=\"255 0 0\"/><ofd:TextCode X=\"1\" Y=\"9\">中</ofd:TextCode>"
                               "</ofd:TextObject>")}};
    OfdTestDoc doc(1, files);
    ASSERT_TRUE(doc.IsOpen());
    Document* d = doc.Library()->GetOFD()->DocBodies[0]->Document;
    const auto units = doc.Units();
    ASSERT_EQ(units.size(), 2);

    // The node gets the document's font and parameter tables to resolve Font="3" and
    // DrawParam="7". The object has no colour of its own, so the green of the draw parameter
    // applies.
    OfdTextNode ab(static_cast<CT_Text*>(units[0]), d->Fonts, d->DrawParams);
    // The size is in mm as well: 3.5 times K.
    EXPECT_NEAR(ab.GetPixelSize(), 13.228, 0.001);
    EXPECT_EQ(ab.GetFont().weight(), 40);  // Weight 400 wins over the font's Bold
    EXPECT_EQ(ab.GetFont().family(), QString("WenQuanYi Micro Hei"));
    EXPECT_EQ(ab.GetColor(), QColor(0, 128, 0));
    // One position for each character over both text codes. A starts at 0, B follows after DeltaX
    // 5 mm = 18.90 pixels, and C starts its own code at 20 mm = 75.59, not after B.
    ASSERT_EQ(ab.GetPositions().size(), 3);
    EXPECT_NEAR(ab.GetPositions()[0].x(), 0, 0.01);
    EXPECT_NEAR(ab.GetPositions()[1].x(), 18.90, 0.01);
    EXPECT_NEAR(ab.GetPositions()[2].x(), 75.59, 0.01);

    OfdTextNode other(static_cast<CT_Text*>(units[1]), d->Fonts, d->DrawParams);
    // No font has the ID 99, so the node falls back to a fixed family name and still draws.
    EXPECT_EQ(other.GetFont().family(), QString("New Sun"));
    // The weight is a tenth of the one in the file: 700 becomes 70, as 400 became 40 above.
    EXPECT_EQ(other.GetFont().weight(), 70);
    EXPECT_EQ(other.GetColor(), QColor(255, 0, 0));

    // Ink of the red character lies inside its cell.
    const QImage page = RenderPage(doc);
    // The cell is 10 mm wide from x = 1 mm and ends at y = 10 mm, just under the baseline at 9 mm.
    // Counting strong red leaves out white paper and the green text of the first object. The
    // threshold is low because the glyph's shape depends on the installed font.
    int red = 0;
    for (int y = 0; y < int(10 * K); ++y)
        for (int x = int(1 * K); x < int(11 * K); ++x)
            red += qRed(page.pixel(x, y)) > 200 && qGreen(page.pixel(x, y)) < 100;
    EXPECT_GT(red, 10);
}

// Draws whole pages and probes single pixels at places worked out from the mm values in the XML.
// Page 0 holds a square, an image, a composite and a template; page 1 has just the same composite,
// so the two drawings of it can be compared.
TEST(DrawingNodes, PixelsOfPathsImagesCompositesAndTemplates)
{
    QMap<QString, QByteArray> files{
        {"Doc_0/Res/red.png", OfdTestDoc::Png(4, 4, 0xFFFF0000)},
        {"Doc_0/PublicRes.xml",
         OfdPackage::Xml("ofd:Res",
                         "<ofd:MultiMedias><ofd:MultiMedia ID=\"30\" Type=\"Image\"><ofd:MediaFile>red.png"
                         "</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias>"
                         "<ofd:CompositeGraphicUnits><ofd:CompositeGraphicUnit ID=\"40\" Width=\"50\" Height=\"20\">"
                         "<ofd:Content><ofd:TextObject ID=\"41\" Size=\"8\" Boundary=\"2 3 40 10\">"
                         "<ofd:FillColor Value=\"0 0 255\"/><ofd:TextCode X=\"0\" Y=\"7\">WW</ofd:TextCode>"
                         "</ofd:TextObject></ofd:Content></ofd:CompositeGraphicUnit></ofd:CompositeGraphicUnits>",
                         "BaseLoc=\"Res\"")},
        {"Doc_0/Document.xml",
         OfdPackage::Xml("ofd:Document",
                         "<ofd:CommonData><ofd:MaxUnitID>20</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 210 297"
                         "</ofd:PhysicalBox></ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes>"
                         "<ofd:TemplatePage ID=\"50\" BaseLoc=\"Tpls/Tpl_0/Content.xml\"/></ofd:CommonData>"
                         "<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>"
                         "<ofd:Page ID=\"2\" BaseLoc=\"Pages/Page_1/Content.xml\"/></ofd:Pages>")},
        // Template: a green square in its first layer, a black one in its second.
        {"Doc_0/Tpls/Tpl_0/Content.xml",
         OfdPackage::PageXml("<ofd:Content><ofd:Layer><ofd:PathObject ID=\"60\" Boundary=\"150 10 20 20\" "
                             "Stroke=\"false\" Fill=\"true\"><ofd:FillColor Value=\"0 200 0\"/>"
                             "<ofd:AbbreviatedData>M 0 0 L 20 0 L 20 20 L 0 20 C</ofd:AbbreviatedData>"
                             "</ofd:PathObject></ofd:Layer><ofd:Layer><ofd:PathObject ID=\"61\" "
                             "Boundary=\"150 50 20 20\" Stroke=\"false\" Fill=\"true\"><ofd:FillColor Value=\"0 0 0\"/>"
                             "<ofd:AbbreviatedData>M 0 0 L 20 0 L 20 20 L 0 20 C</ofd:AbbreviatedData>"
                             "</ofd:PathObject></ofd:Layer></ofd:Content>")},
        {OfdTestDoc::PageName(0),
         OfdTestDoc::LayerPage(
             "<ofd:PathObject ID=\"1\" Boundary=\"10 10 30 30\" Stroke=\"false\" Fill=\"true\">"
             "<ofd:FillColor Value=\"255 0 0\"/><ofd:AbbreviatedData>M 0 0 L 30 0 L 30 30 L 0 30 C"
             "</ofd:AbbreviatedData></ofd:PathObject>"
             "<ofd:ImageObject ID=\"2\" ResourceID=\"30\" Boundary=\"10 100 60 40\" CTM=\"50 0 0 30 0 0\"/>"
             "<ofd:CompositeObject ID=\"3\" ResourceID=\"40\" Boundary=\"100 200 50 20\"/>",
             "<ofd:Template TemplateID=\"50\"/>")},
        {OfdTestDoc::PageName(1),
         OfdTestDoc::LayerPage("<ofd:CompositeObject ID=\"4\" ResourceID=\"40\" Boundary=\"100 200 50 20\"/>")},
    };
    OfdTestDoc doc(2, files);
    ASSERT_TRUE(doc.IsOpen());
    const QImage page = RenderPage(doc);
    // Probes compare exactly, so they sit in the middle of flat areas or clearly outside an edge.
    const QRgb red = qRgb(255, 0, 0), white = qRgb(255, 255, 255);
    // Filled square without outline.
    EXPECT_TRUE(IsColour(page, int(25 * K), int(25 * K), red));
    // The square starts at 10 mm; 9 mm is outside it, and an outline around it would show here.
    EXPECT_TRUE(IsColour(page, int(9 * K), int(25 * K), white));
    // Image through CTM 50 x 30 mm: 188.98 x 113.39 pixels from its Boundary origin.
    const int ix = int(10 * K), iy = int(100 * K);
    // Close to the far corner, 185 of 188.98 and 110 of 113.39 pixels, so an image drawn too small
    // fails.
    EXPECT_TRUE(IsColour(page, ix + 185, iy + 110, red));
    // Past the image but still inside the Boundary, which is 60 x 40 mm or 226.8 x 151.2 pixels.
    // Red here would mean that the image was stretched to the Boundary and the CTM ignored. The
    // next probe does the same below the image.
    EXPECT_TRUE(IsColour(page, ix + 193, iy + 50, white));
    EXPECT_TRUE(IsColour(page, ix + 50, iy + 117, white));
    // Template: both its layers.
    EXPECT_TRUE(IsColour(page, int(160 * K), int(20 * K), qRgb(0, 200, 0)));
    // The second layer's square; a template of which just the first layer is drawn would leave
    // white here.
    EXPECT_TRUE(IsColour(page, int(160 * K), int(60 * K), qRgb(0, 0, 0)));
    // The composite's texts at the same place on both pages, also drawn again.
    auto blueBox = [](const QImage& img) {
        // Starts as a null rectangle, and uniting with that gives the other one, so the box ends
        // up as the smallest one around the blue pixels. Without any blue it stays empty, which is
        // checked before its edges are used.
        QRect box;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qBlue(img.pixel(x, y)) > 150 && qRed(img.pixel(x, y)) < 100 && qGreen(img.pixel(x, y)) < 100)
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    const QRect first = blueBox(page);
    ASSERT_FALSE(first.isEmpty());
    // The text lies at (2, 3) in the composite and the composite at (100, 200) on the page, so its
    // ink begins near (102, 203) mm. Two pixels are allowed for smoothing at the edges.
    EXPECT_GE(first.left(), int(102 * K) - 2);
    EXPECT_GE(first.top(), int(203 * K) - 2);
    EXPECT_LE(first.bottom(), int(212 * K));
    // Drawn twice on purpose: drawing a shared composite must not change it, for example by adding
    // its offset a second time.
    EXPECT_EQ(blueBox(RenderPage(doc, 1)), first);
    EXPECT_EQ(blueBox(RenderPage(doc, 1)), first);
}

// A seal covers its Boundary, here 10 to 50 mm across and 20 to 60 mm down, unless its Clip has an
// area. Hit points are in pixels, hence the factor K.
TEST(SealItem, HitTestUsesTheClipWhenItHasArea)
{
    StampAnnot annot;
    annot.Boundary = QRectF(10, 20, 40, 40);
    Signatures_Signature entry;
    entry.ID = 7;
    OfdSealItem whole(&annot, nullptr, &entry, nullptr);
    EXPECT_EQ(whole.GetSignId(), 7);
    // The top left corner counts as inside; the far corner is tested 0.01 pixel within the edge.
    EXPECT_TRUE(whole.TestHit(QPointF(10 * K, 20 * K)));
    EXPECT_TRUE(whole.TestHit(QPointF(50 * K - 0.01, 60 * K - 0.01)));
    EXPECT_FALSE(whole.TestHit(QPointF(9 * K, 30 * K)));

    // The Clip is measured from the corner of the Boundary: y 20 to 40 in the seal is 40 to 60 mm
    // on the page. So 25 mm is now outside, though still in the Boundary, and 50 mm is inside.
    annot.Clip = QRectF(0, 20, 40, 20);
    OfdSealItem clipped(&annot, nullptr, &entry, nullptr);
    EXPECT_FALSE(clipped.TestHit(QPointF(30 * K, 25 * K)));
    EXPECT_TRUE(clipped.TestHit(QPointF(30 * K, 50 * K)));

    // A clip without width is treated as no clip, and the same point at 25 mm hits again. Taken
    // literally it would leave a seal that can never be clicked.
    annot.Clip = QRectF(0, 20, 0, 20);
    OfdSealItem zeroWidth(&annot, nullptr, &entry, nullptr);
    EXPECT_TRUE(zeroWidth.TestHit(QPointF(30 * K, 25 * K)));

    // Without a signature nothing is drawn and nothing breaks.
    QImage image(300, 300, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    whole.Draw(&painter);
    painter.end();
    EXPECT_FALSE(whole.IsLoaded());
    // The point lies within the seal's Boundary, which spans about 38 to 189 by 76 to 227 pixels,
    // so a seal that painted something would show here.
    EXPECT_TRUE(IsColour(image, 100, 150, qRgb(255, 255, 255)));
}

// Two seals overlap on one page. A right click on the overlap must select one seal, the one set
// first, and a click must still be reported for the page; a left click reports the page click
// alone.
TEST(PageItem, RightClickOnSealSelectsFirstThenReportsTheClick)
{
    OfdTestDoc doc(1);
    // The page item is given the addresses of these objects. They are declared before the view, so
    // they are destroyed after it.
    StampAnnot a, b;
    a.Boundary = QRectF(10, 10, 40, 40);
    b.Boundary = QRectF(30, 30, 40, 40);
    Signatures_Signature ea, eb;
    ea.ID = 1;
    eb.ID = 2;
    OFDView view;
    view.resize(1000, 700);
    view.Open(doc.Library());
    view.show();
    GraphicsOfdItem* item = view.GetGraphicsView()->GetPageItems()[0];
    item->SetSeal(&a, nullptr, &ea);
    item->SetSeal(&b, nullptr, &eb);
    QSignalSpy seals(&view, &OFDView::SealSelected);
    // A spy looks up the types of the signal's arguments when it is made, so the registration has
    // to come before the spy on PageClick.
    qRegisterMetaType<Qt::MouseButton>("Qt::MouseButton");
    QSignalSpy clicks(&view, &OFDView::PageClick);
    OFDGraphicsView* g = view.GetGraphicsView();
    auto press = [&](QPointF pagePoint, Qt::MouseButton button) {
        // A page item's rectangle is in scene coordinates, so adding a point on the page to its
        // corner gives a scene point. Mapping it to the viewport takes scrolling and zoom into
        // account.
        const QPoint at = g->mapFromScene(item->boundingRect().topLeft() + pagePoint);
        // A click is a press and a release. The press lists the button as held down, the release
        // no longer does.
        QMouseEvent e(QEvent::MouseButtonPress, at, g->viewport()->mapToGlobal(at), button, button, Qt::NoModifier);
        QApplication::sendEvent(g->viewport(), &e);
        QMouseEvent r(QEvent::MouseButtonRelease, at, g->viewport()->mapToGlobal(at), button, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(g->viewport(), &r);
    };
    // Seal a ends at 50 mm and seal b starts at 30 mm, so (40, 40) is in both.
    press(QPointF(40 * K, 40 * K), Qt::RightButton);  // in the overlap
    ASSERT_EQ(seals.size(), 1);
    EXPECT_EQ(seals[0].at(0).toInt(), 1);
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0].at(2).value<Qt::MouseButton>(), Qt::RightButton);
    press(QPointF(40 * K, 40 * K), Qt::LeftButton);
    // Still one: the left click added nothing to the selections, while the clicks went from one to
    // two.
    EXPECT_EQ(seals.size(), 1);
    EXPECT_EQ(clicks.size(), 2);
    // The page corner is (0, 0) whatever the zoom.
    view.ZoomIn();
    view.ZoomIn();
    press(QPointF(0, 0), Qt::LeftButton);
    ASSERT_EQ(clicks.size(), 3);
    const QPointF corner = clicks[2].at(1).toPointF();
    // The click was rounded to a whole viewport pixel. At zoom 1.5625 that is less than one page
    // pixel, so a tolerance of 1 covers it.
    EXPECT_NEAR(corner.x(), 0, 1.0);
    EXPECT_NEAR(corner.y(), 0, 1.0);
    view.Close();
}

namespace {

// Page content as OFD and, by hand, as SVG with the same numbers (page
// millimetres; the SVG is 96 pixels per inch like the page view): filled
// and stroked paths, even-odd rule, a curve, colour with alpha, an image;
// each object clipped to its Boundary (a nested svg element).
// Texts are left out: the two renderers find different fonts.
const char kSvgPage[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
 width="384" height="288" viewBox="0 0 101.6 76.2">
<rect width="101.6" height="76.2" fill="#fff"/>
<svg x="%2" y="6.35" width="31.75" height="19.05">
<path d="M 0 0 L 31.75 0 L 31.75 19.05 L 0 19.05 Z" fill="rgb(255,0,0)"/></svg>
<svg x="25.4" y="19.05" width="19.05" height="12.7">
<path d="M 0 0 L 19.05 0 L 19.05 12.7 L 0 12.7 Z" fill="rgb(0,0,255)" fill-opacity="0.50196"/></svg>
<svg x="50.8" y="6.35" width="12.7" height="19.05">
<path d="M 0 0 L 12.7 0 L 12.7 19.05 L 0 19.05 Z" fill="rgb(0,160,0)" stroke="rgb(0,0,255)" stroke-width="0.8"/></svg>
<svg x="6.35" y="38.1" width="25.4" height="25.4">
<path fill-rule="evenodd" fill="rgb(200,120,0)"
 d="M 0 0 L 25.4 0 L 25.4 25.4 L 0 25.4 Z M 6.35 6.35 L 19.05 6.35 L 19.05 19.05 L 6.35 19.05 Z"/></svg>
<svg x="38.1" y="38.1" width="25.4" height="25.4">
<path d="M 0 25.4 C 0 0 25.4 0 25.4 25.4" fill="none" stroke="rgb(128,0,128)" stroke-width="0.8"/></svg>
<image x="69.85" y="38.1" width="25.4" height="19.05" preserveAspectRatio="none"
 xlink:href="data:image/png;base64,%1"/>
</svg>
)svg";

// The strings go into the XML unescaped and have to be valid there already. The colours are child
// elements and come before the path data.
QByteArray OfdPath(int id, const char* boundary, const char* attributes, const char* colours, const char* data)
{
    return QByteArray("<ofd:PathObject ID=\"") + QByteArray::number(id) + "\" Boundary=\"" + boundary + "\" " +
           attributes + ">" + colours + "<ofd:AbbreviatedData>" + data + "</ofd:AbbreviatedData></ofd:PathObject>";
}

// Four coloured quarters, drawn one to one (96 x 72 pixels in 25.4 x 19.05 mm).
QByteArray QuarterPng()
{
    QImage image(96, 72, QImage::Format_ARGB32);
    // The fill leaves red in the top left quarter, and the other three are painted over it. With
    // four different colours a flipped or turned image cannot match the right one.
    image.fill(qRgb(255, 0, 0));
    QPainter painter(&image);
    painter.fillRect(48, 0, 48, 36, qRgb(0, 170, 0));
    painter.fillRect(0, 36, 48, 36, qRgb(0, 0, 255));
    painter.fillRect(48, 36, 48, 36, qRgb(250, 220, 0));
    // Ends painting before the image is encoded below.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

// Draws one page from OFD and compares it with an SVG of the same content rendered by another
// program, which catches errors that probing single pixels would miss.
TEST(DrawingNodes, PageAgreesWithSvgRendering)
{
    // Without the program SvgShare returns 1.0 and the first case would fail, so its absence is
    // reported as a skip.
    if (!PagePixels::HaveRsvg())
        GTEST_SKIP() << "rsvg-convert (Debian's librsvg2-bin) is not installed: no SVG rendering to compare with";
    const QByteArray png = QuarterPng();
    // The objects stand in the order of the SVG, since path 2 is half transparent and lies partly
    // over path 1. The letters differ between the formats: C closes a figure here where SVG has Z,
    // and B is the cubic curve that SVG writes as C. Path 3 is stroked along its Boundary, so the
    // outer 0.4 mm of its line is clipped away in both.
    const QByteArray page = OfdTestDoc::LayerPage(
        OfdPath(1, "6.35 6.35 31.75 19.05", "Stroke=\"false\" Fill=\"true\"", "<ofd:FillColor Value=\"255 0 0\"/>",
                "M 0 0 L 31.75 0 L 31.75 19.05 L 0 19.05 C") +
        OfdPath(2, "25.4 19.05 19.05 12.7", "Stroke=\"false\" Fill=\"true\"",
                "<ofd:FillColor Value=\"0 0 255\" Alpha=\"128\"/>", "M 0 0 L 19.05 0 L 19.05 12.7 L 0 12.7 C") +
        OfdPath(3, "50.8 6.35 12.7 19.05", "Stroke=\"true\" Fill=\"true\" LineWidth=\"0.8\"",
                "<ofd:FillColor Value=\"0 160 0\"/><ofd:StrokeColor Value=\"0 0 255\"/>",
                "M 0 0 L 12.7 0 L 12.7 19.05 L 0 19.05 C") +
        OfdPath(4, "6.35 38.1 25.4 25.4", "Stroke=\"false\" Fill=\"true\" Rule=\"Even-Odd\"",
                "<ofd:FillColor Value=\"200 120 0\"/>",
                "M 0 0 L 25.4 0 L 25.4 25.4 L 0 25.4 C M 6.35 6.35 L 19.05 6.35 L 19.05 19.05 L 6.35 19.05 C") +
        OfdPath(5, "38.1 38.1 25.4 25.4", "Stroke=\"true\" Fill=\"false\" LineWidth=\"0.8\"",
                "<ofd:StrokeColor Value=\"128 0 128\"/>", "M 0 25.4 B 0 0 25.4 0 25.4 25.4") +
        "<ofd:ImageObject ID=\"6\" ResourceID=\"30\" Boundary=\"69.85 38.1 25.4 19.05\" "
        "CTM=\"25.4 0 0 19.05 0 0\"/>");
    OfdTestDoc doc(1, {{"Doc_0/Res/quarters.png", png},
                       {"Doc_0/Document.xml",
                        OfdPackage::Xml("ofd:Document",
                                        "<ofd:CommonData><ofd:MaxUnitID>20</ofd:MaxUnitID><ofd:PageArea>"
                                        "<ofd:PhysicalBox>0 0 101.6 76.2</ofd:PhysicalBox></ofd:PageArea>"
                                        "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes></ofd:CommonData>"
                                        "<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>"
                                        "</ofd:Pages>")},
                       {"Doc_0/PublicRes.xml",
                        OfdPackage::Xml("ofd:Res",
                                        "<ofd:MultiMedias><ofd:MultiMedia ID=\"30\" Type=\"Image\"><ofd:MediaFile>"
                                        "quarters.png</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias>",
                                        "BaseLoc=\"Res\"")},
                       {OfdTestDoc::PageName(0), page}});
    ASSERT_TRUE(doc.IsOpen());
    // 101.6 x 76.2 mm is 4 x 3 inches, exactly 384 x 288 pixels at 96 per inch. With no fraction
    // to round, both renderers use the same pixel grid.
    const QSizeF size = doc.Library()->GetPageSize(0);
    ASSERT_EQ(size, QSizeF(101.6, 76.2));
    // The item is built here with the page's own size, because the RenderPage helper above draws
    // at A4.
    GraphicsOfdItem item(QRectF(0, 0, size.width() * K, size.height() * K),
                         doc.Library()->GetOFD()->DocBodies[0]->Document, doc.Library());
    item.SetPageIndex(0);
    item.SetPage(doc.Library()->GetPage(0));
    QImage ours = Render(&item).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(ours.size(), QSize(384, 288));

    // The same SVG, and one whose red rectangle sits 3 mm further right: the
    // comparison tells them apart.
    struct Case {
        const char* redX;
        bool agrees;
    } cases[] = {{"6.35", true}, {"9.35", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redX);
        // Both markers are replaced in one call, %1 by the image data and %2 by the x of the red
        // rectangle.
        const QByteArray svg = QString::fromLatin1(kSvgPage).arg(QString::fromLatin1(png.toBase64()), c.redX).toUtf8();
        // The name contains the x value, so the pictures of the second case do not overwrite those
        // of the first.
        const double share = PagePixels::SvgShare(ours, svg, QString("paths-%1").arg(c.redX));
        // Of 110,592 pixels, 0.003 is about 330, room for differences along edges. A shift of 3 mm
        // is 11.3 pixels over 72 rows on both sides of the rectangle, about 1,630 pixels or 0.015,
        // five times the limit. The first case also proves that the SVG rendered, as a failure
        // would give 1.0.
        if (c.agrees)
            EXPECT_LT(share, 0.003) << share;
        else
            EXPECT_GT(share, 0.003) << share;
    }
}
