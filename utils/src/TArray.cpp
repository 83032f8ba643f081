/*
 * Stores pointers in a malloc'ed slot array, with a count of used slots and a count of allocated
 * ones. Add and InsertAt go through Grow before they write, and change nothing when it fails.
 * Removal closes the gap but keeps the slots; only Empty, which Resize calls first, and the
 * destructor give them back.
 */
#include "TArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace TCommon {

TArray::TArray(int iPreallocSize) : m_pItems(nullptr), m_nCount(0), m_nAllocated(0)
{
    if (iPreallocSize > 0) {
        m_pItems = static_cast<void**>(malloc(sizeof(void*) * size_t(iPreallocSize)));
        if (m_pItems)
            m_nAllocated = iPreallocSize;
    }
}

TArray::TArray(const TArray& other) : TArray(0)
{
    for (int i = 0; i < other.m_nCount; ++i)
        Add(other.m_pItems[i]);
}

TArray::~TArray()
{
    free(m_pItems);
}

// Grows the slots when the count after one more element reaches their number.
int TArray::Grow()
{
    // The strict comparison keeps one slot spare: with 11 slots ten elements fit, and the eleventh
    // Add (10 + 1 < 11 fails) doubles them to 22.
    if (m_nCount + 1 < m_nAllocated)
        return 1;
    // Refused here, because doubling would overflow int.
    if (m_nAllocated > std::numeric_limits<int>::max() / 2)
        return 0;
    int slots = m_nAllocated ? m_nAllocated * 2 : 11;
    // A failed realloc leaves the old block valid, so m_pItems is replaced only after the check.
    void* p = realloc(m_pItems, sizeof(void*) * size_t(slots));
    if (!p)
        return 0;
    m_pItems = static_cast<void**>(p);
    m_nAllocated = slots;
    return 1;
}

int TArray::Add(void* p)
{
    if (!Grow())
        return 0;
    m_pItems[m_nCount++] = p;
    return 1;
}

int TArray::InsertAt(int i, void* p)
{
    if (i == m_nCount)
        return Add(p);
    if (i < 0 || i > m_nCount)
        return 0;
    if (!Grow())
        return 0;
    memmove(m_pItems + i + 1, m_pItems + i, sizeof(void*) * size_t(m_nCount - i));
    m_pItems[i] = p;
    ++m_nCount;
    return 1;
}

bool TArray::SetAt(int i, void* p)
{
    if (i < 0 || i >= m_nCount)
        return false;
    m_pItems[i] = p;
    return true;
}

bool TArray::Remove(int i, int n)
{
    // Comparing n with m_nCount - i avoids the sum i + n, which could overflow for a large n.
    if (n <= 0 || i < 0 || i > m_nCount || n > m_nCount - i)
        return false;
    memmove(m_pItems + i, m_pItems + i + n, sizeof(void*) * size_t(m_nCount - i - n));
    m_nCount -= n;
    return true;
}

int TArray::Find(void* p) const
{
    for (int i = 0; i < m_nCount; ++i)
        if (m_pItems[i] == p)
            return i;
    return -1;
}

void* TArray::GetAt(int i) const
{
    return (i < 0 || i >= m_nCount) ? nullptr : m_pItems[i];
}

void TArray::Empty()
{
    free(m_pItems);
    m_pItems = nullptr;
    m_nCount = m_nAllocated = 0;
}

void TArray::Resize(int n)
{
    Empty();
    if (n <= 0)
        return;
    // If calloc fails the array stays empty, so callers can check GetSize.
    m_pItems = static_cast<void**>(calloc(size_t(n), sizeof(void*)));
    if (m_pItems)
        m_nCount = m_nAllocated = n;
}

} // namespace TCommon
