/*
 * Drives a shown PdfView with generated PDFs and checks its layout, zooming, paging, mouse
 * handling and painting through signals, scroll bar values and grabbed pixels. Each test gets a
 * new view and temporary folder from the fixture and fills the view from a file written there. The
 * expected positions follow one layout: a 6 pixel margin around the stack of pages and a 10 pixel
 * gap after each page. Sizes of pages after the first arrive later through the event loop, so
 * tests with unequal or unreadable pages poll for them.
 */
#include "PdfView.h"
#include "TestPdf.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// A4 at 96 logical dots per inch: 595 x 842 points give 793 x 1123 pixels.
constexpr int kPageW = 793;
constexpr int kPageH = 1123;

class PdfViewTest : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running. The 600 x 500 window is smaller than
    // an A4 page at zoom 1.0, so the view can scroll both ways.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        view.resize(600, 500);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
    }

    bool Load(const QByteArray& bytes)
    {
        // Each call writes a new file name, so a later load in the same test never overwrites the
        // file of the document still open.
        const QString path = dir.filePath(QString("doc%1.pdf").arg(++files));
        return TestPdf::Write(path, bytes) && view.loadDocument(QFile::encodeName(path).constData());
    }

    void Wheel(int delta, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        const QPoint pos(100, 100);
        // The modifiers travel in the event itself and no key press is sent. A delta of 120 is one
        // notch of a common wheel, positive when turned away from the user.
        QWheelEvent event(pos, view.viewport()->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &event);
    }

    // Declared before the view, so it is destroyed after it: the folder with the loaded files
    // outlives the view.
    QTemporaryDir dir;
    int files = 0;
    PdfView view;
};

TEST_F(PdfViewTest, ThreeA4PagesLayOutBelowEachOther)
{
    // Connected before the load, because the signal for page 0 is expected from loading itself.
    QSignalSpy pages(&view, &PdfView::pageNOChanged);
    ASSERT_TRUE(Load(TestPdf::MakeA4(3)));
    ASSERT_EQ(view.pageCount(), 3);
    // Width 6 + 793 + 6 = 805; height 6 + 3 * (1123 + 10) + 6 = 3411, so the last page has a gap
    // below it too.
    EXPECT_EQ(view.documentSize(), QSize(805, 3411));
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(view.pageGeometry(page), QRect(6, 6 + page * (kPageH + 10), kPageW, kPageH));
        EXPECT_EQ(view.GetPageSize(page), QSize(kPageW, kPageH));
    }
    // A page number outside 0 to 2 gives the size (-1, -1), not an empty one.
    EXPECT_EQ(view.GetPageSize(-1), QSize(-1, -1));
    EXPECT_EQ(view.GetPageSize(3), QSize(-1, -1));
    EXPECT_EQ(view.currentPage(), 0);
    ASSERT_FALSE(pages.isEmpty());
    EXPECT_EQ(pages.last().at(0).toInt(), 0);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 3411 - view.viewport()->height());
}

// A long document shows its first page at once: the other pages are laid
// out at the first page's size until their own sizes have been read on later
// turns of the event loop.
TEST_F(PdfViewTest, FirstPageShowsBeforeOtherSizesAreRead)
{
    // The first page is covered in red so that one pixel proves it was painted; the last is
    // smaller than the rest so that reading its real size shows in the layout.
    QVector<TestPage> pages(60);
    pages[0].boxes.append({QRectF(0, 0, 595, 842), QColor(255, 0, 0)});
    pages[59].width = 300;
    pages[59].height = 400;
    const QString path = dir.filePath("long.pdf");
    ASSERT_TRUE(TestPdf::Write(path, TestPdf::Make(pages)));
    ASSERT_TRUE(view.loadDocument(QFile::encodeName(path).constData()));
    EXPECT_EQ(view.pageCount(), 60);
    // No event loop turn may come between the load and this check, or the real size might already
    // be in.
    EXPECT_EQ(view.pageGeometry(59).size(), QSize(kPageW, kPageH));  // not read yet
    const QImage shown = view.viewport()->grab().toImage();
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, 100)), QColor(255, 0, 0));

    // 300 x 400 points times 96 / 72 give 400 x 533.3, rounded to 533. The macro runs the event
    // loop while it waits, which lets the sizes arrive.
    QTRY_COMPARE_WITH_TIMEOUT(view.pageGeometry(59).size(), QSize(400, 533), 60000);
    // The 59 pages above keep their A4 height, so only the last page's share of the total shrinks:
    // 66853 + 533 + 10 + 6 = 67402.
    EXPECT_EQ(view.documentSize().height(), 6 + 59 * (kPageH + 10) + 533 + 10 + 6);
}

