#include "PdfFileDocument.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "PdfFileObject.h"
#include "PdfPlainXRef.h"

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

}  // namespace

PdfFileDocument::PdfFileDocument() : PdfMemDocument(true) {}

PdfFileDocument::~PdfFileDocument() {
    // Before the objects they were reading for go.
    if (m_source) m_source->failed.clear();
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

bool PdfFileDocument::Fill(const char* data, size_t len, const PdfRefCountedInputDevice& device, Trailers* trailers) {
    size_t start = 0, last = 0;
    int version = 0;
    if (!PdfPlainXRef::Tail(data, len, &start, &last, &version)) return false;
    if (memmem(data, std::min(len, kLinearizedSearch), "/Linearized", 11)) return false;
    m_source.reset(new PdfFileSource{device, PdfRefCountedBuffer(kParseBuffer), data, len, {}});
    // As the library clears a document before it loads one.
    PdfDocument::Clear();
    PdfVecObjects* objects = &GetObjects();
    size_t end = 0;
    std::unique_ptr<PdfParserObject> trailer = ParseTrailer(objects, *m_source, last, &end);
    if (!Taken(*trailer)) return false;
    const PdfObject* size = trailer->GetDictionary().GetKey("Size");
    if (!IsInteger(size) || size->GetNumber() < 1 || size->GetNumber() > kMaxObjects ||
        size->GetNumber() > PdfParser::GetMaxObjectCount())
        return false;
    std::unique_ptr<PdfParserObject> root;
    {
        // Not kept: the objects hold what they need.
        std::vector<PdfPlainXRef::Entry> entries(static_cast<size_t>(size->GetNumber()));
        if (!ReadSections(data, len, start, last, trailer.get(), trailers, &entries)) return false;
        root = ReadPagesRoot(*trailer, entries);
        if (!AddObjects(data, len, entries)) return false;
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
    return true;
}

// Along "Prev" from the newest section, each section's entries where no
// newer one lists the number; older trailers complete the newest. Read in
// a loop, however many sections the chain has; a section seen twice ends it.
bool PdfFileDocument::ReadSections(const char* data, size_t len, size_t start, size_t last, PdfObject* trailer,
                                   Trailers* trailers, std::vector<PdfPlainXRef::Entry>* entries) {
    std::set<size_t> seen;
    size_t at = start;
    for (size_t section = 0;; ++section) {
        size_t keyword = 0;
        if (!seen.insert(at).second) return false;
        if (!PdfPlainXRef::Table(data, len, at, entries, &keyword)) return false;
        if (section == 0 && keyword != last) return false;
        std::unique_ptr<PdfObject> own;
        const PdfObject* keys = trailer;
        if (section > 0) {
            keys = OlderTrailer(keyword, len, trailers, &own);
            if (!Taken(*keys)) return false;
            Merge(trailer, *keys);
        }
        const PdfObject* prev = keys->GetDictionary().GetKey("Prev");
        if (!prev) return true;
        if (!IsInteger(prev) || prev->GetNumber() < 0 || static_cast<unsigned long long>(prev->GetNumber()) >= len)
            return false;
        at = static_cast<size_t>(prev->GetNumber());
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
bool PdfFileDocument::AddObjects(const char* data, size_t len, const std::vector<PdfPlainXRef::Entry>& entries) {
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
        } else if (i != 0) {
            objects.AddFreeObject(PdfReference(static_cast<pdf_objnum>(i), 1));
        }
    }
    return true;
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
void PdfFileDocument::InitFromTrailer(PdfObject* trailer) {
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
    InitPagesTree();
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
