#include "PdfByteBlock.h"

#include "LargePages.h"

#include <podofo/podofo.h>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace PoDoFo {

namespace {

// Each growth adds at least this much, so an update written in small pieces
// remaps a few times only.
const size_t kMinGrowth = 1 << 20;
// A small document keeps small pages (a large one would round its memory up
// to 2 MiB); a large one is read several times (parse, digest, write).
const size_t kLargePagesFrom = 4 * LargePages::kSize;

}  // namespace

PdfByteBlock::~PdfByteBlock() { Release(); }

void PdfByteBlock::Release() {
    if (m_mapped)
        munmap(m_data, m_capacity);
    else
        std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_mapped = false;
}

void PdfByteBlock::AdoptMalloc(char* data, size_t len) {
    Release();
    m_data = data;
    m_capacity = data ? len : 0;
}

void PdfByteBlock::DisownMalloc() {
    if (m_mapped) return;
    m_data = nullptr;
    m_capacity = 0;
}

void PdfByteBlock::Reserve(size_t bytes, size_t spare) {
    if (bytes <= m_capacity) return;
    const size_t wanted =
        LargePages::PageRounded(m_capacity && bytes - m_capacity < kMinGrowth ? m_capacity + kMinGrowth : bytes + spare);
    void* moved = MAP_FAILED;
    if (m_mapped) {
        moved = mremap(m_data, m_capacity, wanted, MREMAP_MAYMOVE);
    } else {
        moved = LargePages::MapAligned(wanted);
        if (moved != MAP_FAILED && m_data) {
            // A block adopted from malloc is copied once into a mapping.
            std::memcpy(moved, m_data, m_capacity);
            std::free(m_data);
        }
    }
    if (moved == MAP_FAILED) PODOFO_RAISE_ERROR(ePdfError_OutOfMemory);
    if (bytes >= kLargePagesFrom) LargePages::Advise(moved, wanted);
    m_data = static_cast<char*>(moved);
    m_capacity = wanted;
    m_mapped = true;
}

}  // namespace PoDoFo
