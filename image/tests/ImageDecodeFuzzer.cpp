// Fuzz target: picture decoding from outside bytes (detected format and each
// explicit code), then the calls a signer makes on what decoded. A failed
// decode must leave no picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "KXImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4u << 20)) return 0;
    std::vector<unsigned char> bytes(data, data + size);
    for (unsigned format = 0; format <= 3; ++format) {
        KXImage image;
        image.SetPixelLimit(KXImage::kSealPixelLimit);
        if (!image.Decode(bytes.data(), static_cast<unsigned>(bytes.size()), format)) {
            if (image.IsValid() || image.GetDIB() != nullptr) std::abort();
            continue;
        }
        // Keep each input cheap: the cap allows large pictures, the fuzzer wants many inputs.
        if (static_cast<unsigned long long>(image.GetWidth()) * image.GetHeight() > (1u << 20)) continue;
        image.ChangeBpp(24);
        image.SetXDPI(300);
        KXImage again;
        if (!again.Decode(static_cast<unsigned char*>(image.GetDIB()), image.GetSize(), 1)) std::abort();
        unsigned char* out = nullptr;
        unsigned int outSize = 0;
        if (image.Encode(out, outSize, 3)) KXImage::FreeMemory(out);
    }
    return 0;
}
