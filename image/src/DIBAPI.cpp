/*
 * Reads, takes apart and builds packed bitmaps, meaning a header, palette and pixel rows in one
 * memory block. Each reader first passes the block through ReadInfo, which refuses unsupported
 * forms and derives the offsets that Row and PixelAt then use without further checks. Results are
 * colour and intensity planes, as row-pointer arrays or flat buffers, or a top-down byte array.
 * GetNewDIBByRGBI_OA goes the other way and takes flat planes in the same bottom-up order that
 * GetArrayRGBI_OA produces. Memory handed out here comes from new[], so it must go back through
 * the matching Free function.
 */
#include "DIBAPI.h"

#include <cstring>
#include <new>

#include "CxDibHeader.h"
#include "CxImageTypes.h"
#include "DIBArray.h"

namespace {

constexpr uint32_t kHeaderBytes = kDibHeaderBytes;

// The checked facts of a bitmap header.
struct DibInfo {
    // Borrowed from the caller: the bitmap must outlive this struct, and nothing here releases it.
    const uint8_t* base = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bits = 0;
    uint32_t colors = 0;  // palette entries
    uint64_t stride = 0;
    uint64_t offset = 0;  // of the pixel rows
    uint64_t size = 0;    // whole bitmap
    int32_t xppm = 0;
    int32_t yppm = 0;
};

// Fills d only for a bitmap the other functions can handle. On false, d may be partly filled, so
// callers must not use it.
bool ReadInfo(const void* dib, DibInfo& d)
{
    if (!dib) return false;
    const uint8_t* h = static_cast<const uint8_t*>(dib);
    CxByteCursor c(h, kHeaderBytes);
    CxDibHeader head;
    if (!CxReadDibHeader(c, head) || CxCheckDibHeader(head, kCxMaxPixels)) return false;
    // These functions work on the plain form only: 40-byte header, bottom-up
    // rows, no compression, at most 24 bits.
    if (head.headerSize != kHeaderBytes || head.compression != kCxBiRgb || head.bitCount > 24 || head.height < 0)
        return false;
    const uint32_t bits = head.bitCount, sizeImage = head.sizeImage;
    d.base = h;
    d.width = static_cast<uint32_t>(head.width);
    d.height = static_cast<uint32_t>(head.height);
    d.bits = bits;
    d.colors = CxDibPaletteColors(head);
    d.stride = CxRowStride(d.width, bits);
    // Palette entries take 4 bytes each, so 256 colours put the pixels at 40 + 1024 = 1064.
    d.offset = kHeaderBytes + 4ull * d.colors;
    const uint64_t rows = d.stride * d.height;
    // A stated image size of 0 means "not given", and the computed row bytes are used instead. A
    // stated size may be larger than the rows but not smaller, or row access would run past the
    // bitmap's own end.
    if (sizeImage != 0 && sizeImage < rows) return false;
    d.size = d.offset + (sizeImage ? sizeImage : rows);
    // GetDIBSize and GetDIBOffSet return 32-bit values, so a larger total is refused here rather
    // than cut off there.
    if (d.size > UINT32_MAX) return false;
    d.xppm = head.xppm;
    d.yppm = head.yppm;
    return true;
}

// Takes the stored row number, counted from the bottom of the picture. A caller with a top-down
// row t must pass height - 1 - t.
const uint8_t* Row(const DibInfo& d, uint32_t storedRow) { return d.base + d.offset + d.stride * storedRow; }

struct Px {
    uint8_t r, g, b, i;
};

// Colour and intensity of column c of a stored row.
Px PixelAt(const DibInfo& d, const uint8_t* row, uint32_t c)
{
    if (d.bits == 24) {
        // Stored byte order is blue, green, red, hence the reversed indexes for Px.
        const uint8_t* p = row + 3 * c;
        return Px{p[2], p[1], p[0], CxGrey(p[0], p[1], p[2])};
    }
    // Packed pixels start at the high bits. At 4 bits, column 5 is the low half of byte 2; at 1
    // bit, column 10 is byte 1 shifted right by 5.
    uint32_t index = d.bits == 8 ? row[c] : d.bits == 4 ? ((c & 1) ? row[c / 2] & 0x0F : row[c / 2] >> 4)
                                                        : (row[c / 8] >> (7 - c % 8)) & 1;
    // An index beyond a short palette reads as black.
    const uint8_t* e = index < d.colors ? d.base + kHeaderBytes + 4 * index : nullptr;
    const uint8_t b = e ? e[0] : 0, g = e ? e[1] : 0, r = e ? e[2] : 0;
    // For 1-bit bitmaps the intensity is a flag, not a grey value: 1 for a dark pixel, 0 where the
    // palette's red is 255. GetNewDIBByRGBI_OA expects the same convention.
    if (d.bits == 1) return Px{r, g, b, static_cast<uint8_t>(r != 255 ? 1 : 0)};
    return Px{r, g, b, CxGrey(b, g, r)};
}

// Needs rows of at least 1, because p[0] is written unconditionally. RectInside guarantees this
// for PlanesOfRect.
unsigned char** NewPlane(uint32_t rows, uint32_t cols)
{
    // One block for all rows, so that the row array alone is enough to release it.
    unsigned char** p = new unsigned char*[rows];
    p[0] = new unsigned char[static_cast<size_t>(rows) * cols];
    for (uint32_t r = 1; r < rows; ++r) p[r] = p[0] + static_cast<size_t>(r) * cols;
    return p;
}

// The pixel block hangs on p[0], so it must go before the row array that holds its address.
void ReleasePlane(unsigned char**& p)
{
    if (p) delete[] p[0];
    delete[] p;
    p = nullptr;
}

// All four edges are inclusive, so right must be below the width and left == right is a region one
// pixel wide. The sign tests come first because the casts would turn negative values into large
// ones.
bool RectInside(const DibInfo& d, const tagRECT& r)
{
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom &&
           static_cast<uint32_t>(r.right) < d.width && static_cast<uint32_t>(r.bottom) < d.height;
}

// Planes of a region: rows top..bottom (top-down), output row 0 = bottom row of the region.
void FillPlanes(const DibInfo& d, uint32_t left, uint32_t right, uint32_t top, uint32_t bottom, unsigned char** R,
                unsigned char** G, unsigned char** B, unsigned char** I)
{
    const uint32_t rows = bottom - top + 1;
    for (uint32_t o = 0; o < rows; ++o) {
        // With height 100 and bottom 49, output row 0 reads stored row 50, and each further output
        // row moves one picture line up.
        const uint8_t* row = Row(d, d.height - 1 - (bottom - o));
        for (uint32_t c = left; c <= right; ++c) {
            const Px p = PixelAt(d, row, c);
            if (R) R[o][c - left] = p.r;
            if (G) G[o][c - left] = p.g;
            if (B) B[o][c - left] = p.b;
            if (I) I[o][c - left] = p.i;
        }
    }
}

void PlanesOfRect(void* dib, const tagRECT* rect, unsigned char*** R, unsigned char*** G, unsigned char*** B,
                  unsigned char*** I)
{
    DibInfo d;
    unsigned char*** all[4] = {R, G, B, I};
    if (!dib) return;  // outputs stay as they were
    for (auto* p : all)
        if (p) *p = nullptr;
    if (!ReadInfo(dib, d)) return;
    // Without a rectangle the whole picture is used, with inclusive edges.
    tagRECT r = rect ? *rect : tagRECT{0, 0, int32_t(d.width - 1), int32_t(d.height - 1)};
    if (!RectInside(d, r)) return;
    const uint32_t rows = static_cast<uint32_t>(r.bottom - r.top + 1), cols = static_cast<uint32_t>(r.right - r.left + 1);
    for (auto* p : all)
        if (p) *p = NewPlane(rows, cols);
    FillPlanes(d, uint32_t(r.left), uint32_t(r.right), uint32_t(r.top), uint32_t(r.bottom), R ? *R : nullptr,
               G ? *G : nullptr, B ? *B : nullptr, I ? *I : nullptr);
}

}  // namespace