TEST_F(PdfViewTest, PagesAreCentredInAWiderViewport)
{
    TestPage small;
    small.width = 300;
    small.height = 400;
    ASSERT_TRUE(Load(TestPdf::Make({TestPage(), small})));
    QTRY_VERIFY_WITH_TIMEOUT(view.allPageSizesRead(), 60000);  // read on a thread of their own
    view.resize(1300, 700);
    QApplication::processEvents();
    const int width = view.viewport()->width();
    // 805 is the document's own width; centring shows only when the viewport is wider than that.
    ASSERT_GT(width, 805);
    EXPECT_EQ(view.pageGeometry(0).x(), (width - kPageW) / 2);
    EXPECT_EQ(view.pageGeometry(1).x(), (width - 400) / 2);  // 300 points are 400 pixels
    EXPECT_EQ(view.pageGeometry(1).width(), 400);
}

TEST_F(PdfViewTest, ZoomStaysWithinLimits)
{
    ASSERT_TRUE(Load(TestPdf::MakeA4(1)));
    QSignalSpy zoomed(&view, &PdfView::zoomFactorChanged);
    struct Case
    {
        double factor;
        double expected;
    } const cases[] = {{8.0, 8.0}, {8.01, 8.0}, {0.19, 8.0}, {0.2, 0.2}, {0.2, 0.2}, {1.0, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        view.setZoomFactor(c.factor);
        EXPECT_EQ(view.zoomFactor(), c.expected);
    }
    EXPECT_EQ(zoomed.count(), 3);  // 8.0, 0.2 and 1.0; refused and unchanged factors are silent
    view.setZoomFactor(2.0);
    // The size rounded at zoom 1.0 is multiplied: 2 * 793 = 1586, where 595 points scaled directly
    // would give 1586.7 and round to 1587.
    EXPECT_EQ(view.pageGeometry(0).size(), QSize(2 * kPageW, 2 * kPageH));
    ASSERT_TRUE(Load(TestPdf::MakeA4(1)));
    EXPECT_EQ(view.zoomFactor(), 1.0);  // a new document starts at 1.0
}

TEST_F(PdfViewTest, ControlWheelZoomsInSteps)
{
    ASSERT_TRUE(Load(TestPdf::MakeA4(1)));
    // Each notch multiplies the zoom by 1.25, and a notch back divides by it, so 1.953125 returns
    // to 1.5625.
    const double in[] = {1.25, 1.5625, 1.953125};
    for (double expected : in) {
        Wheel(120);
        EXPECT_DOUBLE_EQ(view.zoomFactor(), expected);
    }
    Wheel(-120);
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 1.5625);
    view.setZoomFactor(7.0);
    Wheel(120);  // 8.75 is above the limit
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 7.0);
}

// Control pressed in the view and released in another window: the view never
// sees the release, and a plain wheel must still scroll, not zoom.
TEST_F(PdfViewTest, WheelReadsItsOwnModifiersNotAStuckControl)
{
    ASSERT_TRUE(Load(TestPdf::MakeA4(3)));
    // No release follows, so the view is left believing that Control is held while the plain wheel
    // event arrives.
    QTest::keyPress(&view, Qt::Key_Control);
    const int before = view.verticalScrollBar()->value();
    Wheel(-120, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 1.0);
    EXPECT_GT(view.verticalScrollBar()->value(), before);
    Wheel(120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 1.25);
}

