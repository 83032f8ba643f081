/*
 * Hands out and takes back the memory of page objects. PageObject's operators go to Allocate and
 * Release; Allocate serves from the arena the current thread's Scope has set, while Release finds
 * the owner from the object's address alone, so an object may be freed on another thread or
 * outside a Scope. One lock guards the arenas' blocks and free lists and the map of owners; Take
 * and Keep expect it to be held.
 */
#include "PageArena.h"

#include <sanitizer/asan_interface.h>  // no-op macros unless built with the address sanitizer
#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

#include "LargePages.h"

namespace {

// Pages may be read and freed on several threads: one lock for every arena
// and the map from block to arena.
std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

// Never destroyed: a document may be freed by another static's destructor.
std::unordered_map<uintptr_t, PageArena*>& Owners()
{
    static auto* owners = new std::unordered_map<uintptr_t, PageArena*>;
    return *owners;
}

// Rounds an address down to the start of its block, so every object in a block gives the same key:
// with 2 MiB blocks 0x212340 gives 0x200000. This needs blocks aligned to their own size, a power
// of two.
uintptr_t BlockOf(const void* p)
{
    return reinterpret_cast<uintptr_t>(p) & ~uintptr_t(LargePages::kSize - 1);
}

thread_local PageArena* t_current = nullptr;

static_assert(alignof(CT_Text) <= sizeof(void*) && alignof(CT_Path) <= sizeof(void*) &&
                  alignof(CT_Image) <= sizeof(void*) && alignof(CT_Composite) <= sizeof(void*) &&
                  alignof(CT_Color) <= sizeof(void*) && alignof(TextCode) <= sizeof(void*) &&
                  alignof(CT_CGTransform) <= sizeof(void*),
              "page objects are placed on pointer-sized steps");

} // namespace

PageArena::~PageArena()
{
    std::lock_guard<std::mutex> hold(Lock());
    for (void* block : m_blocks) {
        Owners().erase(BlockOf(block));
        // The marks belong to the addresses, not to the mapping; left in place they would make a
        // later mapping at the same address look faulty.
        ASAN_UNPOISON_MEMORY_REGION(block, LargePages::kSize);
        munmap(block, LargePages::kSize);
    }
}

// Remembers the arena set before, so that scopes can be nested and the outer one holds again when
// the inner one ends.
PageArena::Scope::Scope(PageArena* arena) : m_previous(t_current)
{
    t_current = arena;
}

PageArena::Scope::~Scope()
{
    t_current = m_previous;
}

void* PageArena::Allocate(size_t bytes)
{
    if (t_current && bytes <= kLargestObject) {
        std::lock_guard<std::mutex> hold(Lock());
        if (void* room = t_current->Take(bytes))
            return room;
    }
    // Also reached when the arena could not map a new block.
    return ::operator new(bytes);
}

void PageArena::Release(void* object, size_t bytes)
{
    if (!object)
        return;
    // bytes must be the size given to Allocate, as it chooses the list the room goes to. An object
    // from the heap has no owner in the map and goes back to the heap.
    if (bytes <= kLargestObject) {
        std::lock_guard<std::mutex> hold(Lock());
        const auto owner = Owners().find(BlockOf(object));
        if (owner != Owners().end()) {
            owner->second->Keep(object, bytes);
            return;
        }
    }
    ::operator delete(object);
}

void* PageArena::Take(size_t bytes)
{
    // Rounds up to whole steps: with 8-byte pointers 20 bytes become 24, and the list is number 3.
    const size_t size = (bytes + kGrain - 1) / kGrain * kGrain;
    void*& freed = m_freed[size / kGrain];
    if (freed) {
        void* room = freed;
        // A freed room's first word holds the next freed room of that size, so the list needs no
        // memory of its own.
        freed = *static_cast<void**>(room);
        ASAN_UNPOISON_MEMORY_REGION(room, size);
        return room;
    }
    // What is left of the current block is given up when the object does not fit.
    if (static_cast<size_t>(m_end - m_next) < size) {
        void* block = LargePages::MapAligned(LargePages::kSize);
        if (block == MAP_FAILED)
            return nullptr;
        LargePages::Advise(block, LargePages::kSize);
        // The whole block starts as forbidden, and each room is opened as it is handed out, so a
        // read beyond the carved part is reported.
        ASAN_POISON_MEMORY_REGION(block, LargePages::kSize);
        m_blocks.push_back(block);
        Owners()[BlockOf(block)] = this;
        m_next = static_cast<char*>(block);
        m_end = m_next + LargePages::kSize;
    }
    void* room = m_next;
    m_next += size;
    ASAN_UNPOISON_MEMORY_REGION(room, size);
    return room;
}

void PageArena::Keep(void* object, size_t bytes)
{
    const size_t size = (bytes + kGrain - 1) / kGrain * kGrain;
    *static_cast<void**>(object) = m_freed[size / kGrain];
    m_freed[size / kGrain] = object;
    // Past the link to the next freed room, a read of a freed object is a
    // fault the address sanitizer reports.
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(object) + sizeof(void*), size - sizeof(void*));
}

void* PageObject::operator new(size_t bytes)
{
    return PageArena::Allocate(bytes);
}

void PageObject::operator delete(void* object, size_t bytes)
{
    PageArena::Release(object, bytes);
}
