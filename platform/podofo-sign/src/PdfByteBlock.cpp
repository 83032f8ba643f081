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
    void* moved = m_mapped ? mremap(m_data, m_capacity, wanted, MREMAP_MAYMOVE) : MAP_FAILED;
    if (moved == MAP_FAILED) {
        // A block adopted from malloc, or one whose large pages cover only
        // part of it (two mappings to the kernel, which mremap does not move
        // as one), is copied once into a new mapping.
        moved = LargePages::MapAligned(wanted);
        if (moved == MAP_FAILED) PODOFO_RAISE_ERROR(ePdfError_OutOfMemory);
        if (m_data) std::memcpy(moved, m_data, m_capacity);
        Release();
    }
    // Large pages only where the bytes fill them: the page the bytes only
    // start would cost a whole 2 MiB, the room after them too.
    if (bytes >= kLargePagesFrom) LargePages::Advise(moved, bytes);
    m_data = static_cast<char*>(moved);
    m_capacity = wanted;
    m_mapped = true;
}

}  // namespace PoDoFo
