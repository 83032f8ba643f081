/*
 * Reads and writes DER elements, and rewrites BER with indefinite lengths into a form the reader
 * accepts. Next is the one place where DerReader parses a header and moves its cursor; Expect and
 * Optional build on it, and Enter opens a nested reader that carries the depth count. Items point
 * into the input rather than copying it, so that buffer must outlive them. The value readers turn
 * items into numbers, OIDs and times, while the writers build whole elements from the inside out
 * through DerTLV, which computes the length.
 */
#include "Der.h"

#include <algorithm>
#include <cstring>

namespace tc {

// The cursor moves only on success, so a failed read leaves it in place. For 30 82 01 0A two
// length bytes give 266, the content starts at offset 4 and totalLen is 270.
bool DerReader::Next(DerItem& item)
{
    if (m_p >= m_end)
        return false;
    const unsigned char* p = m_p;
    size_t left = (size_t)(m_end - p);
    unsigned tag = p[0];
    if ((tag & 0x1F) == 0x1F)  // multi-byte tags: none of our structures use them
        return false;
    size_t pos = 1;
    if (pos >= left)
        return false;
    size_t len = p[pos++];
    if (len & 0x80) {
        size_t nbytes = len & 0x7F;
        if (nbytes == 0 || nbytes > 4)  // indefinite or absurd
            return false;
        if (left - pos < nbytes)
            return false;
        len = 0;
        for (size_t i = 0; i < nbytes; ++i)
            len = (len << 8) | p[pos++];
    }
    if (len > left - pos)
        return false;
    item.tag = tag;
    item.start = p;
    item.content = p + pos;
    item.contentLen = len;
    item.totalLen = pos + len;
    m_p = p + pos + len;
    return true;
}

namespace {

// Header of one BER element at p: tag bytes, length (or indefinite).
bool BerHeader(const unsigned char* p, size_t left, size_t& headLen, bool& indefinite, size_t& len)
{
    if (left < 2 || (p[0] & 0x1F) == 0x1F)
        return false;
    size_t pos = 1;
    size_t l = p[pos++];
    indefinite = false;
    // 80 marks an indefinite length: the header reports 0 and the end has to be found by its
    // marker.
    if (l == 0x80) {
        if (!(p[0] & 0x20))  // only constructed elements may be indefinite
            return false;
        indefinite = true;
        l = 0;
    } else if (l & 0x80) {
        size_t nbytes = l & 0x7F;
        if (nbytes > 4 || left - pos < nbytes)
            return false;
        l = 0;
        for (size_t i = 0; i < nbytes; ++i)
            l = (l << 8) | p[pos++];
        if (l > left - pos)
            return false;
    } else if (l > left - pos) {
        return false;
    }
    headLen = pos;
    len = l;
    return true;
}

// Searches constructed elements depth first and stops at the first hit. False also covers a bad
// header or too much depth, which are left to the reader.
bool HasIndefinite(const unsigned char* p, size_t n, int depth)
{
    if (depth > der::kMaxDepth)
        return false;
    while (n > 0) {
        size_t head, len;
        bool indef;
        if (!BerHeader(p, n, head, indef, len))
            return false;
        if (indef)
            return true;
        if ((p[0] & 0x20) && HasIndefinite(p + head, len, depth + 1))
            return true;
        p += head + len;
        n -= head + len;
    }
    return false;
}

// Converts the elements in [p, p+n) (or up to an end-of-contents marker when
// untilEoc) into out; consumed gets the bytes read, the marker included.
bool ConvertRun(const unsigned char* p, size_t n, bool untilEoc, int depth, Bytes& out, size_t& consumed)
{
    if (depth > der::kMaxDepth)
        return false;
    size_t pos = 0;
    while (pos < n) {
        // Tested before the header is parsed, because 00 00 would otherwise pass as an empty
        // element with tag 0.
        if (untilEoc && n - pos >= 2 && p[pos] == 0 && p[pos + 1] == 0) {
            consumed = pos + 2;
            return true;
        }
        size_t head, len;
        bool indef;
        if (!BerHeader(p + pos, n - pos, head, indef, len))
            return false;
        const unsigned char* e = p + pos;
        if (!(e[0] & 0x20)) {
            out.insert(out.end(), e, e + head + len);
            pos += head + len;
            continue;
        }
        Bytes inner;
        size_t used = 0;
        if (indef) {
            if (!ConvertRun(e + head, n - pos - head, true, depth + 1, inner, used))
                return false;
        } else {
            if (!ConvertRun(e + head, len, false, depth + 1, inner, used))
                return false;
            used = len;
        }
        // The parent's length is computed anew, since removing markers below changes its size.
        Bytes whole = DerTLV(e[0], inner);
        out.insert(out.end(), whole.begin(), whole.end());
        pos += head + used;
    }
    if (untilEoc)
        return false;  // no end-of-contents marker
    consumed = pos;
    return true;
}

} // namespace

bool BerToDer(const unsigned char* p, size_t n, Bytes& out, bool& converted)
{
    // Only the first element counts: bytes after it (a PDF pads signatures
    // with zeros) are left out of a converted copy.
    converted = false;
    size_t head, len;
    bool indef;
    if (!p || !BerHeader(p, n, head, indef, len))
        return false;
    if (!indef && !HasIndefinite(p + head, (p[0] & 0x20) ? len : 0, 1))
        return true;
    Bytes inner;
    size_t used = 0;
    // For 30 80 02 01 05 00 00 the inner run yields 02 01 05 and uses 5 bytes, so out becomes 30
    // 03 02 01 05.
    if (!ConvertRun(p + head, indef ? n - head : len, indef, 1, inner, used))
        return false;
    out = DerTLV(p[0], inner);
    converted = true;
    return true;
}

// At the end PeekTag gives 0, so running out counts as a mismatch; a mismatch does not move the
// cursor.
bool DerReader::Expect(unsigned tag, DerItem& item)
{
    return PeekTag() == tag && Next(item);
}

// False means a matching element that is malformed; absence is success with present false, so
// callers must look at both.
bool DerReader::Optional(unsigned tag, DerItem& item, bool& present)
{
    present = false;
    if (PeekTag() != tag)
        return true;
    present = Next(item);
    return present;
}

// Only constructed tags (bit 0x20) can be entered. The depth passed on bounds nesting across all
// readers derived from the first one.
bool DerReader::Enter(const DerItem& item, DerReader& inner) const
{
    if (m_depth + 1 > der::kMaxDepth || !(item.tag & 0x20))
        return false;
    inner = DerReader(item.content, item.contentLen, m_depth + 1);
    return true;
}

bool DerToInt64(const DerItem& item, int64_t& value)
{
    if (item.tag != der::INTEGER || item.contentLen == 0 || item.contentLen > 8)
        return false;
    // Starting from all ones for a negative number extends its sign: FF 7F gives -129.
    int64_t v = (item.content[0] & 0x80) ? -1 : 0;
    for (size_t i = 0; i < item.contentLen; ++i)
        v = (int64_t)(((uint64_t)v << 8) | item.content[i]);
    value = v;
    return true;
}

std::string DerToString(const DerItem& item)
{
    return std::string((const char*)item.content, item.contentLen);
}

std::string DerToOid(const DerItem& item)
{
    if (item.tag != der::OID || item.contentLen == 0 || item.contentLen > 64)
        return std::string();
    std::string out;
    uint64_t v = 0;
    bool first = true;
    for (size_t i = 0; i < item.contentLen; ++i) {
        unsigned char b = item.content[i];
        // Seven more bits must still fit, so this is checked before the shift.
        if (v > (UINT64_MAX >> 7))
            return std::string();
        v = (v << 7) | (b & 0x7F);
        if (b & 0x80) {
            if (i + 1 == item.contentLen)
                return std::string();
            continue;
        }
        if (first) {
            // The first number packs two arcs as 40 * a + b, with a at most 2: 2A (42) reads as
            // 1.2, and 55 (85) as 2.5. Later numbers stand alone: 86 48 gives 6 * 128 + 72 = 840.
            unsigned a = v < 40 ? 0 : (v < 80 ? 1 : 2);
            out = std::to_string(a) + "." + std::to_string(v - 40 * a);
            first = false;
        } else {
            out += "." + std::to_string(v);
        }
        v = 0;
    }
    return out;
}

static bool Digits(const unsigned char* p, int n, int& v)
{
    v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        v = v * 10 + (p[i] - '0');
    }
    return true;
}

