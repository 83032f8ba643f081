// Fuzz target: the packed-DIB functions on outside bytes. These functions
// take no length (a DIB states its own size), so each input is used only
// when it holds at least the size its header states, as callers guarantee.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DIBAPI.h"
#include "KXImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 40 || size > (4u << 20)) return 0;
    std::vector<unsigned char> dib(data, data + size);
    // Decoding as a packed DIB checks the length itself.
    KXImage image;
    image.Decode(dib.data(), static_cast<unsigned>(dib.size()), 1);

    const unsigned int stated = GetDIBSize(dib.data());
    if (stated == 0 || stated > dib.size()) return 0;
    const int w = GetDIBWidth(dib.data()), h = GetDIBHeight(dib.data());
    if (w <= 0 || h <= 0 || GetDIBOffSet(dib.data()) >= stated || !GetDIBBitPtr(dib.data())) std::abort();
    if (static_cast<long long>(w) * h > (1 << 20)) return 0;
    GetDIBXDpi(dib.data());
    GetDIBYDpi(dib.data());

    unsigned char *R = nullptr, *G = nullptr, *B = nullptr, *I = nullptr;
    GetArrayRGBI_OA(dib.data(), R, G, B, I, 15);
    if (R && G && B && I) {
        void* made = GetNewDIBByRGBI_OA(h, w, 96, 96, R, G, B, I, 24);
        if (!made || GetDIBWidth(made) != w || GetDIBHeight(made) != h) std::abort();
        FreeDIBHandle(made);
    }
    FreeRGBI(R), FreeRGBI(G), FreeRGBI(B), FreeRGBI(I);

    unsigned char **R2 = nullptr, **G2 = nullptr, **B2 = nullptr, **I2 = nullptr;
    tagRECT rect{w / 4, h / 4, w - 1, h - 1};
    GetArrayRGBI(dib.data(), rect, R2, G2, B2, I2);
    FreeRGBI(R2, 0), FreeRGBI(G2, 0), FreeRGBI(B2, 0), FreeRGBI(I2, 0);

    unsigned char* array = nullptr;
    int arraySize = 0;
    ImageDIB2Array(dib.data(), array, arraySize);
    FreeImgArray(array);
    if (image.LoadImage(dib.data()) && !image.IsValid()) std::abort();
    return 0;
}
