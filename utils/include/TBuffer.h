// Byte buffer of the suite: owns one malloc'ed block, encodes it as hex or
// Base64 and decodes such text back. The fields are part of the binary
// interface (the cryptography library fills buffers the caller allocates), so
// their order and widths are fixed and checked below.
#pragma once

#include <cstddef>
#include <type_traits>
#include <wchar.h>

namespace TCommon {

class TBuffer {
public:
    TBuffer();
    TBuffer(const TBuffer& other);
    ~TBuffer();

    unsigned int GetLength() const { return m_nLength; }
    // Start of the block, NULL when none. Owned by the buffer.
    unsigned char* GetData() const { return m_pData; }
    operator unsigned char*() const { return m_pData; }
    // i must lie in 0 .. length-1; outside it gives 0.
    unsigned char GetAt(int i) const;
    unsigned char operator[](int i) const { return GetAt(i); }
    // Does nothing when i lies outside 0 .. length-1.
    void SetAt(int i, unsigned char b);

    // 0 and no change for NULL data or n == 0 (or when the result would pass
    // 4294967295 bytes or memory runs out); else 1. data may point into this
    // buffer's own block.
    int Append(const unsigned char* data, unsigned int n);
    int Append(const TBuffer& other);
    int Append(unsigned char b);
    TBuffer& operator+=(const TBuffer& other);
    TBuffer& operator+=(unsigned char b);
    // NULL data or n == 0 empties the buffer; the block never shrinks.
    void Assign(const unsigned char* data, unsigned int n);
    TBuffer& operator=(const TBuffer& other);
    TBuffer& operator=(unsigned char b);
    // 0 when pos < 0, count == 0 or pos >= length; count -1 cuts at pos.
    int Erase(int pos, int count);
    // Frees the block and the cached text.
    void Empty();
    // Adopts a block from the malloc family as content (length = capacity = n).
    void Attach(unsigned char* block, unsigned int n);
    // Hands the block to the caller (free it with free()); outLen gets the length.
    unsigned char* Detach(unsigned int* outLen);
    // Takes other's block; other is left empty. Trans(*this) changes nothing.
    void Trans(TBuffer& other);
    TBuffer operator+(const TBuffer& other) const;
    bool operator==(const TBuffer& other) const;
    bool operator!=(const TBuffer& other) const { return !(*this == other); }
    // Frees the cached text.
    void ResetCache();

    // Encoders return text owned by the buffer, valid until the next encode
    // call, ResetCache, Empty, Attach, Trans into it, a successful decode into
    // it, any wide Base64Decode or destruction. NULL for an empty buffer.
    const char* HexEncodeA();
    const wchar_t* HexEncode();
    const char* Base64EncodeA();
    const wchar_t* Base64Encode();
    // Decoders replace the content on success; on failure return false and
    // leave content (and, except for wide Base64Decode, the cache) unchanged.
    bool HexDecode(const char* text);
    bool HexDecode(const wchar_t* text);
    bool Base64Decode(const char* text);
    bool Base64Decode(const wchar_t* text);

    // Binary interface: order and widths must not change.
    unsigned char* m_pData;
    unsigned int m_nLength;
    unsigned int m_nCapacity;
    char* m_pCache;
};

// Writes the Base64 text of n bytes plus a NUL to out (4 * ceil(n / 3) + 1
// bytes); returns the characters written, 0 when n <= 0.
int Base64EncodeBlock(unsigned char* out, const unsigned char* in, int n);
// Decodes n characters into out (at least 3 * n / 4 bytes); returns the bytes
// decoded or -1 for text that is not Base64.
int Base64DecodeBlock(unsigned char* out, const unsigned char* in, int n);

static_assert(sizeof(unsigned int) == 4, "TBuffer lengths are 32-bit");
static_assert(std::is_standard_layout<TBuffer>::value, "TBuffer layout is part of the ABI");
static_assert(offsetof(TBuffer, m_pData) == 0, "TBuffer::m_pData");
static_assert(offsetof(TBuffer, m_nLength) == sizeof(void*), "TBuffer::m_nLength");
static_assert(offsetof(TBuffer, m_nCapacity) == sizeof(void*) + 4, "TBuffer::m_nCapacity");
static_assert(offsetof(TBuffer, m_pCache) == sizeof(void*) + 8, "TBuffer::m_pCache");
static_assert(sizeof(TBuffer) == 2 * sizeof(void*) + 8, "TBuffer size");

} // namespace TCommon