bool DerToTime(const DerItem& item, time_t& t)
{
    const unsigned char* p = item.content;
    size_t n = item.contentLen;
    int year = 0, pos = 0;
    if (item.tag == der::UTC_TIME) {
        // Eleven bytes cover YYMMDDhhmm and a zone letter, so the digit reads below stay inside
        // the content; GeneralizedTime needs two more for its century.
        if (n < 11 || !Digits(p, 2, year))
            return false;
        // Two-digit years run from 1950 to 2049: 49 is 2049 and 50 is 1950.
        year += year < 50 ? 2000 : 1900;
        pos = 2;
    } else if (item.tag == der::GEN_TIME) {
        if (n < 13 || !Digits(p, 4, year))
            return false;
        pos = 4;
    } else {
        return false;
    }
    int mon, day, hour, min, sec = 0;
    if (!Digits(p + pos, 2, mon) || !Digits(p + pos + 2, 2, day) || !Digits(p + pos + 4, 2, hour)
        || !Digits(p + pos + 6, 2, min))
        return false;
    pos += 8;
    if ((size_t)pos + 2 <= n && p[pos] >= '0' && p[pos] <= '9') {
        if (!Digits(p + pos, 2, sec))
            return false;
        pos += 2;
    }
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60)
        return false;
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    tmv.tm_year = year - 1900;
    tmv.tm_mon = mon - 1;
    tmv.tm_mday = day;
    tmv.tm_hour = hour;
    tmv.tm_min = min;
    tmv.tm_sec = sec;
    t = timegm(&tmv);
    return true;  // fractions and zones other than Z are taken as UTC
}

