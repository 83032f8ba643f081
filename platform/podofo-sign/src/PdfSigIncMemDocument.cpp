/*
 * Keeps a PDF in one growable memory block, parses it there, and appends an incremental signing
 * update to the same block. The constructors fill the block, Open lays a stream and a device over
 * it, and Parse turns them into a document object. Appearances, fields and the signature
 * dictionary are then added to that document; Write puts the changes behind the loaded bytes, and
 * Reopen parses the longer result. Stream, device, document and page list depend on one another,
 * so they are torn down in reverse order, and the stream buffer is rebased when the block moves.
 */
#include "PdfSigIncMemDocument.h"

#include "PdfSigIncOutputDevice.h"

#include <openssl/provider.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <cstring>
#include <sstream>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PdfBlockOutputDevice.h"
#include "PdfFileDocument.h"
#include "PdfObjectPlace.h"
#include "PdfParser3.h"
#include "PdfRevisionScan.h"
#include "PdfStreamInputDevice.h"
#include "PdfXRefCompactor.h"

namespace PoDoFo {

namespace {

// Slack in page units for IsSignFieldInPage, so that rounding does not push a field off its page:
// against a right edge of 595, a field ending at 595.4 is still inside and one ending at 595.6 is
// not.
const double kPageTolerance = 0.5;
// Levels of the object library's recursion kept for a trailer's own
// nesting and for its callers; its reader of cross-references takes two
// more for each section.
const int kRecursionMargin = 64;
const int kLevelsPerSection = 2;
// Address space kept free after a loaded document for the next update, so
// that the block seldom has to move (pages never touched cost no memory).
const size_t kUpdateRoom = 16 << 20;

// The whole file into `block`; returns its size.
size_t ReadWholeFile(const char* path, PdfByteBlock* block) {
    if (!path) PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) PODOFO_RAISE_ERROR_INFO(ePdfError_FileNotFound, path);
    // Sized once from the file's length: a large file is never copied while it grows.
    struct stat st;
    // Only a regular file has a length that can be relied on to size the block. Raising throws, so
    // the descriptor is closed by hand before each raise.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidHandle, path);
    }
    // Compared in the wide type before the cast to size_t, so that a huge length cannot be
    // narrowed into a small one first.
    if (static_cast<unsigned long long>(st.st_size) > PdfSigIncMemDocument::kMaxDocumentBytes) {
        close(fd);
        PODOFO_RAISE_ERROR_INFO(ePdfError_ValueOutOfRange, "document too large");
    }
    const size_t size = static_cast<size_t>(st.st_size);
    try {
        // An empty file still reserves one byte; its size of 0 is returned as it is, and Open
        // refuses it.
        block->Reserve(size ? size : 1, kUpdateRoom);
    } catch (...) {
        close(fd);
        throw;
    }
    size_t got = 0;
    bool failed = false;
    while (got < size) {
        const ssize_t n = read(fd, block->Data() + got, size - got);
        // A signal may interrupt the read before it delivers anything, so it is tried again. A
        // short read just goes round the loop, while 0 before `size` bytes means the file shrank
        // and counts as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = true;
            break;
        }
        got += static_cast<size_t>(n);
    }
    // A file that grew since fstat is not read half.
    char more;
    // Only a result of 0, the end of the file, passes here: a further byte and a read error both
    // count as failure.
    if (!failed && read(fd, &more, 1) != 0) failed = true;
    close(fd);
    if (failed) PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidHandle, path);
    return size;
}

// Writes a number as a content stream needs it: a point whatever the locale, and no exponent. The
// six fixed decimals guarantee a point that stops the stripping of zeros, so 100 goes from
// "100.000000" over "100." to "100", and 12.5 stays "12.5". A tiny negative value or a negated
// zero ends as "-0" and is returned as "0".
std::string Number(double v) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(6);
    out << std::fixed << v;
    std::string s = out.str();
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

// Page rotation as 0 to 3 quarter turns, which CreateAppearanceImg uses as a table index. Adding 4
// before the second remainder brings negative angles into range: -90 gives -1, then 3; 450 gives
// 5, then 1. A missing or non-numeric "Rotate" counts as 0.
int QuarterTurns(PdfPage* page) {
    const PdfObject* rotate = page->GetInheritedKey(PdfName("Rotate"));
    if (!rotate || !rotate->IsNumber()) return 0;
    const pdf_int64 degrees = rotate->GetNumber();
    return static_cast<int>(((degrees / 90) % 4 + 4) % 4);
}

void RemoveReference(PdfArray& array, const PdfReference& ref) {
    // Runs from the end because erasing shifts the later items down; going forward would skip the
    // item after each match. Every occurrence is removed, not just the first.
    for (size_t i = array.size(); i-- > 0;) {
        if (array[i].IsReference() && array[i].GetReference() == ref) array.erase(array.begin() + i);
    }
}

// Needed before a device is read a second time. Clear comes before Seek because a standard stream
// in a failed state refuses to seek.
void Rewind(const PdfRefCountedInputDevice& device) {
    if (PdfInputDevice* in = device.Device()) {
        in->Clear();
        in->Seek(0);
    }
}

// The object library takes an encrypted document's identifier as the first
// item of the trailer's "ID" without looking whether there is one: an empty
// array there is refused before it reads anything.
void RefuseEmptyIdentifier(const char* data, size_t len) {
    const int kTrailerNesting = 32;
    const PdfRevisionScan scan(data, len);
    // Only the trailers count: a table's entries are not read.
    const std::vector<PdfRevisionScan::Section> chain = scan.Chain(false);
    bool encrypted = false, empty = false, named = false;
    // Newest first: the first trailer naming "ID" gives it, as the library
    // fills what a newer trailer leaves out from the older ones.
    for (auto section = chain.rbegin(); section != chain.rend(); ++section) {
        std::map<std::string, std::string> keys;
        if (!scan.TrailerKeys(*section, kTrailerNesting, &keys)) continue;
        encrypted = encrypted || keys.count("Encrypt") != 0;
        const auto id = keys.find("ID");
        // Only the first "ID" met decides. If the newest trailer has none, the next has "[]" and
        // the oldest has a filled one, the document counts as empty, since `named` shuts out the
        // oldest. "Encrypt" is different: one trailer naming it is enough.
        if (id != keys.end() && !named) empty = id->second == "[]";
        named = named || id != keys.end();
    }
    if (encrypted && empty) PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidEncryptionDict, "empty document identifier");
}

}  // namespace

