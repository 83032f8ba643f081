#include "PdfRevisionScan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "PdfCharacters.h"
#include "PdfParser3.h"

namespace PoDoFo {

namespace {

const size_t kMaxDigits = 18;
// More sections than this along one chain: read as broken.
const size_t kMaxSections = 65536;

using PdfCharacters::IsDelimiter;
using PdfCharacters::IsSpace;

enum class Kind { End, Int, Keyword, Name, Comment, DictOpen, DictClose, Other };

struct Token {
    Kind kind = Kind::End;
    size_t start = 0;
    size_t end = 0;
    long long value = 0;
};

class Lexer {
public:
    Lexer(const char* data, size_t from, size_t to) : m_data(data), m_pos(from), m_to(to) {}

    Token Next() {
        while (m_pos < m_to && IsSpace(m_data[m_pos])) ++m_pos;
        Token t;
        t.start = m_pos;
        if (m_pos >= m_to) return t;
        const char c = m_data[m_pos];
        if (c == '%') {
            while (m_pos < m_to && m_data[m_pos] != '\r' && m_data[m_pos] != '\n') ++m_pos;
            t.kind = Kind::Comment;
        } else if (c == '(') {
            SkipString();
            t.kind = Kind::Other;
        } else if (c == '<' || c == '>') {
            const bool twice = m_pos + 1 < m_to && m_data[m_pos + 1] == c;
            if (twice) {
                m_pos += 2;
                t.kind = c == '<' ? Kind::DictOpen : Kind::DictClose;
            } else {
                ++m_pos;
                if (c == '<') {
                    const void* close = std::memchr(m_data + m_pos, '>', m_to - m_pos);
                    m_pos = close ? static_cast<size_t>(static_cast<const char*>(close) - m_data) + 1 : m_to;
                }
                t.kind = Kind::Other;
            }
        } else if (c == '/') {
            ++m_pos;
            SkipRegular();
            t.kind = Kind::Name;
        } else if (IsDelimiter(c)) {
            ++m_pos;
            t.kind = Kind::Other;
        } else {
            SkipRegular();
            t.kind = Classify(t.start, m_pos, &t.value);
        }
        t.end = m_pos;
        return t;
    }

    bool Is(const Token& t, Kind kind, const char* text) const {
        const size_t n = std::strlen(text);
        return t.kind == kind && t.end - t.start == n && std::memcmp(m_data + t.start, text, n) == 0;
    }

    // Past the data of a stream whose "stream" keyword was just read:
    // `length` bytes when "endstream" follows them, else up to the first
    // "endstream", as a reader rebuilding a damaged file does.
    void SkipStream(long long length) {
        static const char kEnd[] = "endstream";
        const size_t endLen = sizeof(kEnd) - 1;
        if (m_pos < m_to && m_data[m_pos] == '\r') ++m_pos;
        if (m_pos < m_to && m_data[m_pos] == '\n') ++m_pos;
        const size_t start = m_pos;
        if (length >= 0 && static_cast<unsigned long long>(length) <= m_to - start) {
            size_t q = start + static_cast<size_t>(length);
            while (q < m_to && IsSpace(m_data[q])) ++q;
            if (m_to - q >= endLen && std::memcmp(m_data + q, kEnd, endLen) == 0) {
                m_pos = q + endLen;
                return;
            }
        }
        const void* hit = memmem(m_data + start, m_to - start, kEnd, endLen);
        m_pos = hit ? static_cast<size_t>(static_cast<const char*>(hit) - m_data) + endLen : m_to;
    }

    size_t Pos() const { return m_pos; }

private:
    void SkipRegular() {
        while (m_pos < m_to && !IsSpace(m_data[m_pos]) && !IsDelimiter(m_data[m_pos])) ++m_pos;
    }

    void SkipString() {
        int depth = 0;
        while (m_pos < m_to) {
            const char c = m_data[m_pos++];
            if (c == '\\') {
                if (m_pos < m_to) ++m_pos;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                return;
            }
        }
    }

    Kind Classify(size_t from, size_t to, long long* value) const {
        if (to - from > kMaxDigits) return Kind::Keyword;
        long long v = 0;
        for (size_t i = from; i < to; ++i) {
            if (m_data[i] < '0' || m_data[i] > '9') return Kind::Keyword;
            v = v * 10 + (m_data[i] - '0');
        }
        *value = v;
        return Kind::Int;
    }

