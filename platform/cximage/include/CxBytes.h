// Little-endian field access and a bounded read cursor for outside bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads byte by byte, so p needs no alignment and the host's byte order does not matter: 34 12
// gives 0x1234.
inline uint16_t CxGetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t CxGetLe32(const uint8_t* p)
{
    // Widening to uint32_t comes before the shift, because a top byte of 0x80 or more would reach
    // the sign bit of an int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void CxPutLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void CxPutLe32(uint8_t* p, uint32_t v)
{
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Pointer and remaining length; every read checks the length once and
// advances only on success.
class CxByteCursor {
public:
    // A null pointer gets length zero, so every read of one or more bytes fails.
    CxByteCursor(const uint8_t* data, size_t size) : m_data(data), m_left(data ? size : 0) {}
    size_t Remaining() const { return m_left; }
    const uint8_t* Position() const { return m_data; }
    bool Skip(size_t n)
    {
        // Comparing with what is left, not adding to the pointer first, keeps a huge n from
        // overflowing.
        if (n > m_left) return false;
        m_data += n;
        m_left -= n;
        return true;
    }
    bool Read16(uint16_t& v)
    {
        if (m_left < 2) return false;
        v = CxGetLe16(m_data);
        return Skip(2);
    }
    bool Read32(uint32_t& v)
    {
        if (m_left < 4) return false;
        v = CxGetLe32(m_data);
        return Skip(4);
    }
    bool ReadS32(int32_t& v)
    {
        uint32_t u = 0;
        if (!Read32(u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool Bytes(const uint8_t*& p, size_t n)
    {
        if (n > m_left) return false;
        // p points into the caller's buffer without copying and stays unchanged on failure.
        p = m_data;
        return Skip(n);
    }

private:
    const uint8_t* m_data;
    size_t m_left;
};

// Offsets of the 40-byte information header of a packed DIB.
enum CxDibField : size_t {
    kDibSize = 0, kDibWidth = 4, kDibHeight = 8, kDibPlanes = 12, kDibBitCount = 14,
    kDibCompression = 16, kDibSizeImage = 20, kDibXPelsPerMeter = 24, kDibYPelsPerMeter = 28,
    kDibClrUsed = 32, kDibClrImportant = 36, kDibHeaderBytes = 40,
};