// Only whole-byte strings pass; p points into the item and is not a copy.
bool DerBitStringBytes(const DerItem& item, const unsigned char*& p, size_t& n)
{
    if (item.tag != der::BIT_STRING || item.contentLen < 1 || item.content[0] != 0)
        return false;
    p = item.content + 1;
    n = item.contentLen - 1;
    return true;
}

Bytes DerWhole(const DerItem& item)
{
    return Bytes(item.start, item.start + item.totalLen);
}

Bytes DerTLV(unsigned tag, const unsigned char* content, size_t n)
{
    Bytes out;
    out.reserve(n + 6);
    out.push_back((unsigned char)tag);
    if (n < 0x80) {
        out.push_back((unsigned char)n);
    } else {
        unsigned char tmp[8];
        int k = 0;
        // Length bytes are collected lowest first and written in reverse: 300 is held as 2C 01 and
        // emitted as 82 01 2C.
        for (size_t v = n; v; v >>= 8)
            tmp[k++] = (unsigned char)(v & 0xFF);
        out.push_back((unsigned char)(0x80 | k));
        while (k)
            out.push_back(tmp[--k]);
    }
    if (n)
        out.insert(out.end(), content, content + n);
    return out;
}

Bytes DerTLV(unsigned tag, const Bytes& content)
{
    return DerTLV(tag, content.data(), content.size());
}

Bytes DerSeq(const std::vector<Bytes>& parts, unsigned tag)
{
    Bytes body;
    for (const Bytes& b : parts)
        Append(body, b);
    return DerTLV(tag, body);
}

// Takes its argument by value because sorting reorders it. The comparison is bytewise on whole
// encodings, so the result does not depend on the order passed in.
Bytes DerSetOf(std::vector<Bytes> parts)
{
    std::sort(parts.begin(), parts.end());  // DER: ascending by encoding
    return DerSeq(parts, der::SET);
}

