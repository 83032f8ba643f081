/*
 * Finds object definitions, their references and the chain of cross-reference sections by scanning
 * a PDF's bytes, with a tolerant and a strict way of reading. Definitions, DefinitionEnd and
 * ReadSection run over a flat token stream with BodyState, which knows enough of the outermost
 * dictionary to step over stream data. References, Keys and the Strict methods parse whole values
 * by recursion with ValueReader, which stops at the first token it cannot accept. StrictUpdate
 * depends on a Section filled earlier by ReadSection, whose offsets and flags it takes over. The
 * object holds a pointer to the buffer, which must outlive it.
 */
#include "PdfRevisionScan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "PdfCharacters.h"
#include "PdfLexer.h"
#include "PdfParser3.h"
#include "PdfPlainXRef.h"

namespace PoDoFo {

namespace {

// Nesting of a strict definition's values (readers refuse deeper ones).
const int kStrictNesting = 64;
// Bounds the generations of references in ValueReader and of in-use entries in ReadTable; the
// tolerant scan in Definitions reports larger ones as found.
const long long kMaxGeneration = 65535;

using Kind = PdfLexer::Kind;
using Token = PdfLexer::Token;

// Compares the name as written, slash included, so callers pass "/Length". The keys ValueReader
// collects carry no slash.
bool IsKey(const PdfLexer& lex, const Token& t, const char* name) {
    const size_t n = std::strlen(name);
    return t.kind == Kind::Name && t.end - t.start == n && std::memcmp(lex.Text(t), name, n) == 0;
}

// Past the data of a stream whose "stream" keyword ends at `*pos`, as a
// scanning reader does: `length` bytes when "endstream" follows them,
// else up to the first "endstream", as a reader rebuilding a damaged
// file does.
void SkipStream(const char* data, size_t to, long long length, size_t* pos) {
    static const char kEnd[] = "endstream";
    const size_t endLen = sizeof(kEnd) - 1;
    // Steps over one line end after the keyword, be it "\r", "\n" or both, since the length counts
    // from the first data byte.
    size_t start = *pos;
    if (start < to && data[start] == '\r') ++start;
    if (start < to && data[start] == '\n') ++start;
    size_t end = 0;
    if (PdfLexer::DataEnd(data, to, start, length, &end)) {
        *pos = end;
        return;
    }
    // A hit at 200 leaves the position at 209, just past the keyword. With no hit the position
    // becomes `to`, which ends the caller's scan.
    const void* hit = memmem(data + start, to - start, kEnd, endLen);
    *pos = hit ? static_cast<size_t>(static_cast<const char*>(hit) - data) + endLen : to;
}

// Follows the tokens of object bodies: their dictionary depth and the
// direct "/Length" and "/Prev" of the outermost dictionary.
struct BodyState {
    // Counted from the start of a body, so the outermost dictionary's own entries are seen at
    // depth 1.
    int depth = 0;
    // -1 stands for no direct length known, either because none was read or because it is a
    // reference.
    long long length = -1;
    long long prev = -1;
    long long xrefStm = -1;
    // The newest token is last[0], the oldest last[2].
    Token last[3];

    // Clears what belongs to one body. The kept tokens stay, as do `prev` and `xrefStm`, which
    // hold the first value met during the whole scan.
    void Reset() {
        depth = 0;
        length = -1;
    }
    // Reads what follows as a fresh state does: the tokens kept can make
    // nothing of the next ones (a number counts only with another right
    // after it, a name as a key or as "/Length" before a reference).
    bool AtRest(const PdfLexer& lex) const {
        // A name three tokens back still matters, because the reference in "/Length 12 0 R" is
        // recognised at "R", when the name is in last[2].
        for (const Token& t : last)
            if (t.kind == Kind::Name) return false;
        return !lex.IsUnsigned(last[0]) && depth == 0 && length == -1;
    }
    // Reads `t`; true when it ends a stream dictionary ("stream").
    bool Take(const PdfLexer& lex, const Token& t) {
        if (t.kind == Kind::DictOpen) ++depth;
        if (t.kind == Kind::DictClose) --depth;
        // The depth is already updated for `t`. In "<< /A << /Length 5 >> /Length 42 >>" the 5 is
        // met at depth 2 and passed over, and the 42 is taken at depth 1.
        const bool keyed = depth == 1 && last[0].kind == Kind::Name && lex.IsUnsigned(t);
        // A later "/Length" replaces an earlier one, while "/Prev" and "/XRefStm" below keep the
        // first value.
        if (keyed && IsKey(lex, last[0], "/Length")) length = t.value;
        if (keyed && IsKey(lex, last[0], "/Prev") && prev < 0) prev = t.value;
        if (keyed && IsKey(lex, last[0], "/XRefStm") && xrefStm < 0) xrefStm = t.value;
        // "/Length 12 0 R": not known without the object it names.
        if (lex.Is(t, "R") && IsKey(lex, last[2], "/Length")) length = -1;
        // Shifting comes after the checks, which count places from before `t`. At the "R" of
        // "/Length 12 0 R" they see the name in last[2], and so withdraw the 12 that was taken as
        // a length two tokens earlier.
        last[2] = last[1];
        last[1] = last[0];
        last[0] = t;
        return lex.Is(t, "stream");
    }
};

// Reads one object's value as an object parser does, keeping only its
// references and the keys leading to them; `bad` when a parser would read
// it otherwise or refuse it, or when a token is not well formed. The
// digits of hex strings, which hold no structure, are looked at only when
// the value is `judged` as a whole.
class ValueReader {
public:
    ValueReader(const char* data, size_t from, size_t to, int maxNesting, bool judged = false)
        : m_lex(data, from, to), m_maxNesting(maxNesting), m_judged(judged) {}

