// Fuzz target: Base64 and hex decoding of outside text. A decode either
// fails and leaves the buffer as it was, or succeeds and encodes back to a
// text that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TBuffer.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

template <class Decode, class Encode>
void RoundTrip(const std::string& text, Decode decode, Encode encode)
{
    TCommon::TBuffer buffer;
    const unsigned char before[] = {1, 2, 3};
    buffer.Append(before, sizeof before);
    if (!decode(buffer, text.c_str())) {
        Check(buffer.GetLength() == sizeof before && std::memcmp(buffer.GetData(), before, sizeof before) == 0);
        return;
    }
    const std::string bytes(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetLength());
    const char* again = encode(buffer);
    if (bytes.empty()) return;
    Check(again != nullptr);
    TCommon::TBuffer back;
    Check(decode(back, again));
    Check(std::string(reinterpret_cast<const char*>(back.GetData()), back.GetLength()) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Decoders read C strings: stop at the first zero byte, as a caller would.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    RoundTrip(
        text, [](TCommon::TBuffer& b, const char* t) { return b.Base64Decode(t); },
        [](TCommon::TBuffer& b) { return b.Base64EncodeA(); });
    RoundTrip(
        text, [](TCommon::TBuffer& b, const char* t) { return b.HexDecode(t); },
        [](TCommon::TBuffer& b) { return b.HexEncodeA(); });
    return 0;
}