unsigned short GetDIBBitCount(void* dib)
{
    DibInfo d;
    return ReadInfo(dib, d) ? static_cast<unsigned short>(d.bits) : 0;
}

int GetDIBWidth(void* dib)
{
    DibInfo d;
    return ReadInfo(dib, d) ? static_cast<int>(d.width) : 0;
}

int GetDIBHeight(void* dib)
{
    DibInfo d;
    return ReadInfo(dib, d) ? static_cast<int>(d.height) : 0;
}

int GetDIBXDpi(void* dib)
{
    DibInfo d;
    return ReadInfo(dib, d) ? GetBDPI(d.xppm) : 0;
}

int GetDIBYDpi(void* dib)
{
    DibInfo d;
    return ReadInfo(dib, d) ? GetBDPI(d.yppm) : 0;
}

unsigned int GetDIBOffSet(void* dib)
{
    DibInfo d;
    return ReadInfo(dib, d) ? static_cast<unsigned int>(d.offset) : 0;
}

unsigned int GetDIBSize(void* dib)
{
    DibInfo d;
    return ReadInfo(dib, d) ? static_cast<unsigned int>(d.size) : 0;
}

// Points into the caller's own bitmap, at the bottom picture row; it must not be released
// separately.
unsigned char* GetDIBBitPtr(void* dib)
{
    DibInfo d;
    return ReadInfo(dib, d) ? static_cast<unsigned char*>(dib) + d.offset : nullptr;
}

