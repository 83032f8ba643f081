// A long document that MuPDF is slow to walk (a seal over a page range
// adds an update it looks pages up through): the window keeps drawing
// while the page sizes are read, after the seal and when the file is
// opened again.
#include "RoadFixture.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <time.h>

namespace {

using namespace road;

// CPU time of the calling thread, in milliseconds.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Asks the page view for a repaint every tick and keeps the longest stretch
// between two paints. Measured in the window thread's own CPU time: a
// loaded machine stretches the wall clock, not the work done without
// drawing, which is what freezes the window.
class FrozenProbe : public QObject
{
public:
    explicit FrozenProbe(PdfView* view) : m_view(view)
    {
        view->viewport()->installEventFilter(this);
        m_last = ThreadCpuMs();
        m_wall.start();
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_view->viewport()->update(); });
        m_timer.start();
    }
    ~FrozenProbe() override { m_view->viewport()->removeEventFilter(this); }

    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            const double now = ThreadCpuMs();
            longestCpuMs = std::max(longestCpuMs, now - m_last);
            longestWallMs = std::max(longestWallMs, m_wall.restart());
            m_last = now;
            ++paints;
        }
        return false;
    }

    double longestCpuMs = 0;
    qint64 longestWallMs = 0;
    int paints = 0;

private:
    PdfView* m_view;
    QTimer m_timer;
    QElapsedTimer m_wall;
    double m_last = 0;
};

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
