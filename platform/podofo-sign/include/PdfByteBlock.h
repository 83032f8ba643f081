#ifndef PDF_BYTE_BLOCK_H
#define PDF_BYTE_BLOCK_H

#include <cstddef>

namespace PoDoFo {

// Bytes in a mapping of their own. Growing remaps the pages instead of
// copying them, so a document can take an update after its bytes without
// ever being held twice. Growing may move the block: whoever keeps its
// address must take the new one.
class PdfByteBlock {
public:
    PdfByteBlock() = default;
    ~PdfByteBlock();
    PdfByteBlock(const PdfByteBlock&) = delete;
    PdfByteBlock& operator=(const PdfByteBlock&) = delete;

    char* Data() const { return m_data; }
    size_t Capacity() const { return m_capacity; }
    // Room for at least `bytes`, and `spare` more address space that costs no
    // memory until written; the contents stay. Throws ePdfError_OutOfMemory.
    void Reserve(size_t bytes, size_t spare = 0);
    // Takes a block from malloc of `len` bytes (freed here, also by Reserve's move).
    void AdoptMalloc(char* data, size_t len);
    // Gives an adopted block back unfreed (it must not have grown since).
    void DisownMalloc();

private:
    void Release();

    char* m_data = nullptr;
    size_t m_capacity = 0;
    bool m_mapped = false;
};

}  // namespace PoDoFo

#endif
