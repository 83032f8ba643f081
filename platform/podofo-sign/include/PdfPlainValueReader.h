#ifndef PDF_PLAIN_VALUE_READER_H
#define PDF_PLAIN_VALUE_READER_H

#include <podofo/podofo.h>

#include <cstddef>
#include <functional>

namespace PoDoFo {

// Reads the value of an indirect object straight from its bytes when they
// are written plainly, giving the very value the library's tokenizer makes
// of them (it reads one character at a time through a virtual call and
// copies every dictionary twice, a tenth of a verification). Anything its
// tokenizer treats in a way of its own (comments, escapes in strings, empty
// names, signs before references, long tokens, "nullx", an empty object,
// deep nesting, anything it would refuse) is not read here: the caller then
// lets the library parse the object as before. Encrypted documents are
// never read here either.
class PdfPlainValueReader {
public:
    static const size_t kNoStream = static_cast<size_t>(-1);

    // `at` is where the value starts (just after "obj") in the `size`
    // readable bytes at `data`. On success `value` holds the object's value
    // and `streamAt` where its stream data starts (just after the keyword
    // "stream"), or kNoStream when "endobj" follows the value.
    static bool Read(const char* data, size_t size, size_t at, PdfVariant* value, size_t* streamAt);
    // The same, the value handed to `use` where it was read, not copied.
    static bool Read(const char* data, size_t size, size_t at,
                     const std::function<void(const PdfVariant& value, size_t streamAt)>& use);
};

}  // namespace PoDoFo

#endif
