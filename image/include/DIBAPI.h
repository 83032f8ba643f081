// Functions on packed device-independent bitmaps in memory: the 40-byte
// information header, the palette at offset 40, then bottom-up rows padded to
// 4 bytes.
//
// Every function first checks the header: size 40, one plane, 1, 4, 8 or 24
// bits, no compression, width and height above 0 and within the picture
// limits, colours used at most 2^bits, image size 0 or at least the rows.
// A null or refused bitmap gives 0, null or null outputs.
//
// Arrays and bitmaps handed out are heap arrays owned by the caller and
// released with the matching function: FreeRGBI for planes, FreeDIBHandle
// (or FreeDIBbitHandle) for bitmaps, FreeImgArray for ImageDIB2Array's array.
// All release functions accept null.
#pragma once

#include <cstdint>

#define KXIMAGE_EXPORT __attribute__((visibility("default")))

struct tagRECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Header fields; 0 for a refused bitmap.
KXIMAGE_EXPORT unsigned short GetDIBBitCount(void* dib);
KXIMAGE_EXPORT int GetDIBWidth(void* dib);
KXIMAGE_EXPORT int GetDIBHeight(void* dib);
// Resolution in dots per inch; 0 pixels per metre reads as 96.
KXIMAGE_EXPORT int GetDIBXDpi(void* dib);
KXIMAGE_EXPORT int GetDIBYDpi(void* dib);
// Offset of the pixel rows, whole byte size, and the first row.
KXIMAGE_EXPORT unsigned int GetDIBOffSet(void* dib);
KXIMAGE_EXPORT unsigned int GetDIBSize(void* dib);
KXIMAGE_EXPORT unsigned char* GetDIBBitPtr(void* dib);

// Dots per inch to pixels per metre (3780 for 0 or less) and back (96 for a
// value that would give 0 or less).
KXIMAGE_EXPORT int GetADPI(int dpi);
KXIMAGE_EXPORT int GetBDPI(int ppm);

// Colour (R, G, B) and intensity (I) planes. Two-dimensional planes are row
// pointer arrays in stored order (row 0 = bottom row). The rectangle forms
// take top-down picture coordinates with both ends included and refuse a
// rectangle that is not inside the picture.
KXIMAGE_EXPORT void GetArrayRGBI(void* dib, unsigned char**& R, unsigned char**& G, unsigned char**& B,
                                 unsigned char**& I);
KXIMAGE_EXPORT void GetArrayRGBI(void* dib, tagRECT rect, unsigned char**& R, unsigned char**& G,
                                 unsigned char**& B, unsigned char**& I);
KXIMAGE_EXPORT void GetArrayI(void* dib, tagRECT rect, unsigned char**& I);
// One-dimensional planes: width x height bytes, stored order.
KXIMAGE_EXPORT unsigned char* GetArrayI_OA(void* dib);
// which: bit 1 R, 2 G, 4 B, 8 I; planes not asked for stay null.
KXIMAGE_EXPORT void GetArrayRGBI_OA(void* dib, unsigned char*& R, unsigned char*& G, unsigned char*& B,
                                    unsigned char*& I, int which);

// A new 1-bit (from I: 1 = black), 8-bit grey (from I) or 24-bit (from R, G,
// B) bitmap from one-dimensional planes of width x height bytes.
KXIMAGE_EXPORT void* GetNewDIBByRGBI_OA(int height, int width, int xdpi, int ydpi, unsigned char* R,
                                        unsigned char* G, unsigned char* B, unsigned char* I, int bits);

// Top-down pixels without row padding: 24 bits as red, green, blue; 8 bits as
// grey; 1 bit as the packed stored bytes. Other depths: null and 0.
KXIMAGE_EXPORT void ImageDIB2Array(unsigned char* dib, unsigned char*& out, int& size);

KXIMAGE_EXPORT void FreeRGBI(unsigned char* plane);
KXIMAGE_EXPORT void FreeRGBI(unsigned char** rows, void* dib);
KXIMAGE_EXPORT void FreeRGBI(unsigned char** rows, int count);
KXIMAGE_EXPORT void FreeDIBHandle(void* dib);
KXIMAGE_EXPORT void FreeDIBbitHandle(void* dib);
KXIMAGE_EXPORT void FreeImgArray(unsigned char* array);