    // With `keys` or `entries`, the value must be a dictionary, whose keys
    // they receive: `keys` with the name each holds ("[]" for an empty
    // array, "" for any other value), `entries` with what each holds.
    bool Read(std::vector<PdfRevisionScan::Reference>* out, std::map<std::string, std::string>* keys = nullptr,
              PdfRevisionScan::Dictionary* entries = nullptr) {
        // Peeking leaves the token for Value to take. An empty body, where "endobj" or the end
        // comes at once, is refused rather than read as null.
        const Token first = Peek(0);
        if (first.kind == Kind::End || m_lex.Is(first, "endobj")) return false;
        if ((keys || entries) && first.kind != Kind::DictOpen) return false;
        m_keys = keys;
        m_entries = entries;
        Value(0, std::string(), out);
        // The outputs may be partly filled when this is false, so the callers that use them read
        // into locals and hand those over on success. `m_bad` is not cleared again, so a failed
        // reader stays failed.
        return !m_bad;
    }
    // Where the reading stopped: the next token not read yet.
    Token Next() { return Take(); }
    // Every reference read from now on goes to `named` too.
    void Name(PdfRevisionScan::Named* named) { m_named = named; }
    // For testing tokens against text. Its position may lie beyond the last token taken, because
    // Peek has read ahead; go by a token's own `end` instead.
    const PdfLexer& Lexer() const { return m_lex; }

private:
    // The `i`-th token ahead, comments skipped.
    const Token& Peek(size_t i) {
        while (m_ahead.size() <= i) m_ahead.push_back(m_lex.NextValue());
        // The reference lasts until the next Peek or Take, either of which may move the vector's
        // tokens.
        return m_ahead[i];
    }
    Token Take() {
        Peek(0);
        const Token t = m_ahead.front();
        m_ahead.erase(m_ahead.begin());
        return t;
    }

    void Value(int depth, const std::string& path, std::vector<PdfRevisionScan::Reference>* out) {
        if (m_bad) return;
        // The outermost value has depth 0, so a limit of 64 admits values at depth 64 and refuses
        // those at 65. This bounds the recursion as well.
        if (depth > m_maxNesting) {
            m_bad = true;
            return;
        }
        const Token t = Take();
        if (!t.wellFormed || (m_judged && !m_lex.WellFormed(t))) {
            m_bad = true;
            return;
        }
        switch (t.kind) {
            case Kind::Integer:
                // Both tokens ahead are needed to tell a reference from plain numbers: "[12 0 R]"
                // holds one reference, "[12 0 5]" three integers, and in the latter nothing beyond
                // the 12 is taken here.
                if (Peek(0).kind == Kind::Integer && m_lex.Is(Peek(1), "R")) {
                    const Token generation = Take();
                    Take();
                    // Once the shape "N G R" is certain, a sign or a number out of range makes the
                    // whole value bad; it does not fall back to separate integers.
                    if (!m_lex.IsUnsigned(t) || !m_lex.IsUnsigned(generation) || !generation.wellFormed ||
                        t.value > 0xFFFFFFFFLL || generation.value > kMaxGeneration) {
                        m_bad = true;
                        return;
                    }
                    if (out) out->push_back({t.value, generation.value, path});
                    // Recorded even when `out` is null, so a reading that keeps only keys can
                    // still list every reference it passes.
                    if (m_named) m_named->emplace_back(t.value, generation.value);
                }
                return;
            case Kind::Real: case Kind::Name: case Kind::String: case Kind::HexString:
                return;
            case Kind::Keyword:
                // An "endobj" inside an unclosed array lands here and ends the reading, instead of
                // letting it run into the next object.
                if (!m_lex.Is(t, "true") && !m_lex.Is(t, "false") && !m_lex.Is(t, "null")) m_bad = true;
                return;
            case Kind::DictOpen: Dictionary(depth, path, out); return;
            case Kind::ArrayOpen: Array(depth, path, out); return;
            // Takes in the end of the data and closing tokens that match nothing, so the loop in
            // Array stops when its bracket is missing.
            default: m_bad = true; return;
        }
    }

