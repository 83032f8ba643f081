#ifndef PDF_PLAIN_XREF_H
#define PDF_PLAIN_XREF_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace PoDoFo {

// Reads the cross-reference tables of a file as the object library reads
// them, but only where the bytes are written so plainly that no reader
// could read them otherwise; every call gives false for anything else.
class PdfPlainXRef {
public:
    struct Entry {
        uint32_t offset = 0;
        uint32_t generation = 0;
        char type = 0;  // 'n', 'f', or 0 when no table lists the number
    };

    // Where the library starts reading a file: the offset after its last
    // "startxref" and the last "trailer" keyword, both in the last bytes it
    // searches; `*version` is the header's minor version (0 to 7).
    static bool Tail(const char* data, size_t len, size_t* startxref, size_t* trailer, int* version);

    // The subsections of the table at `at` as the grammar writes them: "xref"
    // and its line end, then lines "first count", each followed by `count`
    // entries of 20 bytes, then white space and "trailer". Each subsection
    // goes to `take` with the bytes of its entries; false from it fails the
    // reading. `*trailer` is where the "trailer" keyword starts.
    using Take = std::function<bool(uint64_t first, uint64_t count, const char* entries)>;
    static bool Subsections(const char* data, size_t len, size_t at, const Take& take, size_t* trailer);
    // One entry "oooooooooo ggggg t" and its two-byte line end at `p`
    // (20 bytes), the entry well formed.
    static bool ReadEntry(const char* p, Entry* entry);
    static const size_t kEntryBytes = 20;

    // The table at `at` into `entries`, whose size is the number of objects:
    // a number already listed keeps its entry (newer tables are read first),
    // and a subsection reaching past the end is refused. `*trailer` is where
    // the "trailer" keyword after it starts; `*reach`, when given, is one past
    // the last number a subsection spans (the size a document needs for it).
    static bool Table(const char* data, size_t len, size_t at, std::vector<Entry>* entries, size_t* trailer,
                      size_t* reach = nullptr);

    // The header "number generation obj" at `at`, written plainly; `*end`
    // is just after "obj".
    static bool Header(const char* data, size_t len, size_t at, uint32_t number, uint32_t generation, size_t* end);
};

}  // namespace PoDoFo

#endif
