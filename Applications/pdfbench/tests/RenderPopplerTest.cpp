// Our page pictures against poppler's pdftoppm: the same size within a pixel
// and the same colours on a grid of sample points.
#include "PDFConvert.h"
#include "TestPdf.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// 24 x 24 gives 576 samples for each picture.
constexpr int kGrid = 24;       // samples per side
constexpr int kTolerance = 16;  // per channel; anti-aliased edges differ a little

// Builds a test page of w x h points with four boxes placed in proportion to its size, so the same
// layout fits each format. ox and oy shift the page's origin away from zero.
TestPage Page(double w, double h, int rotate, double ox = 0, double oy = 0)
{
    TestPage p{w, h, rotate, ox, oy, {}};
    // Asymmetric content, so a wrong rotation or origin shows.
    p.boxes = {{QRectF(20, 20, w * 0.3, h * 0.15), QColor(220, 40, 40)},
               {QRectF(w * 0.55, h * 0.6, w * 0.35, h * 0.3), QColor(40, 40, 220)},
               {QRectF(w * 0.1, h * 0.7, w * 0.2, h * 0.25), QColor(30, 170, 60)},
               {QRectF(w * 0.45, h * 0.05, 12, h * 0.5), QColor(0, 0, 0)}};
    return p;
}

// Renders a zero-based page with pdftoppm, which counts from 1, and returns a null image on
// failure. Page and dpi are part of the file name, so a picture from an earlier call is never read
// by mistake.
QImage Poppler(const QString& pdf, int page, int dpi, const QString& dir)
{
    const QString prefix = dir + QString("/ref%1-%2").arg(page).arg(dpi);
    QProcess p;
    p.start("pdftoppm", {"-png", "-r", QString::number(dpi), "-f", QString::number(page + 1), "-l",
                         QString::number(page + 1), "-singlefile", pdf, prefix});
    // waitForFinished also returns false when the program could not be started.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QImage();
    return QImage(prefix + ".png").convertToFormat(QImage::Format_RGBA8888);
}

bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= kTolerance && std::abs(qGreen(a) - qGreen(b)) <= kTolerance
           && std::abs(qBlue(a) - qBlue(b)) <= kTolerance;
}

// A sample matches when the reference has the same colour at that point or
// one pixel around it (edges may fall a pixel apart).
bool Matches(const QImage& ours, const QImage& ref, int x, int y)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int rx = x + dx, ry = y + dy;
            // The range check comes before the pixel reads: a neighbour can fall outside the
            // reference at its border, or when our picture is a pixel larger.
            if (rx >= 0 && ry >= 0 && rx < ref.width() && ry < ref.height() && Near(ours.pixel(x, y), ref.pixel(rx, ry)))
                return true;
        }
    }
    return false;
}

TEST(RenderPopplerTest, PicturesMatchPdftoppm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // -90 and 450 are the same turns as 270 and 90, so they check that rotations outside 0 to 270
    // are handled. The 400 x 300 page has its origin at (150, 80).
    const QVector<TestPage> pages = {Page(595, 842, 0),   Page(595, 842, 90),  Page(595, 842, 180),
                                     Page(595, 842, 270), Page(595, 842, -90), Page(400, 300, 0, 150, 80),
                                     Page(612, 792, 450)};
    const QString path = dir.filePath("sample.pdf");
    ASSERT_TRUE(TestPdf::Write(path, TestPdf::Make(pages)));
    PDFConvert pdf;
    ASSERT_TRUE(pdf.Init());
    ASSERT_TRUE(pdf.LoadPDF(QFile::encodeName(path).constData()));
    ASSERT_EQ(pdf.GetPageCount(), pages.size());

    for (int dpi : {72, 96, 150}) {
        for (int page = 0; page < pages.size(); ++page) {
            SCOPED_TRACE(QString("page %1 rotate %2 at %3 dpi").arg(page).arg(pages[page].rotate).arg(dpi).toStdString());
            // PDF points are 1/72 inch, so 72, 96 and 150 dpi become scales of 1.0, 1.33 and 2.08.
            const QImage ours = pdf.GetImage(page, dpi / 72.0f);
            const QImage ref = Poppler(path, page, dpi, dir.path());
            ASSERT_FALSE(ours.isNull());
            ASSERT_FALSE(ref.isNull()) << "pdftoppm failed";
            EXPECT_LE(std::abs(ours.width() - ref.width()), 1);
            EXPECT_LE(std::abs(ours.height() - ref.height()), 1);
            int bad = 0;
            for (int gy = 0; gy < kGrid; ++gy) {
                for (int gx = 0; gx < kGrid; ++gx) {
                    // Takes the middle of each grid cell, which keeps samples off the picture's
                    // border: for a width of 595 the first x is 12 and the last 582.
                    const int x = (2 * gx + 1) * ours.width() / (2 * kGrid);
                    const int y = (2 * gy + 1) * ours.height() / (2 * kGrid);
                    if (!Matches(ours, ref, x, y)) {
                        ++bad;
                        // The reference coordinates are clamped for printing, since our picture
                        // may be a pixel larger than the reference.
                        ADD_FAILURE() << "sample (" << x << ", " << y << ") ours " << std::hex << ours.pixel(x, y)
                                      << " pdftoppm " << ref.pixel(std::min(x, ref.width() - 1), std::min(y, ref.height() - 1));
                    }
                    // The sixth bad sample ends the whole test, so a wholly wrong picture does not
                    // print hundreds of failures.
                    if (bad > 5)
                        return;
                }
            }
        }
    }
}

}  // namespace
