// The memory of a document's page objects (text, path, image and composite
// objects, their colours, text codes and glyph transforms): blocks of 2 MiB
// that start on a large-page boundary and ask the kernel for large pages, so
// that a document of many pages is faulted in a few hundred large pages
// instead of thousands of small ones. Objects are carved out one after the
// other; a freed object's room is kept for the next object of its size; the
// blocks go back to the system with the arena, which the document owns and
// frees after its pages.
#pragma once

#include <cstddef>
#include <vector>

#include "PageTypes.h"

class PageArena {
public:
    PageArena() = default;
    // Every object made in the arena must be gone before it.
    ~PageArena();
    OFD_NO_COPY(PageArena);

    // While a Scope lives, page objects made on its thread come from `arena`
    // (from the heap when it is null).
    class Scope {
    public:
        explicit Scope(PageArena* arena);
        ~Scope();
        OFD_NO_COPY(Scope);

    private:
        PageArena* m_previous;
    };

    // Room for a page object: from the current thread's arena, or the heap.
    static void* Allocate(size_t bytes);
    // Gives back what Allocate handed out, to the arena it came from.
    static void Release(void* object, size_t bytes);

private:
    void* Take(size_t bytes);
    void Keep(void* object, size_t bytes);

    static constexpr size_t kGrain = sizeof(void*);  // page objects need no more
    static constexpr size_t kLargestObject = 512;  // larger ones come from the heap

    std::vector<void*> m_blocks;
    char* m_next = nullptr;
    char* m_end = nullptr;
    void* m_freed[kLargestObject / kGrain + 1] = {};  // freed rooms by size, each holding the next
};
