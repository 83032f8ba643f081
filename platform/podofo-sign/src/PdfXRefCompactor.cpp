/*
 * Rewrites a classic cross-reference table with fewer subsections. ReadTable parses the text into
 * a map ordered by object number; Compact fills short gaps with entries supplied by the `listed`
 * callback, then prints each unbroken run as one subsection, followed by the old trailer. An empty
 * result means that there is nothing to use in place of the old table.
 */
#include "PdfXRefCompactor.h"

#include "PdfPlainXRef.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace PoDoFo {

namespace {

// Object numbers beyond any a reader keeps.
const long long kMaxNumber = 1LL << 40;

using Entry = PdfPlainXRef::Entry;

// The table's entries by number, each number once, and where its
// "trailer" keyword starts; false when the table is not written as the
// grammar writes one.
bool ReadTable(const std::string& text, std::map<long long, Entry>* entries, long long* subsections,
               size_t* trailer) {
    *subsections = 0;
    // Handles one subsection. An unreadable entry, a number beyond the limit or a number seen
    // before makes it return false.
    const auto take = [&](uint64_t first, uint64_t count, const char* bytes) {
        if (first + count > static_cast<unsigned long long>(kMaxNumber)) return false;
        for (uint64_t i = 0; i < count; ++i) {
            Entry entry;
            if (!PdfPlainXRef::ReadEntry(bytes + i * PdfPlainXRef::kEntryBytes, &entry) ||
                !entries->emplace(static_cast<long long>(first + i), entry).second)
                return false;
        }
        ++*subsections;
        return true;
    };
    return PdfPlainXRef::Subsections(text.data(), text.size(), 0, take, trailer);
}

void AppendEntry(std::string* out, const Entry& e) {
    char line[64];
    // Gives the fixed 20 bytes of a table entry, such as "0000001234 00000 n " and a newline.
    std::snprintf(line, sizeof line, "%010u %05u %c \n", static_cast<unsigned>(e.offset),
                  static_cast<unsigned>(e.generation), e.type);
    *out += line;
}

}  // namespace

// Counts the subsections as written, even adjoining ones; -1 means that the table could not be
// read.
long long PdfXRefCompactor::Subsections(const std::string& text) {
    std::map<long long, Entry> entries;
    long long subsections = 0;
    size_t trailer = 0;
    return ReadTable(text, &entries, &subsections, &trailer) ? subsections : -1;
}

std::string PdfXRefCompactor::Compact(const std::string& text, const Listed& listed) {
    std::map<long long, Entry> entries;
    long long subsections = 0;
    size_t trailer = 0;
    if (!ReadTable(text, &entries, &subsections, &trailer) || entries.empty()) return std::string();
    // Close each short gap whose every number can be listed where it is.
    bool joined = false;
    long long last = -1;
    std::vector<std::pair<long long, Entry>> added;
    for (const auto& entry : entries) {
        // Entries 3 and 6 leave a gap of 2, the numbers 4 and 5. Numbers below the first entry are
        // not treated as a gap.
        const long long gap = entry.first - last - 1;
        if (last >= 0 && gap > 0 && gap <= kMaxGap) {
            std::vector<std::pair<long long, Entry>> fill;
            for (long long n = last + 1; n < entry.first; ++n) {
                long long generation = 0;
                size_t offset = 0;
                // Stopping early leaves `fill` shorter than the gap, so the gap stays open as a
                // whole; closing part of it would not join the subsections.
                if (!listed(n, &generation, &offset) || generation < 0 || generation > 65535) break;
                // An entry holds the offset in 32 bits, and a larger one would be cut.
                if (offset > UINT32_MAX) break;
                Entry filled;
                filled.offset = static_cast<uint32_t>(offset);
                filled.generation = static_cast<uint32_t>(generation);
                filled.type = 'n';
                fill.emplace_back(n, filled);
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
        // Finds the end of a run: numbers 0, 1, 2 and 5 give the headers "0 3" and "5 1".
        while (end != entries.end() && end->first == next) {
            ++end;
            ++next;
        }
        out += std::to_string(it->first) + " " + std::to_string(next - it->first) + "\n";
        for (; it != end; ++it) AppendEntry(&out, it->second);
    }
    out.append(text, trailer, std::string::npos);
    // A result shorter than the input is given up too.
    return out.size() >= text.size() ? out : std::string();
}

}  // namespace PoDoFo
