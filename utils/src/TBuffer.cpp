#include "TBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "TextCodec.h"

namespace TCommon {

namespace {

const uint64_t kMaxLength = std::numeric_limits<unsigned int>::max();

// Grows block to hold at least need bytes; exact growth, never shrinks.
bool Reserve(TBuffer& b, uint64_t need)
{
    if (need > kMaxLength)
        return false;
    if (need <= b.m_nCapacity)
        return true;
    void* p = realloc(b.m_pData, static_cast<size_t>(need));
    if (!p)
        return false;
    b.m_pData = static_cast<unsigned char*>(p);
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
    // data may lie in our own block, which realloc may move.
    bool inside = m_pData && data >= m_pData && data < m_pData + m_nCapacity;
    size_t offset = inside ? static_cast<size_t>(data - m_pData) : 0;
    if (!Reserve(*this, uint64_t(m_nLength) + n))
        return 0;
    if (inside)
        data = m_pData + offset;
    memmove(m_pData + m_nLength, data, n);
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
    if (data == m_pData && n <= m_nLength) {
        m_nLength = n;
        return;
    }
    bool inside = m_pData && data >= m_pData && data < m_pData + m_nCapacity;
    size_t offset = inside ? static_cast<size_t>(data - m_pData) : 0;
    if (!Reserve(*this, n))
        return;
    if (inside)
        data = m_pData + offset;
    memmove(m_pData, data, n);
    m_nLength = n;
}

TBuffer& TBuffer::operator=(const TBuffer& other)
{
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
    if (count < 0 || end >= m_nLength) {
        m_nLength = static_cast<unsigned int>(pos);
        return 1;
    }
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
    other.m_pData = nullptr;
    other.m_nLength = other.m_nCapacity = 0;
}

TBuffer TBuffer::operator+(const TBuffer& other) const
{
    TBuffer sum;
    if (Reserve(sum, uint64_t(m_nLength) + other.m_nLength)) {
        sum.Append(m_pData, m_nLength);
        sum.Append(other.m_pData, other.m_nLength);
    }
    return sum;
}

bool TBuffer::operator==(const TBuffer& other) const
{
    if (m_nLength != other.m_nLength)
        return false;
    return m_nLength == 0 || memcmp(m_pData, other.m_pData, m_nLength) == 0;
}

void TBuffer::ResetCache()
{
    free(m_pCache);
    m_pCache = nullptr;
}

} // namespace TCommon
