// The information header of a packed device-independent bitmap: one reader
// and one writer shared by the BMP codec and the bitmap functions above it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CxBytes.h"

constexpr uint32_t kCxBiRgb = 0;
constexpr uint32_t kCxBiBitfields = 3;

struct CxDibHeader {
    uint32_t headerSize = 0;  // 40, 108 (v4) or 124 (v5)
    int32_t width = 0;
    int32_t height = 0;       // below 0: rows stored top-down
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xppm = 0;
    int32_t yppm = 0;
    uint32_t colorsUsed = 0;
    uint32_t masks[3] = {0, 0, 0};  // red, green, blue: BITFIELDS only
    uint32_t alphaMask = 0;         // from a v4/v5 header
};

// Reads the header through the cursor and, after a 40-byte header with
// BITFIELDS, the three colour masks; leaves the cursor at the palette. False
// when truncated or the header size is not 40, 108 or 124.
bool CxReadDibHeader(CxByteCursor& c, CxDibHeader& h);

// The forms the decoder takes: one plane; 1, 4, 8, 24 bits without
// compression, or 32 bits without compression or as BITFIELDS with the masks
// 0xFF0000, 0xFF00, 0xFF; width above 0, height not 0; at most maxPixels
// pixels; colours used at most 2^bits. Null when taken, else the reason.
const char* CxCheckDibHeader(const CxDibHeader& h, uint64_t maxPixels);

// True when the fourth byte of a 32-bit pixel is alpha: the header says so by
// an alpha mask of 0xFF000000 in a v4/v5 header or after BITFIELDS masks.
bool CxDibHasAlpha(const CxDibHeader& h);

// Palette entries that follow the header (and its masks).
uint32_t CxDibPaletteColors(const CxDibHeader& h);

// Whole byte size of a packed DIB whose header the decoder takes (header,
// masks, palette, rows; the image size field when larger); 0 otherwise.
uint64_t CxPackedDibSize(const uint8_t* dib, uint64_t maxPixels);

// Writes a 40-byte header without compression.
void CxWriteDibHeader(uint8_t* out, uint32_t width, uint32_t height, uint16_t bitCount, uint32_t sizeImage,
                      int32_t xppm, int32_t yppm, uint32_t colorsUsed);
