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

const QString kMaker = QStringLiteral(TIRVO_SOURCE_DIR "/platform/jbig2/tests/make_jbig2.py");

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
    if (*code != 0) {
        EXPECT_EQ(png, nullptr);
        return QImage();
    }
    QImage image;
    image.loadFromData(png, length, "PNG");
    JBig2FreeData(png);
    return image;
}

TEST(Jbig2Png, SamePixelsAsTheJbig2decCommand)
{
    QTemporaryDir dir;
    QByteArray jb2 = MakeFixture(dir, "page.jb2");
    QString theirs = dir.filePath("theirs.png");
    ASSERT_EQ(QProcess::execute("jbig2dec", {"-q", "-t", "png", "-o", theirs, dir.filePath("page.jb2")}), 0);
    QImage expected(theirs);
    ASSERT_FALSE(expected.isNull());

    int code = -1;
    QImage ours = Convert(jb2, &code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(ours.size(), QSize(16, 8));
    ASSERT_EQ(ours.size(), expected.size());
    int black = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            EXPECT_EQ(ours.pixel(x, y), expected.pixel(x, y));
            black += qGray(ours.pixel(x, y)) < 128;
        }
    EXPECT_EQ(black, 31);  // the "PG" pattern of the generator
}

TEST(Jbig2Png, RefusesWhatIsNoCompleteJbig2Page)
{
    QTemporaryDir dir;
    QByteArray good = MakeFixture(dir, "good.jb2");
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
    unsigned char* png = reinterpret_cast<unsigned char*>(1);
    int length = 5;
    EXPECT_NE(JBigMem2PngMem(nullptr, 10, &png, &length), 0);
    EXPECT_EQ(png, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_NE(JBigMem2PngMem(reinterpret_cast<const unsigned char*>(good.constData()), good.size(), nullptr,
                             &length), 0);
    JBig2FreeData(nullptr);
}

} // namespace
