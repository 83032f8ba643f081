// Fuzz target: the token scan of PDF bytes that finds revision ends, object
// definitions and the references and keys of each object, on outside bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "PdfRevisionScan.h"

namespace {

bool Same(const PoDoFo::PdfRevisionScan::Definition& a, const PoDoFo::PdfRevisionScan::Definition& b) {
    return a.number == b.number && a.generation == b.generation && a.offset == b.offset;
}

// Read in pieces that end at stops every few bytes, the definitions must be
// those of one scan.
void CheckPieces(const PoDoFo::PdfRevisionScan& scan, size_t size) {
    const std::vector<PoDoFo::PdfRevisionScan::Definition> whole = scan.Definitions(0, size);
    std::vector<PoDoFo::PdfRevisionScan::Definition> pieces;
    for (size_t at = 0; at < size;) {
        std::vector<size_t> stops;
        // The first stop always lies past the start and varies with it: from 10 the stops are 14,
        // 21, 28 and so on, so pieces end at many different places in the tokens.
        for (size_t stop = at + 1 + at % 7; stop < size; stop += 7) stops.push_back(stop);
        size_t next = 0;
        const std::vector<PoDoFo::PdfRevisionScan::Definition> piece = scan.Definitions(at, size, stops, &next);
        // A piece that does not advance would keep this loop running forever, and one past the
        // size would skip the end check.
        if (next <= at || next > size) std::abort();
        pieces.insert(pieces.end(), piece.begin(), piece.end());
        at = next;
    }
    if (pieces.size() != whole.size()) std::abort();
    for (size_t i = 0; i < whole.size(); ++i)
        if (!Same(whole[i], pieces[i])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    PoDoFo::PdfRevisionScan scan(bytes, size);
    CheckPieces(scan, size);
    // Strict readings end within the bytes, after where they start.
    const PoDoFo::PdfRevisionScan::LengthOf lengthOf = [](long long number, long long, long long* length) {
        *length = number % 64;
        return number % 2 == 0;
    };
    // Each update is read from the end of the section before it, so a definition found outside
    // that span belongs to another revision.
    size_t from = 0;
    for (const PoDoFo::PdfRevisionScan::Section& section : scan.Chain()) {
        if (section.end > size || section.at >= size) std::abort();
        PoDoFo::PdfRevisionScan::Dictionary trailer;
        std::vector<PoDoFo::PdfRevisionScan::Defined> definitions;
        std::vector<size_t> streams;
        if (scan.StrictUpdate(from, section, lengthOf, &trailer, &definitions, &streams))
            for (const auto& read : definitions)
                if (read.header < from || read.header >= section.end) std::abort();
        from = section.end;
    }
    std::vector<long long> numbers;
    // The arguments follow from the input size to vary them without using up input bytes: 20 bytes
    // give 6 and 7, and a successful reading must then return exactly 6 numbers.
    if (PoDoFo::PdfRevisionScan::StrictObjectStream(bytes, size, size % 7, size % 13, &numbers) &&
        numbers.size() != size % 7)
        std::abort();
    for (const PoDoFo::PdfRevisionScan::Definition& def : scan.Definitions(0, size)) {
        long long number = -1, generation = -1;
        // Every definition the scan lists must also read as a header at its offset. The number and
        // generation filled in here are used again for HeaderOf below.
        if (def.offset >= size || !scan.HeaderAt(def.offset, &number, &generation)) std::abort();
        std::vector<PoDoFo::PdfRevisionScan::Reference> refs;
        if (scan.References(def.offset, 64, &refs))
            for (const auto& r : refs)
                if (r.number < 0 || r.number > 0xFFFFFFFFLL || r.generation < 0 || r.generation > 0xFFFF) std::abort();
        std::map<std::string, std::string> keys;
        scan.Keys(def.offset, 64, &keys);
        const size_t end = scan.DefinitionEnd(def.offset);
        // An end of 0 is accepted as a result of its own; any other end must lie after the
        // definition's start and within the bytes.
        if (end != 0 && (end <= def.offset || end > size)) std::abort();
        size_t strictEnd = 0;
        if (scan.StrictDefinition(def.offset, lengthOf, &strictEnd, nullptr) &&
            (strictEnd <= def.offset || strictEnd > size))
            std::abort();
        size_t header = 0;
        if (scan.HeaderOf(def.offset + 1, number, generation, &header) && header >= size) std::abort();
    }
    return 0;
}
