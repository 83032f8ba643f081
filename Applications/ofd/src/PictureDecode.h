// Pictures from packages and seals, decoded only after the size their
// header states has been checked.
#pragma once

#include <QByteArray>
#include <QImage>

// Largest picture decoded.
const int kMaxImageSide = 32767;
const qint64 kMaxImagePixels = 128LL * 1024 * 1024;

// Any format Qt reads; a null image when unreadable or too large.
QImage DecodePicture(const QByteArray& bytes);
// A JBIG2 file through libtirvo_jbig2, as 32-bit RGB; null when it fails.
QImage DecodeJbig2Picture(const QByteArray& bytes);
