// BMP reading (BMP files and packed DIBs) and writing (complete BMP files).
// The forms read are those CxCheckDibHeader takes: RLE and 16-bit bitmaps are
// refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CxImage;

class CxBmpCodec {
public:
    static bool Decode(CxImage& image, const uint8_t* data, size_t size);
    // True for a packed DIB (information header first, no file header).
    static bool IsPackedDib(const uint8_t* data, size_t size);
    static bool Encode(CxImage& image, std::vector<uint8_t>& out);
};
