/*
 * Walks the sections of a file's update chain and decides whether those past a signed end need no
 * repair. ReadsStrictly first has UpdateStrict judge each later stretch of bytes in file order,
 * then checks the newest trailer, the listed places and the named objects. That order matters,
 * because UpdateStrict fills the newest trailer, the list of walked definitions and the notes on
 * missing references that the later checks read. Answers are remembered by section or offset, so
 * one object serves a single unchanged file and set of sections.
 */
#include "KXStrictUpdates.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>

#include "PdfObjectPlace.h"

using namespace PoDoFo;

namespace {

// Object numbers beyond any a reader keeps.
const long long kMaxObjectNumber = 1LL << 40;

}  // namespace

CKXStrictUpdates::CKXStrictUpdates(size_t size, const PdfRefCountedInputDevice& device, const PdfRevisionScan& scan,
                                   const std::vector<Read>& sections)
    : m_size(size), m_device(device), m_scan(scan), m_sections(sections) {}

// An indirect stream length: the whole file's integer object, read from a
// strict definition of its own (or from an object stream).
PdfRevisionScan::LengthOf CKXStrictUpdates::LengthOf(PdfVecObjects* owner) {
    return [this, owner](long long number, long long generation, long long* length) {
        const long long kMaxGeneration = 65535;
        // Object 0 heads the free list and cannot hold a length, so it is refused along with
        // negative numbers.
        if (!owner || number <= 0 || number > kMaxObjectNumber || generation < 0 || generation > kMaxGeneration)
            return false;
        try {
            const PdfObject* obj = owner->GetObject(
                PdfReference(static_cast<pdf_objnum>(number), static_cast<pdf_gennum>(generation)));
            if (!obj || !obj->IsNumber() || obj->GetNumber() < 0) return false;
            const pdf_int64 offset = PdfObjectPlace::Offset(obj);
            size_t header = 0, end = 0;
            // While the length's own definition is checked, no indirect length is accepted. This
            // keeps one length from depending on another and the lookup from going round in
            // circles.
            const PdfRevisionScan::LengthOf none = [](long long, long long, long long*) { return false; };
            // An offset of 0 or less means the integer has no header of its own in the file, so
            // there is no separate definition to check.
            if (offset > 0 && (!m_scan.HeaderOf(static_cast<size_t>(offset), number, generation, &header) ||
                               !m_scan.StrictDefinition(header, none, &end, nullptr)))
                return false;
            *length = obj->GetNumber();
            return true;
        } catch (const PdfError&) {
            return false;
        }
    };
}

bool CKXStrictUpdates::ReadsStrictly(size_t signedEnd, PdfVecObjects* owner) {
    // Each update begins where the one before it ended. With a signed end of 1000 and sections
    // ending at 800, 1500 and 2100, the first is skipped and the others are judged from 1000 and
    // from 1500.
    size_t from = signedEnd;
    bool later = false;
    for (const Read& read : m_sections) {
        if (read.section.end <= signedEnd) continue;
        if (!UpdateStrict(read, from, owner)) return false;
        from = read.section.end;
        later = true;
    }
    // The whole-file checks run only after every later update has passed; with no later section
    // there is nothing for them to judge.
    return !later ||
           (NewestTrailerComplete(owner) && ListedStrictly(signedEnd, owner) && NamesOnlyWhatIsHeld(signedEnd));
}