    void Array(int depth, const std::string& path, std::vector<PdfRevisionScan::Reference>* out) {
        while (!m_bad) {
            if (Peek(0).kind == Kind::ArrayClose) {
                Take();
                return;
            }
            // Items get the array's own path: both references in "/Kids [1 0 R 2 0 R]" carry the
            // path "Kids".
            Value(depth + 1, path, out);
        }
    }

    void Dictionary(int depth, const std::string& path, std::vector<PdfRevisionScan::Reference>* out) {
        // Without a list to fill, the cheaper reading is used. `entries` is filled there and not
        // below, so a caller wanting it passes no `out`.
        if (!out) return KeysOnly(depth);
        struct Entry {
            std::vector<PdfRevisionScan::Reference> refs;
            std::string name;  // the value, when it is a name
        };
        // Being a map, it also orders the result: references come out sorted by key, not as they
        // stand in the file. Those of a replaced key are dropped from `out` but remain in
        // `m_named`.
        std::map<std::string, Entry> entries;  // a later key replaces an earlier one
        while (!m_bad) {
            const Token key = Take();
            if (key.kind == Kind::DictClose) break;
            if (key.kind != Kind::Name || !key.wellFormed) {
                m_bad = true;
                return;
            }
            const std::string name = m_lex.NameText(key);
            Entry entry;
            // Refers into the lookahead tokens, so it must be used before Value takes that token.
            const Token& value = Peek(0);
            if (value.kind == Kind::Name) entry.name = m_lex.NameText(value);
            // Nested keys are joined with slashes: a reference under "/Resources << /Font << /F1 5
            // 0 R >> >>" has the path "Resources/Font/F1".
            Value(depth + 1, path.empty() ? name : path + "/" + name, &entry.refs);
            entries[name] = std::move(entry);
        }
        // Looked up after the whole dictionary is read, because "/Type" may follow the widths it
        // gives meaning to.
        auto type = entries.find("Type");
        const bool font = type != entries.end() && type->second.name == "Font";
        if (depth == 0 && m_keys)
            for (const auto& entry : entries) (*m_keys)[entry.first] = entry.second.name;
        for (auto& entry : entries) {
            // `refs` holds the references from every level below the key, so one inside a nested
            // "/W" array is marked too.
            if (font && (entry.first == "W" || entry.first == "W2" || entry.first == "Widths"))
                for (auto& ref : entry.second.refs) ref.widths = true;
            out->insert(out->end(), entry.second.refs.begin(), entry.second.refs.end());
        }
    }

    // What the value ahead holds, as the outermost dictionary keeps it.
    PdfRevisionScan::Value Held() {
        PdfRevisionScan::Value held;
        const Token value = Peek(0);  // a copy: looking further ahead moves the tokens
        if (!value.wellFormed) return held;
        if (value.kind == Kind::Name) {
            held.kind = PdfRevisionScan::Value::Kind::Name;
            held.name = m_lex.NameText(value);
        } else if (value.kind == Kind::ArrayOpen && Peek(1).kind == Kind::ArrayClose) {
            held.kind = PdfRevisionScan::Value::Kind::EmptyArray;
        } else if (value.kind == Kind::Integer && m_lex.IsUnsigned(value) && Peek(1).kind == Kind::Integer &&
                   m_lex.Is(Peek(2), "R")) {
            // Tested before the plain integer: otherwise "12 0 R" would be held as the number 12
            // and its generation lost.
            held.kind = PdfRevisionScan::Value::Kind::Reference;
            held.number = value.value;
            held.generation = Peek(1).value;
        } else if (value.kind == Kind::Integer) {
            held.kind = PdfRevisionScan::Value::Kind::Integer;
            held.number = value.value;
        }
        // Whatever matched no case, such as a string, a real or a filled array, is returned as
        // constructed.
        return held;
    }

