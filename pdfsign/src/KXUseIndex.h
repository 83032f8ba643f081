// The references each definition of one loaded file makes, read once for
// the checks of all its signatures, and walks over them from a document's
// catalog that report what CKXObjectUses's walk reports, in its order: for
// the file's whole document, and for a revision read against it
// (PdfFileDocument::LoadRevision), whose objects are the whole document's
// but for the few later updates changed.
#ifndef KX_USE_INDEX_H
#define KX_USE_INDEX_H

#include <podofo/podofo.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class CKXUseIndex {
public:
    // One reference a definition makes, at key path `path`; `widths`: under
    // a font's width keys, where it counts as named but is not followed.
    struct Found {
        PoDoFo::PdfReference target;
        std::string path;
        bool widths;
    };
    // Called with each use reported, the target as the document holds it
    // (CKXObjectUses::Held), the object holding the reference and its key
    // path; false stops the walk.
    using Report = std::function<bool(const PoDoFo::PdfReference& target, const PoDoFo::PdfReference& holder,
                                      const std::string& path)>;
    // The uses reported: of the targets `targets` holds, or of those the
    // document does not hold (`unheld`).
    struct Interest {
        const std::set<PoDoFo::PdfReference>* targets;
        bool unheld;
    };

    // For the whole document `whole` loaded from `size` bytes at `data`;
    // what was read is dropped when any of them differs.
    void For(PoDoFo::PdfMemDocument* whole, const char* data, size_t size);
    const char* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    // `doc` is the whole document or a revision read against it.
    bool Serves(PoDoFo::PdfMemDocument& doc) const;
    // Walks from `doc`'s catalog as CKXObjectUses walks; false when a value
    // nested deeper than the limit ended the walk or `report` stopped it.
    bool Walk(PoDoFo::PdfMemDocument& doc, const Interest& interest, const Report& report);

    // The references of the definition `obj` (held by `doc` under `ref`)
    // stands for, each given to `found` as read (false stops): from the
    // file's bytes where it is plainly written, else from the document's
    // reading of its value, then also listed in `fromValue`, and those to
    // follow in `follow`. False when stopped or nested deeper than the limit.
    static bool ReadDefinition(PoDoFo::PdfMemDocument& doc, const PoDoFo::PdfObject& obj,
                               const PoDoFo::PdfReference& ref, const char* data, size_t size,
                               const std::function<bool(const Found&)>& found, std::vector<Found>* fromValue,
                               std::vector<PoDoFo::PdfReference>* follow);

private:
    class Walker;
    friend class Walker;
    // An entry of the pool names the whole document's object at a place
    // below the object count; above it, an entry of `m_escapes`.
    static constexpr uint32_t kWidths = 0x80000000u;
    static constexpr uint32_t kUnread = 0, kNoEdges = 1, kOwnList = 2, kPoolBase = 3;

    uint32_t Encode(const Found& found);
    // The key path of the `index`-th reference the object at `pos` makes.
    std::string PathAt(size_t pos, size_t index);
    // Places of the whole document's objects not read from the file (one
    // made up on loading), found once.
    const std::vector<size_t>& Unfiled();

    PoDoFo::PdfMemDocument* m_whole = nullptr;
    const char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_count = 0;                         // the whole document's objects
    // Keeps a read object's count and references in one block of a chunk
    // (no chunk grows: none is copied as the pool grows); false when full.
    bool Store(const std::vector<uint32_t>& codes, uint32_t* slot);
    const uint32_t* Block(uint32_t slot, uint32_t* count) const;

    std::vector<uint32_t> m_slots;  // per object: kUnread, kNoEdges, kOwnList or kPoolBase + chunk and place
    std::vector<std::vector<uint32_t>> m_chunks;  // per object read: its count, then its references
    std::vector<PoDoFo::PdfReference> m_escapes;  // references to no object of the whole document as written
    std::map<size_t, std::vector<Found>> m_lists;  // objects read from their values
    std::vector<size_t> m_unfiled;
    bool m_unfiledRead = false;
};

#endif
