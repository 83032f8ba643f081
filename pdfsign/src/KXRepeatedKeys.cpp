/*
 * Reads PDF bytes token by token, keeping a stack of the open dictionaries and arrays, and stops
 * at the first dictionary key that comes twice. A dictionary's frame alternates between awaiting a
 * key and awaiting a value, which Name and ValueDone switch. Scan returns false for a repeated key
 * or too deep nesting, and the public functions negate that. Each of them builds a scanner of its
 * own, because the stack is not reset between scans.
 */
#include "KXRepeatedKeys.h"

#include "PdfLexer.h"

#include <cstring>

namespace {

// Arrays and dictionaries inside one another.
const size_t kMaxNesting = 256;

using PoDoFo::PdfLexer;
using Kind = PdfLexer::Kind;

}  // namespace

bool CKXRepeatedKeys::In(const char* data, size_t size) {
    size_t stoppedAt = 0;
    return !CKXRepeatedKeys(data, size).Scan(std::vector<size_t>(), &stoppedAt);
}

bool CKXRepeatedKeys::InObject(const char* data, size_t size) {
    CKXRepeatedKeys scan(data, size);
    scan.m_oneObject = true;
    size_t stoppedAt = 0;
    // Running out of bytes, or meeting the end keyword inside an open dictionary or array, leaves
    // m_ended false and so counts as found.
    return !scan.Scan(std::vector<size_t>(), &stoppedAt) || !scan.m_ended;
}

bool CKXRepeatedKeys::InUntil(const char* data, size_t size, const std::vector<size_t>& stops, size_t* stoppedAt) {
    return !CKXRepeatedKeys(data, size).Scan(stops, stoppedAt);
}

void CKXRepeatedKeys::ValueDone() {
    if (!m_frames.empty() && m_frames.back().dictionary) m_frames.back().expectKey = true;
}

// A name: as a key, false when its dictionary already has it.
bool CKXRepeatedKeys::Name(const std::string& name) {
    if (m_frames.empty() || !m_frames.back().dictionary) return true;
    Frame& frame = m_frames.back();
    // In "/Type /Page" the first name clears expectKey and is recorded; the second arrives as its
    // value, sets expectKey again and is not recorded, so a value may equal a key.
    if (!frame.expectKey) {
        frame.expectKey = true;
        return true;
    }
    frame.expectKey = false;
    return frame.keys.insert(name).second;
}

void CKXRepeatedKeys::SkipStreamData(size_t* at) const {
    static const char kEnd[] = "endstream";
    const size_t n = sizeof(kEnd) - 1;
    // Clamped so that the length passed to the search cannot wrap.
    const size_t i = *at < m_size ? *at : m_size;
    const void* hit = memmem(m_data + i, m_size - i, kEnd, n);
    *at = hit ? static_cast<size_t>(static_cast<const char*>(hit) - m_data) + n : m_size;
}

bool CKXRepeatedKeys::Scan(const std::vector<size_t>& stops, size_t* stoppedAt) {
    PdfLexer lex(m_data, 0, m_size);
    auto stop = stops.begin();
    *stoppedAt = m_size;
    for (size_t before = 0;; before = lex.Pos()) {
        const PdfLexer::Token t = lex.Next();
        if (t.kind == Kind::End) return true;
        // Only white space lies between `before` and the token.
        while (stop != stops.end() && *stop < before) ++stop;
        // A stop counts from the end of the previous token up to the start of this one: between a
        // token ending at 100 and one starting at 104, a stop at 102 is taken. One reached inside
        // an open dictionary or array is passed over for good by the next round.
        if (stop != stops.end() && *stop <= t.start && m_frames.empty()) {
            *stoppedAt = *stop;
            return true;
        }
        switch (t.kind) {
            case Kind::Comment:
            case Kind::Stray:
                break;
            case Kind::String:
            case Kind::HexString:
                ValueDone();
                break;
            case Kind::Name:
                if (!Name(lex.NameText(t))) return false;
                break;
            case Kind::DictOpen:
            case Kind::ArrayOpen:
                if (m_frames.size() >= kMaxNesting) return false;
                // A dictionary starts out awaiting a key; in an array the flag has no effect.
                m_frames.push_back(Frame{t.kind == Kind::DictOpen, t.kind == Kind::DictOpen, {}});
                break;
            case Kind::DictClose:
            case Kind::ArrayClose:
                // Popped before ValueDone, so that the closed container counts as a value of the
                // dictionary around it. A closer with nothing open is ignored.
                if (!m_frames.empty()) m_frames.pop_back();
                ValueDone();
                break;
            default: {
                // A number, keyword or "R": in a dictionary it ends a value (the
                // numbers of a reference end it three times over, which is the same).
                const bool stream = lex.Is(t, "stream"), endobj = lex.Is(t, "endobj");
                if ((stream || endobj) && m_oneObject) {
                    m_ended = m_frames.empty();
                    return true;
                }
                if (stream) {
                    // The keyword ends the object's value, so frames left open by malformed data
                    // are dropped; otherwise keys of the next object would be counted into them.
                    m_frames.clear();
                    size_t at = t.end;
                    SkipStreamData(&at);
                    lex.Seek(at);
                } else if (endobj) {
                    m_frames.clear();
                } else {
                    ValueDone();
                }
            }
        }
    }
}
