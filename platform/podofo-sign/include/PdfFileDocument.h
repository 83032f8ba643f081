#ifndef PDF_FILE_DOCUMENT_H
#define PDF_FILE_DOCUMENT_H

#include <podofo/podofo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PdfPlainXRef.h"

namespace PoDoFo {

class PdfFileObject;

// What the objects of one loaded file read from; lives as long as they do.
struct PdfFileSource {
    PdfRefCountedInputDevice device;
    PdfRefCountedBuffer buffer;
    // The bytes the device reads.
    const char* data;
    size_t size;
    // The parser of each object whose reading failed, kept in the state the
    // failure left it in: the library's own object retries from there.
    mutable std::map<const PdfObject*, std::unique_ptr<PdfParserObject>> failed;
};

// Holds the source so that it outlives the document's objects.
class PdfFileSourceHolder {
protected:
    std::unique_ptr<PdfFileSource> m_source;
};

// A document loaded for update as the object library loads one, with
// objects that read themselves on first use (PdfFileObject) in place of
// the library's parser objects, which cost a tokenizer each. Only files
// whose every cross-reference section is a plainly written table, without
// encryption, are loaded so: Load returns null for any other, and the
// caller asks the library.
class PdfFileDocument : private PdfFileSourceHolder, public PdfMemDocument {
public:
    // The older sections' trailers of one file, kept by its holder for the
    // loads of its revisions (valid while the bytes before each stay as they are).
    struct Trailers {
        struct Read {
            std::unique_ptr<PdfObject> value;
            size_t end;  // where the parser stopped
        };
        std::map<size_t, Read> read;  // by the offset of "trailer"
    };

    // The document made of the `len` bytes at `data`, which `device` reads
    // too (the device must outlive it); null when the library is to load it.
    // `trailers`, when given, keeps what is parsed for the next load.
    static PdfFileDocument* Load(const char* data, size_t len, const PdfRefCountedInputDevice& device,
                                 Trailers* trailers = nullptr);

    // The revision of the first `end` bytes of the file `whole` was loaded
    // from, as Load makes it of them, but holding only what it does not hold
    // as `whole` does: each definition both take from the same section, read
    // within those bytes, is `whole`'s object, found through Find. Null where
    // that cannot be told without reading the revision's tables whole (its
    // sections are not the last ones of `whole`'s chain, `whole` changed
    // since it was loaded, ...): the caller then loads the revision itself.
    // `whole` and `device` (over the same bytes) must outlive it.
    static PdfFileDocument* LoadRevision(PdfFileDocument& whole, size_t end, const PdfRefCountedInputDevice& device,
                                         Trailers* trailers = nullptr);

    // What the objects read from (null before loading).
    const PdfFileSource* Source() const { return m_source.get(); }

    // The object held under `ref`, as the library's lookup finds it (without
    // making an object for each lookup); for a revision of LoadRevision, also
    // those of the whole document it shares.
    PdfObject* Find(const PdfReference& ref);
    // The object held under number `number`, the lowest generation first.
    PdfObject* FindNumber(uint32_t number);
    // The same without reading anything: for a revision, the whole
    // document's object where Find would copy it, which stands where the
    // copy would (its place, not its value, is the revision's).
    const PdfObject* Peek(const PdfReference& ref);
    const PdfObject* PeekNumber(uint32_t number);
    // A revision of LoadRevision: the document it shares objects with, and
    // the numbers it holds otherwise than that document does, or holds
    // objects of its own for (ascending). Null and empty for any other.
    PdfFileDocument* Whole() const { return m_whole; }
    const std::vector<uint32_t>& Differing() const { return m_differing; }
    // Of those, the numbers later sections list (the others are copies).
    const std::vector<uint32_t>& Changed() const { return m_changed; }

    // Where the definition of an object of this document read from the file
    // ends, as the revision scanner reads it; 0 when that is not known.
    size_t DefinitionEnd(const PdfObject* obj);

    // The references of the page tree's root as the revision scanner reads
    // its definition (PdfRevisionScan::References, at most 64 levels deep),
    // read while loading, before the objects take their memory: reading a
    // root of many kids takes several times the memory of its kids. True
    // when `obj` is that definition and they were read.
    bool KnowsRootReferences(const PdfObject& obj) const;
    // Gives them in order to `each` (number, generation, key path, under a
    // font's width keys); false when `each` stopped.
    bool EachRootReference(
        const std::function<bool(long long, long long, const std::string&, bool)>& each) const;
    // Once they are kept elsewhere.
    void DropRootReferences();

    // Writes what changed as an update after the loaded bytes, as the
    // library writes one for a document it loaded for update (its own
    // WriteUpdate refuses this document).
    void WriteUpdate(PdfOutputDevice* device);

    ~PdfFileDocument() override;

private:
    // One cross-reference section the load read, as its revisions need it.
    struct Listing {
        size_t at;          // its "xref"
        size_t keyword;     // its "trailer"
        size_t reach;       // one past the last number its subsections span
        size_t headersEnd;  // where the last header of the entries the document takes from it ends
        size_t lastHeader;  // where the last of those headers starts
        std::vector<uint32_t> fresh;  // numbers whose entry the document takes from it (none for the oldest)
        // Its entries for numbers a newer section lists too, by number.
        std::vector<std::pair<uint32_t, PdfPlainXRef::Entry>> relisted;
    };

