// Pictures from packages and seals, decoded only after the size their
// header states has been checked.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>

// Largest picture decoded.
const int kMaxImageSide = 32767;
const qint64 kMaxImagePixels = 128LL * 1024 * 1024;

// Asked with a picture's size before its pixels are made; false refuses it.
// When given, it judges the size whole: it refuses what
// PictureSizeAcceptable refuses (and may say so).
using AdmitPicture = std::function<bool(const QSize&)>;

// Within the largest picture decoded.
bool PictureSizeAcceptable(const QSize& size);

// Any format Qt reads; a null image when unreadable, too large or refused.
QImage DecodePicture(const QByteArray& bytes, const AdmitPicture& admit = nullptr);
// A JBIG2 file through libtirvo_jbig2, as 32-bit RGB; null when it fails.
QImage DecodeJbig2Picture(const QByteArray& bytes, const AdmitPicture& admit = nullptr);
