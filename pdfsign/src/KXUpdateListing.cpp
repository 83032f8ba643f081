#include "KXUpdateListing.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "KXPdfValue.h"
#include "KXRepeatedKeys.h"
#include "KXStrictUpdates.h"
#include "PdfParser3.h"

using namespace PoDoFo;

namespace {

using Section = PdfRevisionScan::Section;

// Object numbers beyond any a reader keeps.
const long long kMaxObjectNumber = 1LL << 40;
// Nesting of arrays and dictionaries read from an object's bytes.
const int kMaxNesting = 64;

// A big-endian field of `width` bytes of a cross-reference stream row.
unsigned long long Field(const unsigned char* row, long long width, unsigned long long fallback) {
    if (width == 0) return fallback;
    unsigned long long value = 0;
    for (long long i = 0; i < width; ++i) value = (value << 8) | row[i];
    return value;
}

long long IntOf(const PdfObject* value, long long fallback) {
    return value && value->IsNumber() ? value->GetNumber() : fallback;
}

}  // namespace

CKXUpdateListing::CKXUpdateListing(const char* data, size_t size, const PdfRefCountedInputDevice& device)
    : m_data(data), m_size(size), m_device(device), m_scan(data, size) {}

CKXUpdateListing::~CKXUpdateListing() = default;

const std::vector<CKXUpdateListing::Read>& CKXUpdateListing::Sections() {
    if (m_sectionsRead) return m_sections;
    m_sectionsRead = true;
    for (Section& section : Chain()) {
        Read read{std::move(section), true, {}};
        read.readable = read.section.table || ReadStreamSection(read.section.at, &read);
        // A hybrid table lists the rest of its entries in a stream.
        if (read.readable && read.section.xrefStm >= 0)
            read.readable = ReadStreamSection(static_cast<size_t>(read.section.xrefStm), &read);
        m_sections.push_back(std::move(read));
    }
    return m_sections;
}

// The first section's entries (in file order: the original document's,
// which every signed revision holds) serve only to tell whether a later
// section lists an object anew: of them, those of the numbers the other
// sections list are kept. The others' are kept whole.
std::vector<Section> CKXUpdateListing::Chain() {
    if (m_whole) return m_scan.Chain();
    const std::vector<Section> bare = m_scan.ChainKeeping([](size_t, long long) { return false; });
    if (bare.size() < 2) return m_scan.Chain();
    // Only tables: a stream section's entries (its objects held in object
    // streams of the first section's too) are read apart from the chain.
    for (const Section& section : bare)
        if (!section.table || section.xrefStm >= 0) return m_scan.Chain();
    // The chain is read from the last "startxref" along "Prev": the first
    // section must be read last, after the numbers the others list.
    std::map<size_t, const Section*> byAt;
    for (const Section& section : bare) byAt[section.at] = &section;
    std::set<long long> seen;
    size_t last = 0;
    for (long long at = PdfParser3::StartXref(m_data, 0, m_size); at >= 0 && seen.insert(at).second;) {
        const auto it = byAt.find(static_cast<size_t>(at));
        if (it == byAt.end()) break;
        last = it->first;
        at = it->second->prev;
    }
    if (last != bare.front().at || seen.size() - 1 > bare.size()) return m_scan.Chain();
    const size_t first = bare.front().at;
    std::set<long long> later;
    m_partial = true;
    return m_scan.ChainKeeping([&](size_t at, long long number) {
        if (at != first) {
            later.insert(number);
            return true;
        }
        return later.count(number) != 0;
    });
}

// A signature ending before the first section's end judges that section's
// entries too: all of them are read then, once.
void CKXUpdateListing::Complete(size_t signedEnd) {
    const std::vector<Read>& sections = Sections();
    if (!m_partial || sections.empty() || signedEnd >= sections.front().section.end) return;
    m_partial = false;
    m_whole = true;
    m_sections.clear();
    m_sectionsRead = false;
    m_firstListed.clear();
    m_firstListedRead = false;
    m_strictness.reset();  // it read the sections kept in part
    Sections();
}

