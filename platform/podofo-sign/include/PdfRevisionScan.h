#ifndef PDF_REVISION_SCAN_H
#define PDF_REVISION_SCAN_H

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace PoDoFo {

// Reads the bytes of a PDF as a scanning reader does: tokens, with strings,
// comments and stream data (by their /Length, else up to "endstream")
// skipped, so that text inside them is never taken for structure.
class PdfRevisionScan {
public:
    struct Definition {
        long long number;
        long long generation;
        size_t offset;  // of the object number
    };
    struct Entry {
        long long generation;
        size_t offset;
    };
    // One cross-reference section and its trailer.
    struct Section {
        size_t at = 0;         // offset of "xref" or of the stream object
        size_t end = 0;        // after the "%%EOF" that ends it and its line end
        long long prev = -1;   // its "/Prev"; -1 when none
        long long xrefStm = -1;  // a table's "/XRefStm" (entries listed in a stream too)
        bool table = false;    // a classic table (else a stream, not read here)
        size_t trailer = 0;    // a table's "trailer" keyword (0: not found)
        bool wellFormed = true;         // a table whose entries all have shape and type n or f
        std::map<long long, Entry> inUse;  // a table's "n" entries
    };

    // A reference "N G R" inside an object, with the keys leading to it
    // from the object ("AP/N"; arrays add none).
    struct Reference {
        long long number;
        long long generation;
        std::string path;
        bool widths = false;  // under a font's "W", "W2" or "Widths"
    };

    PdfRevisionScan(const char* data, size_t len);
    // The sections along the "/Prev" chain from the last "startxref", in
    // file order; empty when the chain leads nowhere readable.
    // Without `entries`, a table's entries are not read (nor `inUse` and
    // `wellFormed` filled in): its trailer is the first "trailer" after it.
    std::vector<Section> Chain(bool entries = true) const;
    // The same, a table's entry for `number` kept in `inUse` only where
    // `keep(section's at, number)` says (entries are read all the same).
    std::vector<Section> ChainKeeping(const std::function<bool(size_t, long long)>& keep) const;
    // Every "N G obj" that starts in [from, to).
    std::vector<Definition> Definitions(size_t from, size_t to) const;
    // Definitions, but the scan ends at the first of `stops` (ascending)
    // that it reaches between tokens with nothing read that could still
    // count (no open dictionary, no number or name that a later token
    // would complete): from there on it reads what a scan starting there
    // reads. `*stoppedAt` is that offset, or `to`.
    std::vector<Definition> Definitions(size_t from, size_t to, const std::vector<size_t>& stops,
                                        size_t* stoppedAt) const;
    // The "N G obj" header at `offset`; false when there is none.
    bool HeaderAt(size_t offset, long long* number, long long* generation) const;
    // Where the "N G obj" header of object `number` is, given the offset the
    // object library keeps for it: that of the header, or just after the
    // "obj" keyword once the object has been read. False when neither holds.
    bool HeaderOf(size_t offset, long long number, long long generation, size_t* header) const;
    // The references of the object whose "N G obj" header is at `offset`,
    // read from its bytes as an object parser reads its value: strings and
    // stream data skipped, a dictionary's last value of a key counting;
    // those under a font's width keys are marked (a reader looks numbers up
    // there, yet the number must count as named). False, with nothing read,
    // when the object
    // is not plainly written (no header, a token a parser refuses, values
    // nested deeper than `maxNesting`): the caller then asks the parser.
    bool References(size_t offset, int maxNesting, std::vector<Reference>* out) const;
    // The keys of the dictionary whose "N G obj" header is at `offset`, read
    // the same way, each with the name it holds ("[]" for an empty array,
    // "" for any other value);
    // false when the object is not a plainly written dictionary.
    bool Keys(size_t offset, int maxNesting, std::map<std::string, std::string>* keys) const;
    // The keys of a section's own trailer (a table's "trailer" dictionary,
    // a stream's dictionary), read as `Keys` reads them: what a reader of
    // the file's newest section takes, without what older trailers hold.
    bool TrailerKeys(const Section& section, int maxNesting, std::map<std::string, std::string>* keys) const;
    // Where the definition whose "N G obj" header is at `offset` ends, as a
    // scan from there reads it: just after its "endobj", or, with none, at
    // the next "N G obj", "xref", "trailer" or "startxref" (a value left
    // open ends there too: a parser reads none of them as a value; strings
    // and stream data are skipped). 0 when that end is not known: no
    // header, no end before the last byte, or stream data whose extent the
    // object itself does not give (a "/Length" held elsewhere, or one the
    // data does not match).
    size_t DefinitionEnd(size_t offset) const;

private:
    bool ReadSection(size_t at, Section* section, bool entries,
                     const std::function<bool(size_t, long long)>* keep = nullptr) const;
    std::vector<Section> Chain(bool entries, const std::function<bool(size_t, long long)>* keep) const;
    bool Read(size_t offset, int maxNesting, std::vector<Reference>* out,
              std::map<std::string, std::string>* keys) const;

    const char* m_data;
    size_t m_len;
};

}  // namespace PoDoFo

#endif