TEST_F(PdfViewTest, CurrentPageFollowsTheFortyPercentLine)
{
    ASSERT_TRUE(Load(TestPdf::MakeA4(3)));
    QScrollBar* bar = view.verticalScrollBar();
    const int line = int(0.4 * view.viewport()->height());
    struct Case
    {
        const char* name;
        int lineY;
        int page;
    } const cases[] = {
        {"inside page 1", 6 + kPageH + 10 + 50, 1},
        {"inside page 2", 6 + 2 * (kPageH + 10) + 5, 2},
        {"gap after page 0", 6 + kPageH + 2, 0},
        {"last row of page 1", 6 + 2 * kPageH + 10 - 1, 1},
        {"gap after page 1", 6 + 2 * kPageH + 10 + 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scrolls so that the line falls on document row lineY. Row 6 + 2 * 1123 + 10 - 1 = 2261
        // is still page 1, which starts at 1139. Rows in a gap belong to no page, and 0 is
        // expected for both gaps.
        bar->setValue(c.lineY - line);
        EXPECT_EQ(view.currentPage(), c.page);
    }
}

TEST_F(PdfViewTest, ShowPageScrollsToThePageTop)
{
    ASSERT_TRUE(Load(TestPdf::MakeA4(3)));
    QScrollBar* bar = view.verticalScrollBar();
    QSignalSpy pages(&view, &PdfView::pageNOChanged);
    // Page 0 is already current, and -1 and 3 do not exist. None of them may scroll, not even by
    // the 6 pixels down to the top of page 0.
    for (int ignored : {0, -1, 3}) {
        view.showPage(ignored);
        EXPECT_EQ(bar->value(), 0);
    }
    EXPECT_TRUE(pages.isEmpty());
    view.showPage(2);
    EXPECT_EQ(bar->value(), view.pageGeometry(2).y());
    EXPECT_EQ(view.currentPage(), 2);
    // Scrolling also moves the 40 percent line, yet one jump must report the new page just once.
    ASSERT_EQ(pages.count(), 1);
    EXPECT_EQ(pages.at(0).at(0).toInt(), 2);
    // Page 2 is the last, so there is nothing to move on to.
    view.nextPage();
    EXPECT_EQ(view.currentPage(), 2);
    view.prePage();
    EXPECT_EQ(bar->value(), view.pageGeometry(1).y());
    EXPECT_EQ(view.currentPage(), 1);
}

TEST_F(PdfViewTest, PressesOnPagesReportPagePixels)
{
    ASSERT_TRUE(Load(TestPdf::MakeA4(2)));
    // Puts the end of page 0, the gap and the start of page 1 into the viewport together.
    view.verticalScrollBar()->setValue(kPageH - 100);
    struct Click
    {
        int page;
        QPoint point;
        Qt::MouseButton button;
    };
    QVector<Click> clicks;
    QObject::connect(&view, &PdfView::pageClick,
                     [&](int page, QPoint point, Qt::MouseButton b) { clicks.append({page, point, b}); });
    // The scroll value is 1123 - 100 = 1023, so viewport row 50 is document row 1073 and row 1067
    // of page 0.
    const int scrollY = view.verticalScrollBar()->value();
    struct Case
    {
        const char* name;
        QPoint at;  // viewport pixels
        Qt::MouseButton button;
        int page;  // -1: no signal
        QPoint expected;
    } const cases[] = {
        {"left on page 0", {106, 50}, Qt::LeftButton, 0, {100, scrollY + 50 - 6}},
        {"right on page 1", {6, 200}, Qt::RightButton, 1, {0, scrollY + 200 - (6 + kPageH + 10)}},
        {"right on the left margin", {2, 50}, Qt::RightButton, -1, {}},
        {"left in the gap", {300, 6 + kPageH + 3 - scrollY}, Qt::LeftButton, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clicks.clear();
        QTest::mouseClick(view.viewport(), c.button, Qt::NoModifier, c.at);
        if (c.page < 0) {
            EXPECT_TRUE(clicks.isEmpty());
            continue;
        }
        ASSERT_EQ(clicks.count(), 1);
        EXPECT_EQ(clicks[0].page, c.page);
        EXPECT_EQ(clicks[0].point, c.expected);
        EXPECT_EQ(clicks[0].button, c.button);
    }
}

TEST_F(PdfViewTest, LeftDragPansTheView)
{
    ASSERT_TRUE(Load(TestPdf::MakeA4(2)));
    view.verticalScrollBar()->setValue(300);
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 300));
    // Built by hand so that the event carries the held left button, as a move during a drag does.
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 220), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 220));
    // The pointer went up by 80 pixels, so the content follows it and the scroll value grows from
    // 300 to 380.
    EXPECT_EQ(view.verticalScrollBar()->value(), 380);
}