    const char* m_data;
    size_t m_pos;
    size_t m_to;
};

// Follows the tokens of object bodies: their dictionary depth and the
// direct "/Length" and "/Prev" of the outermost dictionary.
struct BodyState {
    int depth = 0;
    long long length = -1;
    long long prev = -1;
    long long xrefStm = -1;
    Token last[3];

    void Reset() {
        depth = 0;
        length = -1;
    }
    // Reads what follows as a fresh state does: the tokens kept can make
    // nothing of the next ones (a number counts only with another right
    // after it, a name as a key or as "/Length" before a reference).
    bool AtRest() const {
        for (const Token& t : last)
            if (t.kind == Kind::Name) return false;
        return last[0].kind != Kind::Int && depth == 0 && length == -1;
    }
    // Reads `t`; true when it ends a stream dictionary ("stream").
    bool Take(const Lexer& lex, const Token& t) {
        if (t.kind == Kind::DictOpen) ++depth;
        if (t.kind == Kind::DictClose) --depth;
        const bool keyed = depth == 1 && last[0].kind == Kind::Name;
        if (t.kind == Kind::Int && keyed && lex.Is(last[0], Kind::Name, "/Length")) length = t.value;
        if (t.kind == Kind::Int && keyed && lex.Is(last[0], Kind::Name, "/Prev") && prev < 0) prev = t.value;
        if (t.kind == Kind::Int && keyed && lex.Is(last[0], Kind::Name, "/XRefStm") && xrefStm < 0) xrefStm = t.value;
        // "/Length 12 0 R": not known without the object it names.
        if (lex.Is(t, Kind::Keyword, "R") && lex.Is(last[2], Kind::Name, "/Length")) length = -1;
        last[2] = last[1];
        last[1] = last[0];
        last[0] = t;
        return lex.Is(t, Kind::Keyword, "stream");
    }
};

// Reads one object's value as an object parser does, keeping only its
// references and the keys leading to them; `bad` when a parser would read
// it otherwise or refuse it.
class ValueReader {
public:
    ValueReader(const char* data, size_t from, size_t to, int maxNesting)
        : m_data(data), m_lex(data, from, to), m_maxNesting(maxNesting) {}

