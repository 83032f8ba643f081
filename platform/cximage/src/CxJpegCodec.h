// JPEG reading and writing through libjpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CxImage;

class CxJpegCodec {
public:
    static bool Decode(CxImage& image, const uint8_t* data, size_t size);
    static bool Encode(CxImage& image, std::vector<uint8_t>& out);
};