Bytes DerInt(int64_t v)
{
    unsigned char buf[9];
    int n = 0;
    uint64_t u = (uint64_t)v;
    for (int i = 7; i >= 0; --i)
        buf[n++] = (unsigned char)(u >> (8 * i));
    // Drops a leading byte as long as the next one carries the same sign bit: 127 becomes 7F, 128
    // needs 00 80, -1 becomes FF. Stopping at 7 keeps one byte for 0.
    int start = 0;
    while (start < 7
           && ((buf[start] == 0x00 && !(buf[start + 1] & 0x80))
               || (buf[start] == 0xFF && (buf[start + 1] & 0x80))))
        ++start;
    return DerTLV(der::INTEGER, buf + start, (size_t)(8 - start));
}

Bytes DerIntBytes(const unsigned char* p, size_t n)
{
    while (n > 1 && p[0] == 0) {
        ++p;
        --n;
    }
    // A zero in front keeps a magnitude with its top bit set from reading as negative, and gives
    // empty input the value 0: 00 00 80 becomes 02 02 00 80.
    Bytes content;
    if (n == 0 || (p[0] & 0x80))
        content.push_back(0);
    content.insert(content.end(), p, p + n);
    return DerTLV(der::INTEGER, content);
}

// Expects digits and dots only. A text with fewer than two arcs gives an empty element (06 00),
// not an error.
Bytes DerOid(const std::string& dotted)
{
    std::vector<uint64_t> arcs;
    uint64_t v = 0;
    bool have = false;
    for (char c : dotted) {
        if (c == '.') {
            arcs.push_back(v);
            v = 0;
            have = false;
        } else {
            v = v * 10 + (uint64_t)(c - '0');
            have = true;
        }
    }
    if (have)
        arcs.push_back(v);
    Bytes body;
    if (arcs.size() < 2)
        return DerTLV(der::OID, body);
    // Base 128, high group first, with 0x80 on all but the last byte: 840 gives 86 48. Ten bytes
    // hold any 64-bit value.
    auto put = [&body](uint64_t x) {
        unsigned char tmp[10];
        int k = 0;
        do {
            tmp[k++] = (unsigned char)(x & 0x7F);
            x >>= 7;
        } while (x);
        while (k > 1)
            body.push_back((unsigned char)(tmp[--k] | 0x80));
        body.push_back(tmp[0]);
    };
    put(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i)
        put(arcs[i]);
    return DerTLV(der::OID, body);
}

Bytes DerNull()
{
    return Bytes{0x05, 0x00};
}

Bytes DerOctets(const unsigned char* p, size_t n)
{
    return DerTLV(der::OCTET_STRING, p, n);
}

Bytes DerOctets(const Bytes& b)
{
    return DerTLV(der::OCTET_STRING, b);
}

Bytes DerBitString(const unsigned char* p, size_t n)
{
    Bytes content;
    content.reserve(n + 1);
    // Zero unused bits, as the input is whole bytes.
    content.push_back(0);
    content.insert(content.end(), p, p + n);
    return DerTLV(der::BIT_STRING, content);
}

Bytes DerString(unsigned tag, const std::string& s)
{
    return DerTLV(tag, (const unsigned char*)s.data(), s.size());
}

static Bytes TimeText(unsigned tag, time_t t)
{
    struct tm tmv;
    gmtime_r(&t, &tmv);
    char buf[32];
    if (tag == der::UTC_TIME)
        snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", tmv.tm_year % 100, tmv.tm_mon + 1,
                 tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    else
        snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", tmv.tm_year + 1900, tmv.tm_mon + 1,
                 tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return DerString(tag, buf);
}

// The range matches the two-digit years DerToTime reads, so a signing time survives the round
// trip.
Bytes DerUtcOrGenTime(time_t t)
{
    struct tm tmv;
    gmtime_r(&t, &tmv);
    int year = tmv.tm_year + 1900;
    return TimeText(year >= 1950 && year < 2050 ? der::UTC_TIME : der::GEN_TIME, t);
}

Bytes DerGenTime(time_t t)
{
    return TimeText(der::GEN_TIME, t);
}

void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

} // namespace tc
