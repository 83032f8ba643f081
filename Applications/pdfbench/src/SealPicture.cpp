/*
 * Turns the bytes of a seal picture into a KXImage with a resolution that matches the seal's size
 * in millimetres. Prepare checks the size stated in the header, decodes, removes alpha through
 * FlattenAlpha and passes the pixels on as a bitmap held in memory. The target is emptied and
 * given its pixel limit first, because the header check reads the limit back from it.
 */
#include "SealPicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include "KXImage.h"

namespace {

// Only a picture with alpha: a pixel whose colour equals the grey of its
// alpha (transparent black, opaque white) becomes opaque white.
QImage FlattenAlpha(const QImage& picture)
{
    QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    QImage rgb(argb.size(), QImage::Format_RGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(rgb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            int a = qAlpha(in[x]);
            bool grey = qRed(in[x]) == a && qGreen(in[x]) == a && qBlue(in[x]) == a;
            // Alpha is dropped, not blended: red at alpha 128 becomes full red, while grey 128 at
            // alpha 128 becomes white.
            out[x] = grey ? qRgb(255, 255, 255) : qRgb(qRed(in[x]), qGreen(in[x]), qBlue(in[x]));
        }
    }
    return rgb;
}

} // namespace

namespace SealPicture {

bool Prepare(const unsigned char* picture, unsigned int length, unsigned int widthMm,
             unsigned int heightMm, KXImage* image)
{
    image->FreeImage();
    image->SetPixelLimit(KXImage::kSealPixelLimit);
    // The length is cast to int below, so anything above the largest int is refused here.
    if (!picture || length == 0 || length > 0x7FFFFFFF || widthMm == 0 || heightMm == 0)
        return false;
    // The size is read from the header first: a small file may claim a huge
    // picture, and seal pictures come from outside.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(picture), static_cast<int>(length));
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    const QSize size = reader.size();
    // Multiplied in 64 bits, since 65536 x 65536 would overflow an int and could slip under the
    // limit.
    if (!size.isValid() || size.isEmpty() ||
        static_cast<unsigned long long>(size.width()) * static_cast<unsigned long long>(size.height()) >
            image->GetPixelLimit())
        return false;
    QImage decoded;
    // The limit was checked against the header's size, so a decoded picture of another size is
    // refused.
    if (!reader.read(&decoded) || decoded.isNull() || decoded.size() != size)
        return false;
    if (decoded.hasAlphaChannel())
        decoded = FlattenAlpha(decoded);
    else
        decoded = decoded.convertToFormat(QImage::Format_RGB32);

    // 300 pixels over 40 mm give 190.5, cut to 190; 1 pixel over 30 mm gives 0 and is refused
    // below.
    const int xdpi = static_cast<int>(decoded.width() * 25.4 / widthMm);
    const int ydpi = static_cast<int>(decoded.height() * 25.4 / heightMm);
    if (xdpi <= 0 || ydpi <= 0)
        return false;

    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    if (!decoded.save(&buffer, "BMP"))
        return false;
    if (!image->Decode(reinterpret_cast<unsigned char*>(bmp.data()), static_cast<unsigned int>(bmp.size()), 0))
        return false;
    image->ChangeBpp(24);
    image->SetXDPI(xdpi);
    image->SetYDPI(ydpi);
    return true;
}

} // namespace SealPicture
