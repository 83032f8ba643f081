/*
 * Maps text keys to untyped pointers with a fixed array of buckets, each the head of a doubly
 * linked chain. Lookup is the shared search, and Insert puts new entries at the head of their
 * chain. The number of buckets changes only in Resize, which drops the entries instead of
 * rehashing them. The map owns its entries and keys but does not free the values.
 */
#include <cstdint>
#include <cstring>
#include <new>

#include "TArray.h"
#include "TString.h"

namespace TCommon {

// A null prev marks the head of a chain, which Find and Remove rely on when they relink.
struct TStringPtrMapEntry {
    TString key;
    void* value;
    TStringPtrMapEntry* prev;
    TStringPtrMapEntry* next;
};

namespace {

// h = h * 33 + byte over the bytes from last to first, bytes signed.
uint32_t HashKey(const char* key)
{
    // Signed bytes wrap: the one-byte key "\xff" adds -1, giving 4294967295, which is bucket 15 of
    // 16.
    uint32_t h = 0;
    for (size_t i = strlen(key); i > 0; --i)
        h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[i - 1])));
    return h;
}

} // namespace

TStringPtrMap::TStringPtrMap(int n) : m_pBuckets(nullptr), m_nBucketCount(0), m_nItemCount(0)
{
    // Resize first frees what the members describe, so they must already be zero here.
    Resize(n < 16 ? 16 : n);
}

TStringPtrMap::~TStringPtrMap()
{
    Resize(0);
}

TStringPtrMapEntry* TStringPtrMap::Lookup(const char* key) const
{
    if (!key || !m_pBuckets || m_nItemCount == 0)
        return nullptr;
    TStringPtrMapEntry* e = m_pBuckets[HashKey(key) % uint32_t(m_nBucketCount)];
    for (; e; e = e->next)
        if (strcmp(e->key, key) == 0)
            return e;
    return nullptr;
}

void* TStringPtrMap::Find(const char* key, bool moveToFront) const
{
    TStringPtrMapEntry* e = Lookup(key);
    if (!e)
        return nullptr;
    if (moveToFront && e->prev) {
        // e has a predecessor, so the chain is not empty and head can be dereferenced. Moving e
        // also changes the positions GetAt reports.
        TStringPtrMapEntry*& head = m_pBuckets[HashKey(key) % uint32_t(m_nBucketCount)];
        e->prev->next = e->next;
        if (e->next)
            e->next->prev = e->prev;
        e->prev = nullptr;
        e->next = head;
        head->prev = e;
        head = e;
    }
    return e->value;
}

bool TStringPtrMap::Insert(const char* key, void* value)
{
    if (!key || !m_pBuckets || Find(key, true))
        return false;
    TStringPtrMapEntry*& head = m_pBuckets[HashKey(key) % uint32_t(m_nBucketCount)];
    TStringPtrMapEntry* e = nullptr;
    // The chain is touched only after the key has been copied, so an exception leaves the map as
    // it was.
    try {
        e = new TStringPtrMapEntry{TString(), value, nullptr, head};
        e->key = key;
    } catch (...) {
        delete e;
        return false;
    }
    if (head)
        head->prev = e;
    head = e;
    ++m_nItemCount;
    return true;
}

// Returns the replaced value, or null for a new key. Without buckets it hands value back.
void* TStringPtrMap::Set(const char* key, void* value)
{
    if (!m_pBuckets)
        return value;
    if (TStringPtrMapEntry* e = Lookup(key)) {
        void* old = e->value;
        e->value = value;
        return old;
    }
    Insert(key, value);
    return nullptr;
}

bool TStringPtrMap::Remove(const char* key)
{
    TStringPtrMapEntry* e = Lookup(key);
    if (!e)
        return false;
    if (e->prev)
        e->prev->next = e->next;
    else
        m_pBuckets[HashKey(key) % uint32_t(m_nBucketCount)] = e->next;
    if (e->next)
        e->next->prev = e->prev;
    // Deleting last allows key to be the entry's own text, as returned by GetAt.
    delete e;
    --m_nItemCount;
    return true;
}

const char* TStringPtrMap::GetAt(int i) const
{
    if (i < 0 || i >= m_nItemCount)
        return nullptr;
    // Each call walks from the last bucket down, counting i to zero.
    for (int b = m_nBucketCount - 1; b >= 0; --b)
        for (TStringPtrMapEntry* e = m_pBuckets[b]; e; e = e->next)
            if (i-- == 0)
                return e->key;
    return nullptr;
}

void TStringPtrMap::Resize(int n)
{
    for (int b = 0; b < m_nBucketCount; ++b) {
        for (TStringPtrMapEntry* e = m_pBuckets[b]; e;) {
            TStringPtrMapEntry* next = e->next;
            delete e;
            e = next;
        }
    }
    delete[] m_pBuckets;
    m_pBuckets = nullptr;
    m_nBucketCount = 0;
    m_nItemCount = 0;
    if (n > 0) {
        // The trailing parentheses set all heads to null. If the allocation fails, the map stays
        // without buckets and the other methods treat it as empty.
        m_pBuckets = new (std::nothrow) TStringPtrMapEntry*[size_t(n)]();
        if (m_pBuckets)
            m_nBucketCount = n;
    }
}

void TStringPtrMap::RemoveAll()
{
    Resize(m_nBucketCount);
}

} // namespace TCommon