PdfSigIncMemDocument::PdfSigIncMemDocument(const char* path)
    : m_pMemDoc(nullptr), m_pSignatureField(nullptr), m_size(0), m_stream(nullptr), m_pDevice(nullptr) {
    m_size = ReadWholeFile(path, &m_block);
    Open();
}

PdfSigIncMemDocument::PdfSigIncMemDocument(const char* data, size_t len)
    : m_pMemDoc(nullptr), m_pSignatureField(nullptr), m_size(0), m_stream(nullptr), m_pDevice(nullptr) {
    // A null pointer is accepted together with length 0; Open then reports the empty document.
    if (!data && len > 0) PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
    if (len > kMaxDocumentBytes) PODOFO_RAISE_ERROR_INFO(ePdfError_ValueOutOfRange, "document too large");
    if (len > 0) {
        m_block.Reserve(len, kUpdateRoom);
        std::memcpy(m_block.Data(), data, len);
        m_size = len;
    }
    Open();
}

// Takes over a malloc buffer without copying it. Ownership passes only when the constructor
// returns: if it throws for the length or out of Open, the caller still owns the bytes.
PdfSigIncMemDocument::PdfSigIncMemDocument(char* data, size_t len, AdoptBytes)
    : m_pMemDoc(nullptr), m_pSignatureField(nullptr), m_size(len), m_stream(nullptr), m_pDevice(nullptr) {
    if (len > kMaxDocumentBytes) PODOFO_RAISE_ERROR_INFO(ePdfError_ValueOutOfRange, "document too large");
    m_block.AdoptMalloc(data, len);
    try {
        Open();
    } catch (...) {
        // Members are destroyed even when a constructor throws, so the block has to give up the
        // bytes before the exception leaves.
        m_block.DisownMalloc();
        throw;
    }
}

// The order matters: appearances and pages were built on the document and go before it, and the
// device goes last because the document's objects may still read through it.
PdfSigIncMemDocument::~PdfSigIncMemDocument() {
    ResetUpdate();
    delete m_pSignatureField;
    m_pages.clear();
    m_madePages.clear();
    m_parents.clear();
    m_pagesRead = false;
    delete m_pMemDoc;
    delete m_pDevice;
}

void PdfSigIncMemDocument::Open() {
    {
        // The bytes may differ from those the trailers were parsed from.
        std::lock_guard<std::mutex> guard(m_trailersLock);
        m_trailers.read.clear();
    }
    m_pBeacon = nullptr;
    m_bSM2 = false;
    m_pSignObj = nullptr;
    m_pImageObj = nullptr;
    if (m_size == 0) PODOFO_RAISE_ERROR_INFO(ePdfError_UnexpectedEOF, "empty document");
    // The buffer ends at m_size, not at the block's capacity, so the parser does not run into the
    // room kept for the update.
    m_buf.reset(new PdfMemoryBuf(m_block.Data(), m_size));
    m_stream.rdbuf(m_buf.get());
    m_stream.clear();
    m_pDevice = new PdfRefCountedInputDevice(new PdfStreamInputDevice(&m_stream));
    m_pSignatureField = new PdfSigIncSignatureField();
    // Found once for these bytes and kept, because Parse, ParseRevision and ShareRevision each
    // switch the same places on and off again.
    m_narrowed = PdfXRefNarrower::Find(m_block.Data(), m_size);
    try {
        Parse();
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        delete m_pSignatureField;
        // Nulled because Reopen also calls Open, on an object that lives on after the exception
        // and whose destructor will delete these pointers again.
        m_pSignatureField = nullptr;
        delete m_pDevice;
        m_pDevice = nullptr;
        throw;
    }
}

void PdfSigIncMemDocument::Parse() {
    m_stream.clear();
    m_stream.seekg(0);
    RefuseEmptyIdentifier(m_block.Data(), m_size);
    // Held in a local until loading has succeeded. m_pMemDoc is simply overwritten at the end, so
    // callers must have deleted the earlier document and set the pointer to null before they call
    // Parse.
    PdfMemDocument* doc = nullptr;
    // The parser reads the cross-references now; every later read (objects,
    // the copy of the original before an update) gets the file's own bytes.
    PdfXRefNarrower::Apply(m_block.Data(), m_narrowed, true);
    try {
        // Objects that read themselves on first use, where the file allows.
        doc = LoadOwn(m_block.Data(), m_size, *m_pDevice);
        // Null means that the file does not allow the lazy reading. The attempt may have moved the
        // device, so it is rewound before the library loads the whole document.
        if (!doc) {
            Rewind(*m_pDevice);
            doc = new PdfMemDocument();
            LoadInto(doc, *m_pDevice);
        }
    } catch (...) {
        // The file's own bytes must come back on the failing path too; otherwise ReadFileContent
        // and ReadForVerify would hand out the altered cross-references.
        PdfXRefNarrower::Apply(m_block.Data(), m_narrowed, false);
        delete doc;
        throw;
    }
    PdfXRefNarrower::Apply(m_block.Data(), m_narrowed, false);
    // The page list and the made pages point at objects of the earlier document, so they are
    // emptied with every new parse and read again on demand.
    m_pages.clear();
    m_madePages.clear();
    m_parents.clear();
    m_pagesRead = false;
    m_pMemDoc = doc;
}

PdfFileDocument* PdfSigIncMemDocument::LoadOwn(const char* data, size_t len, const PdfRefCountedInputDevice& device) {
    // m_trailers is shared by the parses of the whole file and of its revisions, so the lock is
    // held for the whole load and not just for one lookup.
    std::lock_guard<std::mutex> guard(m_trailersLock);
    return PdfFileDocument::Load(data, len, device, &m_trailers);
}

