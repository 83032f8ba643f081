/*
 * Checks the class that opens a PDF from a file or from memory, reports page sizes and draws pages
 * or parts of them. Most tests build a small document with TestPdf, load it through LoadBytes and
 * compare sizes or pixels with numbers worked out by hand. The order of calls matters: Init, then
 * a load, then questions about pages. Only the first page is read at load, so the page count can
 * shrink when later pages turn out to be unreadable.
 */
#include "PDFConvert.h"
#include "TestPdf.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The alpha value is kept, so a see-through pixel would not equal the opaque colours the tests
// expect.
QColor PixelAt(const QImage& image, int x, int y)
{
    return QColor::fromRgba(image.pixel(x, y));
}

class PDFConvertTest : public ::testing::Test
{
protected:
    // gtest builds a new fixture for each test, so each starts with its own prepared object and no
    // document. NothingWithoutContext shows what happens without Init.
    void SetUp() override { ASSERT_TRUE(pdf.Init()); }

    // Callers often pass a temporary that is gone once this returns, which relies on the rule
    // checked in MemoryDocumentOutlivesCallerBuffer.
    bool LoadBytes(const QByteArray& bytes)
    {
        return pdf.LoadPDF(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    }

    PDFConvert pdf;
};

struct SizeCase
{
    const char* name;
    // The initialisers below give width, height, rotation, two values that move the media box away
    // from the origin, and the coloured boxes.
    TestPage page;
    QSize expected;
};

TEST_F(PDFConvertTest, PageSizesFollowRotationAndMediaBox)
{
    // A quarter turn swaps the sides and -90 counts as 270. Fractions are cut, not rounded: 595.9
    // by 842.6 gives 595 by 842.
    const SizeCase cases[] = {
        {"A4 upright", {595, 842, 0, 0, 0, {}}, {595, 842}},
        {"rotated 90", {595, 842, 90, 0, 0, {}}, {842, 595}},
        {"rotated 180", {595, 842, 180, 0, 0, {}}, {595, 842}},
        {"rotated 270", {595, 842, 270, 0, 0, {}}, {842, 595}},
        {"rotated -90", {595, 842, -90, 0, 0, {}}, {842, 595}},
        {"media box not at origin", {300, 400, 0, 100, 150, {}}, {300, 400}},
        {"fractions truncated", {595.9, 842.6, 0, 0, 0, {}}, {595, 842}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same object loads again without a Close in between, so each load must replace the
        // last document and its sizes.
        ASSERT_TRUE(LoadBytes(TestPdf::Make({c.page})));
        EXPECT_EQ(pdf.GetPageCount(), 1);
        EXPECT_EQ(pdf.GetPageSize(0), c.expected);
        EXPECT_EQ(pdf.GetPageWidth(0), c.expected.width());
        EXPECT_EQ(pdf.GetPageHeight(0), c.expected.height());
    }
}

TEST_F(PDFConvertTest, OutOfRangePagesGiveNoSizeAndNoImage)
{
    ASSERT_TRUE(LoadBytes(TestPdf::MakeA4(2)));
    // With two pages the valid indexes are 0 and 1, so 2 is the first one past the end.
    for (int page : {-1, 2, 1000}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(pdf.GetPageSize(page), QSize(-1, -1));
        EXPECT_EQ(pdf.GetPageWidth(page), -1);
        EXPECT_EQ(pdf.GetPageHeight(page), -1);
        EXPECT_TRUE(pdf.GetImage(page, 1.0f).isNull());
    }
}

TEST_F(PDFConvertTest, UnopenableInputsFailWithoutPages)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = dir.filePath("notes.pdf");
    ASSERT_TRUE(TestPdf::Write(text, "This is plain text, not a document.\n"));
    EXPECT_FALSE(pdf.LoadPDF(QFile::encodeName(text).constData()));
    EXPECT_EQ(pdf.GetPageCount(), 0);
    EXPECT_FALSE(pdf.LoadPDF(QFile::encodeName(dir.filePath("missing.pdf")).constData()));
    EXPECT_EQ(pdf.GetPageCount(), 0);
    // The header looks right but no document follows, so reading the first bytes is not enough to
    // accept it.
    EXPECT_FALSE(LoadBytes(QByteArray("%PDF-1.4\n garbage")));
    EXPECT_EQ(pdf.GetPageCount(), 0);
    // A length without data must be refused, not read.
    EXPECT_FALSE(pdf.LoadPDF(nullptr, 10));
}

TEST_F(PDFConvertTest, PageFailingLaterEndsTheDocumentThere)
{
    // The page tree claims three pages but holds two: the third cannot load.
    const QByteArray bytes = TestPdf::Make({TestPage(), TestPage()}, 3);
    ASSERT_TRUE(LoadBytes(bytes));  // only the first page is read at load
    // KnownPageSize only reports what has been read and never triggers reading, hence no size yet.
    EXPECT_EQ(pdf.KnownPageSize(1), QSize(-1, -1));
    // Zero means no page is left to read. The attempt on the third page failed, and the count
    // drops from the claimed 3 to 2.
    EXPECT_EQ(pdf.ReadPageSizes(100), 0);
    EXPECT_EQ(pdf.GetPageCount(), 2);
    for (int page = 0; page < pdf.GetPageCount(); ++page)
        EXPECT_EQ(pdf.GetPageSize(page), QSize(595, 842));
    EXPECT_EQ(pdf.GetPageSize(2), QSize(-1, -1));
    EXPECT_TRUE(pdf.GetImage(2, 1.0f).isNull());
}

// Sizes of later pages are read in turns, or at once when asked for.
TEST_F(PDFConvertTest, LaterPageSizesAreReadOnDemand)
{
    TestPage small;
    small.width = 300;
    small.height = 400;
    // Only the last page differs in size, so an answer copied from the first page would be
    // noticed.
    ASSERT_TRUE(LoadBytes(TestPdf::Make({TestPage(), TestPage(), TestPage(), small})));
    EXPECT_EQ(pdf.GetPageCount(), 4);
    EXPECT_EQ(pdf.KnownPageSize(0), QSize(595, 842));
    EXPECT_EQ(pdf.KnownPageSize(3), QSize(-1, -1));
    // One more page was read. The 2 is both the index of the next unread page and the number of
    // pages still unread.
    EXPECT_EQ(pdf.ReadPageSizes(1), 2);
    EXPECT_EQ(pdf.KnownPageSize(1), QSize(595, 842));
    EXPECT_EQ(pdf.GetPageSize(3), QSize(300, 400));  // reads the pages up to it
    EXPECT_EQ(pdf.ReadPageSizes(5), 0);
    EXPECT_EQ(pdf.GetImage(3, 1.0f).size(), QSize(300, 400));
}

TEST_F(PDFConvertTest, MemoryDocumentOutlivesCallerBuffer)
{
    TestPage page;
    // PDF counts upward from the bottom edge, so this box covers roughly image rows 421 to 841.
    page.boxes.append({QRectF(0, 0, 595, 421), QColor(255, 0, 0)});
    auto buffer = std::make_unique<QByteArray>(TestPdf::Make({page}));
    ASSERT_TRUE(pdf.LoadPDF(reinterpret_cast<const unsigned char*>(buffer->constData()), buffer->size()));
    // Overwriting before freeing makes a kept pointer show up as a broken page even if the freed
    // memory is not reused.
    buffer->fill('\0');
    buffer.reset();
    const QImage image = pdf.GetImage(0, 1.0f);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(595, 842));
    EXPECT_EQ(PixelAt(image, 300, 800), QColor(255, 0, 0));  // lower half is red
    EXPECT_EQ(PixelAt(image, 300, 100), QColor(255, 255, 255));
}

