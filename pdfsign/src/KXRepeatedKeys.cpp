#include "KXRepeatedKeys.h"

#include "KXPdfValue.h"
#include "PdfCharacters.h"

#include <cstring>

namespace {

// Arrays and dictionaries inside one another.
const size_t kMaxNesting = 256;

using PoDoFo::PdfCharacters::IsDelimiter;
using PoDoFo::PdfCharacters::IsSpace;

}  // namespace

bool CKXRepeatedKeys::In(const char* data, size_t size) {
    size_t stoppedAt = 0;
    return !CKXRepeatedKeys(data, size).Scan(std::vector<size_t>(), &stoppedAt);
}

bool CKXRepeatedKeys::InObject(const char* data, size_t size) {
    CKXRepeatedKeys scan(data, size);
    scan.m_oneObject = true;
    size_t stoppedAt = 0;
    return !scan.Scan(std::vector<size_t>(), &stoppedAt) || !scan.m_ended;
}

bool CKXRepeatedKeys::InUntil(const char* data, size_t size, const std::vector<size_t>& stops, size_t* stoppedAt) {
    return !CKXRepeatedKeys(data, size).Scan(stops, stoppedAt);
}

void CKXRepeatedKeys::ValueDone() {
    if (!m_frames.empty() && m_frames.back().dictionary) m_frames.back().expectKey = true;
}

// A name starting at `*at` ("/"): as a key, false when its dictionary
// already has it.
bool CKXRepeatedKeys::Name(size_t* at) {
    ++*at;
    const std::string name = CKXPdfValue::ReadName(m_data, m_size, at);
    if (m_frames.empty() || !m_frames.back().dictionary) return true;
    Frame& frame = m_frames.back();
    if (!frame.expectKey) {
        frame.expectKey = true;
        return true;
    }
    frame.expectKey = false;
    return frame.keys.insert(name).second;
}

void CKXRepeatedKeys::SkipString(size_t* at) const {
    int depth = 0;
    size_t i = *at;
    for (; i < m_size; ++i) {
        if (m_data[i] == '\\') {
            ++i;
        } else if (m_data[i] == '(') {
            ++depth;
        } else if (m_data[i] == ')' && --depth == 0) {
            ++i;
            break;
        }
    }
    *at = i;
}

void CKXRepeatedKeys::SkipStreamData(size_t* at) const {
    static const char kEnd[] = "endstream";
    const size_t n = sizeof(kEnd) - 1;
    const size_t i = *at < m_size ? *at : m_size;
    const void* hit = memmem(m_data + i, m_size - i, kEnd, n);
    *at = hit ? static_cast<size_t>(static_cast<const char*>(hit) - m_data) + n : m_size;
}

bool CKXRepeatedKeys::Scan(const std::vector<size_t>& stops, size_t* stoppedAt) {
    size_t i = 0;
    auto stop = stops.begin();
    *stoppedAt = m_size;
    while (i < m_size) {
        while (stop != stops.end() && *stop < i) ++stop;
        if (stop != stops.end() && *stop == i && m_frames.empty()) {
            *stoppedAt = i;
            return true;
        }
        const char c = m_data[i];
        if (IsSpace(c)) {
            ++i;
        } else if (c == '%') {
            while (i < m_size && m_data[i] != '\n' && m_data[i] != '\r') ++i;
        } else if (c == '(') {
            SkipString(&i);
            ValueDone();
        } else if (c == '/') {
            if (!Name(&i)) return false;
        } else if (c == '<' && i + 1 < m_size && m_data[i + 1] == '<') {
            if (m_frames.size() >= kMaxNesting) return false;
            m_frames.push_back(Frame{true, true, {}});
            i += 2;
        } else if (c == '<') {
            const void* close = std::memchr(m_data + i, '>', m_size - i);
            i = close ? static_cast<size_t>(static_cast<const char*>(close) - m_data) + 1 : m_size + 1;
            ValueDone();
        } else if (c == '[') {
            if (m_frames.size() >= kMaxNesting) return false;
            m_frames.push_back(Frame{false, false, {}});
            ++i;
        } else if ((c == '>' && i + 1 < m_size && m_data[i + 1] == '>') || c == ']') {
            if (!m_frames.empty()) m_frames.pop_back();
            i += c == ']' ? 1 : 2;
            ValueDone();
        } else {
            // A number, keyword or "R": in a dictionary it ends a value (the
            // numbers of a reference end it three times over, which is the same).
            const size_t start = i;
            while (i < m_size && !IsSpace(m_data[i]) && !IsDelimiter(m_data[i])) ++i;
            if (i == start) {
                ++i;  // a stray delimiter
                continue;
            }
            const bool ends = i - start == 6 && (std::memcmp(m_data + start, "stream", 6) == 0 ||
                                                 std::memcmp(m_data + start, "endobj", 6) == 0);
            if (ends && m_oneObject) {
                m_ended = m_frames.empty();
                return true;
            }
            if (i - start == 6 && std::memcmp(m_data + start, "stream", 6) == 0) {
                m_frames.clear();
                SkipStreamData(&i);
            } else if (i - start == 6 && std::memcmp(m_data + start, "endobj", 6) == 0) {
                m_frames.clear();
            } else {
                ValueDone();
            }
        }
    }
    return true;
}
