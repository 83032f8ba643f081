#include "PdfFileDocument.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "PdfFileObject.h"
#include "PdfObjectLookup.h"
#include "PdfPlainXRef.h"
#include "PdfRevisionScan.h"

namespace PoDoFo {

namespace {

// Scratch size of the library's tokenizer.
const size_t kParseBuffer = 4096;
// Bytes at the start where a linearized file names itself.
const size_t kLinearizedSearch = 1024;
// Deepest trailer value taken.
const int kMaxTrailerNesting = 16;
// Most objects a file may number here (more: the library decides).
const pdf_int64 kMaxObjects = 8 * 1024 * 1024;
// Objects a loaded document is expected to add (an information
// dictionary, a seal's update).
const size_t kAddedObjects = 64;
// Older trailers kept for later loads of the same bytes.
const size_t kMaxKeptTrailers = 4096;
// Keys a trailer takes from older ones when it lacks them.
const char* const kMergedKeys[] = {"Size", "Root", "Encrypt", "Info", "ID"};
// Table entries read at most while keeping what each section lists: past
// it a load keeps nothing for its revisions (they load themselves).
const size_t kMaxListedWork = 64u << 20;
// `from` of a number no section lists.
const uint16_t kUnlisted = 0xFFFF;
// Sections of a file whose page tree root's references are read while loading.
const size_t kUpdatedTwice = 3;
// Nesting read for the references of a revision's own definitions.
const int kMaxReferenceNesting = 64;
// Versions named by a catalog's "Version", by their index.
const char* const kVersions[] = {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "1.7"};

int Nesting(const PdfVariant& value, int depth) {
    if (depth > kMaxTrailerNesting) return depth;
    int deepest = depth;
    if (value.IsArray()) {
        for (const PdfObject& item : value.GetArray()) deepest = std::max(deepest, Nesting(item, depth + 1));
    } else if (value.IsDictionary()) {
        for (const auto& entry : value.GetDictionary().GetKeys())
            deepest = std::max(deepest, Nesting(*entry.second, depth + 1));
    }
    return deepest;
}

bool IsInteger(const PdfObject* value) { return value && value->GetDataType() == ePdfDataType_Number; }

// The trailer dictionary after the "trailer" keyword at `keyword`; `*end`
// is where the parser stopped.
std::unique_ptr<PdfParserObject> ParseTrailer(PdfVecObjects* objects, const PdfFileSource& source, size_t keyword,
                                              size_t* end) {
    std::unique_ptr<PdfParserObject> trailer(
        new PdfParserObject(objects, source.device, source.buffer, static_cast<pdf_long>(keyword + 7)));
    trailer->ParseFile(nullptr, true);
    *end = static_cast<size_t>(source.device.Device()->Tell());
    return trailer;
}

// A trailer this loader reads the file with: streams of cross-references
// and encryption are left to the library.
bool Taken(const PdfObject& trailer) {
    if (!trailer.IsDictionary() || Nesting(trailer, 0) > kMaxTrailerNesting) return false;
    const PdfDictionary& keys = trailer.GetDictionary();
    return !keys.HasKey("XRefStm") && !keys.HasKey("Encrypt");
}

void Merge(PdfObject* newest, const PdfObject& older) {
    for (const char* key : kMergedKeys) {
        const PdfObject* value = older.GetDictionary().GetKey(key);
        if (value && !newest->GetDictionary().HasKey(key)) newest->GetDictionary().AddKey(key, *value);
    }
}

// Where `obj`'s definition ends as the revision scanner reads `source`'s bytes.
size_t ScanEnd(const PdfFileSource& source, const PdfFileObject& obj) {
    const PdfRevisionScan scan(source.data, source.size);
    size_t header = 0;
    const PdfReference& ref = obj.Reference();
    if (!scan.HeaderOf(static_cast<size_t>(obj.GetOffset()), ref.ObjectNumber(), ref.GenerationNumber(), &header))
        return 0;
    return scan.DefinitionEnd(header);
}

}  // namespace

PdfFileDocument::PdfFileDocument() : PdfMemDocument(true) {}

PdfFileDocument::~PdfFileDocument() {
    // Before the objects they were reading for go.
    if (m_source) m_source->failed.clear();
}

PdfObject* PdfFileDocument::Find(const PdfReference& ref) {
    if (PdfObject* held = PdfObjectLookup::In(GetObjects(), ref)) return held;
    const PdfFileObject* whole = WholeObject(ref);
    return whole ? Copied(*whole) : nullptr;
}

PdfObject* PdfFileDocument::FindNumber(uint32_t number) {
    PdfObject* held = PdfObjectLookup::Number(GetObjects(), number);
    if (!m_whole || std::binary_search(m_changed.begin(), m_changed.end(), number)) return held;
    const PdfFileObject* whole = dynamic_cast<const PdfFileObject*>(PdfObjectLookup::Number(m_whole->GetObjects(), number));
    if (!whole || (held && !(whole->Reference() < held->Reference()))) return held;
    return held && held->Reference() == whole->Reference() ? held : Copied(*whole);
}

const PdfObject* PdfFileDocument::Peek(const PdfReference& ref) {
    if (const PdfObject* held = PdfObjectLookup::In(GetObjects(), ref)) return held;
    if (m_copies)
        if (const PdfObject* made = PdfObjectLookup::In(*m_copies, ref)) return made;
    return WholeObject(ref);
}

const PdfObject* PdfFileDocument::PeekNumber(uint32_t number) {
    const PdfObject* held = PdfObjectLookup::Number(GetObjects(), number);
    if (!m_whole || std::binary_search(m_changed.begin(), m_changed.end(), number)) return held;
    const PdfObject* whole = dynamic_cast<const PdfFileObject*>(PdfObjectLookup::Number(m_whole->GetObjects(), number));
    if (!whole || (held && !(whole->Reference() < held->Reference()))) return held;
    return whole;
}

const PdfFileObject* PdfFileDocument::WholeObject(const PdfReference& ref) const {
    if (!m_whole || std::binary_search(m_changed.begin(), m_changed.end(), ref.ObjectNumber())) return nullptr;
    return dynamic_cast<const PdfFileObject*>(PdfObjectLookup::In(m_whole->GetObjects(), ref));
}

// The revision's own reading of `whole`'s definition, made once: read
// within the revision's bytes, as the revision loaded whole reads it.
PdfObject* PdfFileDocument::Copied(const PdfFileObject& whole) {
    if (!m_copies) {
        m_copies.reset(new PdfVecObjects());
        m_copies->SetAutoDelete(true);
        m_copies->SetParentDocument(this);
    }
    if (PdfObject* made = PdfObjectLookup::In(*m_copies, whole.Reference())) return made;
    PdfFileObject* copy =
        new PdfFileObject(whole.Reference(), whole.GetHeader(), static_cast<uint32_t>(whole.GetOffset()));
    m_copies->push_back(copy);
    return copy;
}

size_t PdfFileDocument::DefinitionEnd(const PdfObject* obj) {
    const PdfFileObject* file = dynamic_cast<const PdfFileObject*>(obj);
    if (!file) return 0;
    PdfFileDocument* whole = m_whole ? m_whole : this;
    PdfVecObjects& all = whole->GetObjects();
    const size_t pos = PdfObjectLookup::Place(all, obj->Reference());
    const PdfFileObject* held = pos < all.GetSize() ? dynamic_cast<const PdfFileObject*>(all[pos]) : nullptr;
    if (held && held->GetOffset() == file->GetOffset() && whole->m_lateRead) {
        const auto& late = whole->m_late;
        const auto it = std::lower_bound(late.begin(), late.end(), std::make_pair(static_cast<uint32_t>(pos), 0u));
        if (it != late.end() && it->first == pos) return it->second;
    }
    auto known = whole->m_ends.find(file->GetOffset());
    if (known == whole->m_ends.end()) known = whole->m_ends.emplace(file->GetOffset(), ScanEnd(*whole->m_source, *file)).first;
    return known->second;
}

// Once for all the revisions: the definitions that do not end before the
// table of the section after them (the others end within every revision
// whose last table follows them).
const std::vector<std::pair<uint32_t, uint32_t>>& PdfFileDocument::Late() {
    if (m_lateRead) return m_late;
    m_lateRead = true;
    std::vector<size_t> tables;
    for (const Listing& listing : m_listings) tables.push_back(listing.at);
    std::sort(tables.begin(), tables.end());
    PdfVecObjects& all = GetObjects();
    for (size_t pos = 0; pos < all.GetSize(); ++pos) {
        const PdfFileObject* file = dynamic_cast<const PdfFileObject*>(all[pos]);
        if (!file) continue;
        const size_t end = ScanEnd(*m_source, *file);
        const auto next = std::upper_bound(tables.begin(), tables.end(), static_cast<size_t>(file->GetHeader()));
        if (end == 0 || next == tables.end() || end > *next)
            m_late.emplace_back(static_cast<uint32_t>(pos), static_cast<uint32_t>(end));
    }
    return m_late;
}

PdfFileDocument* PdfFileDocument::Load(const char* data, size_t len, const PdfRefCountedInputDevice& device,
                                       Trailers* trailers) {
    try {
        std::unique_ptr<PdfFileDocument> doc(new PdfFileDocument());
        if (doc->Fill(data, len, device, trailers)) return doc.release();
    } catch (const PdfError&) {
        // The library reads it, and fails as it fails.
    }
    return nullptr;
}

PdfFileDocument* PdfFileDocument::LoadRevision(PdfFileDocument& whole, size_t end,
                                               const PdfRefCountedInputDevice& device, Trailers* trailers) {
    if (whole.m_whole || whole.m_listings.empty() || !whole.m_source || end > whole.m_source->size ||
        whole.GetObjects().GetSize() != whole.m_loaded)
        return nullptr;
    try {
        std::unique_ptr<PdfFileDocument> doc(new PdfFileDocument());
        if (doc->FillRevision(whole, end, device, trailers)) return doc.release();
    } catch (const PdfError&) {
        // Loaded by the caller, as any revision.
    }
    return nullptr;
}

std::unique_ptr<PdfParserObject> PdfFileDocument::NewestTrailer(size_t last, pdf_int64* size) {
    size_t end = 0;
    std::unique_ptr<PdfParserObject> trailer = ParseTrailer(&GetObjects(), *m_source, last, &end);
    if (!Taken(*trailer)) return nullptr;
    const PdfObject* value = trailer->GetDictionary().GetKey("Size");
    if (!IsInteger(value) || value->GetNumber() < 1 || value->GetNumber() > kMaxObjects ||
        value->GetNumber() > PdfParser::GetMaxObjectCount())
        return nullptr;
    *size = value->GetNumber();
    return trailer;
}

bool PdfFileDocument::Fill(const char* data, size_t len, const PdfRefCountedInputDevice& device, Trailers* trailers) {
    size_t start = 0, last = 0;
    int version = 0;
    if (!PdfPlainXRef::Tail(data, len, &start, &last, &version)) return false;
    if (memmem(data, std::min(len, kLinearizedSearch), "/Linearized", 11)) return false;
    m_source.reset(new PdfFileSource{device, PdfRefCountedBuffer(kParseBuffer), data, len, {}});
    // As the library clears a document before it loads one.
    PdfDocument::Clear();
    PdfVecObjects* objects = &GetObjects();
    pdf_int64 size = 0;
    std::unique_ptr<PdfParserObject> trailer = NewestTrailer(last, &size);
    if (!trailer) return false;
    std::unique_ptr<PdfParserObject> root;
    {
        // Not kept: the objects hold what they need.
        std::vector<PdfPlainXRef::Entry> entries(static_cast<size_t>(size));
        std::vector<uint16_t> from;  // the section each entry is taken from
        if (!ReadSections(data, len, start, last, trailer.get(), trailers, &entries, &from)) return false;
        root = ReadPagesRoot(*trailer, entries);
        // For the checks of signatures followed by updates: a file updated
        // more than once (a signature alone on a document needs none).
        if (root && m_listings.size() >= kUpdatedTwice) ReadRootReferences(*root, entries);
        if (!AddObjects(data, len, entries, from)) return false;
    }
    if (root) {
        PdfFileObject* held = dynamic_cast<PdfFileObject*>(objects->GetObject(root->Reference()));
        if (held) held->LoadFrom(*root);
        root.reset();
    }
    EPdfVersion read = static_cast<EPdfVersion>(version);
    if (!CatalogVersion(trailer.get(), &read)) return false;
    InitFromTrailer(trailer.get());
    SetPdfVersion(read);
    m_sourceVersion = read;
    m_prevXRef = static_cast<pdf_int64>(start);
    m_loaded = objects->GetSize();
    return true;
}

// As Fill, with the sections `whole` read: the revision's are the last of
// `whole`'s chain, its entries `whole`'s but for the numbers newer sections
// list, and every check Fill makes of the bytes is made of what differs.
bool PdfFileDocument::FillRevision(PdfFileDocument& whole, size_t len, const PdfRefCountedInputDevice& device,
                                   Trailers* trailers) {
    const char* data = whole.m_source->data;
    size_t start = 0, last = 0;
    int version = 0;
    if (!PdfPlainXRef::Tail(data, len, &start, &last, &version)) return false;
    if (memmem(data, std::min(len, kLinearizedSearch), "/Linearized", 11)) return false;
    m_source.reset(new PdfFileSource{device, PdfRefCountedBuffer(kParseBuffer), data, len, {}});
    PdfDocument::Clear();
    pdf_int64 size = 0;
    std::unique_ptr<PdfParserObject> trailer = NewestTrailer(last, &size);
    if (!trailer) return false;
    const long first = FollowSections(whole, len, start, last, trailer.get(), trailers);
    bool wholeRoot = false;
    if (first < 0 || !AddRevisionObjects(whole, static_cast<size_t>(first), size, *trailer, &wholeRoot)) return false;
    EPdfVersion read = static_cast<EPdfVersion>(version);
    if (!CatalogVersion(trailer.get(), &read)) return false;
    InitFromTrailer(trailer.get(), !wholeRoot);
    SetPdfVersion(read);
    m_sourceVersion = read;
    m_prevXRef = static_cast<pdf_int64>(start);
    m_whole = &whole;
    return true;
}

// Along "Prev" from the newest section, each section's entries where no
// newer one lists the number; older trailers complete the newest. Read in
// a loop, however many sections the chain has; a section seen twice ends
// it. What each section lists is kept for the revisions (`from`: the
// section each entry is taken from), unless that means too much work.
bool PdfFileDocument::ReadSections(const char* data, size_t len, size_t start, size_t last, PdfObject* trailer,
                                   Trailers* trailers, std::vector<PdfPlainXRef::Entry>* entries,
                                   std::vector<uint16_t>* from) {
    std::set<size_t> seen;
    m_listings.clear();
    from->assign(entries->size(), kUnlisted);
    size_t at = start;
    for (size_t section = 0;; ++section) {
        size_t keyword = 0;
        if (!seen.insert(at).second) return false;
        if (!ReadTable(data, len, at, section, entries, from, &keyword)) return false;
        if (section == 0 && keyword != last) return false;
        std::unique_ptr<PdfObject> own;
        const PdfObject* keys = trailer;
        if (section > 0) {
            keys = OlderTrailer(keyword, len, trailers, &own);
            if (!Taken(*keys)) return false;
            Merge(trailer, *keys);
        }
        bool has = false;
        if (!PrevOf(*keys, len, &has, &at)) return false;
        if (!has) {
            // The oldest section: no revision lacks it.
            if (!m_listings.empty()) std::vector<uint32_t>().swap(m_listings.back().fresh);
            return true;
        }
    }
}

// A section's table into `entries`; while its listing is kept, read on its
// own first so that what it lists is known.
bool PdfFileDocument::ReadTable(const char* data, size_t len, size_t at, size_t section,
                                std::vector<PdfPlainXRef::Entry>* entries, std::vector<uint16_t>* from,
                                size_t* keyword) {
    const bool keep = !from->empty() && section < kUnlisted && (section + 1) * entries->size() <= kMaxListedWork;
    if (!keep) {
        m_listings.clear();
        from->clear();
        return PdfPlainXRef::Table(data, len, at, entries, keyword);
    }
    // What newer sections list is set aside, so that the table fills in all
    // it lists itself, and put back after (a newer section's entry wins).
    std::vector<std::pair<uint32_t, PdfPlainXRef::Entry>> newer;
    for (const Listing& read : m_listings)
        for (uint32_t number : read.fresh) {
            newer.emplace_back(number, (*entries)[number]);
            (*entries)[number] = PdfPlainXRef::Entry();
        }
    Listing listing{at, 0, 0, 0, 0, {}, {}};
    const bool ok = PdfPlainXRef::Table(data, len, at, entries, keyword, &listing.reach);
    if (ok) {
        listing.keyword = *keyword;
        for (size_t n = 0; n < std::min(listing.reach, entries->size()); ++n) {
            if ((*entries)[n].type == 0) continue;
            if ((*from)[n] != kUnlisted) {
                listing.relisted.emplace_back(static_cast<uint32_t>(n), (*entries)[n]);
            } else {
                (*from)[n] = static_cast<uint16_t>(section);
                listing.fresh.push_back(static_cast<uint32_t>(n));
            }
        }
    }
    for (const auto& kept : newer) (*entries)[kept.first] = kept.second;
    if (!ok) return false;
    m_listings.push_back(std::move(listing));
    return true;
}

bool PdfFileDocument::PrevOf(const PdfObject& keys, size_t len, bool* has, size_t* prev) {
    const PdfObject* value = keys.GetDictionary().GetKey("Prev");
    *has = value != nullptr;
    if (!value) return true;
    if (!IsInteger(value) || value->GetNumber() < 0 || static_cast<unsigned long long>(value->GetNumber()) >= len)
        return false;
    *prev = static_cast<size_t>(value->GetNumber());
    return true;
}

// The revision's chain read as ReadSections reads it, each table known
// from `whole`'s reading of it: the same bytes, a table Table takes for a
// document of the revision's size where its subsections reach no further,
// lying within the revision's bytes.
long PdfFileDocument::FollowSections(const PdfFileDocument& whole, size_t len, size_t start, size_t last,
                                     PdfObject* trailer, Trailers* trailers) {
    const pdf_int64 size = trailer->GetDictionary().GetKey("Size")->GetNumber();
    const std::vector<Listing>& listings = whole.m_listings;
    size_t first = 0;
    while (first < listings.size() && listings[first].at != start) ++first;
    if (first == listings.size() || first == 0) return -1;
    for (size_t i = first;; ++i) {
        const Listing& listing = listings[i];
        if (listing.reach > static_cast<size_t>(size) || listing.keyword + 7 > len) return -1;
        if (i == first && listing.keyword != last) return -1;
        std::unique_ptr<PdfObject> own;
        const PdfObject* keys = trailer;
        if (i > first) {
            keys = OlderTrailer(listing.keyword, len, trailers, &own);
            if (!Taken(*keys)) return -1;
            Merge(trailer, *keys);
        }
        bool has = false;
        size_t prev = 0;
        if (!PrevOf(*keys, len, &has, &prev)) return -1;
        if (!has) return i + 1 == listings.size() ? static_cast<long>(first) : -1;
        if (i + 1 == listings.size() || listings[i + 1].at != prev) return -1;
    }
}

// An older section's trailer: parsed, or as parsed for an earlier load
// of the same bytes where the parser stopped before this load's end (it
// read the same bytes then).
const PdfObject* PdfFileDocument::OlderTrailer(size_t keyword, size_t len, Trailers* trailers,
                                               std::unique_ptr<PdfObject>* own) {
    if (trailers) {
        const auto hit = trailers->read.find(keyword);
        if (hit != trailers->read.end() && hit->second.end < len) return hit->second.value.get();
    }
    size_t end = 0;
    std::unique_ptr<PdfParserObject> parsed = ParseTrailer(&GetObjects(), *m_source, keyword, &end);
    own->reset(new PdfObject(*parsed));
    if (trailers && end < len && trailers->read.size() < kMaxKeptTrailers)
        trailers->read[keyword] = Trailers::Read{std::unique_ptr<PdfObject>(new PdfObject(*parsed)), end};
    return own->get();
}

// The page tree's root read before the objects are made: the library's
// parser holds several copies of a large "Kids" array while it reads one,
// memory the objects then reuse. Null where it is not plainly at hand (the
// library reads it when the page tree is made, and fails as it fails).
std::unique_ptr<PdfParserObject> PdfFileDocument::ReadPagesRoot(const PdfObject& trailer,
                                                                const std::vector<PdfPlainXRef::Entry>& entries) {
    try {
        std::unique_ptr<PdfParserObject> catalog = ReadListed(trailer.GetDictionary().GetKey("Root"), entries);
        if (!catalog || !catalog->IsDictionary()) return nullptr;
        return ReadListed(catalog->GetDictionary().GetKey("Pages"), entries);
    } catch (const PdfError&) {
        return nullptr;
    }
}

void PdfFileDocument::ReadRootReferences(const PdfObject& root, const std::vector<PdfPlainXRef::Entry>& entries) {
    const PdfReference& ref = root.Reference();
    if (ref.ObjectNumber() >= entries.size()) return;
    const PdfPlainXRef::Entry& entry = entries[ref.ObjectNumber()];
    // Found from where its object will stand, as a walk over the objects finds it.
    size_t end = 0, header = 0;
    if (entry.type != 'n' || !PdfPlainXRef::Header(m_source->data, m_source->size, entry.offset, ref.ObjectNumber(),
                                                   entry.generation, &end))
        return;
    const PdfRevisionScan scan(m_source->data, m_source->size);
    std::vector<PdfRevisionScan::Reference> refs;
    if (!scan.HeaderOf(end, ref.ObjectNumber(), ref.GenerationNumber(), &header) ||
        !scan.References(header, kMaxReferenceNesting, &refs))
        return;
    std::map<std::string, uint8_t> paths;
    std::vector<RootReference> read;
    read.reserve(refs.size());
    for (const PdfRevisionScan::Reference& r : refs) {
        auto path = paths.find(r.path);
        if (path == paths.end()) {
            if (paths.size() > UINT8_MAX) return;
            path = paths.emplace(r.path, static_cast<uint8_t>(m_rootPaths.size())).first;
            m_rootPaths.push_back(r.path);
        }
        read.push_back(RootReference{static_cast<uint32_t>(r.number), static_cast<uint16_t>(r.generation), path->second,
                                     r.widths});
    }
    m_rootRefs = std::move(read);
    m_rootRef = ref;
    m_rootOffset = static_cast<pdf_int64>(end);
}

bool PdfFileDocument::KnowsRootReferences(const PdfObject& obj) const {
    const PdfFileObject* file = dynamic_cast<const PdfFileObject*>(&obj);
    return m_rootOffset >= 0 && file && obj.Reference() == m_rootRef && file->GetOffset() == m_rootOffset;
}

bool PdfFileDocument::EachRootReference(
    const std::function<bool(long long, long long, const std::string&, bool)>& each) const {
    for (const RootReference& r : m_rootRefs)
        if (!each(r.number, r.generation, m_rootPaths[r.path], r.widths)) return false;
    return true;
}

void PdfFileDocument::DropRootReferences() {
    std::vector<RootReference>().swap(m_rootRefs);
    std::vector<std::string>().swap(m_rootPaths);
    m_rootOffset = -1;
}

// The object `ref` names, read by the library's parser where the tables list it.
std::unique_ptr<PdfParserObject> PdfFileDocument::ReadListed(const PdfObject* ref,
                                                             const std::vector<PdfPlainXRef::Entry>& entries) {
    if (!ref || !ref->IsReference()) return nullptr;
    const PdfReference& named = ref->GetReference();
    if (named.ObjectNumber() >= entries.size()) return nullptr;
    const PdfPlainXRef::Entry& entry = entries[named.ObjectNumber()];
    if (entry.type != 'n' || entry.generation != named.GenerationNumber()) return nullptr;
    std::unique_ptr<PdfParserObject> read(
        new PdfParserObject(&GetObjects(), m_source->device, m_source->buffer, static_cast<pdf_long>(entry.offset)));
    read->SetLoadOnDemand(false);
    read->ParseFile(nullptr);
    if (read->Reference() != named) return nullptr;
    return read;
}

// An object for each entry in use, as the library's parser makes one for
// it; a number no table uses is free for the library as well.
bool PdfFileDocument::AddObjects(const char* data, size_t len, const std::vector<PdfPlainXRef::Entry>& entries,
                                 const std::vector<uint16_t>& from) {
    PdfVecObjects& objects = GetObjects();
    size_t used = 0;
    for (const PdfPlainXRef::Entry& entry : entries) used += entry.type == 'n' ? 1 : 0;
    // Room for the few objects a document or an update adds.
    objects.Reserve(used + kAddedObjects);
    for (size_t i = 0; i < entries.size(); ++i) {
        const PdfPlainXRef::Entry& entry = entries[i];
        size_t end = 0;
        if (entry.type == 'n') {
            if (!PdfPlainXRef::Header(data, len, entry.offset, static_cast<uint32_t>(i), entry.generation, &end))
                return false;
            objects.push_back(new PdfFileObject(
                PdfReference(static_cast<pdf_objnum>(i), static_cast<pdf_gennum>(entry.generation)), entry.offset,
                static_cast<uint32_t>(end)));
            if (!from.empty() && from[i] < m_listings.size()) {
                Listing& listing = m_listings[from[i]];
                listing.headersEnd = std::max(listing.headersEnd, end);
                listing.lastHeader = std::max(listing.lastHeader, static_cast<size_t>(entry.offset));
            }
        } else if (i != 0) {
            objects.AddFreeObject(PdfReference(static_cast<pdf_objnum>(i), 1));
        }
    }
    return true;
}

// The entry of `number` in the newest of the revision's sections that
// lists it: for a number a newer section lists, one `whole` kept as listed
// again; an empty one where none lists it.
PdfPlainXRef::Entry PdfFileDocument::RevisionEntry(const PdfFileDocument& whole, size_t first, uint32_t number) const {
    for (size_t i = first; i < whole.m_listings.size(); ++i) {
        const auto& relisted = whole.m_listings[i].relisted;
        const auto it = std::lower_bound(relisted.begin(), relisted.end(), number,
                                         [](const std::pair<uint32_t, PdfPlainXRef::Entry>& e, uint32_t n) {
                                             return e.first < n;
                                         });
        if (it != relisted.end() && it->first == number) return it->second;
    }
    return PdfPlainXRef::Entry();
}

// What the revision holds before anything is read through it: the objects
// of the numbers newer sections list, at the entries its own sections give
// them; copies of `whole`'s definitions that do not end within its bytes,
// and of those the object library reads on loading (the catalog, its
// version and page tree root, the information dictionary, into which it
// writes a date). Any other object is copied from `whole`'s when first
// asked for (Find). `*wholeRoot`: the page tree's root is `whole`'s, read
// alike (the library checked it there), so that it is not read again.
bool PdfFileDocument::AddRevisionObjects(PdfFileDocument& whole, size_t first, pdf_int64 size,
                                         const PdfObject& trailer, bool* wholeRoot) {
    const char* data = m_source->data;
    const size_t len = m_source->size;
    for (size_t i = 0; i < first; ++i)
        m_changed.insert(m_changed.end(), whole.m_listings[i].fresh.begin(), whole.m_listings[i].fresh.end());
    std::sort(m_changed.begin(), m_changed.end());
    m_changed.erase(std::unique(m_changed.begin(), m_changed.end()), m_changed.end());
    // Entries taken from the revision's own sections name headers within its
    // bytes, before its last table (a definition found by Late to end before
    // the next table then ends within the revision).
    for (size_t i = first; i < whole.m_listings.size(); ++i)
        if (whole.m_listings[i].headersEnd > len || whole.m_listings[i].lastHeader >= whole.m_listings[first].at)
            return false;
    Own own;
    for (uint32_t number : m_changed) {
        if (number >= static_cast<uint64_t>(size)) break;
        const PdfPlainXRef::Entry entry = RevisionEntry(whole, first, number);
        size_t end = 0;
        if (entry.type != 'n') continue;
        if (!PdfPlainXRef::Header(data, len, entry.offset, number, entry.generation, &end)) return false;
        own.objects.push_back(new PdfFileObject(PdfReference(number, static_cast<pdf_gennum>(entry.generation)),
                                                entry.offset, static_cast<uint32_t>(end)));
        own.refs.insert(own.objects.back()->Reference());
    }
    PdfVecObjects& all = whole.GetObjects();
    for (const auto& late : whole.Late())
        if (late.second == 0 || late.second > len) CopyOfWhole(whole, all[late.first]->Reference(), &own);
    PdfReference catalog;
    for (const char* key : {"Root", "Info"}) {
        const PdfObject* ref = trailer.GetDictionary().GetKey(key);
        if (!ref || !ref->IsReference()) continue;
        CopyOfWhole(whole, ref->GetReference(), &own);
        if (std::string(key) == "Root") catalog = ref->GetReference();
    }
    TakeOwn(&own);
    if (size >= 2) GetObjects().SetObjectCount(PdfReference(static_cast<pdf_objnum>(size - 1), 0));
    // The catalog's version and page tree, read as the library reads them.
    *wholeRoot = false;
    PdfObject* read = catalog.IsIndirect() ? PdfObjectLookup::In(GetObjects(), catalog) : nullptr;
    if (read && read->IsDictionary()) {
        const PdfObject* version = read->GetDictionary().GetKey("Version");
        if (version && version->IsReference()) CopyOfWhole(whole, version->GetReference(), &own);
        const PdfObject* pages = read->GetDictionary().GetKey("Pages");
        const PdfObject* wholePages = whole.GetPagesTree() ? whole.GetPagesTree()->GetObject() : nullptr;
        if (pages && pages->IsReference()) {
            const PdfReference named = pages->GetReference();
            *wholeRoot = wholePages && wholePages->Reference() == named && !TypeOrCountNamed(*wholePages) &&
                         !PdfObjectLookup::In(GetObjects(), named) &&
                         !std::binary_search(m_changed.begin(), m_changed.end(), named.ObjectNumber());
            if (!*wholeRoot) CopyOfWhole(whole, named, &own);
        }
        TakeOwn(&own);
        PdfObject* root = pages && pages->IsReference() && !*wholeRoot
                              ? PdfObjectLookup::In(GetObjects(), pages->GetReference())
                              : nullptr;
        if (root && root->IsDictionary())
            for (const char* key : {"Type", "Count"}) {
                const PdfObject* value = root->GetDictionary().GetKey(key);
                if (value && value->IsReference()) CopyOfWhole(whole, value->GetReference(), &own);
            }
        TakeOwn(&own);
    }
    m_differing = m_changed;
    for (const PdfObject* obj : GetObjects()) m_differing.push_back(obj->Reference().ObjectNumber());
    std::sort(m_differing.begin(), m_differing.end());
    m_differing.erase(std::unique(m_differing.begin(), m_differing.end()), m_differing.end());
    return true;
}

// The objects made so far join the document's.
void PdfFileDocument::TakeOwn(Own* own) {
    PdfVecObjects& objects = GetObjects();
    const auto byReference = [](const PdfObject* a, const PdfObject* b) { return a->Reference() < b->Reference(); };
    std::sort(own->objects.begin(), own->objects.end(), byReference);
    objects.Reserve(objects.GetSize() + own->objects.size() + kAddedObjects);
    for (PdfObject*& obj : own->objects) {
        objects.push_back(obj);
        obj = nullptr;
    }
    own->objects.clear();
}

// A copy of the revision's own of `whole`'s object under `ref`, where the
// revision holds that object as `whole` does (its number listed by no newer
// section) and has none yet.
void PdfFileDocument::CopyOfWhole(PdfFileDocument& whole, const PdfReference& ref, Own* own) {
    if (own->refs.count(ref) || std::binary_search(m_changed.begin(), m_changed.end(), ref.ObjectNumber())) return;
    const PdfFileObject* file = dynamic_cast<const PdfFileObject*>(PdfObjectLookup::In(whole.GetObjects(), ref));
    if (!file) return;
    own->objects.push_back(new PdfFileObject(ref, file->GetHeader(), static_cast<uint32_t>(file->GetOffset())));
    own->refs.insert(ref);
}

// The page tree's root the library reads its type and count from (a
// reference there would be looked up in the document holding it).
bool PdfFileDocument::TypeOrCountNamed(const PdfObject& root) {
    if (!root.IsDictionary()) return true;
    for (const char* key : {"Type", "Count"}) {
        const PdfObject* value = root.GetDictionary().GetKey(key);
        if (value && value->IsReference()) return true;
    }
    return false;
}

// A catalog naming a version in "Version" gives the document's.
bool PdfFileDocument::CatalogVersion(PdfObject* trailer, EPdfVersion* version) {
    if (!trailer->GetDictionary().HasKey("Root")) return true;
    const PdfObject* catalog = trailer->GetIndirectKey("Root");
    if (!catalog || !catalog->IsDictionary() || !catalog->GetDictionary().HasKey("Version")) return true;
    const PdfObject* named = catalog->GetIndirectKey("Version");
    if (!named) return false;
    for (size_t i = 0; i < sizeof(kVersions) / sizeof(kVersions[0]); ++i) {
        if (named->IsName() && named->GetName().GetName() == kVersions[i]) {
            *version = static_cast<EPdfVersion>(i);
            break;
        }
    }
    return true;
}

// What the library does with a parsed file's trailer: its copy becomes the
// document's, the catalog and the information dictionary (made when
// missing) are looked up, and the page tree is read.
void PdfFileDocument::InitFromTrailer(PdfObject* trailer, bool pages) {
    // Loaded for update: object numbers are never reused.
    GetObjects().SetCanReuseObjectNumbers(false);
    PdfObject* copy = new PdfObject(*trailer);
    SetTrailer(copy);
    PdfObject* catalog = copy->GetIndirectKey("Root");
    if (!catalog) PODOFO_RAISE_ERROR_INFO(ePdfError_NoObject, "catalog object not found");
    PdfObject* info = copy->GetIndirectKey("Info");
    PdfInfo* infoObj = nullptr;
    if (info) {
        infoObj = new PdfInfo(info, PdfInfo::ePdfInfoInitial_WriteModificationTime);
    } else {
        infoObj = new PdfInfo(&GetObjects(),
                              PdfInfo::ePdfInfoInitial_WriteCreationTime | PdfInfo::ePdfInfoInitial_WriteProducer);
        copy->GetDictionary().AddKey("Info", infoObj->GetObject()->Reference());
    }
    SetCatalog(catalog);
    SetInfo(infoObj);
    if (pages) InitPagesTree();
}

// As the library updates a document it loaded from a file of tables:
// only the changed objects, a table of them, and the trailer pointing back
// at the newest section; a catalog naming a version raised since loading.
void PdfFileDocument::WriteUpdate(PdfOutputDevice* device) {
    if (!device) PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
    m_fontCache.EmbedSubsetFonts();
    PdfWriter writer(&GetObjects(), GetTrailer());
    writer.SetPdfVersion(GetPdfVersion());
    writer.SetWriteMode(GetWriteMode());
    writer.SetIncrementalUpdate(true);
    if (m_sourceVersion < GetPdfVersion() && GetCatalog() && GetCatalog()->IsDictionary()) {
        const size_t version = static_cast<size_t>(GetPdfVersion());
        if (version >= sizeof(kVersions) / sizeof(kVersions[0])) PODOFO_RAISE_ERROR(ePdfError_ValueOutOfRange);
        PdfDictionary& catalog = GetCatalog()->GetDictionary();
        if (catalog.HasKey("Version")) catalog.RemoveKey("Version");
        catalog.AddKey("Version", PdfName(kVersions[version]));
    }
    writer.SetPrevXRefOffset(m_prevXRef);
    writer.WriteUpdate(device, nullptr, false);
}

}  // namespace PoDoFo
