// PNG reading and writing through libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CxImage;

class CxPngCodec {
public:
    static bool Decode(CxImage& image, const uint8_t* data, size_t size);
    static bool Encode(CxImage& image, std::vector<uint8_t>& out);
};