int GetADPI(int dpi) { return CxDpiToPpm(dpi); }

int GetBDPI(int ppm) { return CxPpmToDpi(ppm); }

void GetArrayRGBI(void* dib, unsigned char**& R, unsigned char**& G, unsigned char**& B, unsigned char**& I)
{
    PlanesOfRect(dib, nullptr, &R, &G, &B, &I);
}

void GetArrayRGBI(void* dib, tagRECT rect, unsigned char**& R, unsigned char**& G, unsigned char**& B,
                  unsigned char**& I)
{
    PlanesOfRect(dib, &rect, &R, &G, &B, &I);
}

void GetArrayI(void* dib, tagRECT rect, unsigned char**& I) { PlanesOfRect(dib, &rect, nullptr, nullptr, nullptr, &I); }

// Mask 8 asks for intensity alone, so the other three pointers stay null and need no release.
unsigned char* GetArrayI_OA(void* dib)
{
    unsigned char *R = nullptr, *G = nullptr, *B = nullptr, *I = nullptr;
    GetArrayRGBI_OA(dib, R, G, B, I, 8);
    return I;
}

// The mask bits in which select the planes: 1 for R, 2 for G, 4 for B, 8 for I. Unlike
// PlanesOfRect, this clears the outputs even for a null bitmap. Planes are flat, width bytes per
// row without padding, bottom row first.
void GetArrayRGBI_OA(void* dib, unsigned char*& R, unsigned char*& G, unsigned char*& B, unsigned char*& I, int which)
{
    R = G = B = I = nullptr;
    DibInfo d;
    if (!ReadInfo(dib, d) || (which & 15) == 0) return;
    const size_t n = static_cast<size_t>(d.width) * d.height;
    if (which & 1) R = new unsigned char[n];
    if (which & 2) G = new unsigned char[n];
    if (which & 4) B = new unsigned char[n];
    if (which & 8) I = new unsigned char[n];
    for (uint32_t y = 0; y < d.height; ++y) {
        const uint8_t* row = Row(d, y);
        const size_t base = static_cast<size_t>(y) * d.width;
        for (uint32_t c = 0; c < d.width; ++c) {
            const Px p = PixelAt(d, row, c);
            if (R) R[base + c] = p.r;
            if (G) G[base + c] = p.g;
            if (B) B[base + c] = p.b;
            if (I) I[base + c] = p.i;
        }
    }
}