std::vector<size_t> CKXUpdateListing::Ends() {
    std::vector<size_t> ends;
    for (const Read& read : Sections()) ends.push_back(read.section.end);
    return ends;
}

bool CKXUpdateListing::ListsWhatItHolds(size_t signedEnd) {
    Complete(signedEnd);
    size_t from = signedEnd;
    for (const Read& read : Sections()) {
        const Section& section = read.section;
        if (section.end <= signedEnd) continue;
        if (section.at < from || !read.readable || !section.wellFormed) return false;
        auto listed = m_listed.find({section.at, from});
        if (listed == m_listed.end()) listed = m_listed.emplace(std::make_pair(section.at, from), UpdateListed(section, from)).first;
        if (!listed->second) return false;
        from = section.end;
    }
    // Bytes after the last section of the chain belong to no update.
    for (size_t i = from; i < m_size; ++i)
        if (!std::strchr(" \t\r\n\f", m_data[i]) || m_data[i] == '\0') return false;
    return true;
}

bool CKXUpdateListing::UpdateListed(const Section& section, size_t from) const {
    std::set<size_t> scanned;
    for (const PdfRevisionScan::Definition& def : m_scan.Definitions(from, section.end)) {
        scanned.insert(def.offset);
        // A stream section need not list itself.
        if ((!section.table && def.offset == section.at) ||
            (section.xrefStm >= 0 && def.offset == static_cast<size_t>(section.xrefStm)))
            continue;
        auto it = section.inUse.find(def.number);
        if (it == section.inUse.end() || it->second.offset != def.offset || it->second.generation != def.generation)
            return false;
    }
    for (const auto& entry : section.inUse) {
        long long number = -1, generation = -1;
        if (!m_scan.HeaderAt(entry.second.offset, &number, &generation) || number != entry.first ||
            generation != entry.second.generation)
            return false;
        // The scan read other bytes than readers do there (stream data it
        // could not measure, a header inside a string).
        if (entry.second.offset >= from && entry.second.offset < section.end && !scanned.count(entry.second.offset))
            return false;
    }
    return true;
}

std::vector<size_t> CKXUpdateListing::StopsAfter(size_t at, size_t base) {
    std::vector<size_t> stops;
    for (const Read& read : Sections())
        if (read.section.end > at && read.section.end < m_size) stops.push_back(read.section.end - base);
    std::sort(stops.begin(), stops.end());
    return stops;
}

std::vector<PdfRevisionScan::Definition> CKXUpdateListing::DefinitionsAfter(size_t from) {
    std::vector<PdfRevisionScan::Definition> defs;
    for (size_t at = from; at < m_size;) {
        auto piece = m_definitionsFrom.find(at);
        if (piece == m_definitionsFrom.end()) {
            Piece read;
            read.defs = m_scan.Definitions(at, m_size, StopsAfter(at, 0), &read.next);
            piece = m_definitionsFrom.emplace(at, std::move(read)).first;
        }
        defs.insert(defs.end(), piece->second.defs.begin(), piece->second.defs.end());
        at = piece->second.next;
    }
    return defs;
}

bool CKXUpdateListing::RepeatsKeysAfter(size_t from) {
    std::vector<size_t> waiting;  // starts whose answer is that of where their scan stopped
    bool found = false;
    for (size_t at = from; at < m_size;) {
        auto known = m_repeatsFrom.find(at);
        if (known != m_repeatsFrom.end()) {
            found = known->second;
            break;
        }
        waiting.push_back(at);
        size_t stopped = 0;
        if (CKXRepeatedKeys::InUntil(m_data + at, m_size - at, StopsAfter(at, at), &stopped)) {
            found = true;
            break;
        }
        at += stopped;
    }
    for (size_t at : waiting) m_repeatsFrom[at] = found;
    return found;
}