bool CKXStrictUpdates::UpdateStrict(const Read& read, size_t from, PdfVecObjects* owner) {
    // The start belongs in the key because two signatures can end at different places before the
    // same section, which gives its update a different first byte.
    const auto key = std::make_pair(read.section.at, from);
    const auto known = m_strict.find(key);
    if (known != m_strict.end()) return known->second;
    using Kind = PdfRevisionScan::Value::Kind;
    PdfRevisionScan::Dictionary trailer;
    std::vector<PdfRevisionScan::Defined> definitions;
    std::vector<size_t> streams;
    // The scan runs only for a readable section that does not begin before the update does.
    // Otherwise the trailer stays empty and the tests below cannot turn the result true again.
    bool strict = read.readable && from <= read.section.at &&
                  m_scan.StrictUpdate(from, read.section, LengthOf(owner), &trailer, &definitions, &streams);
    // Readers take the size and the sections before from each trailer, and
    // rebuild the table when they cannot.
    const auto size = trailer.find("Size");
    strict = strict && size != trailer.end() && size->second.kind == Kind::Integer && size->second.number > 0;
    // Either entry may be absent, but one that is present must be a direct integer of 0 or more.
    // The loop's own key hides the lookup pair of the same name until the loop ends.
    for (const char* key : {"Prev", "XRefStm"}) {
        const auto value = trailer.find(key);
        strict = strict && (value == trailer.end() || (value->second.kind == Kind::Integer && value->second.number >= 0));
    }
    for (size_t at : streams) strict = strict && ObjectStreamAt(at, owner).strict;
    if (strict) {
        for (const PdfRevisionScan::Defined& defined : definitions) {
            // Inserting at the upper bound keeps the list sorted, which the binary search in
            // DefinitionStrict relies on: 300 goes between 120 and 480. It is filled before the
            // table's stream is looked up, since that stream may be one of these definitions.
            m_walked.insert(std::upper_bound(m_walked.begin(), m_walked.end(), defined.header), defined.header);
            NoteMissing(read.section.at, defined, owner);
        }
        // A table's entries kept in a stream elsewhere (older bytes too).
        if (read.section.xrefStm >= 0) strict = DefinitionStrict(static_cast<size_t>(read.section.xrefStm), owner);
    }
    // Readers take what they need from the newest trailer alone.
    if (strict && &read == &m_sections.back()) m_newest = std::move(trailer);
    // The newest trailer is recognised by its address, so callers must pass elements of m_sections
    // and not copies. A remembered answer returns earlier and leaves the trailer stored by the
    // first run in place.
    return m_strict[key] = strict;
}

bool CKXStrictUpdates::DefinitionStrict(size_t offset, PdfVecObjects* owner) {
    // Walked definitions were read strictly as part of their update, their object streams
    // included, so they need no second reading.
    if (std::binary_search(m_walked.begin(), m_walked.end(), offset)) return true;
    const auto known = m_strictAt.find(offset);
    if (known != m_strictAt.end()) return known->second;
    size_t end = 0;
    PdfRevisionScan::Dictionary entries;
    bool strict = m_scan.StrictDefinition(offset, LengthOf(owner), &end, &entries);
    const auto type = entries.find("Type");
    // For an object stream a strict definition is not enough; the objects packed inside it must
    // read strictly as well.
    if (strict && type != entries.end() && type->second.name == "ObjStm") strict = ObjectStreamAt(offset, owner).strict;
    return m_strictAt[offset] = strict;
}

// A failure is stored as a stream that is not strict and lists no numbers. The returned reference
// stays valid while more streams are added, because map nodes do not move.
const CKXStrictUpdates::Stream& CKXStrictUpdates::ObjectStreamAt(size_t offset, PdfVecObjects* owner) {
    const auto known = m_streams.find(offset);
    if (known != m_streams.end()) return known->second;
    Stream read;
    using Kind = PdfRevisionScan::Value::Kind;
    PdfRevisionScan::Dictionary entries;
    size_t end = 0;
    if (m_scan.StrictDefinition(offset, LengthOf(owner), &end, &entries)) {
        const auto type = entries.find("Type"), count = entries.find("N"), first = entries.find("First");
        std::string bytes;
        // The count and the first offset must be direct integers, and a stream that extends
        // another is refused. Decoding comes last, so it is tried only once the dictionary has
        // passed.
        if (type != entries.end() && type->second.name == "ObjStm" && count != entries.end() &&
            count->second.kind == Kind::Integer && first != entries.end() && first->second.kind == Kind::Integer &&
            entries.find("Extends") == entries.end() && DecodedStream(offset, owner, &bytes))
            read.strict = PdfRevisionScan::StrictObjectStream(bytes.data(), bytes.size(), count->second.number,
                                                              first->second.number, &read.numbers);
    }
    return m_streams[offset] = std::move(read);
}

