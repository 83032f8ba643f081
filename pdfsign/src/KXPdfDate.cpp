#include "KXPdfDate.h"

#include <cctype>

namespace KXPdfDate {

namespace {

// Reads `digits` decimal digits at pos into value; false (pos unmoved) when
// fewer are there.
bool ReadNumber(const std::string& text, size_t& pos, size_t digits, int& value) {
    if (text.size() < pos + digits) return false;
    int v = 0;
    for (size_t i = 0; i < digits; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[pos + i]);
        if (!isdigit(c)) return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    pos += digits;
    return true;
}

// The offset east of UTC in seconds from "Z", "+HH'mm'" or "-HH'mm'" (the
// minutes and apostrophes optional) up to the end of text; false when
// malformed.
bool ReadOffset(const std::string& text, size_t pos, long& seconds) {
    seconds = 0;
    if (pos == text.size()) return true;
    const char sign = text[pos++];
    if (sign != 'Z' && sign != '+' && sign != '-') return false;
    int hours = 0, minutes = 0;
    if (pos < text.size() || sign != 'Z') {
        if (!ReadNumber(text, pos, 2, hours)) return false;
        if (pos < text.size() && text[pos] == '\'') ++pos;
        if (pos < text.size() && !ReadNumber(text, pos, 2, minutes)) return false;
        if (pos < text.size() && text[pos] == '\'') ++pos;
    }
    if (pos != text.size() || hours > 23 || minutes > 59) return false;
    seconds = (sign == '-' ? -1L : 1L) * (hours * 3600L + minutes * 60L);
    return true;
}

}  // namespace

time_t ToTime(const std::string& text) {
    size_t pos = text.compare(0, 2, "D:") == 0 ? 2 : 0;
    int year = 0;
    if (!ReadNumber(text, pos, 4, year)) return 0;
    int fields[5] = {1, 1, 0, 0, 0};  // month, day, hour, minute, second
    for (int& field : fields)
        if (!ReadNumber(text, pos, 2, field)) break;
    const int month = fields[0], day = fields[1], hour = fields[2], minute = fields[3], second = fields[4];
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return 0;
    long offset = 0;
    if (!ReadOffset(text, pos, offset)) return 0;
    struct tm when = {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    const time_t utc = timegm(&when);
    if (utc == static_cast<time_t>(-1)) return 0;
    return utc - offset;
}

}  // namespace KXPdfDate