    // The same reading with no reference kept: only the outermost keys
    // (the last of a key counting), without a path or list per value.
    void KeysOnly(int depth) {
        while (!m_bad) {
            const Token key = Take();
            if (key.kind == Kind::DictClose) return;
            if (key.kind != Kind::Name || !key.wellFormed) {
                m_bad = true;
                return;
            }
            if (depth == 0 && (m_keys || m_entries)) {
                // Must come before Value, which consumes the same tokens. Held merely looks ahead;
                // whether the value is acceptable is decided by Value.
                const PdfRevisionScan::Value held = Held();
                const std::string name = m_lex.NameText(key);
                if (m_keys)
                    (*m_keys)[name] = held.kind == PdfRevisionScan::Value::Kind::Name         ? held.name
                                      : held.kind == PdfRevisionScan::Value::Kind::EmptyArray ? "[]"
                                                                                               : "";
                if (m_entries) (*m_entries)[name] = held;
            }
            // The null list sends nested dictionaries through this method as well, at a depth
            // where no keys are stored.
            Value(depth + 1, std::string(), nullptr);
        }
    }

    PdfLexer m_lex;
    int m_maxNesting;
    bool m_judged;
    // Tokens lexed but not yet taken, the next one at the front.
    std::vector<Token> m_ahead;
    bool m_bad = false;
    std::map<std::string, std::string>* m_keys = nullptr;
    PdfRevisionScan::Dictionary* m_entries = nullptr;
    PdfRevisionScan::Named* m_named = nullptr;
};

}  // namespace

// A null buffer gets length 0, so the bounds checks on `m_len` turn every offset away before the
// pointer is read.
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
    PdfLexer lex(m_data, from, to);
    BodyState state;
    // Moves forward only, so `stops` must be in ascending order; one that lies behind the scan is
    // dropped.
    auto stop = stops.begin();
    for (size_t before = lex.Pos();; before = lex.Pos()) {
        const Token t = lex.Next();
        if (t.kind == Kind::End) break;
        // Only white space lies between `before` and the token: a scan
        // starting anywhere there reads this token next.
        while (stop != stops.end() && *stop < before) ++stop;
        // A stop between "12" and "0 obj" is not taken, because last[0] is then a number and a
        // scan starting there would miss the header. The scan goes on and tries the stops after
        // it.
        if (stop != stops.end() && *stop <= t.start && state.AtRest(lex)) {
            *stoppedAt = *stop;
            return out;
        }
        if (lex.Is(t, "obj") && lex.IsUnsigned(state.last[0]) && lex.IsUnsigned(state.last[1])) {
            // At the "obj" of "12 0 obj", last[1] is 12 and last[0] is 0; the definition's offset
            // is where the 12 starts.
            out.push_back({state.last[1].value, state.last[0].value, state.last[1].start});
            // Done before Take sees "obj", so a dictionary left open in the previous body cannot
            // shift the depth of this one.
            state.Reset();
        }
        if (state.Take(lex, t)) {
            size_t pos = lex.Pos();
            SkipStream(m_data, to, state.length, &pos);
            // Resumes after the data. Read as tokens, stream bytes that happen to spell "5 0 obj"
            // would be listed as a definition.
            lex.Seek(pos);
            state.Reset();
        }
    }
    return out;
}

bool PdfRevisionScan::HeaderAt(size_t offset, long long* number, long long* generation) const {
    size_t body = 0;
    return ScannedHeader(offset, number, generation, &body);
}

// "N G obj" as a scanning reader finds it (any run of digits for either);
// `*body` is just after "obj".
bool PdfRevisionScan::ScannedHeader(size_t offset, long long* number, long long* generation, size_t* body) const {
    if (offset >= m_len) return false;
    PdfLexer lex(m_data, offset, m_len);
    // The variables of one declaration are initialised from left to right, so the tokens arrive in
    // file order. Next also returns comments, so one inside the header makes it fail.
    const Token n = lex.Next(), g = lex.Next(), obj = lex.Next();
    if (!lex.IsUnsigned(n) || !lex.IsUnsigned(g) || !lex.Is(obj, "obj")) return false;
    *number = n.value;
    *generation = g.value;
    *body = obj.end;
    return true;
}