    // With `keys`, the value must be a dictionary, whose keys it receives
    // with the name each holds ("" for any other value).
    bool Read(std::vector<PdfRevisionScan::Reference>* out, std::map<std::string, std::string>* keys = nullptr) {
        const Token first = Peek(0);
        if (first.kind == Kind::End || m_lex.Is(first, Kind::Keyword, "endobj")) return false;
        if (keys && first.kind != Kind::DictOpen) return false;
        m_keys = keys;
        Value(0, std::string(), out);
        return !m_bad;
    }

private:
    // The `i`-th token ahead, comments skipped.
    const Token& Peek(size_t i) {
        while (m_ahead.size() <= i) {
            Token t = m_lex.Next();
            while (t.kind == Kind::Comment) t = m_lex.Next();
            m_ahead.push_back(t);
        }
        return m_ahead[i];
    }
    Token Take() {
        Peek(0);
        const Token t = m_ahead.front();
        m_ahead.erase(m_ahead.begin());
        return t;
    }
    char First(const Token& t) const { return t.end > t.start ? m_data[t.start] : '\0'; }
    bool IsNumeric(const Token& t) const {
        bool digit = false;
        for (size_t i = t.start; i < t.end; ++i) {
            const char c = m_data[i];
            if (c >= '0' && c <= '9') digit = true;
            else if (!(c == '.' || ((c == '+' || c == '-') && i == t.start))) return false;
        }
        return digit;
    }
    // A name's text with its "#xx" escapes read, as the parser keeps it.
    std::string NameText(const Token& t) const {
        std::string out;
        for (size_t i = t.start + 1; i < t.end; ++i) {
            if (m_data[i] == '#' && i + 2 < t.end && std::isxdigit(static_cast<unsigned char>(m_data[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(m_data[i + 2]))) {
                out += static_cast<char>(std::stoi(std::string(m_data + i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += m_data[i];
            }
        }
        return out;
    }

    void Value(int depth, const std::string& path, std::vector<PdfRevisionScan::Reference>* out) {
        if (m_bad) return;
        if (depth > m_maxNesting) {
            m_bad = true;
            return;
        }
        const Token t = Take();
        switch (t.kind) {
            case Kind::Int:
                if (Peek(0).kind == Kind::Int && m_lex.Is(Peek(1), Kind::Keyword, "R")) {
                    const Token generation = Take();
                    Take();
                    if (t.value > 0xFFFFFFFFLL || generation.value > 0xFFFF) m_bad = true;
                    else if (out) out->push_back({t.value, generation.value, path});
                }
                return;
            case Kind::Name: return;
            case Kind::Keyword:
                if (!IsNumeric(t) && !m_lex.Is(t, Kind::Keyword, "true") && !m_lex.Is(t, Kind::Keyword, "false") &&
                    !m_lex.Is(t, Kind::Keyword, "null"))
                    m_bad = true;
                return;
            case Kind::DictOpen: Dictionary(depth, path, out); return;
            case Kind::Other:
                if (First(t) == '[') Array(depth, path, out);
                else if (First(t) != '(' && First(t) != '<') m_bad = true;
                return;
            default: m_bad = true; return;
        }
    }

    void Array(int depth, const std::string& path, std::vector<PdfRevisionScan::Reference>* out) {
        while (!m_bad) {
            const Token& t = Peek(0);
            if (t.kind == Kind::Other && First(t) == ']') {
                Take();
                return;
            }
            Value(depth + 1, path, out);
        }
    }

    void Dictionary(int depth, const std::string& path, std::vector<PdfRevisionScan::Reference>* out) {
        if (!out) return KeysOnly(depth);
        struct Entry {
            std::vector<PdfRevisionScan::Reference> refs;
            std::string name;  // the value, when it is a name
        };
        std::map<std::string, Entry> entries;  // a later key replaces an earlier one
        while (!m_bad) {
            const Token key = Take();
            if (key.kind == Kind::DictClose) break;
            if (key.kind != Kind::Name) {
                m_bad = true;
                return;
            }
            const std::string name = NameText(key);
            Entry entry;
            const Token& value = Peek(0);
            if (value.kind == Kind::Name) entry.name = NameText(value);
            Value(depth + 1, path.empty() ? name : path + "/" + name, &entry.refs);
            entries[name] = std::move(entry);
        }
        auto type = entries.find("Type");
        const bool font = type != entries.end() && type->second.name == "Font";
        if (depth == 0 && m_keys)
            for (const auto& entry : entries) (*m_keys)[entry.first] = entry.second.name;
        for (auto& entry : entries) {
            if (font && (entry.first == "W" || entry.first == "W2" || entry.first == "Widths"))
                for (auto& ref : entry.second.refs) ref.widths = true;
            out->insert(out->end(), entry.second.refs.begin(), entry.second.refs.end());
        }
    }

    // The same reading with no reference kept: only the outermost keys
    // (the last of a key counting), without a path or list per value.
    void KeysOnly(int depth) {
        while (!m_bad) {
            const Token key = Take();
            if (key.kind == Kind::DictClose) return;
            if (key.kind != Kind::Name) {
                m_bad = true;
                return;
            }
            if (depth == 0 && m_keys) {
                const Token& value = Peek(0);
                std::string held;
                if (value.kind == Kind::Name) held = NameText(value);
                else if (value.kind == Kind::Other && First(value) == '[' && Peek(1).kind == Kind::Other &&
                         First(Peek(1)) == ']')
                    held = "[]";
                (*m_keys)[NameText(key)] = held;
            }
            Value(depth + 1, std::string(), nullptr);
        }
    }

    const char* m_data;
    Lexer m_lex;
    int m_maxNesting;
    std::vector<Token> m_ahead;
    bool m_bad = false;
    std::map<std::string, std::string>* m_keys = nullptr;
};

}  // namespace

PdfRevisionScan::PdfRevisionScan(const char* data, size_t len) : m_data(data), m_len(data ? len : 0) {}

std::vector<PdfRevisionScan::Definition> PdfRevisionScan::Definitions(size_t from, size_t to) const {
    size_t stoppedAt = 0;
    return Definitions(from, to, std::vector<size_t>(), &stoppedAt);
}

std::vector<PdfRevisionScan::Definition> PdfRevisionScan::Definitions(size_t from, size_t to,
                                                                      const std::vector<size_t>& stops,
                                                                      size_t* stoppedAt) const {
    std::vector<Definition> out;
    if (to > m_len) to = m_len;
    *stoppedAt = to;
    Lexer lex(m_data, from, to);
    BodyState state;
    auto stop = stops.begin();
    for (size_t before = lex.Pos();; before = lex.Pos()) {
        const Token t = lex.Next();
        if (t.kind == Kind::End) break;
        // Only white space lies between `before` and the token: a scan
        // starting anywhere there reads this token next.
        while (stop != stops.end() && *stop < before) ++stop;
        if (stop != stops.end() && *stop <= t.start && state.AtRest()) {
            *stoppedAt = *stop;
            return out;
        }
        if (lex.Is(t, Kind::Keyword, "obj") && state.last[0].kind == Kind::Int && state.last[1].kind == Kind::Int) {
            out.push_back({state.last[1].value, state.last[0].value, state.last[1].start});
            state.Reset();
        }
        if (state.Take(lex, t)) {
            lex.SkipStream(state.length);
            state.Reset();
        }
    }
    return out;
}

bool PdfRevisionScan::HeaderAt(size_t offset, long long* number, long long* generation) const {
    if (offset >= m_len) return false;
    Lexer lex(m_data, offset, m_len);
    const Token a = lex.Next(), b = lex.Next(), c = lex.Next();
    if (a.kind != Kind::Int || b.kind != Kind::Int || !lex.Is(c, Kind::Keyword, "obj")) return false;
    *number = a.value;
    *generation = b.value;
    return true;
}

bool PdfRevisionScan::HeaderOf(size_t offset, long long number, long long generation, size_t* header) const {
    long long n = -1, g = -1;
    if (HeaderAt(offset, &n, &g) && n == number && g == generation) {
        *header = offset;
        return true;
    }
    // Back over "obj", the generation and the number, each after white space.
    if (offset < 3 || offset > m_len || std::memcmp(m_data + offset - 3, "obj", 3) != 0) return false;
    size_t p = offset - 3;
    for (int field = 0; field < 2; ++field) {
        const size_t spaceEnd = p;
        while (p > 0 && IsSpace(m_data[p - 1])) --p;
        if (p == spaceEnd) return false;
        const size_t digitsEnd = p;
        while (p > 0 && m_data[p - 1] >= '0' && m_data[p - 1] <= '9' && digitsEnd - p <= kMaxDigits) --p;
        if (p == digitsEnd) return false;
    }
    if (!HeaderAt(p, &n, &g) || n != number || g != generation) return false;
    *header = p;
    return true;
}

bool PdfRevisionScan::References(size_t offset, int maxNesting, std::vector<Reference>* out) const {
    return Read(offset, maxNesting, out, nullptr);
}

bool PdfRevisionScan::Keys(size_t offset, int maxNesting, std::map<std::string, std::string>* keys) const {
    return Read(offset, maxNesting, nullptr, keys);
}

bool PdfRevisionScan::Read(size_t offset, int maxNesting, std::vector<Reference>* out,
                           std::map<std::string, std::string>* keys) const {
    long long number = 0, generation = 0;
    if (!HeaderAt(offset, &number, &generation)) return false;
    Lexer header(m_data, offset, m_len);
    for (int i = 0; i < 3; ++i) header.Next();
    std::vector<Reference> found;
    std::map<std::string, std::string> read;
    ValueReader reader(m_data, header.Pos(), m_len, maxNesting);
    if (!reader.Read(out ? &found : nullptr, keys ? &read : nullptr)) return false;
    if (out) *out = std::move(found);
    if (keys) *keys = std::move(read);
    return true;
}

bool PdfRevisionScan::TrailerKeys(const Section& section, int maxNesting,
                                  std::map<std::string, std::string>* keys) const {
    if (!section.table) return Keys(section.at, maxNesting, keys);
    // Where the section's reading found it, else found again.
    Lexer lex(m_data, section.trailer > 0 ? section.trailer : section.at, std::min(section.end, m_len));
    for (;;) {
        const Token t = lex.Next();
        if (t.kind == Kind::End) return false;
        if (!lex.Is(t, Kind::Keyword, "trailer")) continue;
        std::map<std::string, std::string> read;
        ValueReader reader(m_data, lex.Pos(), m_len, maxNesting);
        if (!reader.Read(nullptr, &read)) return false;
        *keys = std::move(read);
        return true;
    }
}

size_t PdfRevisionScan::DefinitionEnd(size_t offset) const {
    long long number = 0, generation = 0;
    if (!HeaderAt(offset, &number, &generation)) return 0;
    Lexer lex(m_data, offset, m_len);
    for (int i = 0; i < 3; ++i) lex.Next();
    BodyState state;
    int arrays = 0;
    for (;;) {
        // A parser reading a value stops at these keywords at the latest: it
        // knows none of them as a value.
        const Token t = lex.Next();
        if (t.kind == Kind::End) return 0;
        if (lex.Is(t, Kind::Keyword, "endobj")) return t.end;
        if (lex.Is(t, Kind::Keyword, "obj") && state.last[0].kind == Kind::Int && state.last[1].kind == Kind::Int)
            return state.last[1].start;
        if (lex.Is(t, Kind::Keyword, "xref") || lex.Is(t, Kind::Keyword, "trailer") ||
            lex.Is(t, Kind::Keyword, "startxref"))
            return t.start;
        if (t.kind == Kind::Other && m_data[t.start] == '[') ++arrays;
        if (t.kind == Kind::Other && m_data[t.start] == ']') --arrays;
        if (!state.Take(lex, t)) continue;
        // The data must end where its own length says, as a parser reads it.
        if (state.length < 0 || state.depth != 0 || arrays != 0) return 0;
        size_t start = lex.Pos();
        if (start < m_len && m_data[start] == '\r') ++start;
        if (start < m_len && m_data[start] == '\n') ++start;
        lex.SkipStream(state.length);
        if (lex.Pos() < start + static_cast<size_t>(state.length)) return 0;
        state.Reset();
    }
}

bool PdfRevisionScan::ReadSection(size_t at, Section* section, bool entries,
                                  const std::function<bool(size_t, long long)>* keep) const {
    size_t from = at;
    if (!entries && at + 4 <= m_len && std::memcmp(m_data + at, "xref", 4) == 0) {
        const void* trailer = memmem(m_data + at, m_len - at, "trailer", 7);
        if (!trailer) return false;
        from = static_cast<size_t>(static_cast<const char*>(trailer) - m_data);
    }
    Lexer lex(m_data, from, m_len);
    BodyState state;
    Token t = lex.Next();
    section->at = at;
    section->table = from != at || lex.Is(t, Kind::Keyword, "xref");
    if (section->table && from == at) {
        // Subsections "first count" of entries "offset generation type".
        for (t = lex.Next(); t.kind == Kind::Int; t = lex.Next()) {
            const Token count = lex.Next();
            if (count.kind != Kind::Int) break;
            for (long long i = 0; i < count.value; ++i) {
                const Token off = lex.Next(), gen = lex.Next(), type = lex.Next();
                const bool inUse = lex.Is(type, Kind::Keyword, "n");
                if (off.kind != Kind::Int || gen.kind != Kind::Int || (!inUse && !lex.Is(type, Kind::Keyword, "f"))) {
                    section->wellFormed = false;
                    break;
                }
                if (inUse && (!keep || (*keep)(at, t.value + i)))
                    section->inUse[t.value + i] = {gen.value, static_cast<size_t>(off.value)};
            }
            if (!section->wellFormed) break;
        }
        while (t.kind != Kind::End && !lex.Is(t, Kind::Keyword, "trailer")) {
            section->wellFormed = false;
            t = lex.Next();
        }
    } else if (!section->table && t.kind != Kind::Int) {
        return false;
    }
    if (section->table && lex.Is(t, Kind::Keyword, "trailer")) section->trailer = t.start;
    for (; t.kind != Kind::End && !lex.Is(t, Kind::Keyword, "startxref"); t = lex.Next())
        if (state.Take(lex, t)) lex.SkipStream(state.length);
    section->prev = state.prev;
    if (section->table) section->xrefStm = state.xrefStm;
    if (lex.Next().kind != Kind::Int) return false;
    t = lex.Next();
    if (t.kind != Kind::Comment || t.end - t.start < 5 || std::memcmp(m_data + t.start, "%%EOF", 5) != 0) return false;
    size_t end = t.start + 5;
    if (end < m_len && m_data[end] == '\r') ++end;
    if (end < m_len && m_data[end] == '\n') ++end;
    section->end = end;
    return true;
}

std::vector<PdfRevisionScan::Section> PdfRevisionScan::Chain(bool entries) const {
    return Chain(entries, nullptr);
}

std::vector<PdfRevisionScan::Section> PdfRevisionScan::ChainKeeping(const std::function<bool(size_t, long long)>& keep) const {
    return Chain(true, &keep);
}

std::vector<PdfRevisionScan::Section> PdfRevisionScan::Chain(bool entries,
                                                            const std::function<bool(size_t, long long)>* keep) const {
    std::map<size_t, Section> byEnd;
    std::set<long long> seen;
    long long at = PdfParser3::StartXref(m_data, 0, m_len);
    while (at >= 0 && static_cast<unsigned long long>(at) < m_len && seen.insert(at).second &&
           seen.size() <= kMaxSections) {
        Section section;
        if (!ReadSection(static_cast<size_t>(at), &section, entries, keep)) break;
        at = section.prev;
        byEnd[section.end] = section;
    }
    std::vector<Section> out;
    for (auto& entry : byEnd) out.push_back(entry.second);
    return out;
}

}  // namespace PoDoFo
