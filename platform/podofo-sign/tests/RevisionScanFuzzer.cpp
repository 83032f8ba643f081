// Fuzz target: the token scan of PDF bytes that finds revision ends and
// object definitions, on outside bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "PdfRevisionScan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    PoDoFo::PdfRevisionScan scan(bytes, size);
    for (const PoDoFo::PdfRevisionScan::Section& section : scan.Chain())
        if (section.end > size || section.at >= size) std::abort();
    for (const PoDoFo::PdfRevisionScan::Definition& def : scan.Definitions(0, size)) {
        long long number = -1, generation = -1;
        if (def.offset >= size || !scan.HeaderAt(def.offset, &number, &generation)) std::abort();
    }
    return 0;
}