// Accepts an offset at the header or just after its "obj". With "12 0 obj" at 100, both 100 and
// 108 give 100.
bool PdfRevisionScan::HeaderOf(size_t offset, long long number, long long generation, size_t* header) const {
    long long n = -1, g = -1;
    if (HeaderAt(offset, &n, &g) && n == number && g == generation) {
        *header = offset;
        return true;
    }
    // Back over "obj", the generation and the number, each after white space.
    const size_t kMaxDigits = 18;
    // The test for less than 3 keeps the comparison from reading before the buffer. An offset
    // equal to the length is allowed, as the bytes looked at lie before it.
    if (offset < 3 || offset > m_len || std::memcmp(m_data + offset - 3, "obj", 3) != 0) return false;
    size_t p = offset - 3;
    // The first pass steps over the generation, the second over the number. From the "obj" at 105,
    // `p` goes to 103 and then to 100.
    for (int field = 0; field < 2; ++field) {
        const size_t spaceEnd = p;
        while (p > 0 && PdfCharacters::IsSpace(m_data[p - 1])) --p;
        if (p == spaceEnd) return false;
        const size_t digitsEnd = p;
        while (p > 0 && m_data[p - 1] >= '0' && m_data[p - 1] <= '9' && digitsEnd - p <= kMaxDigits) --p;
        if (p == digitsEnd) return false;
    }
    // Walking back finds only a candidate start; reading forward from it confirms the tokens and
    // compares both numbers.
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
    size_t body = 0;
    if (!ScannedHeader(offset, &number, &generation, &body)) return false;
    std::vector<Reference> found;
    std::map<std::string, std::string> read;
    ValueReader reader(m_data, body, m_len, maxNesting);
    // Asking for no references selects the reading by keys alone. Results go into locals, so the
    // caller's containers stay untouched on failure.
    if (!reader.Read(out ? &found : nullptr, keys ? &read : nullptr)) return false;
    if (out) *out = std::move(found);
    if (keys) *keys = std::move(read);
    return true;
}

bool PdfRevisionScan::TrailerKeys(const Section& section, int maxNesting,
                                  std::map<std::string, std::string>* keys) const {
    // A cross-reference stream has no "trailer" keyword: the dictionary of the object at the
    // section's offset serves instead.
    if (!section.table) return Keys(section.at, maxNesting, keys);
    // Where the section's reading found it, else found again.
    PdfLexer lex(m_data, section.trailer > 0 ? section.trailer : section.at, std::min(section.end, m_len));
    for (;;) {
        const Token t = lex.Next();
        if (t.kind == Kind::End) return false;
        if (!lex.Is(t, "trailer")) continue;
        std::map<std::string, std::string> read;
        ValueReader reader(m_data, lex.Pos(), m_len, maxNesting);
        if (!reader.Read(nullptr, &read)) return false;
        *keys = std::move(read);
        return true;
    }
}

// Returns 0 when no end can be told; a real end cannot be 0, since the header comes before it.
size_t PdfRevisionScan::DefinitionEnd(size_t offset) const {
    long long number = 0, generation = 0;
    size_t body = 0;
    if (!ScannedHeader(offset, &number, &generation, &body)) return 0;
    PdfLexer lex(m_data, body, m_len);
    BodyState state;
    int arrays = 0;
    for (;;) {
        // A parser reading a value stops at these keywords at the latest: it
        // knows none of them as a value.
        const Token t = lex.Next();
        if (t.kind == Kind::End) return 0;
        if (lex.Is(t, "endobj")) return t.end;
        // A body without "endobj" ends where the next header begins. That is known only at its
        // "obj", two tokens late, hence the offset of last[1].
        if (lex.Is(t, "obj") && lex.IsUnsigned(state.last[0]) && lex.IsUnsigned(state.last[1]))
            return state.last[1].start;
        if (lex.Is(t, "xref") || lex.Is(t, "trailer") || lex.Is(t, "startxref")) return t.start;
        // BodyState does not count arrays, so they are tracked here to refuse a "stream" keyword
        // inside an open one.
        if (t.kind == Kind::ArrayOpen) ++arrays;
        if (t.kind == Kind::ArrayClose) --arrays;
        if (!state.Take(lex, t)) continue;
        // The data must end where its own length says, as a parser reads it.
        if (state.length < 0 || state.depth != 0 || arrays != 0) return 0;
        size_t start = lex.Pos();
        if (start < m_len && m_data[start] == '\r') ++start;
        if (start < m_len && m_data[start] == '\n') ++start;
        size_t end = 0;
        if (!PdfLexer::DataEnd(m_data, m_len, start, state.length, &end)) return 0;
        // The loop goes on after the data, since the definition ends at its "endobj" or whatever
        // else stops it, not at the stream.
        lex.Seek(end);
        state.Reset();
    }
}