namespace {

// Set once both providers have been asked for. LoadInto reads it to decide whether a first try
// without the legacy ciphers is still worthwhile.
std::atomic<bool> g_legacyCiphers(false);

// Documents protected with RC4 (and the RC4 steps of the 128-bit AES key
// derivation) need OpenSSL's legacy ciphers, which OpenSSL 3 does not offer
// by default. Loading them by name keeps the default ones available.
void EnableLegacyCiphers() {
    // Kept for the life of the process (the handles stay reachable).
    static OSSL_PROVIDER* legacy = nullptr;
    // OpenSSL 3 stops loading its default provider by itself once another one is loaded
    // explicitly. Without this second load the ordinary ciphers and digests would be gone.
    static OSSL_PROVIDER* standard = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        standard = OSSL_PROVIDER_load(nullptr, "default");
        g_legacyCiphers.store(true);
    });
}

}  // namespace

// Loading the legacy ciphers costs a library load and OpenSSL's
// configuration, which a document that is not encrypted never needs: until
// they are loaded, a document is read without them first, and read again
// with them when it turns out encrypted or fails to load, so that every
// encrypted document is read as it always was.
void PdfSigIncMemDocument::LoadInto(PdfMemDocument*& doc, const PdfRefCountedInputDevice& device) {
    if (!g_legacyCiphers.load()) {
        try {
            doc->LoadFromDevice(device, true);
            if (!doc->GetEncrypted()) return;
        } catch (const PdfError&) {
        }
        // Reached for an encrypted document and for any library error. An error that had nothing
        // to do with ciphers comes up again in the second load and is reported from there.
        EnableLegacyCiphers();
        delete doc;
        doc = new PdfMemDocument();
        Rewind(device);
    }
    try {
        doc->LoadFromDevice(device, true);
        return;
    } catch (const PdfError& e) {
        // Only the refusal to update an encrypted file leads on to the read-only load below; a
        // wrong password or a damaged file goes to the caller.
        if (e.GetError() != ePdfError_CannotEncryptedForUpdate) throw;
    }
    // Encrypted with an empty user password: readable, never updated (the
    // signer refuses to sign it). A document needing a password still fails.
    delete doc;
    doc = new PdfMemDocument();
    Rewind(device);
    doc->LoadFromDevice(device, false);
}

PdfSigIncMemDocument::Revision::Revision(const char* data, size_t len)
    : stream(data, len), device(new PdfStreamInputDevice(&stream)), doc(new PdfMemDocument(true)) {}

// The body runs before the members are destroyed, so the document goes while its device and stream
// still exist.
PdfSigIncMemDocument::Revision::~Revision() { delete doc; }

// Parses the first `end` bytes as a file of their own, which shows the document as it stood at an
// earlier revision. In a file of 9000 bytes whose first revision ends at 5000, ParseRevision(5000)
// sees nothing of the later update. The result is independent of m_pMemDoc and works after
// DropParse too.
std::unique_ptr<PdfSigIncMemDocument::Revision> PdfSigIncMemDocument::ParseRevision(size_t end) {
    if (end == 0 || end > m_size) PODOFO_RAISE_ERROR(ePdfError_ValueOutOfRange);
    RefuseEmptyIdentifier(m_block.Data(), end);
    std::unique_ptr<Revision> rev(new Revision(m_block.Data(), end));
    // Applied to the whole block although only `end` bytes are parsed, because m_narrowed was
    // found over the whole block. It has to be undone on both ways out.
    PdfXRefNarrower::Apply(m_block.Data(), m_narrowed, true);
    try {
        // Read only, never updated: objects that read themselves on first use do.
        if (PdfFileDocument* read = LoadOwn(m_block.Data(), end, rev->device)) {
            // The constructor of Revision already made a blank document, which gives way to the
            // one that was read.
            delete rev->doc;
            rev->doc = read;
        } else {
            Rewind(rev->device);
            LoadInto(rev->doc, rev->device);
        }
    } catch (...) {
        PdfXRefNarrower::Apply(m_block.Data(), m_narrowed, false);
        throw;
    }
    PdfXRefNarrower::Apply(m_block.Data(), m_narrowed, false);
    return rev;
}

// Like ParseRevision, but built upon the document already loaded. Null is no error: it tells the
// caller that sharing does not work for this file or this `end`. An empty identifier in an
// encrypted revision still raises.
std::unique_ptr<PdfSigIncMemDocument::Revision> PdfSigIncMemDocument::ShareRevision(size_t end) {
    // The cast also gives null when there is no parsed document, as after DropParse.
    PdfFileDocument* whole = dynamic_cast<PdfFileDocument*>(m_pMemDoc);
    if (!whole || end == 0 || end > m_size) return nullptr;
    RefuseEmptyIdentifier(m_block.Data(), end);
    std::unique_ptr<Revision> rev(new Revision(m_block.Data(), end));
    PdfFileDocument* read = nullptr;
    PdfXRefNarrower::Apply(m_block.Data(), m_narrowed, true);
    {
        std::lock_guard<std::mutex> guard(m_trailersLock);
        read = PdfFileDocument::LoadRevision(*whole, end, rev->device, &m_trailers);
    }
    PdfXRefNarrower::Apply(m_block.Data(), m_narrowed, false);
    if (!read) return nullptr;
    delete rev->doc;
    rev->doc = read;
    return rev;
}

// Tells whether the file could still be read after one more update. The lazy reader is not held to
// the library's recursion limit here, and a limit of 0 or less counts as none. With a limit of
// 256, (256 - 64) / 2 allows 96 sections: a file with 95 takes another update, one with 96 does
// not.
bool PdfSigIncMemDocument::TakesAnotherUpdate() const {
    if (!m_pMemDoc) return false;
    if (dynamic_cast<const PdfFileDocument*>(m_pMemDoc)) return true;
    const int depth = PdfTokenizer::RecursionGuard::GetMaxRecursionDepth();
    if (depth <= 0) return true;
    const size_t sections = PdfRevisionScan(m_block.Data(), m_size).Chain(false).size();
    // The comparison with the margin comes first because a negative difference would turn into a
    // huge size_t and let every file pass.
    return depth > kRecursionMargin && sections + 1 <= static_cast<size_t>((depth - kRecursionMargin) / kLevelsPerSection);
}

// Gives 0 both without a document and when the library fails, so callers cannot tell either from a
// document without pages.
int PdfSigIncMemDocument::GetPageCount() const {
    try {
        return m_pMemDoc ? m_pMemDoc->GetPageCount() : 0;
    } catch (const PdfError&) {
        return 0;
    }
}

