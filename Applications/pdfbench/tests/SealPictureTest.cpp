// The seal picture rule: resolution from the seal's size in millimetres,
// transparent black turned white, sizes of 0 mm refused.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "KXImage.h"
#include "SealPicture.h"

namespace {

// PNG is lossless and keeps the alpha channel, so the pixels set by a test reach Prepare
// unchanged.
QByteArray Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The prepared bitmap read back through a BMP encoding.
QImage ReadBack(KXImage& image)
{
    // Encode hands over a buffer that has to go back through KXImage::FreeMemory. The early return
    // covers the case where there is no encoding to read.
    unsigned char* data = nullptr;
    unsigned int size = 0;
    if (!image.Encode(data, size, 1))
        return QImage();
    // fromData decodes into pixels owned by the QImage, so the buffer can be freed before the
    // image is returned.
    QImage out = QImage::fromData(data, static_cast<int>(size), "BMP");
    KXImage::FreeMemory(data);
    return out;
}

bool Prepare(const QByteArray& png, unsigned int w, unsigned int h, KXImage* image)
{
    return SealPicture::Prepare(reinterpret_cast<const unsigned char*>(png.constData()),
                                static_cast<unsigned int>(png.size()), w, h, image);
}

TEST(SealPicture, ResolutionGivesTheRealSize)
{
    // Each expected value is pixels * 25.4 / mm with the fraction cut off, not rounded: 299.72
    // gives 299, and 300 * 25.4 / 42 = 181.43 gives 181. The last row differs per axis (300 * 25.4
    // / 30 = 254), so swapped axes would fail.
    struct Case {
        int pixelsW, pixelsH;
        unsigned int mmW, mmH;
        int xdpi, ydpi;
    } cases[] = {
        {472, 472, 40, 40, 299, 299},  // 472 * 25.4 / 40 = 299.72
        {200, 100, 40, 20, 127, 127},
        {300, 300, 42, 30, 181, 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixelsW << "x" << c.pixelsH);
        QImage picture(c.pixelsW, c.pixelsH, QImage::Format_RGB32);
        picture.fill(Qt::red);
        KXImage image;
        ASSERT_TRUE(Prepare(Png(picture), c.mmW, c.mmH, &image));
        EXPECT_EQ(image.GetXDPI(), c.xdpi);
        EXPECT_EQ(image.GetYDPI(), c.ydpi);
        EXPECT_EQ(image.GetBitDepth(), 24);
        EXPECT_EQ(image.GetWidth(), static_cast<unsigned int>(c.pixelsW));
    }
}

TEST(SealPicture, TransparentBlackBecomesWhiteAndColoursStay)
{
    // Pixels 0 and 3 have the same RGB value and differ only in alpha, so the rule must look at
    // alpha to whiten one and keep the other.
    QImage picture(4, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(0, 0, 0, 0));        // transparent black: white
    picture.setPixel(1, 0, qRgba(255, 255, 255, 255)); // opaque white: white
    picture.setPixel(2, 0, qRgba(200, 0, 0, 255));     // opaque red: kept
    picture.setPixel(3, 0, qRgba(0, 0, 0, 255));       // opaque black: kept
    KXImage image;
    // At 1 mm the resolutions are 4 * 25.4 = 101 and 1 * 25.4 = 25, both above zero, so the size
    // rule does not refuse this tiny picture.
    ASSERT_TRUE(Prepare(Png(picture), 1, 1, &image));
    QImage back = ReadBack(image);
    ASSERT_FALSE(back.isNull());
    // QColor built from a pixel value ignores alpha, so these checks compare colour alone.
    EXPECT_EQ(QColor(back.pixel(0, 0)), QColor(255, 255, 255));
    EXPECT_EQ(QColor(back.pixel(1, 0)), QColor(255, 255, 255));
    EXPECT_EQ(QColor(back.pixel(2, 0)), QColor(200, 0, 0));
    EXPECT_EQ(QColor(back.pixel(3, 0)), QColor(0, 0, 0));
}

TEST(SealPicture, RefusesWhatHasNoSize)
{
    QImage picture(100, 100, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png = Png(picture);
    // In the third row the width gives 100 * 25.4 / 4000 = 0.635, which is below 1, while the
    // height gives a usable 63.5. One bad axis is enough for a refusal.
    struct Case {
        QByteArray bytes;
        unsigned int w, h;
        const char* why;
    } cases[] = {
        {png, 0, 40, "0 mm wide"},
        {png, 40, 0, "0 mm high"},
        {png, 4000, 40, "resolution below 1"},
        {QByteArray("no picture"), 40, 40, "not a picture"},
        {QByteArray(), 40, 40, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        KXImage image;
        EXPECT_FALSE(Prepare(c.bytes, c.w, c.h, &image));
        // A refusal must also leave the image invalid, so that a caller cannot go on with
        // half-prepared pixels.
        EXPECT_FALSE(image.IsValid());
    }
}

TEST(SealPicture, PixelCapRefusesHugePicturesBeforeDecoding)
{
    // 2048 * 8192 is 16777216 pixels and must pass; 4097 * 4096 is 16781312, just 4096 more, and
    // must not. The cap therefore counts pixels and includes its own value.
    struct Case {
        int w, h;
        bool taken;
    } cases[] = {
        {2048, 8192, true},  // exactly the seal cap
        {4097, 4096, false}, // just over it
        {8192, 8192, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // One byte per pixel keeps the largest picture at 64 MB in memory, and the flat fill makes
        // its PNG small.
        QImage picture(c.w, c.h, QImage::Format_Grayscale8);
        picture.fill(200);
        const QByteArray png = Png(picture);
        KXImage image;
        EXPECT_EQ(Prepare(png, 40, 40, &image), c.taken);
        EXPECT_EQ(image.IsValid(), c.taken);
        EXPECT_EQ(image.GetPixelLimit(), KXImage::kSealPixelLimit);
    }
}

} // namespace
