// Bounded DER reading and DER writing for the structures we parse and build
// ourselves (CMS SignedData, SESeal, SES_Signature). The reader never looks
// past the bytes it was given and refuses indefinite lengths (BerToDer
// rewrites them first where BER comes in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace tc {

using Bytes = std::vector<unsigned char>;

namespace der {
enum : unsigned {
    BOOLEAN = 0x01, INTEGER = 0x02, BIT_STRING = 0x03, OCTET_STRING = 0x04, NULL_ = 0x05,
    OID = 0x06, UTF8 = 0x0C, PRINTABLE = 0x13, IA5 = 0x16, UTC_TIME = 0x17, GEN_TIME = 0x18,
    SEQUENCE = 0x30, SET = 0x31, CTX0 = 0xA0, CTX1 = 0xA1, CTX0_PRIM = 0x80
};
// Nesting deeper than this is refused (no structure we read needs more).
constexpr int kMaxDepth = 32;
}

// One element: tag, its whole encoding and its content.
struct DerItem {
    unsigned tag = 0;
    const unsigned char* start = nullptr;  // first byte of the tag
    size_t totalLen = 0;                   // tag + length + content
    const unsigned char* content = nullptr;
    size_t contentLen = 0;
};

// Cursor over a run of DER elements.
class DerReader {
public:
    DerReader() = default;
    DerReader(const unsigned char* data, size_t len, int depth = 0) : m_p(data), m_end(data + len), m_depth(depth) {}
    explicit DerReader(const DerItem& constructed, int depth = 0)
        : DerReader(constructed.content, constructed.contentLen, depth) {}

    bool AtEnd() const { return m_p >= m_end; }
    // Reads the next element; false on a truncated or malformed encoding.
    bool Next(DerItem& item);
    // Looks at the tag of the next element (0 at the end).
    unsigned PeekTag() const { return AtEnd() ? 0 : *m_p; }
    // Next element must have that tag.
    bool Expect(unsigned tag, DerItem& item);
    // Reads the element only when its tag matches.
    bool Optional(unsigned tag, DerItem& item, bool& present);
    // A reader over the content of a constructed element, one level deeper;
    // false when too deep.
    bool Enter(const DerItem& item, DerReader& inner) const;

private:
    const unsigned char* m_p = nullptr;
    const unsigned char* m_end = nullptr;
    int m_depth = 0;
};

// BER input (as NSS writes PKCS#7): the indefinite lengths of the first
// element become definite, so that DerReader can read it. Returns false on malformed input or depth
// beyond der::kMaxDepth; converted is false (out untouched) when the input
// has no indefinite length and can be read as it stands. Primitive
// contents, tags and definite lengths are kept byte for byte, so signed
// parts written in DER stay as they were signed.
bool BerToDer(const unsigned char* p, size_t n, Bytes& out, bool& converted);

// Value readers: false when the element does not fit the type.
bool DerToInt64(const DerItem& item, int64_t& value);
std::string DerToString(const DerItem& item);
std::string DerToOid(const DerItem& item);  // dotted text, "" when malformed
bool DerToTime(const DerItem& item, time_t& t);  // UTCTime or GeneralizedTime, UTC
// BIT STRING content without the unused-bits byte (which must be 0).
bool DerBitStringBytes(const DerItem& item, const unsigned char*& p, size_t& n);
Bytes DerWhole(const DerItem& item);

// Writing: each returns the whole element.
Bytes DerTLV(unsigned tag, const unsigned char* content, size_t n);
Bytes DerTLV(unsigned tag, const Bytes& content);
Bytes DerSeq(const std::vector<Bytes>& parts, unsigned tag = der::SEQUENCE);
// SET OF with the elements sorted as DER wants.
Bytes DerSetOf(std::vector<Bytes> parts);
Bytes DerInt(int64_t v);
Bytes DerIntBytes(const unsigned char* bigEndian, size_t n);  // unsigned magnitude
Bytes DerOid(const std::string& dotted);
Bytes DerNull();
Bytes DerOctets(const unsigned char* p, size_t n);
Bytes DerOctets(const Bytes& b);
Bytes DerBitString(const unsigned char* p, size_t n);
Bytes DerString(unsigned tag, const std::string& s);
Bytes DerUtcOrGenTime(time_t t);    // UTCTime before 2050 (CMS signing time)
Bytes DerGenTime(time_t t);
void Append(Bytes& out, const Bytes& more);

} // namespace tc