// The page stays owned by this object or the library document, so the pointer is good only until
// the next Reopen, Unintialize or DropParse. The lock covers the lazy filling of the list, which
// happens inside const methods.
PdfPage* PdfSigIncMemDocument::GetPage(int index) const {
    if (!m_pMemDoc || index < 0 || index >= GetPageCount()) return nullptr;
    try {
        std::lock_guard<std::mutex> guard(m_pagesLock);
        if (!m_pagesRead) ReadPages();
        // An empty list after reading means that the tree was not plain, so the library finds the
        // page itself.
        if (m_pages.empty()) return m_pMemDoc->GetPage(index);
        const size_t at = static_cast<size_t>(index);
        std::unique_ptr<PdfPage>& page = m_madePages[at];
        // Made on the first request and kept, so later calls for the same index give the same
        // page. The chain of parent nodes goes along because keys such as "Rotate" and "MediaBox"
        // may be inherited from them.
        if (!page) page.reset(new PdfPage(m_pages.objects[at], m_parents[m_pages.Chain(at)]));
        return page.get();
    } catch (const PdfError&) {
        return nullptr;
    }
}

// Answers false only where the page's own keys were read from the file and "Annots" is not among
// them; every doubt gives true. It speaks of the loaded bytes, so a widget added since then does
// not change the answer.
bool PdfSigIncMemDocument::PageMayHoldAnnots(int index) const {
    if (!m_pMemDoc || index < 0) return true;
    std::lock_guard<std::mutex> guard(m_pagesLock);
    if (!m_pagesRead) ReadPages();
    return m_pages.empty() || static_cast<size_t>(index) >= m_pages.size() ||
           m_pages.annots[static_cast<size_t>(index)];
}

// The object library finds page i by walking the tree from its root past
// every earlier kid, each time: a tree of one flat "Kids" array costs the
// square of its pages. One walk depth first lists them all; where the tree
// is not plain (counts that disagree with the pages found, kids that are
// neither pages nor page nodes, loops), the library's own lookup is kept,
// so that every page keeps the index it has there. Pages are told from
// their bytes where they are plainly written, and parsed only when asked for.
void PdfSigIncMemDocument::ReadPages() const {
    // Set before the walk, so that a tree found not to be plain is not walked again on each
    // request.
    m_pagesRead = true;
    m_pages.clear();
    m_madePages.clear();
    m_parents.clear();
    // Collected in locals and moved into the members only when the walk has fully succeeded,
    // because a partial list would give pages wrong indices.
    PageList pages;
    std::vector<std::deque<PdfObject*>> chains;
    try {
        const int count = GetPageCount();
        PdfObject* root = m_pMemDoc->GetCatalog() ? m_pMemDoc->GetCatalog()->GetIndirectKey("Pages") : nullptr;
        std::deque<PdfObject*> parents;
        std::set<PdfObject*> seen;
        if (count <= 0 || !root || !PlainPageNode(root, &parents, &seen, &pages, &chains) ||
            pages.size() != static_cast<size_t>(count))
            return;
    } catch (const PdfError&) {
        return;
    }
    m_pages = std::move(pages);
    m_parents = std::move(chains);
}

namespace {

// An indirect value is not followed and therefore does not match.
bool NameIs(const PdfObject* dict, const char* key, const char* name) {
    const PdfObject* value = dict->IsDictionary() ? dict->GetDictionary().GetKey(key) : nullptr;
    return value && value->IsName() && value->GetName() == PdfName(name);
}

}  // namespace

// Reads an object's top-level keys from the file's bytes without making the library parse the
// object. False means "not known" and not "no keys": the object may have no place in the file, or
// its number and generation may not stand where expected.
bool PdfSigIncMemDocument::KeysOf(PdfObject* obj, std::map<std::string, std::string>* keys) const {
    const pdf_int64 offset = PdfObjectPlace::Offset(obj);
    if (offset <= 0) return false;
    const PdfRevisionScan scan(m_block.Data(), m_size);
    size_t header = 0;
    const int kMaxNesting = 64;
    return scan.HeaderOf(static_cast<size_t>(offset), obj->Reference().ObjectNumber(),
                         obj->Reference().GenerationNumber(), &header) &&
           scan.Keys(header, kMaxNesting, keys);
}

// Lists the pages under one node, depth first. For a root with kids A, N and D, where N holds B
// and C, the chains are 0 = {root} and 1 = {root, N}; the pages come out as A, B, C, D with chains
// 0, 1, 1, 0, and the counts must be 4 and 2. After false the output arguments are left half
// filled, so the caller has to discard them.
bool PdfSigIncMemDocument::PlainPageNode(PdfObject* node, std::deque<PdfObject*>* parents, std::set<PdfObject*>* seen,
                                         PageList* pages,
                                         std::vector<std::deque<PdfObject*>>* chains) const {
    // Deeper than any tree a writer makes: read by the library instead.
    const size_t kMaxDepth = 64;
    // A node that is already in `seen` is reached a second time, by a loop or by two parents, and
    // ends the walk.
    if (parents->size() > kMaxDepth || !seen->insert(node).second || !NameIs(node, "Type", "Pages")) return false;
    const PdfObject* kids = node->GetIndirectKey("Kids");
    const PdfObject* count = node->GetIndirectKey("Count");
    if (!kids || !kids->IsArray() || !count || !count->IsNumber()) return false;
    // Pages listed before this node, so that the final check counts only those below it.
    const size_t before = pages->size();
    parents->push_back(node);
    const size_t chain = chains->size();
    // Stored once per node, not once per page: all direct page kids share this copy of the path
    // through its index.
    chains->push_back(*parents);
    pages->objects.reserve(pages->size() + kids->GetArray().size());
    pages->annots.reserve(pages->size() + kids->GetArray().size());
    for (const PdfObject& kid : kids->GetArray()) {
        // A kid written directly into the array has no object to look up, so the tree is left to
        // the library.
        PdfObject* child = kid.IsReference() ? m_pMemDoc->GetObjects().GetObject(kid.GetReference()) : nullptr;
        if (!child) return false;
        std::map<std::string, std::string> keys;
        if (KeysOf(child, &keys)) {
            const auto type = keys.find("Type");
            if (type != keys.end() && type->second == "Page") {
                pages->Add(child, chain, keys.count("Annots") > 0);
                continue;
            }
        } else if (child->IsDictionary() && NameIs(child, "Type", "Page")) {
            // The keys could not be read from the bytes, so the page is marked as possibly having
            // annotations.
            pages->Add(child, chain, true);
            continue;
        }
        if (!child->IsDictionary() || !PlainPageNode(child, parents, seen, pages, chains)) return false;
    }
    parents->pop_back();
    return count->GetNumber() == static_cast<pdf_int64>(pages->size() - before);
}

