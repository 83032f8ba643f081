// The inside of KXImage: the codec layer's picture and the last error text.
// Every KXImage operation forwards to the operation of the same name here.
#pragma once

#include <string>

#include "CxImage.h"
#include "DIBAPI.h"

class KXIMAGE_EXPORT KXImagePrivate {
public:
    KXImagePrivate() : m_image(CXIMAGE_FORMAT_UNKNOWN) {}

    bool IsValid() const { return m_image.IsValid(); }
    bool FreeImage();
    bool LoadImage(const char* path);
    bool LoadImage(unsigned char* dib);
    bool Decode(unsigned char* data, unsigned int size, unsigned int format);
    bool CreateFromArray(unsigned char* pixels, unsigned int width, unsigned int height, unsigned int bpp,
                         unsigned int bytesPerLine, bool flip);
    bool Create(unsigned int width, unsigned int height, unsigned int bpp);

    bool SaveImage(const char* path, unsigned int format);
    bool Encode(unsigned char*& data, unsigned int& size, unsigned int format);
    bool GetImageArrary(unsigned char*& data, unsigned int& size);

    bool Crop(int left, int top, int right, int bottom);
    bool Fill(int left, int top, int right, int bottom, unsigned int colour);
    bool Expand(int left, int top, int right, int bottom, unsigned int colour);
    bool Scale(int width, int height);
    bool Rotate(float angle, unsigned int colour, bool keepSize);
    bool Flip();
    bool Mirror();
    bool Negative();
    bool GrayScale();
    bool UnsharpMask();

    bool ChangeBpp(unsigned int bpp);
    bool AdapThreshold();
    bool Threshold(int level);

    bool SetTransColor(unsigned int colour, bool enable);
    bool AlphaCreate(unsigned char level);
    void AlphaDelete();
    bool AlphaSet(unsigned char level);
    bool MergeAlpha();
    bool Watermark(unsigned char* dib, int x, int y, int width, int height, unsigned char opacity, float angle,
                   bool transparent, unsigned int colour);

    // Composites src into dst over rect (top-down in dst), honouring alpha and transparency.
    static void ImageMix(CxImage* dst, CxImage* src, tagRECT rect);
    // A new 1-bit DIB (released with FreeDIBHandle): grey below level becomes black.
    static unsigned char* Binarization(unsigned char* dib, int level);
    // Iterative threshold estimate over a grey plane.
    static int GetThreshold(unsigned char* grey, int width, int rows);

    static RGBQUAD ToRgbQuad(unsigned int colour);

    CxImage m_image;
    std::string m_strLastError;

private:
    bool TakeError();  // copies the codec layer's text; false
    void KeepResolution(int xdpi, int ydpi);
};
