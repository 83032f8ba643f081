// KXImage: an in-memory picture decoded from bytes or a file, converted,
// given a resolution, handed out as a packed DIB (see DIBAPI.h) or a pixel
// array, encoded again, and processed.
//
// Results: bool true on success; 0 or null when no picture is held. A failed
// load, decode or create leaves no picture. GetLastError keeps the last
// failure text (never cleared by a success). No call throws.
//
// Ownership: buffers from Encode and GetImageArrary belong to the caller and
// are released with KXImage::FreeMemory. The DIB of GetDIB belongs to the
// object and stays valid until the picture changes, is freed or the object
// is destroyed.
//
// Format codes: 0 detects the format (BMP, PNG, JPEG, packed DIB), 1 BMP (a
// BMP file or a packed DIB when decoding; a complete BMP file when encoding),
// 2 JPEG, 3 PNG. Colours are 0x00BBGGRR. Rectangles are top-down.
//
// BMP forms read: 40-byte, v4 and v5 headers; 1, 4, 8, 24 bits uncompressed;
// 32 bits uncompressed or as BITFIELDS with the masks 0xFF0000, 0xFF00, 0xFF.
// The fourth byte of a 32-bit pixel is alpha only with a v4/v5 header whose
// alpha mask is 0xFF000000 (BITFIELDS); otherwise it is ignored. Refused:
// RLE4/RLE8 and other compressions, 16 bits, OS/2 headers, other masks.
// A JPEG with damaged data is refused; stray bytes between its segments are
// not damage.
//
// Pixel cap: every object refuses pictures over its pixel limit (width x
// height) with "Picture too large." before pixel memory is taken, in every
// decoder, load, create and geometry operation. The general limit is
// kDefaultPixelLimit (64 Mi pixels, at most 32767 a side). Seal pictures come
// from keys and from web pages, many at once in the service: whoever decodes
// a seal picture (the PDF and OFD signers, the signing service) first calls
// SetPixelLimit(KXImage::kSealPixelLimit) on that object.
#pragma once

#include "DIBAPI.h"

class KXImagePrivate;

class KXIMAGE_EXPORT KXImage {
public:
    KXImage();
    ~KXImage();
    KXImage(const KXImage&) = delete;
    KXImage& operator=(const KXImage&) = delete;

    static constexpr unsigned long long kDefaultPixelLimit = 64ull << 20;
    static constexpr unsigned long long kSealPixelLimit = 16ull << 20;

    // Pixel limit of this object (see above); 0 or a value above
    // kDefaultPixelLimit sets kDefaultPixelLimit. Kept across pictures.
    void SetPixelLimit(unsigned long long pixels);
    unsigned long long GetPixelLimit() const;

    // Life cycle and errors.
    const char* GetLastError() const;
    bool IsValid() const;
    bool FreeImage();

    // Loading, decoding, creating.
    // A regular file only (a FIFO or device is refused without blocking).
    bool LoadImage(const char* path);
    // A packed DIB in any form Decode(dib, size, 1) takes; its size comes
    // from its header.
    bool LoadImage(unsigned char* dib);
    bool Decode(unsigned char* data, unsigned int size, unsigned int format);
    bool CreateFromArray(unsigned char* pixels, unsigned int width, unsigned int height, unsigned int bitsPerPixel,
                         unsigned int bytesPerLine, bool flip);
    bool Create(unsigned int width, unsigned int height, unsigned int bitsPerPixel);

    // Saving, encoding, handing out. SaveImage writes a temporary file beside
    // path and renames it over path when complete; the file keeps the mode of
    // the file it replaces, a new one gets 0666 less the umask.
    bool SaveImage(const char* path, unsigned int format);
    bool Encode(unsigned char*& data, unsigned int& size, unsigned int format);
    static void FreeMemory(void* buffer);
    bool GetImageArrary(unsigned char*& data, unsigned int& size);
    void* GetDIB() const;
    unsigned int GetSize() const;
    unsigned char* GetBits(unsigned int row);

    // Queries.
    unsigned int GetWidth() const;
    unsigned int GetHeight() const;
    unsigned int GetEffWidth() const;
    unsigned int GetNumColors() const;
    unsigned short GetBitDepth() const;
    int GetXDPI() const;
    int GetYDPI() const;
    unsigned char GetColorType();
    unsigned int GetImageFormat();
    // 0 or less is taken as 96.
    void SetXDPI(int dpi);
    void SetYDPI(int dpi);
    float GetJpegQuality() const;
    void SetJpegQuality(float quality);

    // Geometry and tone.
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

    // Bit depth and threshold.
    bool ChangeBpp(unsigned int bpp);
    bool AdapThreshold();
    bool Threshold(int level);

    // Transparency and alpha.
    bool SetTransColor(unsigned int colour, bool enable);
    bool AlphaCreate(unsigned char level);
    void AlphaDelete();
    bool AlphaSet(unsigned char level);
    bool MergeAlpha();
    bool AlphaMerge();
    bool Watermark(unsigned char* dib, int x, int y, int width, int height, unsigned char opacity, float angle,
                   bool transparent, unsigned int colour);

private:
    KXImagePrivate* m_pPrivate;
};

// Copies the text after the last '.' of `path` into `out` (large enough for it).
KXIMAGE_EXPORT bool FindExtension(const char* path, char* out);
// Rectangles that only touch count as intersecting.
KXIMAGE_EXPORT bool IsRectIntersect(tagRECT* a, tagRECT* b);
KXIMAGE_EXPORT void LimitInRect(tagRECT* r, tagRECT bounds);
