#include "PdfXRefCompactor.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace PoDoFo {

namespace {

// Object numbers beyond any a reader keeps.
const long long kMaxNumber = 1LL << 40;

struct Entry {
    unsigned long long offset;
    unsigned long long generation;
    char type;
};

class TableReader {
public:
    explicit TableReader(const std::string& text) : m_text(text) {}

    // Reads "xref" and every subsection; false when any is ill-formed.
    bool Read(std::map<long long, Entry>* entries, long long* subsections) {
        SkipSpace();
        if (m_text.compare(m_pos, 4, "xref") != 0) return false;
        m_pos += 4;
        *subsections = 0;
        for (;;) {
            SkipSpace();
            const size_t mark = m_pos;
            unsigned long long first = 0, count = 0;
            if (!Number(&first)) {
                m_pos = mark;
                break;
            }
            if (!Number(&count) || first + count > static_cast<unsigned long long>(kMaxNumber)) return false;
            ++*subsections;
            for (unsigned long long i = 0; i < count; ++i) {
                Entry e{0, 0, 0};
                if (!Number(&e.offset) || !Number(&e.generation)) return false;
                SkipSpace();
                if (m_pos >= m_text.size() || (m_text[m_pos] != 'n' && m_text[m_pos] != 'f')) return false;
                e.type = m_text[m_pos++];
                if (!entries->emplace(static_cast<long long>(first + i), e).second) return false;
            }
        }
        return m_text.compare(m_pos, 7, "trailer") == 0;
    }
    size_t Pos() const { return m_pos; }

private:
    void SkipSpace() {
        while (m_pos < m_text.size() && std::strchr(" \t\r\n\f", m_text[m_pos]) && m_text[m_pos]) ++m_pos;
    }
    bool Number(unsigned long long* value) {
        SkipSpace();
        const size_t start = m_pos;
        *value = 0;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9' && m_pos - start < 18)
            *value = *value * 10 + static_cast<unsigned>(m_text[m_pos++] - '0');
        return m_pos > start;
    }

    const std::string& m_text;
    size_t m_pos = 0;
};

void AppendEntry(std::string* out, const Entry& e) {
    char line[64];
    std::snprintf(line, sizeof line, "%010llu %05llu %c \n", e.offset, e.generation, e.type);
    *out += line;
}

}  // namespace

long long PdfXRefCompactor::Subsections(const std::string& text) {
    std::map<long long, Entry> entries;
    long long subsections = 0;
    TableReader reader(text);
    return reader.Read(&entries, &subsections) ? subsections : -1;
}

std::string PdfXRefCompactor::Compact(const std::string& text, const Listed& listed) {
    std::map<long long, Entry> entries;
    long long subsections = 0;
    TableReader reader(text);
    if (!reader.Read(&entries, &subsections) || entries.empty()) return std::string();
    // Close each short gap whose every number can be listed where it is.
    bool joined = false;
    long long last = -1;
    std::vector<std::pair<long long, Entry>> added;
    for (const auto& entry : entries) {
        const long long gap = entry.first - last - 1;
        if (last >= 0 && gap > 0 && gap <= kMaxGap) {
            std::vector<std::pair<long long, Entry>> fill;
            for (long long n = last + 1; n < entry.first; ++n) {
                long long generation = 0;
                size_t offset = 0;
                if (!listed(n, &generation, &offset) || generation < 0 || generation > 65535) break;
                fill.emplace_back(n, Entry{offset, static_cast<unsigned long long>(generation), 'n'});
            }
            if (static_cast<long long>(fill.size()) == gap) {
                added.insert(added.end(), fill.begin(), fill.end());
                joined = true;
            }
        }
        last = entry.first;
    }
    if (!joined) return std::string();
    for (const auto& entry : added) entries.emplace(entry);
    std::string out = "xref\n";
    for (auto it = entries.begin(); it != entries.end();) {
        auto end = it;
        long long next = it->first;
        while (end != entries.end() && end->first == next) {
            ++end;
            ++next;
        }
        out += std::to_string(it->first) + " " + std::to_string(next - it->first) + "\n";
        for (; it != end; ++it) AppendEntry(&out, it->second);
    }
    out.append(text, reader.Pos(), std::string::npos);
    return out.size() >= text.size() ? out : std::string();
}

}  // namespace PoDoFo