// A table's entries, as the grammar writes them where it does; else
// token by token, the table then not well formed.
void PdfRevisionScan::ReadTable(size_t at, Section* section,
                                const std::function<bool(size_t, long long)>* keep) const {
    // Filled apart from the section and moved there once the whole table has been read, so entries
    // from an abandoned first attempt do not mix with the token reading below.
    std::map<long long, Entry> inUse;
    bool strict = true;
    size_t trailer = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    const auto read = [&](uint64_t first, uint64_t count, const char* bytes) {
        for (uint64_t i = 0; i < count; ++i) {
            PdfPlainXRef::Entry entry;
            if (!PdfPlainXRef::ReadEntry(bytes + i * PdfPlainXRef::kEntryBytes, &entry)) return false;
            const long long number = static_cast<long long>(first + i);
            // Such an entry is still recorded, so tolerant readers see it; the flag alone makes
            // StrictUpdate refuse the table.
            if (entry.type == 'n' && (number == 0 || entry.generation > kMaxGeneration)) strict = false;
            if (entry.type == 'n' && (!keep || (*keep)(at, number))) inUse[number] = {entry.generation, entry.offset};
            // Counts free entries and those `keep` turned down too, so `last` is the highest
            // number listed, not the highest in use.
            section->last = std::max(section->last, number);
        }
        ranges.emplace_back(first, count);
        return true;
    };
    if (PdfPlainXRef::Subsections(m_data, m_len, at, read, &trailer)) {
        // A number listed twice: readers keep either entry.
        std::sort(ranges.begin(), ranges.end());
        // After sorting, comparing neighbours is enough to find an overlap. Subsections "0 5" and
        // "3 2" clash because 3 is below 0 + 5.
        for (size_t i = 1; i < ranges.size(); ++i)
            if (ranges[i].first < ranges[i - 1].first + ranges[i - 1].second) strict = false;
        section->inUse = std::move(inUse);
        section->wellFormed = strict;
        section->trailer = trailer;
        return;
    }
    // Subsections "first count" of entries "offset generation type".
    section->wellFormed = false;
    // Starts over from "xref" by tokens, which copes with entries of uneven width or unusual white
    // space.
    PdfLexer lex(m_data, at, m_len);
    Token t = lex.Next();  // "xref"
    for (t = lex.Next(); lex.IsUnsigned(t); t = lex.Next()) {
        const Token count = lex.Next();
        if (!lex.IsUnsigned(count)) break;
        bool shaped = true;
        for (long long i = 0; i < count.value && shaped; ++i) {
            const Token off = lex.Next(), gen = lex.Next(), type = lex.Next();
            const bool used = lex.Is(type, "n");
            shaped = lex.IsUnsigned(off) && lex.IsUnsigned(gen) && (used || lex.Is(type, "f"));
            if (shaped && used && (!keep || (*keep)(at, t.value + i)))
                section->inUse[t.value + i] = {gen.value, static_cast<size_t>(off.value)};
            if (shaped) section->last = std::max(section->last, t.value + i);
        }
        // Entries read before the misshapen one are kept, and the search for "trailer" continues
        // from there.
        if (!shaped) break;
    }
    while (t.kind != Kind::End && !lex.Is(t, "trailer")) t = lex.Next();
    // Without a trailer the field keeps its earlier value; ReadSection takes 0 to mean that the
    // section cannot be used.
    if (t.kind != Kind::End) section->trailer = t.start;
}

bool PdfRevisionScan::ReadSection(size_t at, Section* section, bool entries,
                                  const std::function<bool(size_t, long long)>* keep) const {
    size_t from = at;
    // When entries are not wanted, a byte search jumps from "xref" to "trailer", sparing the lexer
    // the whole table. The length is checked before the four bytes are compared.
    if (!entries && at + 4 <= m_len && std::memcmp(m_data + at, "xref", 4) == 0) {
        const void* trailer = memmem(m_data + at, m_len - at, "trailer", 7);
        if (!trailer) return false;
        from = static_cast<size_t>(static_cast<const char*>(trailer) - m_data);
    }
    PdfLexer lex(m_data, from, m_len);
    BodyState state;
    Token t = lex.Next();
    section->at = at;
    // `from` differs from `at` only after the jump above, which has already proved the "xref"; the
    // first token is then "trailer".
    section->table = from != at || lex.Is(t, "xref");
    if (section->table && from == at) {
        ReadTable(at, section, keep);
        if (section->trailer == 0) return false;
        // Goes back to the trailer, so that BodyState reads its dictionary and picks up "/Prev".
        lex.Seek(section->trailer);
        t = lex.Next();
    } else if (!section->table && !lex.IsUnsigned(t)) {
        // A section that is no table must be a cross-reference stream object, which begins with
        // its number.
        return false;
    }
    if (section->table && lex.Is(t, "trailer")) section->trailer = t.start;
    // Reads on to the "startxref" that closes the section. Stream data is stepped over, so the
    // same word inside it does not end the loop.
    for (; t.kind != Kind::End && !lex.Is(t, "startxref"); t = lex.Next()) {
        if (!state.Take(lex, t)) continue;
        size_t pos = lex.Pos();
        SkipStream(m_data, m_len, state.length, &pos);
        lex.Seek(pos);
    }
    section->prev = state.prev;
    if (section->table) section->xrefStm = state.xrefStm;
    // Any unsigned number will do here; StrictTail is the one that compares it with the section's
    // offset.
    if (!lex.IsUnsigned(lex.Next())) return false;
    t = lex.Next();
    // The lexer returns "%%EOF" as a comment, and text after it is tolerated, as in "%%EOF x".
    // StrictTail requires exactly these five bytes.
    if (t.kind != Kind::Comment || t.end - t.start < 5 || std::memcmp(m_data + t.start, "%%EOF", 5) != 0) return false;
    // The end takes in one line end: "%%EOF" at 995 followed by "\r\n" gives 1002.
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
    // Keyed by end offset, so the result follows file order and not the order of the "/Prev"
    // links. Of two sections with the same end, the one visited later remains.
    std::map<size_t, Section> byEnd;
    std::set<long long> seen;
    long long at = PdfParser3::StartXref(m_data, 0, m_len);
    // Any number of sections; one seen twice ends the chain.
    while (at >= 0 && static_cast<unsigned long long>(at) < m_len && seen.insert(at).second) {
        Section section;
        // An unreadable section ends the chain, but those read before it are still returned.
        if (!ReadSection(static_cast<size_t>(at), &section, entries, keep)) break;
        at = section.prev;
        byEnd[section.end] = section;
    }
    std::vector<Section> out;
    for (auto& entry : byEnd) out.push_back(entry.second);
    return out;
}

