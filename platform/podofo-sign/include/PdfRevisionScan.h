#ifndef PDF_REVISION_SCAN_H
#define PDF_REVISION_SCAN_H

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace PoDoFo {

// Reads the bytes of a PDF as a scanning reader does: tokens, with strings,
// comments and stream data (by their /Length, else up to "endstream")
// skipped, so that text inside them is never taken for structure. Values
// are read only where every token is well formed (PdfLexer); the Strict
// readings take nothing a reader would have to repair.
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
        // A table written as the grammar writes it (entries of 20 bytes,
        // each number once, none in use for object 0 or beyond generation
        // 65535); for a stream, entries of known types.
        bool wellFormed = true;
        std::map<long long, Entry> inUse;  // a table's "n" entries
        long long last = -1;               // the highest number a table's entries list
    };

    // A reference "N G R" inside an object, with the keys leading to it
    // from the object ("AP/N"; arrays add none).
    struct Reference {
        long long number;
        long long generation;
        std::string path;
        bool widths = false;  // under a font's "W", "W2" or "Widths"
    };

    // A value of a dictionary read from the bytes.
    struct Value {
        enum class Kind { Integer, Reference, Name, EmptyArray, Other };
        Kind kind = Kind::Other;
        long long number = 0;      // an Integer's value, a Reference's object number
        long long generation = 0;  // a Reference's
        std::string name;          // a Name's, escapes read
    };
    using Dictionary = std::map<std::string, Value>;
    // The references ("N G R") a value names, as number and generation.
    using Named = std::vector<std::pair<long long, long long>>;
    // A definition read strictly: where its header is, what it names.
    struct Defined {
        size_t header;
        Named named;
    };
    // The integer an indirect stream length names; false when there is none.
    using LengthOf = std::function<bool(long long number, long long generation, long long* length)>;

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

    // The definition whose "N G obj" header is at `offset` is written as
    // the grammar writes it, so that every reader reads it alike: well
    // formed tokens making one value, then "endobj"; or, after a
    // dictionary, "stream", CR LF or LF, exactly the bytes its "/Length"
    // gives (a direct integer, or one `lengthOf` gives), white space,
    // "endstream" and "endobj". `*end` is just after "endobj"; `entries`
    // (may be null) gets a dictionary's outermost values, `named` (may be
    // null) the references the value holds.
    bool StrictDefinition(size_t offset, const LengthOf& lengthOf, size_t* end, Dictionary* entries,
                          Named* named = nullptr) const;
    // The bytes from `from` to the end of `section` hold nothing but
    // strict definitions, comments and white space, then the section
    // itself: a well formed table and a well formed trailer dictionary (or
    // a stream section's object among the definitions), then "startxref",
    // the section's offset and "%%EOF". `*trailer` gets the trailer's
    // values (a stream section's dictionary); `*definitions` the
    // definitions read, `*objectStreams` the headers of those whose type is
    // "ObjStm".
    bool StrictUpdate(size_t from, const Section& section, const LengthOf& lengthOf, Dictionary* trailer,
                      std::vector<Defined>* definitions, std::vector<size_t>* objectStreams) const;
    // The `size` decoded bytes of an object stream holding `count` objects,
    // the first at `first`, are written as the grammar writes them: pairs
    // of unsigned integers (number, offset), offsets rising, then at each
    // offset one value of well formed tokens that is no reference, with
    // only white space and comments up to the next. `*numbers` gets the
    // objects' numbers in order.
    static bool StrictObjectStream(const char* data, size_t size, long long count, long long first,
                                   std::vector<long long>* numbers);

private:
    bool ReadSection(size_t at, Section* section, bool entries,
                     const std::function<bool(size_t, long long)>* keep = nullptr) const;
    std::vector<Section> Chain(bool entries, const std::function<bool(size_t, long long)>* keep) const;
    bool ScannedHeader(size_t offset, long long* number, long long* generation, size_t* body) const;
    bool Read(size_t offset, int maxNesting, std::vector<Reference>* out,
              std::map<std::string, std::string>* keys) const;
    void ReadTable(size_t at, Section* section, const std::function<bool(size_t, long long)>* keep) const;
    // "startxref", the section's offset, "%%EOF" and the section's end.
    bool StrictTail(size_t at, const Section& section) const;

    const char* m_data;
    size_t m_len;
};

}  // namespace PoDoFo

#endif