TEST_F(PdfViewTest, FailedLoadsKeepTheDocumentAndUnreadablePagesEndIt)
{
    ASSERT_TRUE(Load(TestPdf::MakeA4(2)));
    const QSize size = view.documentSize();
    // Neither a missing file nor one MuPDF cannot open replaces the document.
    EXPECT_FALSE(view.loadDocument(QFile::encodeName(dir.filePath("missing.pdf")).constData()));
    EXPECT_FALSE(Load("%PDF-1.4\nnot a document\n"));
    const QByteArray junk("%PDF-1.4\nnot a document either\n");
    EXPECT_FALSE(view.reload(reinterpret_cast<const uchar*>(junk.constData()), junk.size()));
    EXPECT_EQ(view.pageCount(), 2);
    EXPECT_EQ(view.documentSize(), size);
    EXPECT_EQ(view.currentPage(), 0);
    view.closeDocument();
    EXPECT_EQ(view.pageCount(), 0);
    // Only the 6 pixel margins on both sides remain.
    EXPECT_EQ(view.documentSize(), QSize(12, 12));
    EXPECT_EQ(view.currentPage(), -1);

    // A page that cannot be read ends the document there once its turn comes.
    EXPECT_TRUE(Load(TestPdf::Make({TestPage(), TestPage()}, 3)));
    // The load succeeds before the bad page has been tried, so the count drops to 2 only later.
    QTRY_COMPARE_WITH_TIMEOUT(view.pageCount(), 2, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(view.allPageSizesRead(), 60000);
    EXPECT_TRUE(view.pageGeometry(2).isNull());
    view.viewport()->grab();  // paints only the pages that exist
}

TEST_F(PdfViewTest, HighZoomShowsTheRightPartOfThePage)
{
    TestPage page;
    page.boxes = {{QRectF(100, 600, 200, 150), QColor(200, 30, 30)}, {QRectF(0, 0, 50, 50), QColor(30, 30, 200)}};
    ASSERT_TRUE(Load(TestPdf::Make({page})));
    view.setZoomFactor(8.0);
    const double scale = 96.0 / 72.0 * 8.0;
    const QRect rect = view.pageGeometry(0);
    ASSERT_EQ(rect.size(), QSize(8 * kPageW, 8 * kPageH));
    struct Case
    {
        const char* name;
        QPointF points;  // PDF user space, from the lower-left corner
        QColor color;
    } const cases[] = {
        {"red box", {200, 675}, QColor(200, 30, 30)},
        {"blue box", {25, 25}, QColor(30, 30, 200)},
        {"empty page", {400, 300}, Qt::white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // PDF measures y upwards from the bottom and the view downwards from the top, hence 842 -
        // y. The red point (200, 675) lies int(167 * 10.667) = 1781 pixels below the page top.
        const QPoint doc = rect.topLeft() + QPoint(int(c.points.x() * scale), int((842 - c.points.y()) * scale));
        view.horizontalScrollBar()->setValue(doc.x() - 100);
        view.verticalScrollBar()->setValue(doc.y() - 100);
        // Near the page's edges a scroll bar can stop short of the value asked for, so the
        // position uses the values it reached.
        const QPoint inView = doc - QPoint(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value());
        const QImage shot = view.viewport()->grab().toImage();
        const QRgb got = shot.pixel(inView);
        EXPECT_NEAR(qRed(got), c.color.red(), 2);
        EXPECT_NEAR(qGreen(got), c.color.green(), 2);
        EXPECT_NEAR(qBlue(got), c.color.blue(), 2);
    }
}

}  // namespace