bool PdfRevisionScan::StrictDefinition(size_t offset, const LengthOf& lengthOf, size_t* end, Dictionary* entries,
                                       Named* named) const {
    long long number = 0, generation = 0;
    size_t body = 0;
    if (offset >= m_len || !PdfLexer::Header(m_data, m_len, offset, &number, &generation, &body)) return false;
    Dictionary held;
    ValueReader reader(m_data, body, m_len, kStrictNesting, true);
    reader.Name(named);
    // Found with a lexer of its own, because Read refuses any other value once entries are asked
    // for, and a plain number or array is a valid definition too.
    const bool dictionary = PdfLexer(m_data, body, m_len).NextValue().kind == Kind::DictOpen;
    if (!reader.Read(nullptr, nullptr, dictionary ? &held : nullptr)) return false;
    Token next = reader.Next();
    const PdfLexer& lex = reader.Lexer();
    if (dictionary && lex.Is(next, "stream")) {
        const auto length = held.find("Length");
        long long bytes = -1;
        // The data's extent has to come from the dictionary; no search for "endstream" takes its
        // place here.
        if (length == held.end()) return false;
        if (length->second.kind == Value::Kind::Integer) bytes = length->second.number;
        else if (length->second.kind != Value::Kind::Reference ||
                 !lengthOf(length->second.number, length->second.generation, &bytes))
            return false;
        size_t start = 0, after = 0;
        // The length must fit exactly: both the line end after "stream" and the place where
        // `bytes` ends are checked before reading continues.
        if (!PdfLexer::DataStart(m_data, m_len, next.end, &start) ||
            !PdfLexer::DataEnd(m_data, m_len, start, bytes, &after))
            return false;
        // A new lexer starts after the data, as the reader's own one stands before it. The next
        // token, comments aside, must be "endobj".
        next = PdfLexer(m_data, after, m_len).NextValue();
        if (!PdfLexer(m_data, after, m_len).Is(next, "endobj")) return false;
    } else if (!lex.Is(next, "endobj")) {
        return false;
    }
    *end = next.end;
    // Handed over at the very end; for a value that is no dictionary the map is empty. `named`, in
    // contrast, is filled while reading and may hold references after a failure.
    if (entries) *entries = std::move(held);
    return true;
}

bool PdfRevisionScan::StrictTail(size_t at, const Section& section) const {
    // Ending the lexer at the section's end lets the final test prove that nothing but its white
    // space follows "%%EOF". Comments may stand before "startxref" but not between the tokens
    // after it.
    PdfLexer lex(m_data, at, std::min(section.end, m_len));
    const Token keyword = lex.NextValue();
    const Token offset = lex.Next();
    const Token eof = lex.Next();
    return lex.Is(keyword, "startxref") && lex.IsUnsigned(offset) && offset.wellFormed &&
           static_cast<size_t>(offset.value) == section.at && eof.kind == Kind::Comment && eof.end - eof.start == 5 &&
           std::memcmp(m_data + eof.start, "%%EOF", 5) == 0 && lex.Next().kind == Kind::End;
}