    PdfFileDocument();
    // Fills the document; false, with nothing certain, when the library is to load it.
    bool Fill(const char* data, size_t len, const PdfRefCountedInputDevice& device, Trailers* trailers);
    bool FillRevision(PdfFileDocument& whole, size_t len, const PdfRefCountedInputDevice& device, Trailers* trailers);
    // The newest trailer and its checks; null when the library is to load the file.
    std::unique_ptr<PdfParserObject> NewestTrailer(size_t last, pdf_int64* size);
    bool ReadSections(const char* data, size_t len, size_t start, size_t last, PdfObject* trailer,
                      Trailers* trailers, std::vector<PdfPlainXRef::Entry>* entries, std::vector<uint16_t>* from);
    bool ReadTable(const char* data, size_t len, size_t at, size_t section, std::vector<PdfPlainXRef::Entry>* entries,
                   std::vector<uint16_t>* from, size_t* keyword);
    // The sections of the revision: `whole`'s from the one at `start` on,
    // its trailers merged into `trailer`; the index of the first, or -1.
    long FollowSections(const PdfFileDocument& whole, size_t len, size_t start, size_t last, PdfObject* trailer,
                        Trailers* trailers);
    // The trailer's "Prev": false when not a usable offset below `len`.
    static bool PrevOf(const PdfObject& keys, size_t len, bool* has, size_t* prev);
    const PdfObject* OlderTrailer(size_t keyword, size_t len, Trailers* trailers, std::unique_ptr<PdfObject>* own);
    std::unique_ptr<PdfParserObject> ReadPagesRoot(const PdfObject& trailer,
                                                   const std::vector<PdfPlainXRef::Entry>& entries);
    void ReadRootReferences(const PdfObject& root, const std::vector<PdfPlainXRef::Entry>& entries);
    std::unique_ptr<PdfParserObject> ReadListed(const PdfObject* ref, const std::vector<PdfPlainXRef::Entry>& entries);
    bool AddObjects(const char* data, size_t len, const std::vector<PdfPlainXRef::Entry>& entries,
                    const std::vector<uint16_t>& from);
    // The revision's own objects and those of `whole` it names for the
    // object library (catalog, page tree root, lengths); false when a
    // definition of its own is not plainly written.
    bool AddRevisionObjects(PdfFileDocument& whole, size_t first, pdf_int64 size, const PdfObject& trailer,
                            bool* wholeRoot);
    // The entry the revision's sections from `first` on give `number`.
    PdfPlainXRef::Entry RevisionEntry(const PdfFileDocument& whole, size_t first, uint32_t number) const;
    struct Own {
        std::vector<PdfObject*> objects;  // freed unless taken by the document
        std::set<PdfReference> refs;
        ~Own() {
            for (PdfObject* obj : objects) delete obj;
        }
    };
    void CopyOfWhole(PdfFileDocument& whole, const PdfReference& ref, Own* own);
    void TakeOwn(Own* own);
    // `m_whole`'s object that the revision holds as it is (no newer section
    // lists its number), null for any other.
    const PdfFileObject* WholeObject(const PdfReference& ref) const;
    PdfObject* Copied(const PdfFileObject& whole);
    static bool TypeOrCountNamed(const PdfObject& root);
    const std::vector<std::pair<uint32_t, uint32_t>>& Late();
    static bool CatalogVersion(PdfObject* trailer, EPdfVersion* version);
    // `pages`: the page tree is made as the library makes it (a revision
    // whose root is its whole document's, read alike, needs none).
    void InitFromTrailer(PdfObject* trailer, bool pages = true);

    // Where the newest section starts: the update's "Prev".
    pdf_int64 m_prevXRef = 0;
    EPdfVersion m_sourceVersion = ePdfVersion_Default;
    // The sections read, newest first; empty when too large to keep.
    std::vector<Listing> m_listings;
    // Objects the load made (an information dictionary made up included).
    size_t m_loaded = 0;
    // The places of the objects whose definitions do not end before the
    // next section's table, with where they end (0: not known), in order.
    std::vector<std::pair<uint32_t, uint32_t>> m_late;
    bool m_lateRead = false;
    // Where other definitions asked for end, by offset.
    std::map<pdf_int64, size_t> m_ends;
    // The page tree root's references: where its definition is, each
    // reference (number, generation, path index, widths) and the paths.
    struct RootReference {
        uint32_t number;
        uint16_t generation;
        uint8_t path;
        bool widths;
    };
    PdfReference m_rootRef;
    pdf_int64 m_rootOffset = -1;
    std::vector<RootReference> m_rootRefs;
    std::vector<std::string> m_rootPaths;
    // A revision of LoadRevision.
    PdfFileDocument* m_whole = nullptr;
    std::vector<uint32_t> m_differing;
    std::vector<uint32_t> m_changed;  // numbers newer sections list
    // Copies of `m_whole`'s objects asked for, found there alone (nothing
    // iterates them: each stands for the same object of `m_whole`).
    std::unique_ptr<PdfVecObjects> m_copies;
};

}  // namespace PoDoFo

#endif
