#include "MarkupCounter.h"

#include <emmintrin.h>

#include <cstdint>

namespace {

// Bits of the bytes of a 64-byte block equal to c, the first byte lowest.
uint64_t Matches(const __m128i* parts, char c)
{
    const __m128i wanted = _mm_set1_epi8(c);
    uint64_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(parts[i], wanted))))
                << (16 * i);
    return bits;
}

// Set bits, counted in place (the baseline instruction set has no popcnt:
// the compiler would call a library function).
inline int Ones(uint64_t bits)
{
    bits -= (bits >> 1) & 0x5555555555555555ULL;
    bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((bits * 0x0101010101010101ULL) >> 56);
}

} // namespace

void MarkupCounter::AddBytes(const char* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        m_count += m_afterGt && c != '<';
        if (c == '<') {
            m_count += 1 + Quadratic(m_attributes);
            m_attributes = 0;
        } else if (c == '=') {
            ++m_count;
            ++m_attributes;
        } else if (c == '/' && m_afterLt) {
            --m_count;
        }
        m_afterLt = c == '<';
        m_afterGt = c == '>';
    }
}

void MarkupCounter::AddBlock(const char* block)
{
    __m128i parts[4];
    for (int i = 0; i < 4; ++i)
        parts[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block) + i);
    const uint64_t lt = Matches(parts, '<');
    uint64_t eq = Matches(parts, '=');
    const uint64_t slash = Matches(parts, '/');
    const uint64_t gt = Matches(parts, '>');
    // A '/' right after a '<' (in this block or ending the last) opens an end
    // tag; a byte other than '<' right after a '>' starts a text.
    const uint64_t afterLt = (lt << 1) | (m_afterLt ? 1 : 0);
    const uint64_t afterGt = (gt << 1) | (m_afterGt ? 1 : 0);
    m_count += Ones(lt) + Ones(eq) - Ones(slash & afterLt) + Ones(afterGt & ~lt);
    m_afterLt = (lt >> 63) != 0;
    m_afterGt = (gt >> 63) != 0;
    if (!lt) {
        m_attributes += Ones(eq);
        return;
    }
    // Each '<' ends the tag before it, with the '=' before it in the block.
    // Tags of fewer than 64 attributes add nothing more: then only the '='
    // after the last '<' are left to count.
    if (m_attributes + Ones(eq) < 64) {
        const int last = 63 - __builtin_clzll(lt);
        m_attributes = last == 63 ? 0 : Ones(eq >> (last + 1));
        return;
    }
    for (uint64_t rest = lt; rest; rest &= rest - 1) {
        const uint64_t before = (rest & (~rest + 1)) - 1;
        m_attributes += Ones(eq & before);
        eq &= ~before;
        m_count += Quadratic(m_attributes);
        m_attributes = 0;
    }
    m_attributes += Ones(eq);
}

void MarkupCounter::Add(const char* bytes, size_t n)
{
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        AddBlock(bytes + i);
    AddBytes(bytes + i, n - i);
}
