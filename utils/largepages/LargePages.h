// Anonymous mappings for big blocks of bytes (a whole document, a page
// picture) that start on a 2 MiB boundary, so the kernel can back them with
// large pages: a block of many megabytes is then faulted in and walked with a
// few hundred translations instead of one per 4 KiB.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace LargePages {

constexpr size_t kSize = size_t(2) << 20;

// `bytes` rounded up to whole small pages.
inline size_t PageRounded(size_t bytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// A fresh read-write mapping of `len` bytes (a multiple of the small page)
// starting on a large-page boundary; MAP_FAILED when there is no room.
inline void* MapAligned(size_t len)
{
    const size_t span = len + kSize;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return raw;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kSize - 1) & ~uintptr_t(kSize - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    const uintptr_t end = aligned + len;
    if (start + span > end)
        munmap(reinterpret_cast<void*>(end), start + span - end);
    return reinterpret_cast<void*>(aligned);
}

// Asks for large pages over the whole large pages inside [start, start+len):
// only advice, so where they are off the mapping works the same on small
// pages, and a tail shorter than a large page never rounds memory up.
inline void Advise(void* start, size_t len)
{
#ifdef MADV_HUGEPAGE
    if (len >= kSize)
        madvise(start, len / kSize * kSize, MADV_HUGEPAGE);
#else
    (void)start;
    (void)len;
#endif
}

} // namespace LargePages
