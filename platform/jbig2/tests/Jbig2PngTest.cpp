// JBigMem2PngMem against the jbig2dec command on a JBIG2 file made by
// make_jbig2.py, and on damaged and foreign bytes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "tirvo_jbig2.h"

namespace {

// Drives the converter with generated, extracted and deliberately broken bytes, and judges it by
// decoded pixels rather than PNG bytes. A Python script writes each fixture into a temporary
// directory of the test, Convert turns bytes into a QImage, and CompareWithCommand sets that image
// against the one the external decoder writes. The helpers use EXPECT checks, so a failed step is
// recorded and the test runs on with empty bytes or a null image. Python, jbig2dec and unzip must
// be available.
const QString kMaker = QStringLiteral(TIRVO_SOURCE_DIR "/platform/jbig2/tests/make_jbig2.py");

// `extra` follows the output path on the script's command line; "--random" there asks for the
// random access organisation.
QByteArray MakeFixture(const QTemporaryDir& dir, const QString& name, const QStringList& extra = {})
{
    QString path = dir.filePath(name);
    int rc = QProcess::execute(TIRVO_TEST_PYTHON, QStringList{kMaker, path} + extra);
    EXPECT_EQ(rc, 0);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

QImage Convert(const QByteArray& bytes, int* code)
{
    unsigned char* png = nullptr;
    int length = 0;
    *code = JBigMem2PngMem(reinterpret_cast<const unsigned char*>(bytes.constData()),
                           static_cast<unsigned int>(bytes.size()), &png, &length);
    // A refused input must leave no buffer behind, since this path frees nothing.
    if (*code != 0) {
        EXPECT_EQ(png, nullptr);
        return QImage();
    }
    QImage image;
    image.loadFromData(png, length, "PNG");
    // loadFromData has decoded into the image's own memory, so the buffer can go before the image
    // is returned.
    JBig2FreeData(png);
    return image;
}

// Our picture of the file at path against the command's; the count of black pixels.
int CompareWithCommand(const QTemporaryDir& dir, const QString& path, QSize size)
{
    QString theirs = dir.filePath("theirs.png");
    // Calls sharing a directory share this name; without the removal, a failed command would leave
    // the previous picture to be compared.
    QFile::remove(theirs);
    EXPECT_EQ(QProcess::execute("jbig2dec", {"-q", "-t", "png", "-o", theirs, path}), 0);
    QImage expected(theirs);
    EXPECT_FALSE(expected.isNull());
    QFile in(path);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    int code = -1;
    QImage ours = Convert(in.readAll(), &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ours.size(), size);
    EXPECT_EQ(ours.size(), expected.size());
    int black = 0, differ = 0;
    // Bounded by both images: a size mismatch is already recorded above, and reading past the
    // smaller one would be invalid.
    for (int y = 0; y < ours.height() && y < expected.height(); ++y)
        for (int x = 0; x < ours.width() && x < expected.width(); ++x) {
            differ += ours.pixel(x, y) != expected.pixel(x, y);
            black += qGray(ours.pixel(x, y)) < 128;
        }
    EXPECT_EQ(differ, 0);
    return black;
}

TEST(Jbig2Png, SamePixelsAsTheJbig2decCommand)
{
    QTemporaryDir dir;
    MakeFixture(dir, "page.jb2");
    EXPECT_EQ(CompareWithCommand(dir, dir.filePath("page.jb2"), QSize(16, 8)), 31);  // the generator's "PG"

    // The picture inside an OFD file made by other software.
    QProcess unzip;
    unzip.start("unzip", {"-p", TIRVO_SHARED_DIR "/fixtures/ofd/no_page_container.ofd", "Doc_0/image_100.jb2"});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    QByteArray outside = unzip.readAllStandardOutput();
    // An archive entry that was not found gives no output, which must not pass for a picture.
    ASSERT_FALSE(outside.isEmpty());
    QFile f(dir.filePath("outside.jb2"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(outside);
    // Closing flushes the bytes to disk before the command opens the file by its path.
    f.close();
    // At least one black pixel, so that two blank pictures cannot count as agreement.
    EXPECT_GT(CompareWithCommand(dir, dir.filePath("outside.jb2"), QSize(100, 100)), 0);
}

TEST(Jbig2Png, RefusesWhatIsNoCompleteJbig2Page)
{
    QTemporaryDir dir;
    QByteArray good = MakeFixture(dir, "good.jb2");
    // The cuts follow the layout: 13 bytes of file header, 11 of the first segment's header, then
    // width at 24 to 27 and height at 28 to 31. Keeping 30 bytes therefore loses half the height,
    // and replacing 24 to 31 changes only the size.
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"header only", good.left(13)},
        {"cut inside the page information", good.left(30)},
        {"a PNG file", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452")},
        {"text", QByteArray("not a picture at all")},
        {"header of a 4294967295 x 4294967295 page",
         good.left(24) + QByteArray::fromHex("ffffffffffffffff") + good.mid(32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int code = 0;
        QImage image = Convert(c.bytes, &code);
        EXPECT_NE(code, 0);
        EXPECT_TRUE(image.isNull());
    }
    // Both start with values that a failing call must overwrite, so null and 0 afterwards prove
    // that it reset them.
    unsigned char* png = reinterpret_cast<unsigned char*>(1);
    int length = 5;
    EXPECT_NE(JBigMem2PngMem(nullptr, 10, &png, &length), 0);
    EXPECT_EQ(png, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_NE(JBigMem2PngMem(reinterpret_cast<const unsigned char*>(good.constData()), good.size(), nullptr,
                             &length), 0);
    // Freeing null must simply return; there is no result to check.
    JBig2FreeData(nullptr);
}

} // namespace

namespace {

// The page's size is read from the segment headers alone, in both file
// organisations, so that a caller can refuse a huge page before decoding.
TEST(Jbig2Png, PageSizeFromTheHeadersAlone)
{
    QTemporaryDir dir;
    const QByteArray sequential = MakeFixture(dir, "page.jb2");
    const QByteArray random = MakeFixture(dir, "random.jb2", {"--random"});
    // Hexadecimal 3e80 is 16000; the bytes after the height stay those of the small page.
    const QByteArray huge = sequential.left(24) + QByteArray::fromHex("00003e8000003e80") + sequential.mid(32);
    const struct {
        const char* name;
        QByteArray bytes;
        int code;  // 0: found
        unsigned int width, height;
    } cases[] = {
        {"sequential", sequential, 0, 16, 8},
        {"random access", random, 0, 16, 8},
        {"a 16000 x 16000 page", huge, 0, 16000, 16000},
        {"cut inside the page information", sequential.left(30), 1, 0, 0},
        {"random access cut inside the page information", random.left(13 + 4 * 11 + 4), 1, 0, 0},
        {"header only", sequential.left(13), 1, 0, 0},
        {"text", QByteArray("not a picture at all"), 1, 0, 0},
    };
    // In the random access file the segment headers precede all data, so the cut at 13 + 4 * 11 +
    // 4 = 61 bytes keeps four headers and the width but no height.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned int width = 0, height = 0;
        const int code = JBig2PageSize(reinterpret_cast<const unsigned char*>(c.bytes.constData()),
                                       static_cast<unsigned int>(c.bytes.size()), &width, &height);
        // Only zero against nonzero is compared: the table's 1 stands for whichever error code
        // comes back.
        EXPECT_EQ(code != 0, c.code != 0);
        if (c.code == 0) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
    }
    int code = -1;
    EXPECT_EQ(Convert(random, &code).size(), QSize(16, 8));
    EXPECT_EQ(code, 0);
}

} // namespace