bool CKXStrictUpdates::DecodedStream(size_t offset, PdfVecObjects* owner, std::string* bytes) const {
    PdfRefCountedBuffer buffer(4096);
    PdfParserObject obj(owner, m_device, buffer, static_cast<pdf_long>(offset));
    // Starts as null so that the buffer can be freed on both paths, even when parsing fails before
    // any data has been allocated.
    char* data = nullptr;
    pdf_long len = 0;
    try {
        obj.ParseFile(nullptr);
        if (!obj.HasStream()) return false;
        obj.GetStream()->GetFilteredCopy(&data, &len);
        bytes->assign(data ? data : "", data ? static_cast<size_t>(len) : 0);
    } catch (const PdfError&) {
        podofo_free(data);
        return false;
    }
    podofo_free(data);
    return true;
}

size_t CKXStrictUpdates::ListedAt(long long number, size_t end) {
    auto listings = m_listings.find(number);
    if (listings == m_listings.end()) {
        // (section end, offset) in file order, where the offset changes.
        std::vector<std::pair<size_t, size_t>> found;
        // Sections ending at 1000, 2000 and 3000 that list a number at 50, 50 and 2500 leave two
        // entries, (1000, 50) and (3000, 2500). The middle section adds nothing because the place
        // did not change.
        for (const Read& read : m_sections) {
            const auto entry = read.section.inUse.find(number);
            if (entry != read.section.inUse.end() && (found.empty() || found.back().second != entry->second.offset))
                found.emplace_back(read.section.end, entry->second.offset);
        }
        listings = m_listings.emplace(number, std::move(found)).first;
    }
    const auto& found = listings->second;
    // Pairing the end with the largest offset makes a section that ends exactly there count. In
    // the example above, an end of 2000 finds 50, 3000 finds 2500 and 900 finds 0.
    const auto after = std::upper_bound(found.begin(), found.end(), std::make_pair(end, SIZE_MAX));
    return after == found.begin() ? 0 : std::prev(after)->second;
}

// Objects that sections after the signed revision list elsewhere than it
// does, and objects they list in object streams, read strictly.
bool CKXStrictUpdates::ListedStrictly(size_t signedEnd, PdfVecObjects* owner) {
    for (const Read& read : m_sections) {
        if (read.section.end <= signedEnd) continue;
        for (const auto& entry : read.section.inUse) {
            const size_t offset = entry.second.offset;
            // An entry that repeats the signed revision's place brings in no other definition. A
            // different place is checked wherever it lies, even among older bytes.
            if (ListedAt(entry.first, signedEnd) == offset) continue;
            if (!DefinitionStrict(offset, owner)) return false;
        }
        for (const auto& held : read.compressed) {
            // The stream is looked up as of the whole file, not the signed end, since an update
            // may have moved it.
            const size_t at = ListedAt(held.second.stream, m_size);
            if (at == 0) return false;
            const Stream& stream = ObjectStreamAt(at, owner);
            // The index is tested for being negative before the cast, which would turn it into a
            // huge number. With numbers 7, 9 and 12 in the stream, index 2 is right for object 12
            // and refused for object 9.
            if (!stream.strict || held.second.index < 0 ||
                static_cast<unsigned long long>(held.second.index) >= stream.numbers.size() ||
                stream.numbers[static_cast<size_t>(held.second.index)] != held.first)
                return false;
        }
    }
    return true;
}