TEST_F(PDFConvertTest, ScaleTwoIsTwiceAsWide)
{
    ASSERT_TRUE(LoadBytes(TestPdf::Make({{300.5, 200.25, 0, 0, 0, {}}})));
    const QImage one = pdf.GetImage(0, 1.0f);
    const QImage two = pdf.GetImage(0, 2.0f);
    EXPECT_EQ(one.size(), QSize(301, 201));  // widened outward to whole pixels
    // The scaled size is widened, not the size at scale one doubled: 200.25 times 2 is 400.5 and
    // becomes 401, while doubling 201 would give 402.
    EXPECT_EQ(two.size(), QSize(601, 401));
    EXPECT_FALSE(one.hasAlphaChannel());  // opaque: drawn on white
}

TEST_F(PDFConvertTest, PartOfPageMatchesWholePicture)
{
    TestPage page;
    // The rotation makes sure the part is cut from the turned page as it is seen, not from the
    // page's own coordinates.
    page.rotate = 90;
    page.boxes = {{QRectF(50, 50, 100, 300), QColor(0, 0, 255)}, {QRectF(300, 500, 200, 200), QColor(0, 160, 0)}};
    ASSERT_TRUE(LoadBytes(TestPdf::Make({page})));
    const float scale = 1.5f;
    const QImage whole = pdf.GetImage(0, scale);
    ASSERT_FALSE(whole.isNull());
    // The last two are just under and just over 2 MiB of pixels, where the
    // picture memory stops coming from malloc.
    const QRect parts[] = {{0, 0, 200, 100},
                           {333, 250, 417, 301},
                           {whole.width() - 50, whole.height() - 40, 50, 40},
                           {100, 50, 1024, 682},
                           {100, 50, 1024, 683}};
    // At three bytes a pixel, 1024 by 682 takes 2095104 bytes and 1024 by 683 takes 2098176, on
    // either side of 2097152.
    for (const QRect& part : parts) {
        SCOPED_TRACE(testing::Message() << part.x() << "," << part.y() << " " << part.width() << "x" << part.height());
        const QImage image = pdf.GetImage(0, scale, part);
        ASSERT_EQ(image.size(), part.size());
        // Every pixel must match, because parts drawn separately are meant to join without a seam.
        EXPECT_EQ(image, whole.copy(part));
    }
    // A part reaching beyond the page is cut to the page; one wholly outside is null.
    EXPECT_EQ(pdf.GetImage(0, scale, QRect(whole.width() - 10, 0, 100, 20)).size(), QSize(10, 20));
    // Starts five pixels to the right of the page, so nothing remains after cutting.
    EXPECT_TRUE(pdf.GetImage(0, scale, QRect(whole.width() + 5, 0, 10, 10)).isNull());
}

