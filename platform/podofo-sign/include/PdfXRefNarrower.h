#ifndef PDF_XREF_NARROWER_H
#define PDF_XREF_NARROWER_H

#include <cstddef>
#include <string>
#include <vector>

namespace PoDoFo {

// PoDoFo 0.9.8 reads cross-reference streams only when each field of /W is
// at most 4 bytes wide, while writers often use 8-byte offsets. Every value in
// a file this layer accepts (below 4 GiB) fits in 4 bytes, so such a stream
// can be rewritten with narrow fields in no more bytes than it had: every
// offset of the file stays valid and the parser sees the same document.
class PdfXRefNarrower {
public:
    struct Patch {
        size_t offset;
        std::string narrow;    // what the parser is shown
        std::string original;  // the file's own bytes
    };

    // Patches for each wide cross-reference stream on the file's chain that
    // can be rewritten; empty when there is none. Never throws: what cannot
    // be rewritten is left for PoDoFo to refuse.
    static std::vector<Patch> Find(const char* data, size_t len);
    // Puts the narrow (or the original) bytes of every patch in place.
    static void Apply(char* bytes, const std::vector<Patch>& patches, bool narrow);
};

}  // namespace PoDoFo

#endif
