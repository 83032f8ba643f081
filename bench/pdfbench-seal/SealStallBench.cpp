// PDFBench sealing a long document as a user does (open, key dialog, click)
// while a probe asks the page view for a repaint every 20 ms: the longest
// stretch without a paint from the click until every page size is read
// again, on the wall clock and in the window thread's CPU time. One line per
// seal; no bound is checked (see README.md).
#include "FrozenProbe.h"
#include "RoadFixture.h"

#include <cstdio>
#include <cstdlib>

namespace road {
namespace {

int EnvInt(const char* name, int fallback)
{
    const char* text = getenv(name);
    return text && atoi(text) > 0 ? atoi(text) : fallback;
}

class SealStallBench : public RoadTest
{
protected:
    // Opens a fresh copy of `pages` A4 pages, seals it the given way and
    // prints the probe's figures.
    void Measure(const char* kind, int pages, const QString& type, int from, int to, int cross)
    {
        const QString in = Path(QString("long-%1.pdf").arg(pages));
        if (!QFile::exists(in))
            ASSERT_TRUE(TestPdf::Write(in, TestPdf::MakeA4(pages)));
        Open(in);
        ASSERT_EQ(view->pageCount(), pages);
        ChooseKeyAndSeal(type, from, to, cross);
        FrozenProbe probe(view);
        QElapsedTimer clock;
        clock.start();
        ClickPage(0, QPoint(400, 500), Qt::LeftButton);  // returns once sealed and shown again
        const qint64 sealed = clock.elapsed();
        while (!view->allPageSizesRead() && clock.elapsed() < 600000)
            QTest::qWait(20);
        QTest::qWait(100);
        printf("%-6s %6d pages: longest without a paint %5lld ms wall, %6.1f ms CPU; sealed and shown in %lld ms, "
               "%d paints\n",
               kind, pages, static_cast<long long>(probe.longestWallMs), probe.longestCpuMs,
               static_cast<long long>(sealed), probe.paints);
        fflush(stdout);
    }
};

// One seal per window (a second would first ask to save the first); run
// again with --gtest_repeat.
TEST_F(SealStallBench, SinglePage)
{
    Measure("single", EnvInt("TIRVO_BENCH_PAGES", 15000), "singleRadio", 0, 0, 0);
}

TEST_F(SealStallBench, PageRange)
{
    const int pages = EnvInt("TIRVO_BENCH_RANGE_PAGES", 5000);
    Measure("range", pages, "multiRadio", 1, pages, 0);
}

TEST_F(SealStallBench, CrossPage)
{
    const int pages = EnvInt("TIRVO_BENCH_RANGE_PAGES", 5000);
    Measure("cross", pages, "crossRadio", 1, pages, 6);
}

}  // namespace
}  // namespace road