bool CKXUpdateListing::LaterObjectsRepeatKeys(size_t signedEnd, PdfVecObjects* owner) {
    const std::vector<PdfRevisionScan::Definition> defs = DefinitionsAfter(signedEnd);
    std::vector<size_t> starts;
    for (const PdfRevisionScan::Definition& def : defs) starts.push_back(def.offset);
    std::sort(starts.begin(), starts.end());
    for (const PdfRevisionScan::Definition& def : defs) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), def.offset);
        const size_t until = next == starts.end() ? m_size : *next;
        auto judged = m_repeats.find({def.offset, until});
        if (judged == m_repeats.end())
            judged = m_repeats.emplace(std::make_pair(def.offset, until), ObjectRepeatsKeys(def.offset, until, owner)).first;
        if (judged->second) return true;
    }
    return false;
}

void CKXUpdateListing::NoteFirstListings() {
    if (m_firstListedRead) return;
    m_firstListedRead = true;
    // Sections come in file order: the first to list an entry is the earliest.
    for (const Read& read : Sections())
        for (const auto& entry : read.section.inUse)
            m_firstListed.emplace(std::make_pair(entry.first, entry.second.offset), read.section.end);
}

// The object a reader finds at `offset`, read to the end of its value; one
// whose value does not end within its revision is refused.
bool CKXUpdateListing::JudgedAt(size_t offset, PdfVecObjects* owner) {
    if (offset >= m_size) return false;  // the listing judges entries beyond the file
    auto judged = m_judgedAt.find(offset);
    if (judged != m_judgedAt.end()) return judged->second;
    const std::vector<Read>& sections = Sections();
    const auto holder = std::upper_bound(sections.begin(), sections.end(), offset,
                                         [](size_t at, const Read& read) { return at < read.section.end; });
    const size_t until = holder == sections.end() ? m_size : std::min(holder->section.end, m_size);
    const bool found = CKXRepeatedKeys::InObject(m_data + offset, until - offset) || HeldObjectsRepeatKeys(offset, owner);
    return m_judgedAt[offset] = found;
}

// A table's trailer is read from the table on; a stream section is an object.
bool CKXUpdateListing::SectionRepeatsKeys(const Section& section, PdfVecObjects* owner) {
    if (!section.table) return JudgedAt(section.at, owner);
    if (section.xrefStm >= 0 && JudgedAt(static_cast<size_t>(section.xrefStm), owner)) return true;
    auto judged = m_trailerJudged.find(section.at);
    if (judged != m_trailerJudged.end()) return judged->second;
    const bool found = section.at < section.end && section.end <= m_size &&
                       CKXRepeatedKeys::In(m_data + section.at, section.end - section.at);
    return m_trailerJudged[section.at] = found;
}

bool CKXUpdateListing::ListedObjectsRepeatKeys(size_t signedEnd, PdfVecObjects* owner) {
    Complete(signedEnd);
    NoteFirstListings();
    for (const Read& read : Sections()) {
        const Section& section = read.section;
        if (section.end <= signedEnd) continue;
        if (SectionRepeatsKeys(section, owner)) return true;
        for (const auto& entry : section.inUse) {
            if (m_firstListed[std::make_pair(entry.first, entry.second.offset)] <= signedEnd) continue;
            if (JudgedAt(entry.second.offset, owner)) return true;
        }
    }
    return false;
}

bool CKXUpdateListing::ObjectRepeatsKeys(size_t offset, size_t until, PdfVecObjects* owner) const {
    if (offset < until && CKXRepeatedKeys::In(m_data + offset, until - offset)) return true;
    return HeldObjectsRepeatKeys(offset, owner);
}

