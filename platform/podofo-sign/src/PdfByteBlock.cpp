#include "PdfByteBlock.h"

#include <podofo/podofo.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace PoDoFo {

namespace {

// Each growth adds at least this much, so an update written in small pieces
// remaps a few times only.
const size_t kMinGrowth = 1 << 20;
// Large pages: a document of many megabytes is read several times (parse,
// digest, write), and with small pages each pass pays a translation miss
// per 4 KiB. A small document keeps small pages (a large one would round its
// memory up to 2 MiB).
const size_t kLargePage = 2 << 20;
const size_t kLargePagesFrom = 4 * kLargePage;

// A fresh mapping of `len` bytes starting on a large-page boundary.
void* MapAligned(size_t len) {
    const size_t span = len + kLargePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return raw;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kLargePage - 1) & ~static_cast<uintptr_t>(kLargePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = aligned + len;
    if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
    return reinterpret_cast<void*>(aligned);
}

size_t PageRounded(size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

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

void PdfByteBlock::Reserve(size_t bytes, size_t spare) {
    if (bytes <= m_capacity) return;
    const size_t wanted =
        PageRounded(m_capacity && bytes - m_capacity < kMinGrowth ? m_capacity + kMinGrowth : bytes + spare);
    void* moved = MAP_FAILED;
    if (m_mapped) {
        moved = mremap(m_data, m_capacity, wanted, MREMAP_MAYMOVE);
    } else {
        moved = MapAligned(wanted);
        if (moved != MAP_FAILED && m_data) {
            // A block adopted from malloc is copied once into a mapping.
            std::memcpy(moved, m_data, m_capacity);
            std::free(m_data);
        }
    }
    if (moved == MAP_FAILED) PODOFO_RAISE_ERROR(ePdfError_OutOfMemory);
    // Only advice: without it the block works the same, more slowly.
    if (bytes >= kLargePagesFrom) madvise(moved, wanted, MADV_HUGEPAGE);
    m_data = static_cast<char*>(moved);
    m_capacity = wanted;
    m_mapped = true;
}

}  // namespace PoDoFo