// Leaves `chains` empty as long as every page hangs on chain 0, which saves memory for flat trees.
// The first other chain fills in the zeros for the earlier pages: after three pages on chain 0, a
// page on chain 1 gives {0, 0, 0, 1}. This must happen before the object is appended, since the
// number of zeros is taken from objects.size().
void PdfSigIncMemDocument::PageList::Add(PdfObject* object, size_t chain, bool mayHoldAnnots) {
    if (chain != 0 && chains.empty()) chains.assign(objects.size(), 0);
    if (!chains.empty()) chains.push_back(static_cast<uint32_t>(chain));
    objects.push_back(object);
    annots.push_back(mayHoldAnnots);
}

// Swapping with an empty vector gives the memory back, whereas vector::clear would keep the
// capacity.
void PdfSigIncMemDocument::PageList::clear() {
    std::vector<PdfObject*>().swap(objects);
    std::vector<uint32_t>().swap(chains);
    std::vector<bool>().swap(annots);
}

PdfRefCountedInputDevice PdfSigIncMemDocument::GetContentDevice() const { return *m_pDevice; }

// Meant to be called twice: with a null or too small buffer it stores the needed size in `len` and
// returns false, and with enough room it copies the document and stores the size written. False
// with a null `len` tells nothing.
bool PdfSigIncMemDocument::ReadFileContent(unsigned char* buf, unsigned int* len) const {
    if (!len) return false;
    if (!buf || *len < m_size) {
        *len = static_cast<unsigned int>(m_size);
        return false;
    }
    std::memcpy(buf, m_block.Data(), m_size);
    *len = static_cast<unsigned int>(m_size);
    return true;
}

// Joins the two signed ranges in `buf`, which must hold byteRange[1] + byteRange[3] bytes. For {0,
// 840, 1200, 300} it copies 840 bytes from the start, then 300 bytes from offset 1200 to buf +
// 840, leaving out the 360 bytes between.
bool PdfSigIncMemDocument::ReadForVerify(unsigned char* buf, const pdf_int64 byteRange[4]) const {
    if (!buf || !byteRange) return false;
    const pdf_int64 size = static_cast<pdf_int64>(m_size);
    for (int i = 0; i < 4; i += 2) {
        const pdf_int64 off = byteRange[i], len = byteRange[i + 1];
        // Written as a subtraction because off + len could overflow; `off` is already known not to
        // exceed `size` at that point.
        if (off < 0 || len < 0 || off > size || len > size - off) return false;
    }
    std::memcpy(buf, m_block.Data() + byteRange[0], static_cast<size_t>(byteRange[1]));
    std::memcpy(buf + byteRange[1], m_block.Data() + byteRange[2], static_cast<size_t>(byteRange[3]));
    return true;
}

// Forgets what was prepared for an update. The appearances are owned here and deleted, while the
// signature, image and widget objects belong to the document's object list and are merely let go.
// Indices given out for appearances and fields are void afterwards. It has to run while the
// document still exists.
void PdfSigIncMemDocument::ResetUpdate() {
    for (Appearance& a : m_appearances) delete a.xobject;
    m_appearances.clear();
    m_widgets.clear();
    m_pSignObj = nullptr;
    m_pImageObj = nullptr;
}

void PdfSigIncMemDocument::Initialize() {
    if (!m_pMemDoc) PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
    ResetUpdate();
}

// Gives the caller a new device that writes behind the loaded bytes. Reserving `room` in advance
// keeps the block from moving often during writing; if it moves all the same, the callback repairs
// the stream buffer. The callback holds `this`, so the device must not be used after this object
// is gone.
PdfOutputDevice* PdfSigIncMemDocument::UpdateDevice(size_t room) {
    const char* before = m_block.Data();
    m_block.Reserve(m_size + room);
    if (m_block.Data() != before) BlockMoved();
    return new PdfBlockOutputDevice(&m_block, m_size, [this] { BlockMoved(); });
}

// The reader still sees only the first m_size bytes, so an update being written stays invisible to
// it until Reopen.
void PdfSigIncMemDocument::BlockMoved() {
    if (m_buf) m_buf->Rebase(m_block.Data(), m_size);
}

void PdfSigIncMemDocument::Write(PdfSignOutputDevice* device) {
    if (!m_pMemDoc || !device) PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
    // The update goes after the loaded bytes, which are never copied.
    if (device->Tell() != m_size) PODOFO_RAISE_ERROR_INFO(ePdfError_InternalLogic, "device not after the document");
    // There is a last byte to look at, since Open refuses an empty document.
    const char last = m_block.Data()[m_size - 1];
    // The update's first object has to start on a line of its own.
    if (last != '\n' && last != '\r') device->Write("\n", 1);
    // Writing may still read objects from the loaded file, which an end-of-file state left over
    // from earlier reads would prevent.
    m_stream.clear();
    if (PdfFileDocument* read = dynamic_cast<PdfFileDocument*>(m_pMemDoc))
        read->WriteUpdate(device);
    else
        m_pMemDoc->WriteUpdate(device, false);
    m_stream.clear();
    CompactXRef(device);
}