bool CKXUpdateListing::HeldObjectsRepeatKeys(size_t offset, PdfVecObjects* owner) const {
    // A plainly written dictionary of another type is no object stream: it
    // need not be parsed (a signature's contents are the largest part of
    // most updates).
    std::map<std::string, std::string> keys;
    if (m_scan.Keys(offset, kMaxNesting, &keys)) {
        const auto type = keys.find("Type");
        if (type == keys.end() || type->second != "ObjStm") return false;
    }
    PdfRefCountedBuffer buffer(4096);
    PdfParserObject obj(owner, m_device, buffer, static_cast<pdf_long>(offset));
    try {
        obj.ParseFile(nullptr);
        if (!obj.IsDictionary() || !CKXPdfValue::NameIs(obj.GetDictionary().GetKey("Type"), "ObjStm")) return false;
    } catch (const PdfError&) {
        return false;  // what cannot be read is judged by the listing and the object library
    }
    char* bytes = nullptr;
    pdf_long len = 0;
    if (obj.HasStream()) obj.GetStream()->GetFilteredCopy(&bytes, &len);
    const bool found = CKXRepeatedKeys::In(bytes, bytes ? static_cast<size_t>(len) : 0);
    podofo_free(bytes);
    return found;
}

// Reads the entries of the cross-reference stream at `at`: types 1 into
// `inUse`, types 0 and 2 accepted, any other type makes the section
// ill-formed.
bool CKXUpdateListing::ReadStreamSection(size_t at, Read* read) {
    Section* section = &read->section;
    if (at >= m_size) return false;
    PdfVecObjects objects;
    PdfRefCountedBuffer buffer(4096);
    PdfParserObject obj(&objects, m_device, buffer, static_cast<pdf_long>(at));
    std::string rows;
    try {
        obj.ParseFile(nullptr);
        if (!obj.HasStream() || !CKXPdfValue::NameIs(obj.GetDictionary().GetKey("Type"), "XRef")) return false;
        char* data = nullptr;
        pdf_long len = 0;
        obj.GetStream()->GetFilteredCopy(&data, &len);
        rows.assign(data ? data : "", data ? static_cast<size_t>(len) : 0);
        podofo_free(data);
    } catch (const PdfError&) {
        return false;
    }
    const PdfObject* w = obj.GetDictionary().GetKey("W");
    if (!w || !w->IsArray() || w->GetArray().size() != 3) return false;
    long long widths[3];
    for (int i = 0; i < 3; ++i) {
        widths[i] = IntOf(&w->GetArray()[i], -1);
        if (widths[i] < 0 || widths[i] > 8) return false;
    }
    const long long rowLen = widths[0] + widths[1] + widths[2];
    const PdfObject* index = obj.GetDictionary().GetKey("Index");
    std::vector<long long> ranges;
    if (index && index->IsArray()) {
        for (const PdfObject& item : index->GetArray()) ranges.push_back(IntOf(&item, -1));
    } else {
        ranges = {0, IntOf(obj.GetDictionary().GetKey("Size"), 0)};
    }
    size_t pos = 0;
    for (size_t r = 0; r + 1 < ranges.size(); r += 2) {
        const long long first = ranges[r], count = ranges[r + 1];
        if (first < 0 || first > kMaxObjectNumber || count < 0 || rowLen == 0 ||
            static_cast<unsigned long long>(count) > (rows.size() - pos) / rowLen)
            return false;
        for (long long i = 0; i < count; ++i, pos += static_cast<size_t>(rowLen)) {
            const unsigned char* row = reinterpret_cast<const unsigned char*>(rows.data()) + pos;
            const unsigned long long type = Field(row, widths[0], 1);
            const unsigned long long f1 = Field(row + widths[0], widths[1], 0);
            const unsigned long long f2 = Field(row + widths[0] + widths[1], widths[2], 0);
            if (type > 2) section->wellFormed = false;
            const long long generation = static_cast<long long>(f2 & 0xFFFFFFFFu);
            if (type == 1) section->inUse[first + i] = {generation, static_cast<size_t>(f1)};
            if (type == 2) read->compressed[first + i] = {static_cast<long long>(f1), static_cast<long long>(f2)};
            section->last = std::max(section->last, first + i);
        }
    }
    return true;
}

bool CKXUpdateListing::ReadsStrictly(size_t signedEnd, PdfVecObjects* owner) {
    if (!m_strictness) m_strictness.reset(new CKXStrictUpdates(m_size, m_device, m_scan, Sections()));
    return m_strictness->ReadsStrictly(signedEnd, owner);
}
