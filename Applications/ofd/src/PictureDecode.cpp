/*
 * Decodes picture bytes into a QImage after putting the stated size to the caller's check or,
 * without one, to the default limits. JBIG2 data is first converted to PNG in memory and then
 * takes the same path as other formats.
 */
#include "PictureDecode.h"

#include <QBuffer>
#include <QImageReader>

#include "tirvo_jbig2.h"

bool PictureSizeAcceptable(const QSize& size)
{
    // Both limits apply: 32767 x 4096 is 134213632 pixels and passes, 32767 x 4097 exceeds
    // 134217728 and is refused.
    return size.isValid() && size.width() <= kMaxImageSide && size.height() <= kMaxImageSide &&
           static_cast<qint64>(size.width()) * size.height() <= kMaxImagePixels;
}

namespace {

bool Admitted(const QSize& size, const AdmitPicture& admit)
{
    if (!size.isValid())
        return false;
    return admit ? admit(size) : PictureSizeAcceptable(size);
}

} // namespace

QImage DecodePicture(const QByteArray& bytes, const AdmitPicture& admit)
{
    QByteArray copy(bytes);
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!Admitted(reader.size(), admit))
        return QImage();
    return reader.read();
}

QImage DecodeJbig2Picture(const QByteArray& bytes, const AdmitPicture& admit)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned int>(bytes.size());
    // The page's size is judged from its page information, before anything
    // is decoded; a file whose size shows only when decoded is judged after.
    unsigned int width = 0, height = 0;
    const bool known = JBig2PageSize(data, size, &width, &height) == 0;
    if (known) {
        const QSize page(static_cast<int>(qMin(width, 0x7fffffffu)), static_cast<int>(qMin(height, 0x7fffffffu)));
        if (!Admitted(page, admit))
            return QImage();
    }
    unsigned char* png = nullptr;
    int length = 0;
    if (JBigMem2PngMem(data, size, &png, &length) != 0)
        return QImage();
    // The array only borrows the PNG memory, so that is freed after decoding. An admit already
    // asked is not passed again, since it may count pixels against a budget.
    QImage image = DecodePicture(QByteArray::fromRawData(reinterpret_cast<const char*>(png), length),
                                 known ? AdmitPicture() : admit);
    JBig2FreeData(png);
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}
