// Fuzz target: the token scan of PDF bytes that finds revision ends, object
// definitions and the references and keys of each object, on outside bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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
        std::vector<PoDoFo::PdfRevisionScan::Reference> refs;
        if (scan.References(def.offset, 64, &refs))
            for (const auto& r : refs)
                if (r.number < 0 || r.number > 0xFFFFFFFFLL || r.generation < 0 || r.generation > 0xFFFF) std::abort();
        std::map<std::string, std::string> keys;
        scan.Keys(def.offset, 64, &keys);
        size_t header = 0;
        if (scan.HeaderOf(def.offset + 1, number, generation, &header) && header >= size) std::abort();
    }
    return 0;
}