// Replaces the cross-reference table that was just written with the text PdfXRefCompactor makes of
// it. Whatever does not fit the conditions leaves the table as written, which is a regular way out
// and not an error.
void PdfSigIncMemDocument::CompactXRef(PdfSignOutputDevice* device) {
    const size_t end = device->Tell();
    const long long at = PdfParser3::StartXref(m_block.Data(), m_size, end);
    // The table must lie inside the new update. The first test also catches a negative offset
    // before the cast to size_t.
    if (at < static_cast<long long>(m_size) || static_cast<size_t>(at) >= end) return;
    const std::string text(m_block.Data() + at, end - static_cast<size_t>(at));
    // Where each object of the document the update was written over is, by
    // its tables: only files whose every section is a classic table, so
    // that no stream section can have moved an object since.
    const PdfRevisionScan scan(m_block.Data(), m_size);
    std::map<long long, PdfRevisionScan::Entry> listed;
    for (const PdfRevisionScan::Section& section : scan.Chain()) {
        if (!section.table || section.xrefStm >= 0 || !section.wellFormed) return;
        // The chain runs from the oldest section to the newest, so later places win: an object at
        // 400 in the first table and at 5200 in the second is kept as 5200.
        for (const auto& entry : section.inUse) listed[entry.first] = entry.second;
    }
    // Listed again only where the object library read the same object.
    std::map<long long, std::pair<long long, size_t>> held;
    // Objects made for this update have no place within the loaded bytes and are left out here.
    for (PdfObject* obj : m_pMemDoc->GetObjects()) {
        const pdf_int64 offset = PdfObjectPlace::Offset(obj);
        if (offset > 0 && static_cast<size_t>(offset) < m_size)
            held[obj->Reference().ObjectNumber()] = {obj->Reference().GenerationNumber(), static_cast<size_t>(offset)};
    }
    const std::string compact =
        PdfXRefCompactor::Compact(text, [&](long long number, long long* generation, size_t* offset) {
            auto it = held.find(number);
            auto entry = listed.find(number);
            // Three witnesses have to agree before an object's old place is used: the library's
            // own offset, the table's entry and the object header found in the bytes. HeaderOf
            // sets *offset, which is then compared with the table.
            if (it == held.end() || entry == listed.end()) return false;
            *generation = it->second.first;
            return scan.HeaderOf(it->second.second, number, *generation, offset) &&
                   *offset == entry->second.offset && *generation == entry->second.generation;
        });
    if (compact.empty()) return;
    device->Seek(static_cast<size_t>(at));
    device->Write(compact.data(), compact.size());
}

// `size` is the full length including the written update, whose bytes must already stand in the
// block. All that hangs on the old parse is deleted before m_size changes. If Open fails, the
// object remains without a parsed document.
void PdfSigIncMemDocument::Reopen(size_t size) {
    if (size == 0 || size > m_block.Capacity()) PODOFO_RAISE_ERROR(ePdfError_ValueOutOfRange);
    ResetUpdate();
    m_pages.clear();
    m_madePages.clear();
    m_parents.clear();
    m_pagesRead = false;
    delete m_pMemDoc;
    m_pMemDoc = nullptr;
    delete m_pSignatureField;
    m_pSignatureField = nullptr;
    delete m_pDevice;
    m_pDevice = nullptr;
    m_size = size;
    Open();
}

// Gives up the parsed document but keeps the bytes, the device and the signature field, so
// ReadFileContent and ReadForVerify go on working. Unintialize can parse the same bytes again
// later.
void PdfSigIncMemDocument::DropParse() {
    ResetUpdate();
    m_pBeacon = nullptr;
    m_pages.clear();
    m_madePages.clear();
    m_parents.clear();
    m_pagesRead = false;
    delete m_pMemDoc;
    m_pMemDoc = nullptr;
}

// Goes back to the document as loaded: objects added for an update vanish with the old parse, and
// the same bytes are parsed again through the same device.
void PdfSigIncMemDocument::Unintialize() {
    ResetUpdate();
    m_pBeacon = nullptr;
    m_pages.clear();
    m_madePages.clear();
    m_parents.clear();
    m_pagesRead = false;
    delete m_pMemDoc;
    m_pMemDoc = nullptr;
    Parse();
}

// Keeps the pointer and not a copy, so the beacon must live until EnsureSignatureObject has used
// it. Open, DropParse and Unintialize clear it, so it has to be set after them; the placeholder
// survives all three.
void PdfSigIncMemDocument::SetSignatureBeacon(const PdfData* beacon) { m_pBeacon = beacon; }

void PdfSigIncMemDocument::SetByteRangePlaceholder(const std::string& placeholder) { m_placeholder = placeholder; }

// 0 stands for "none yet", since a PDF never gives object number 0 to an object in use.
int PdfSigIncMemDocument::GetSignObjectID() const {
    return m_pSignObj ? static_cast<int>(m_pSignObj->Reference().ObjectNumber()) : 0;
}

// All fields signed in one update share this one dictionary, so it is made on first need. The
// beacon and the byte range placeholder must be set before.
PdfObject* PdfSigIncMemDocument::EnsureSignatureObject() {
    if (m_pSignObj) return m_pSignObj;
    if (!m_pBeacon || m_placeholder.empty()) PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidHandle, "no signature beacon");
    PdfObject* obj = m_pMemDoc->GetObjects().CreateObject(PdfDictionary());
    PdfDictionary& dict = obj->GetDictionary();
    m_pSignatureField->FillSignatureDictionary(dict);
    // Both values go in as raw data, which is written out exactly as given; that is why the angle
    // brackets of the hex string are added by hand below.
    dict.AddKey("ByteRange", PdfObject(PdfVariant(PdfData(m_placeholder.c_str()))));
    const std::string contents = "<" + m_pBeacon->data() + ">";
    dict.AddKey("Contents", PdfObject(PdfVariant(PdfData(contents.data(), contents.size()))));
    m_pSignObj = obj;
    return obj;
}

// One picture object serves every appearance of the update, so a seal cut into many parts stores
// its image once.
PdfObject* PdfSigIncMemDocument::EnsureImageObject() {
    if (!m_pImageObj) m_pImageObj = m_pSignatureField->CreateImageObject(&m_pMemDoc->GetObjects());
    return m_pImageObj;
}

// Makes the form if there is none, and replaces a "Fields" entry that is not an array. The array
// is fetched again after AddKey because the dictionary keeps its own copy of the value.
PdfObject* PdfSigIncMemDocument::EnsureFieldsArray() {
    PdfAcroForm* form = m_pMemDoc->GetAcroForm(true, ePdfAcroFormDefaultAppearance_None);
    PdfObject* formObj = form->GetObject();
    PdfObject* fields = formObj->GetIndirectKey("Fields");
    if (fields && fields->IsArray()) return fields;
    formObj->GetDictionary().AddKey("Fields", PdfArray());
    return formObj->GetDictionary().GetKey("Fields");
}

