// Counts read from a file cost no more than the element can use: a package
// of 4,000 text runs whose offsets each repeat 65535 times is read page by
// page within a small rise of the process's own peak memory.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "OfdPackage.h"
#include "PaginEx.h"

using namespace OfdPackage;

namespace {

const long long kMiB = 1024 * 1024;

long long PeakBytes()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is a high-water mark that never falls, so a difference of
    // two readings shows only growth beyond the earlier peak.
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

TEST(PaginExMemory, RepeatedOffsetsOfFourThousandRunsStayWithinThirtyTwoMiB)
{
    // Stored in full, 65535 doubles take about 512 KiB. With two lists per run and 4 x 1000 runs
    // that would be about 4 GiB, far above the limit checked at the end.
    const int pages = 4, runs = 1000;
    QMap<QString, QByteArray> files = Basic(pages);
    for (int page = 0; page < pages; ++page) {
        QByteArray layer;
        for (int i = 0; i < runs; ++i)
            layer += QString("<ofd:TextObject ID=\"%1\" Font=\"1\" Size=\"3\" Boundary=\"0 0 50 5\">"
                             "<ofd:TextCode X=\"1\" Y=\"3\" DeltaX=\"g 65535 1\" DeltaY=\"g 65535 1\">abc"
                             "</ofd:TextCode></ofd:TextObject>")
                         .arg(100 + i)
                         .toUtf8();
        files[QString("Doc_0/Pages/Page_%1/Content.xml").arg(page)] =
            PageXml("<ofd:Content><ofd:Layer ID=\"9\">" + layer + "</ofd:Layer></ofd:Content>");
    }
    const QByteArray package = Zip(files);
    ASSERT_LT(package.size(), 64 * 1024);

    // Read after the package is built, so the cost of building it is not counted as the reader's.
    const long long before = PeakBytes();
    IPaginEx* p = CreatePaginEx(nullptr);
    ASSERT_TRUE(p->OpenStream(package));
    ASSERT_EQ(p->GetPageCount(), pages);
    for (int page = 0; page < pages; ++page) {
        SCOPED_TRACE(page);
        p->ReadPageContent(page);
        const Page* content = p->GetPage(page);
        ASSERT_TRUE(content && content->Layers.size() == 1);
        const QVector<CT_GraphicUnit*>& units = content->Layers[0]->GraphicUnits;
        ASSERT_EQ(units.size(), runs);
        // The cast relies on every unit of the layer having been written as a TextObject above.
        const CT_Text* text = static_cast<const CT_Text*>(units.last());
        ASSERT_EQ(text->TextCodes.size(), 1);
        // "abc" has three characters, so three offsets are kept: 0 for the first and 1 for each of
        // the others. The remaining repeats are dropped.
        EXPECT_EQ(text->TextCodes[0]->DeltaX, (QVector<double>{0, 1, 1}));
        EXPECT_EQ(text->TextCodes[0]->DeltaY, (QVector<double>{0, 1, 1}));
    }
    const long long rise = PeakBytes() - before;
    DestroyPaginEx(p);
    EXPECT_LT(rise, 32 * kMiB) << "peak rose by " << rise / kMiB << " MiB";
}

} // namespace