// Builds a new bitmap from flat bottom-up planes, to be released with FreeDIBHandle. Depths 1 and
// 8 read only I, depth 24 reads only R, G and B; a missing needed plane gives null.
void* GetNewDIBByRGBI_OA(int height, int width, int xdpi, int ydpi, unsigned char* R, unsigned char* G,
                         unsigned char* B, unsigned char* I, int bits)
{
    if (width <= 0 || height <= 0 || !CxSizeWithinLimits(uint64_t(width), uint64_t(height))) return nullptr;
    if (bits != 1 && bits != 8 && bits != 24) return nullptr;
    if ((bits != 24 && !I) || (bits == 24 && (!R || !G || !B))) return nullptr;
    const uint32_t colors = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    const uint64_t stride = CxRowStride(uint64_t(width), uint32_t(bits));
    const uint64_t rows = stride * uint64_t(height);
    // The zero fill matters: 1-bit rows are built by adding bits, palette entry 1 must be black,
    // and row padding is never written.
    uint8_t* dib = new uint8_t[kHeaderBytes + 4 * colors + rows]();
    CxWriteDibHeader(dib, uint32_t(width), uint32_t(height), uint16_t(bits), uint32_t(rows), GetADPI(xdpi),
                     GetADPI(ydpi), 0);
    uint8_t* pal = dib + kHeaderBytes;
    if (bits == 1) std::memset(pal, 255, 3);  // entry 0 white, entry 1 black
    // The 8-bit palette is a grey ramp, entry i being (i, i, i), so intensities can be stored
    // directly as indexes.
    for (uint32_t i = 0; bits == 8 && i < 256; ++i) std::memset(pal + 4 * i, int(i), 3);
    uint8_t* bitsPtr = dib + kHeaderBytes + 4 * colors;
    for (int r = 0; r < height; ++r) {
        uint8_t* row = bitsPtr + stride * r;
        const size_t base = size_t(r) * size_t(width);
        for (int c = 0; c < width; ++c) {
            if (bits == 1) row[c / 8] = uint8_t(row[c / 8] + I[base + c] * (128 >> (c % 8)));
            else if (bits == 8) row[c] = I[base + c];
            else row[3 * c] = B[base + c], row[3 * c + 1] = G[base + c], row[3 * c + 2] = R[base + c];
        }
    }
    return dib;
}

void ImageDIB2Array(unsigned char* dib, unsigned char*& out, int& size)
{
    out = nullptr;
    size = 0;
    const uint64_t n = DIBTopDownArraySize(dib);
    // The size is reported as an int, so longer arrays are refused and the output stays null.
    if (n == 0 || n > INT32_MAX) return;
    out = new unsigned char[n];
    DIBToTopDownArray(dib, out);
    size = static_cast<int>(n);
}

uint64_t DIBTopDownArraySize(const void* dib)
{
    DibInfo d;
    if (!ReadInfo(dib, d)) return 0;
    if (d.bits == 24) return 3ull * d.width * d.height;
    if (d.bits == 8) return uint64_t(d.width) * d.height;
    // Rows stay packed at 1 bit but lose their padding: width 10 takes 2 bytes per row.
    if (d.bits == 1) return uint64_t(d.height) * ((d.width + 7) / 8);
    return 0;
}

bool DIBToTopDownArray(const void* dib, unsigned char* out)
{
    DibInfo d;
    // The size test also keeps out 4-bit bitmaps, which would otherwise be written as three bytes
    // per pixel.
    if (!out || !ReadInfo(dib, d) || DIBTopDownArraySize(dib) == 0) return false;
    const uint32_t packed = (d.width + 7) / 8;
    for (uint32_t t = 0; t < d.height; ++t) {
        const uint8_t* row = Row(d, d.height - 1 - t);
        if (d.bits == 1) {
            std::memcpy(out, row, packed);
            out += packed;
            continue;
        }
        for (uint32_t c = 0; c < d.width; ++c) {
            const Px p = PixelAt(d, row, c);
            // At 8 bits the output is the grey of the palette colour, not the raw index.
            if (d.bits == 8) {
                *out++ = p.i;
            } else {
                *out++ = p.r;
                *out++ = p.g;
                *out++ = p.b;
            }
        }
    }
    return true;
}

void FreeRGBI(unsigned char* plane) { delete[] plane; }

// The pointer arrives by value, so the caller's copy is not cleared. The second parameter is
// ignored and only selects the overload.
void FreeRGBI(unsigned char** rows, void*) { ReleasePlane(rows); }

void FreeRGBI(unsigned char** rows, int) { ReleasePlane(rows); }

void FreeDIBHandle(void* dib) { delete[] static_cast<uint8_t*>(dib); }

void FreeDIBbitHandle(void* dib) { FreeDIBHandle(dib); }

void FreeImgArray(unsigned char* array) { delete[] array; }