void PdfSigIncMemDocument::AddToPageAnnots(PdfPage* page, const PdfReference& ref) {
    PdfObject* pageObj = page->GetObject();
    PdfObject* annots = pageObj->GetIndirectKey("Annots");
    if (!annots || !annots->IsArray()) {
        pageObj->GetDictionary().AddKey("Annots", PdfArray());
        annots = pageObj->GetDictionary().GetKey("Annots");
    }
    PdfArray& array = annots->GetArray();
    // A reference already listed is not added twice, so PageReferenceField does nothing for the
    // page the field was created on.
    for (const PdfObject& item : array)
        if (item.IsReference() && item.GetReference() == ref) return;
    array.push_back(ref);
}

// A crop box without area is ignored in favour of the media box, so that placement does not
// collapse to nothing.
PdfRect PdfSigIncMemDocument::PageBox(PdfPage* page) const {
    PdfRect crop = page->GetCropBox();
    if (crop.GetWidth() > 0 && crop.GetHeight() > 0) return crop;
    return page->GetMediaBox();
}

// Turns a distance from the top edge into PDF coordinates, which grow upwards. On a box of 595 by
// 842 at the origin, y = 50 and h = 40 give a bottom of 842 - 50 - 40 = 752. Adding the box's left
// and bottom covers boxes that do not start at 0; x and y refer to the unrotated page.
PdfRect PdfSigIncMemDocument::RectFromTop(PdfPage* page, double x, double y, double w, double h) const {
    const PdfRect box = PageBox(page);
    return PdfRect(box.GetLeft() + x, box.GetBottom() + box.GetHeight() - y - h, w, h);
}

// Field and annotation are one dictionary here, so it has to be listed twice: in the form's
// "Fields" and in the page's "Annots". Name, value and appearance are left to the callers.
PdfObject* PdfSigIncMemDocument::CreateWidget(PdfPage* page, const PdfRect& rect) {
    PdfObject* widget = m_pMemDoc->GetObjects().CreateObject(PdfDictionary());
    PdfDictionary& dict = widget->GetDictionary();
    dict.AddKey(PdfName::KeyType, PdfName("Annot"));
    dict.AddKey(PdfName::KeySubtype, PdfName("Widget"));
    dict.AddKey("FT", PdfName("Sig"));
    PdfVariant rectValue;
    rect.ToVariant(rectValue);
    dict.AddKey("Rect", rectValue);
    dict.AddKey("F", PdfVariant(static_cast<pdf_int64>(m_pSignatureField->GetPrintable())));
    dict.AddKey("P", page->GetObject()->Reference());
    EnsureFieldsArray()->GetArray().push_back(widget->Reference());
    AddToPageAnnots(page, widget->Reference());
    return widget;
}

PdfDictionary PdfSigIncMemDocument::AppearanceDictionary(PdfXObject* appearance) {
    PdfDictionary ap;
    ap.AddKey("N", appearance->GetObject()->Reference());
    return ap;
}

void PdfSigIncMemDocument::MarkSigned() {
    // Signatures exist and the file takes only incremental updates.
    m_pMemDoc->GetAcroForm(true, ePdfAcroFormDefaultAppearance_None)
        ->GetObject()
        ->GetDictionary()
        .AddKey("SigFlags", PdfVariant(static_cast<pdf_int64>(3)));
}

// Builds the form that shows one slice of the seal. The whole picture is drawn but shifted, and
// the form's box clips the rest: for a slice 30 wide starting at 30 in a 120 by 120 picture, the
// content has "120 0 0 120 -30 0 cm", so the box from 0 to 30 shows the picture from 30 to 60.
// Returns the index for GetAppearanceObject.
int PdfSigIncMemDocument::CreateAppearanceImg(PdfPage* page, int part, int parts) {
    if (!m_pMemDoc || !page) PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
    if (!m_pSignatureField->HasImage()) PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidHandle, "no seal picture");
    const PdfRect slice = m_pSignatureField->GetImagePartRect(part, parts, 0);
    const int quarter = QuarterTurns(page);
    PdfObject* image = EnsureImageObject();

    PdfXObject* xobj = new PdfXObject(PdfRect(0, 0, slice.GetWidth(), slice.GetHeight()), m_pMemDoc);
    // Stored at once, so that ResetUpdate frees it even if a later step throws; the sizes are
    // filled in at the end.
    m_appearances.push_back(Appearance{xobj, 0, 0});
    PdfObject* obj = xobj->GetObject();
    // One row per quarter turn, each turning the form against the page's rotation so that the seal
    // looks upright. No shift is needed, since a viewer fits the turned box into the widget's
    // rectangle.
    static const int kMatrix[4][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};
    PdfArray matrix;
    for (int v : kMatrix[quarter]) matrix.push_back(PdfVariant(static_cast<pdf_int64>(v)));
    matrix.push_back(PdfVariant(static_cast<pdf_int64>(0)));
    matrix.push_back(PdfVariant(static_cast<pdf_int64>(0)));
    obj->GetDictionary().AddKey("Matrix", matrix);

    PdfObject* resources = obj->GetIndirectKey("Resources");
    if (!resources || !resources->IsDictionary()) {
        obj->GetDictionary().AddKey("Resources", PdfDictionary());
        resources = obj->GetDictionary().GetKey("Resources");
    }
    PdfDictionary xobjects;
    xobjects.AddKey("Im0", image->Reference());
    resources->GetDictionary().AddKey("XObject", xobjects);
    PdfDictionary gs;
    gs.AddKey(PdfName::KeyType, PdfName("ExtGState"));
    // Brings 0 to 255 into the 0 to 1 that PDF uses, so 128 becomes about 0.502. "ca" is the one
    // that acts on images; "CA" is for strokes.
    const double alpha = m_pSignatureField->GetImageAlpha() / 255.0;
    gs.AddKey("ca", PdfVariant(alpha));
    gs.AddKey("CA", PdfVariant(alpha));
    PdfDictionary states;
    states.AddKey("GS0", gs);
    resources->GetDictionary().AddKey("ExtGState", states);

    const double w = m_pSignatureField->GetImageWidth();
    const double h = m_pSignatureField->GetImageHeight();
    const std::string content = "q /GS0 gs " + Number(w) + " 0 0 " + Number(h) + " " +
                                Number(-slice.GetLeft()) + " " + Number(-slice.GetBottom()) +
                                " cm /Im0 Do Q\n";
    obj->GetStream()->Set(content.c_str(), static_cast<pdf_long>(content.size()));

    // With one or three quarter turns the turned box has its sides exchanged: a slice of 30 by 120
    // needs a widget 120 wide and 30 high, or the viewer would stretch it.
    const bool sideways = quarter % 2 == 1;
    m_appearances.back().width = sideways ? slice.GetHeight() : slice.GetWidth();
    m_appearances.back().height = sideways ? slice.GetWidth() : slice.GetHeight();
    return static_cast<int>(m_appearances.size()) - 1;
}

