// A long document that MuPDF is slow to walk (a seal over a page range
// adds an update it looks pages up through): the window keeps drawing
// while the page sizes are read, after the seal and when the file is
// opened again.
#include "FrozenProbe.h"
#include "RoadFixture.h"

#include <QElapsedTimer>

namespace {

using namespace road;

constexpr int kPages = 5000;
constexpr double kFrozenMs = 500;

// Waits with the probe running until the view has read every page size.
void WatchUntilSizesRead(PdfView* view, FrozenProbe* probe, const char* when)
{
    QElapsedTimer clock;
    clock.start();
    while (!view->allPageSizesRead() && clock.elapsed() < 600000)
        QTest::qWait(20);
    QTest::qWait(100);
    EXPECT_TRUE(view->allPageSizesRead()) << when;
    EXPECT_GT(probe->paints, 0) << when;
    EXPECT_LE(probe->longestCpuMs, kFrozenMs)
        << when << ": " << probe->longestCpuMs << " ms of work without a paint (" << probe->longestWallMs
        << " ms wall clock)";
}

TEST_F(RoadTest, LongSealedDocumentKeepsDrawingWhilePageSizesAreRead)
{
    const QString in = Path("long-range.pdf");
    ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(kPages)));
    Open(in);
    ASSERT_EQ(view->pageCount(), kPages);
    ChooseKeyAndSeal("multiRadio", 1, kPages);
    {
        FrozenProbe probe(view);
        ClickPage(0, QPoint(400, 500), Qt::LeftButton);  // returns once sealed and shown again
        WatchUntilSizesRead(view, &probe, "after the seal");
    }
    const QString out = Path("out/long-sealed.pdf");
    Save(out);
    ASSERT_TRUE(QFile::exists(out));
    {
        FrozenProbe probe(view);
        Open(out);
        EXPECT_EQ(view->pageCount(), kPages);
        WatchUntilSizesRead(view, &probe, "opened again");
    }
    // The sizes read off the window's thread are the pages' own.
    EXPECT_EQ(view->GetPageSize(kPages - 1), view->GetPageSize(0));
    const QString sig = RunTool("pdfsig", {out});
    EXPECT_TRUE(sig.contains("Signature is Valid.")) << sig.toStdString();
}

}  // namespace