// The newest trailer gives what readers take from it alone: the number of
// objects, beyond every number a section lists, and the catalog.
bool CKXStrictUpdates::NewestTrailerComplete(PdfVecObjects* owner) {
    // The answer does not depend on the signed end, so it is worked out once; -1 means not asked
    // yet.
    if (m_newestComplete >= 0) return m_newestComplete == 1;
    using Kind = PdfRevisionScan::Value::Kind;
    const auto size = m_newest.find("Size"), root = m_newest.find("Root");
    long long last = 0;
    for (const Read& read : m_sections) last = std::max(last, read.section.last);
    // The size counts object 0 as well, so with 20 as the highest listed number it has to be at
    // least 21.
    bool complete = size != m_newest.end() && size->second.kind == Kind::Integer && size->second.number > last &&
                    root != m_newest.end() && root->second.kind == Kind::Reference && owner;
    if (complete) {
        try {
            complete = owner->GetObject(PdfReference(static_cast<pdf_objnum>(root->second.number),
                                                     static_cast<pdf_gennum>(root->second.generation))) != nullptr;
        } catch (const PdfError&) {
            complete = false;
        }
    }
    m_newestComplete = complete ? 1 : 0;
    return complete;
}

// A reader looking up a number the file holds no object for (free, past
// its size, of another generation) rebuilds its table from the bytes, and
// finds what it finds there: the references of each definition read in
// the updates, to objects the whole file does not hold, are noted.
void CKXStrictUpdates::NoteMissing(size_t section, const PdfRevisionScan::Defined& defined, PdfVecObjects* owner) {
    std::set<std::pair<long long, long long>> missing;
    for (const auto& ref : defined.named) {
        // Many definitions name the same objects, so each reference is looked up in the file once
        // and the answer is shared.
        auto held = m_held.find(ref);
        if (held == m_held.end()) {
            bool found = false;
            try {
                found = owner && owner->GetObject(PdfReference(static_cast<pdf_objnum>(ref.first),
                                                               static_cast<pdf_gennum>(ref.second))) != nullptr;
            } catch (const PdfError&) {
            }
            // A lookup that throws, or one without an owner, is recorded as not held, so doubt
            // counts against the update.
            held = m_held.emplace(ref, found).first;
        }
        if (!held->second) missing.insert(ref);
    }
    // Only definitions with something missing are noted, which lets NamesOnlyWhatIsHeld pass over
    // a section that has no entry.
    if (missing.empty()) return;
    m_missing[section].push_back(defined.header);
    m_missingRefs[defined.header] = std::move(missing);
}

// Only what the signed revision's definition of the same object already
// named may be missing from the file: a reader rebuilds its table for the
// signed revision alike.
bool CKXStrictUpdates::NamesOnlyWhatIsHeld(size_t signedEnd) {
    const int kMaxNesting = 64;
    for (const Read& read : m_sections) {
        if (read.section.end <= signedEnd) continue;
        const auto headers = m_missing.find(read.section.at);
        if (headers == m_missing.end()) continue;
        for (size_t header : headers->second) {
            long long number = 0, generation = 0;
            std::vector<PdfRevisionScan::Reference> before;
            // The number read from the definition's header leads to the place where the signed
            // revision lists that object. An object new in the update has no such place, so it may
            // not name anything missing.
            const size_t signedAt = m_scan.HeaderAt(header, &number, &generation) ? ListedAt(number, signedEnd) : 0;
            if (signedAt == 0 || !m_scan.References(signedAt, kMaxNesting, &before)) return false;
            std::set<std::pair<long long, long long>> named;
            for (const PdfRevisionScan::Reference& ref : before) named.emplace(ref.number, ref.generation);
            // If the signed definition named 5 0 and 8 0 and the file lacks 8 0, the update may
            // still name 8 0. A missing 9 0 is refused, and so is 8 1, because the generation is
            // compared too.
            for (const auto& ref : m_missingRefs[header])
                if (!named.count(ref)) return false;
        }
    }
    return true;
}
