// Growable array of untyped pointers and a hash map from text keys to untyped
// pointers. Neither owns what the pointers point to; neither is thread-safe.
#pragma once

namespace TCommon {

class TArray {
public:
    explicit TArray(int iPreallocSize = 0);
    TArray(const TArray& other);
    TArray& operator=(const TArray&) = delete;
    ~TArray();

    // 1 when stored, 0 when growing failed (nothing changed then).
    int Add(void* p);
    int InsertAt(int i, void* p);
    bool SetAt(int i, void* p);
    bool Remove(int i, int n);
    int Find(void* p) const;
    // NULL outside 0 .. count-1.
    void* GetAt(int i) const;
    void* operator[](int i) const { return GetAt(i); }
    int GetSize() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    void** GetData() { return m_pItems; }
    void Empty();
    // Empty, then n zeroed elements.
    void Resize(int n);

private:
    int Grow();

    void** m_pItems;
    int m_nCount;
    int m_nAllocated;
};

struct TStringPtrMapEntry;

class TStringPtrMap {
public:
    // max(n, 16) buckets.
    explicit TStringPtrMap(int n = 16);
    TStringPtrMap(const TStringPtrMap&) = delete;
    TStringPtrMap& operator=(const TStringPtrMap&) = delete;
    ~TStringPtrMap();

    int GetSize() const { return m_nItemCount; }
    // Value stored under key, NULL when none; moveToFront makes the entry the
    // head of its chain.
    void* Find(const char* key, bool moveToFront = false) const;
    // False without buckets or when Find(key) gives a value.
    bool Insert(const char* key, void* value);
    // Replaces and returns the old value, or inserts and returns NULL; without
    // buckets returns value and stores nothing.
    void* Set(const char* key, void* value);
    bool Remove(const char* key);
    // Key text of entry i (buckets from last to first, chains head to tail),
    // NULL when out of range.
    const char* GetAt(int i) const;
    const char* operator[](int i) const { return GetAt(i); }
    // Drops every entry; n > 0 gives n empty buckets, else none.
    void Resize(int n);
    void RemoveAll();

private:
    TStringPtrMapEntry* Lookup(const char* key) const;

    TStringPtrMapEntry** m_pBuckets;
    int m_nBucketCount;
    int m_nItemCount;
};

} // namespace TCommon
