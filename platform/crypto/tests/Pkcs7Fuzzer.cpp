// Fuzz target: the PKCS#7 SignedData reader on outside bytes. A parse either
// fails with its code or gives parts that lie inside the input's limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CmsParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tc::ParsedP7 parsed;
    if (tc::ParseSignedData(data, size, parsed) != 0) return 0;
    if (parsed.content.size() > size) std::abort();
    for (const auto& cert : parsed.certs)
        if (cert.size() > size) std::abort();
    return 0;
}
