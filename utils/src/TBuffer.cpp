/*
 * Manages one malloc'ed block with its length and capacity, plus a separate text cache. Append and
 * Assign write into the existing block when the capacity suffices and call Grow otherwise. Erase
 * shortens the length but keeps the capacity, so later writes reuse the room. Attach, Detach and
 * Trans pass the block on without copying, which is why it must come from the malloc family: it is
 * released with free.
 */
#include "TBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "TextCodec.h"

namespace TCommon {

namespace {

const uint64_t kMaxLength = std::numeric_limits<unsigned int>::max();

// Makes room for need bytes, keeping the first keep bytes. Growth is exact.
// src/n, when given, are copied to offset keep of the new block before the old
// block is freed, so src may point into the old block.
bool Grow(TBuffer& b, uint64_t need, unsigned int keep, const unsigned char* src, unsigned int n)
{
    // Checked before the casts below, which would cut a larger need down to 32 bits.
    if (need > kMaxLength)
        return false;
    unsigned char* block = static_cast<unsigned char*>(malloc(static_cast<size_t>(need)));
    if (!block)
        return false;
    // keep is 0 for a buffer without a block, so memcpy is not handed a NULL source.
    if (keep)
        memcpy(block, b.m_pData, keep);
    if (src)
        memcpy(block + keep, src, n);
    free(b.m_pData);
    b.m_pData = block;
    b.m_nCapacity = static_cast<unsigned int>(need);
    return true;
}

} // namespace

TBuffer::TBuffer() : m_pData(nullptr), m_nLength(0), m_nCapacity(0), m_pCache(nullptr) {}

TBuffer::TBuffer(const TBuffer& other) : TBuffer()
{
    Assign(other.m_pData, other.m_nLength);
}

TBuffer::~TBuffer()
{
    free(m_pData);
    free(m_pCache);
}

unsigned char TBuffer::GetAt(int i) const
{
    if (i < 0 || static_cast<unsigned int>(i) >= m_nLength)
        return 0;
    return m_pData[i];
}

void TBuffer::SetAt(int i, unsigned char b)
{
    if (i >= 0 && static_cast<unsigned int>(i) < m_nLength)
        m_pData[i] = b;
}

int TBuffer::Append(const unsigned char* data, unsigned int n)
{
    if (!data || n == 0)
        return 0;
    // Summed in 64 bits: 4294967295 + 1 gives 4294967296, which Grow refuses, where a 32-bit sum
    // would wrap to 0 and seem to fit.
    uint64_t need = uint64_t(m_nLength) + n;
    if (need > m_nCapacity) {
        if (!Grow(*this, need, m_nLength, data, n))
            return 0;
    } else {
        memmove(m_pData + m_nLength, data, n);  // data may overlap the free tail
    }
    m_nLength += n;
    return 1;
}

int TBuffer::Append(const TBuffer& other)
{
    return Append(other.m_pData, other.m_nLength);
}

int TBuffer::Append(unsigned char b)
{
    return Append(&b, 1);
}

TBuffer& TBuffer::operator+=(const TBuffer& other)
{
    Append(other);
    return *this;
}

TBuffer& TBuffer::operator+=(unsigned char b)
{
    Append(b);
    return *this;
}

void TBuffer::Assign(const unsigned char* data, unsigned int n)
{
    if (!data || n == 0) {
        Empty();
        return;
    }
    // Assigning a prefix of the buffer's own content only shortens it; no bytes move.
    if (data == m_pData && n <= m_nLength) {
        m_nLength = n;
        return;
    }
    // A failed Grow leaves the old content and length in place. In the other branch data may
    // overlap the block, hence memmove.
    if (n > m_nCapacity) {
        if (!Grow(*this, n, 0, data, n))
            return;
    } else {
        memmove(m_pData, data, n);
    }
    m_nLength = n;
}

TBuffer& TBuffer::operator=(const TBuffer& other)
{
    // Without this test, assigning a buffer of length 0 to itself would free the block it still
    // holds.
    if (this != &other)
        Assign(other.m_pData, other.m_nLength);
    return *this;
}

TBuffer& TBuffer::operator=(unsigned char b)
{
    Assign(&b, 1);
    return *this;
}

int TBuffer::Erase(int pos, int count)
{
    if (pos < 0 || count == 0 || static_cast<unsigned int>(pos) >= m_nLength)
        return 0;
    uint64_t end = uint64_t(pos) + uint64_t(count);
    // A negative count is caught here, before the huge end it converts to is used. With 10 bytes,
    // Erase(8, 5) gives end 13 and cuts the length to 8.
    if (count < 0 || end >= m_nLength) {
        m_nLength = static_cast<unsigned int>(pos);
        return 1;
    }
    // With 10 bytes, Erase(2, 3) gives end 5: bytes 5 to 9 move down to 2 and the length becomes
    // 7.
    memmove(m_pData + pos, m_pData + end, m_nLength - end);
    m_nLength -= static_cast<unsigned int>(count);
    return 1;
}

void TBuffer::Empty()
{
    free(m_pData);
    m_pData = nullptr;
    m_nLength = m_nCapacity = 0;
    ResetCache();
}

void TBuffer::Attach(unsigned char* block, unsigned int n)
{
    // Empty would free the very block being adopted, so this case must come first.
    if (block && block == m_pData) {
        // Adopting our own block: keep it, only the bookkeeping changes.
        ResetCache();
        m_nLength = m_nCapacity = n;
        return;
    }
    Empty();
    m_pData = block;
    m_nLength = m_nCapacity = block ? n : 0;
}

unsigned char* TBuffer::Detach(unsigned int* outLen)
{
    unsigned char* p = m_pData;
    if (outLen)
        *outLen = m_nLength;
    // Dropping the pointer ends ownership, and the zero capacity makes the next Append allocate a
    // new block.
    m_pData = nullptr;
    m_nLength = m_nCapacity = 0;
    return p;
}

void TBuffer::Trans(TBuffer& other)
{
    if (&other == this)
        return;
    free(m_pData);
    ResetCache();
    m_pData = other.m_pData;
    m_nLength = other.m_nLength;
    m_nCapacity = other.m_nCapacity;
    // Cleared so that the two destructors do not free the same block.
    other.m_pData = nullptr;
    other.m_nLength = other.m_nCapacity = 0;
}

TBuffer TBuffer::operator+(const TBuffer& other) const
{
    TBuffer sum;
    uint64_t total = uint64_t(m_nLength) + other.m_nLength;
    // Reserving the total up front lets both Appends copy without growing again; when the
    // reservation fails, the sum is returned empty.
    if (total > 0 && Grow(sum, total, 0, nullptr, 0)) {
        sum.Append(m_pData, m_nLength);
        sum.Append(other.m_pData, other.m_nLength);
    }
    return sum;
}

bool TBuffer::operator==(const TBuffer& other) const
{
    if (m_nLength != other.m_nLength)
        return false;
    // Two buffers of length 0 are equal without memcmp, as either may have a NULL block.
    return m_nLength == 0 || memcmp(m_pData, other.m_pData, m_nLength) == 0;
}

void TBuffer::ResetCache()
{
    free(m_pCache);
    m_pCache = nullptr;
}

} // namespace TCommon