TEST_F(PDFConvertTest, HugePicturesAreRefusedButVisiblePartsRender)
{
    TestPage page;
    page.boxes.append({QRectF(0, 0, 595, 842), QColor(0, 0, 0)});
    ASSERT_TRUE(LoadBytes(TestPdf::Make({page})));
    const float scale = 8.0f * 96.0f / 72.0f * 4.0f;  // whole page: over 500 million pixels
    // The scale is about 42.67, so the page would be about 25387 by 35925 pixels. The limit
    // applies to the picture asked for, not to the scale.
    EXPECT_TRUE(pdf.GetImage(0, scale).isNull());
    // This part ends at 20800 by 30600, well inside the page.
    const QImage part = pdf.GetImage(0, scale, QRect(20000, 30000, 800, 600));
    ASSERT_EQ(part.size(), QSize(800, 600));
    EXPECT_EQ(PixelAt(part, 400, 300), QColor(0, 0, 0));
}

TEST_F(PDFConvertTest, NothingWithoutContext)
{
    // A separate object is needed because SetUp has already prepared the fixture's own.
    PDFConvert cold;
    const QByteArray bytes = TestPdf::MakeA4(1);
    EXPECT_FALSE(cold.LoadPDF(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size()));
    EXPECT_EQ(cold.GetPageCount(), 0);
    EXPECT_TRUE(cold.GetImage(0, 1.0f).isNull());
}

// Documents made by other software: each opens or is refused, and every page
// that was read renders or fails cleanly.
TEST_F(PDFConvertTest, OutsideFixturesOpenOrFailCleanly)
{
    const QDir dir(QStringLiteral(TIRVO_SHARED_DIR "/fixtures/pdf"));
    const QStringList files = dir.entryList({"*.pdf"}, QDir::Files, QDir::Name);
    // Without this an empty or misplaced folder would pass with nothing tested.
    ASSERT_FALSE(files.isEmpty());
    int opened = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const bool ok = pdf.LoadPDF(QFile::encodeName(dir.filePath(name)).constData());
        opened += ok ? 1 : 0;
        // The count is asked for on every turn because GetPageSize may find an unreadable page and
        // shorten the document.
        for (int page = 0; page < pdf.GetPageCount(); ++page) {
            const QSize size = pdf.GetPageSize(page);
            const QImage image = pdf.GetImage(page, 0.5f);
            if (!image.isNull()) {
                // The size is cut to whole points and the picture widened, so two pixels of slack
                // are allowed: a width of 595 gives a limit of 299 for a picture of 298.
                EXPECT_LE(image.width(), size.width() / 2 + 2);
            }
        }
        pdf.Close();
    }
    // Refusing a file is allowed, but not most of them: with ten files at least six must open.
    EXPECT_GT(opened, files.size() / 2);
}

}  // namespace