// The object stays owned here, and the pointer ends with the next ResetUpdate.
PdfXObject* PdfSigIncMemDocument::GetAppearanceObject(int index) const {
    if (index < 0 || index >= static_cast<int>(m_appearances.size())) return nullptr;
    return m_appearances[index].xobject;
}

int PdfSigIncMemDocument::CreateSignField(PdfPage* page, PdfXObject* appearance, int x, int y) {
    if (!m_pMemDoc || !page || !appearance) PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
    // The size comes from the stored entry, so only an appearance made by CreateAppearanceImg in
    // the current update is accepted.
    const Appearance* found = nullptr;
    for (const Appearance& a : m_appearances)
        if (a.xobject == appearance) found = &a;
    if (!found) PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidHandle, "unknown appearance");
    // Made before the widget, so that a missing beacon raises before a field has been added to the
    // form or the page.
    PdfObject* sig = EnsureSignatureObject();

    const PdfRect rect = RectFromTop(page, x, y, found->width, found->height);
    PdfObject* widget = CreateWidget(page, rect);
    PdfDictionary& dict = widget->GetDictionary();
    // The widget's object number keeps the names made here apart: object 42 becomes "Signature42".
    dict.AddKey("T", PdfString("Signature" + std::to_string(widget->Reference().ObjectNumber())));
    dict.AddKey("V", sig->Reference());
    dict.AddKey("AP", AppearanceDictionary(appearance));
    MarkSigned();
    m_widgets.push_back(Widget{widget, rect});
    return static_cast<int>(m_widgets.size()) - 1;
}

// An index that does not exist also gives false, the same as a field lying outside the page.
bool PdfSigIncMemDocument::IsSignFieldInPage(PdfPage* page, int field) const {
    if (!page || field < 0 || field >= static_cast<int>(m_widgets.size())) return false;
    const PdfRect box = PageBox(page);
    const PdfRect& r = m_widgets[field].rect;
    return r.GetLeft() >= box.GetLeft() - kPageTolerance && r.GetBottom() >= box.GetBottom() - kPageTolerance &&
           r.GetLeft() + r.GetWidth() <= box.GetLeft() + box.GetWidth() + kPageTolerance &&
           r.GetBottom() + r.GetHeight() <= box.GetBottom() + box.GetHeight() + kPageTolerance;
}

// Lists an existing widget on a further page. The widget itself is unchanged, and its "P" still
// names the page it was created on.
void PdfSigIncMemDocument::PageReferenceField(PdfPage* page, int field) {
    if (!page || field < 0 || field >= static_cast<int>(m_widgets.size())) PODOFO_RAISE_ERROR(ePdfError_ValueOutOfRange);
    AddToPageAnnots(page, m_widgets[field].object->Reference());
}

PdfReference PdfSigIncMemDocument::GetSignFieldReference(int field) const {
    if (field < 0 || field >= static_cast<int>(m_widgets.size())) PODOFO_RAISE_ERROR(ePdfError_ValueOutOfRange);
    return m_widgets[field].object->Reference();
}

// The field gets neither a value nor an appearance, and it is not entered in m_widgets. It
// therefore has no index, and UnsignedFieldSign reaches it by reference.
void PdfSigIncMemDocument::CreateUnSignedField(PdfPage* page, int x, int y, int w, int h, const char* name) {
    if (!m_pMemDoc || !page) PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
    PdfObject* widget = CreateWidget(page, RectFromTop(page, x, y, w, h));
    widget->GetDictionary().AddKey("T", PdfString(name ? name : ""));
}

// Signs a field that is already in the document, whether loaded or just created. Its rectangle and
// name stay as they are, so the viewer scales the appearance to the existing rectangle.
void PdfSigIncMemDocument::UnsignedFieldSign(PdfReference& field, PdfXObject* appearance, bool printable) {
    if (!m_pMemDoc || !appearance) PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
    PdfObject* widget = m_pMemDoc->GetObjects().GetObject(field);
    if (!widget || !widget->IsDictionary()) PODOFO_RAISE_ERROR(ePdfError_InvalidDataType);
    PdfObject* sig = EnsureSignatureObject();
    PdfDictionary& dict = widget->GetDictionary();
    dict.AddKey("V", sig->Reference());
    dict.AddKey("AP", AppearanceDictionary(appearance));
    dict.AddKey("F", PdfVariant(static_cast<pdf_int64>(printable ? m_pSignatureField->GetPrintable() : 0)));
    MarkSigned();
}

// Takes the field out of the form's top-level list only. The widget object stays in the document,
// and its entry on the page is removed separately by RemoveSignFieldFromPage. A document without a
// form is left without one.
void PdfSigIncMemDocument::RemoveSignField(PdfReference& field) {
    if (!m_pMemDoc) PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
    PdfAcroForm* form = m_pMemDoc->GetAcroForm(false);
    if (!form) return;
    PdfObject* fields = form->GetObject()->GetIndirectKey("Fields");
    if (fields && fields->IsArray()) RemoveReference(fields->GetArray(), field);
}

void PdfSigIncMemDocument::RemoveSignFieldFromPage(PdfPage* page, PdfReference& field) {
    if (!page) PODOFO_RAISE_ERROR(ePdfError_InvalidHandle);
    PdfObject* annots = page->GetObject()->GetIndirectKey("Annots");
    if (annots && annots->IsArray()) RemoveReference(annots->GetArray(), field);
}

}  // namespace PoDoFo
