#include "PictureDecode.h"

#include <QBuffer>
#include <QImageReader>

#include "tirvo_jbig2.h"

namespace {

bool SizeAcceptable(const QSize& size)
{
    return size.isValid() && size.width() <= kMaxImageSide && size.height() <= kMaxImageSide &&
           static_cast<qint64>(size.width()) * size.height() <= kMaxImagePixels;
}

} // namespace

QImage DecodePicture(const QByteArray& bytes, const AdmitPicture& admit)
{
    QByteArray copy(bytes);
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!SizeAcceptable(reader.size()) || (admit && !admit(reader.size())))
        return QImage();
    return reader.read();
}

QImage DecodeJbig2Picture(const QByteArray& bytes, const AdmitPicture& admit)
{
    unsigned char* png = nullptr;
    int length = 0;
    if (JBigMem2PngMem(reinterpret_cast<const unsigned char*>(bytes.constData()),
                       static_cast<unsigned int>(bytes.size()), &png, &length) != 0)
        return QImage();
    QImage image = DecodePicture(QByteArray::fromRawData(reinterpret_cast<const char*>(png), length), admit);
    JBig2FreeData(png);
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}