bool PdfRevisionScan::StrictUpdate(size_t from, const Section& section, const LengthOf& lengthOf,
                                   Dictionary* trailer, std::vector<Defined>* definitions,
                                   std::vector<size_t>* objectStreams) const {
    // The scan runs forward from `from` and has to meet the section's start on the way.
    if (section.end > m_len || from > section.at) return false;
    PdfLexer lex(m_data, from, section.end);
    bool streamRead = false;
    for (;;) {
        const Token t = lex.NextValue();
        // The offset must match as well as the word, so an "xref" anywhere else falls through to
        // the final refusal.
        if (section.table && t.start == section.at && lex.Is(t, "xref")) {
            // The entries were read as the grammar writes them, or the
            // table is not well formed.
            if (!section.wellFormed || section.trailer <= section.at) return false;
            PdfLexer after(m_data, section.trailer, section.end);
            after.Next();  // "trailer"
            ValueReader reader(m_data, after.Pos(), section.end, kStrictNesting, true);
            Dictionary read;
            if (!reader.Read(nullptr, nullptr, &read)) return false;
            const Token next = reader.Next();
            // The token after the trailer dictionary must open the tail, so no object can stand
            // between them.
            if (!StrictTail(next.start, section)) return false;
            *trailer = std::move(read);
            return true;
        }
        if (lex.IsUnsigned(t)) {
            size_t end = 0;
            Dictionary entries;
            Defined read{t.start, {}};
            // StrictDefinition reads up to the end of the whole file, so a definition that runs
            // past this section is turned away here.
            if (!StrictDefinition(t.start, lengthOf, &end, &entries, &read.named) || end > section.end) return false;
            // Added as the scan proceeds, so the lists may hold objects even when the update is
            // refused later.
            definitions->push_back(std::move(read));
            const auto type = entries.find("Type");
            if (type != entries.end() && type->second.name == "ObjStm") objectStreams->push_back(t.start);
            // The object at the section's offset is the cross-reference stream; its dictionary
            // serves as the trailer, and without it the "startxref" below is not accepted.
            if (!section.table && t.start == section.at) {
                *trailer = std::move(entries);
                streamRead = true;
            }
            lex.Seek(end);
            continue;
        }
        // Further definitions may follow the stream object before this point, unlike after a
        // table's trailer.
        if (!section.table && streamRead && lex.Is(t, "startxref")) return StrictTail(t.start, section);
        return false;
    }
}

// Takes the stream's content with `count` pairs of number and offset in its first `first` bytes.
// "11 0 12 5 " with `first` 10 puts object 11 at 10 and object 12 at 15, as offsets count from
// `first`.
bool PdfRevisionScan::StrictObjectStream(const char* data, size_t size, long long count, long long first,
                                         std::vector<long long>* numbers) {
    if (!data || count < 0 || first < 0 || static_cast<unsigned long long>(first) > size) return false;
    const size_t start = static_cast<size_t>(first);
    PdfLexer header(data, 0, start);
    std::vector<size_t> offsets;
    // Emptied up front and filled pair by pair, so it may hold some numbers when the result is
    // false.
    numbers->clear();
    for (long long i = 0; i < count; ++i) {
        const Token number = header.NextValue(), offset = header.NextValue();
        // Offsets must rise strictly and stay inside the data. Each object then has at least one
        // byte, and none overlaps the next.
        if (!header.IsUnsigned(number) || !number.wellFormed || !header.IsUnsigned(offset) || !offset.wellFormed ||
            static_cast<unsigned long long>(offset.value) >= size - start ||
            (!offsets.empty() && static_cast<size_t>(offset.value) + start <= offsets.back()))
            return false;
        numbers->push_back(number.value);
        offsets.push_back(start + static_cast<size_t>(offset.value));
    }
    // Anything left in the header means that it lists more than `count` says.
    if (header.NextValue().kind != Kind::End) return false;
    for (size_t i = 0; i < offsets.size(); ++i) {
        // An object extends to the start of the next one, the last to the end of the data.
        const size_t to = i + 1 < offsets.size() ? offsets[i + 1] : size;
        // A number alone is the object: readers of object streams read no
        // reference as an object's value.
        if (PdfLexer(data, offsets[i], to).NextValue().kind == Kind::Integer) {
            PdfLexer lex(data, offsets[i], to);
            const Token value = lex.NextValue();
            // "12 0 R" fails here because tokens follow the 12.
            if (!lex.WellFormed(value) || lex.NextValue().kind != Kind::End) return false;
            continue;
        }
        ValueReader reader(data, offsets[i], to, kStrictNesting, true);
        // The value must fill its range apart from comments and white space; a second value after
        // it is refused.
        if (!reader.Read(nullptr) || reader.Next().kind != Kind::End) return false;
    }
    return true;
}

}  // namespace PoDoFo
