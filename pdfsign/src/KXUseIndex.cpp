#include "KXUseIndex.h"

#include <algorithm>

#include "KXPdfValue.h"
#include "PdfFileDocument.h"
#include "PdfObjectLookup.h"
#include "PdfObjectPlace.h"
#include "PdfRevisionScan.h"

using namespace PoDoFo;

namespace {

// Nesting of arrays and dictionaries inside one object.
const int kMaxNesting = 64;
const size_t kNone = static_cast<size_t>(-1);

// A reader looks numbers up under a font's width keys: what is named there
// counts as named (a number added there later is judged), but is not read,
// since width arrays are the largest objects of many documents.
bool IsFont(const PdfDictionary& dict) {
    const PdfObject* type = dict.GetKey(PdfName("Type"));
    return type && type->IsName() && type->GetName() == PdfName("Font");
}

bool NumbersOnly(const PdfName& key) {
    return key == PdfName("W") || key == PdfName("W2") || key == PdfName("Widths");
}

using Record = std::function<bool(const PdfReference&, const std::string&)>;

// Every reference of `value` with its key path, `next` getting those to
// follow; false when nested deeper than the limit or `record` says stop.
bool ScanValue(const PdfObject& value, const std::string& key, int depth, const Record& record,
               std::vector<PdfReference>& next) {
    if (depth > kMaxNesting) return false;
    if (value.IsReference()) {
        if (!record(value.GetReference(), key)) return false;
        next.push_back(value.GetReference());
    } else if (value.IsArray()) {
        for (const PdfObject& item : value.GetArray())
            if (!ScanValue(item, key, depth + 1, record, next)) return false;
    } else if (value.IsDictionary()) {
        const bool font = IsFont(value.GetDictionary());
        for (const auto& entry : value.GetDictionary().GetKeys()) {
            // The path of keys from the holder; arrays add none.
            const std::string at = key.empty() ? entry.first.GetName() : key + "/" + entry.first.GetName();
            std::vector<PdfReference> widths;
            if (!ScanValue(*entry.second, at, depth + 1, record, font && NumbersOnly(entry.first) ? widths : next))
                return false;
        }
    }
    return true;
}

// One object a walk reaches, as the document holds it: its place among the
// whole document's objects when it is (or stands for) the definition there.
struct Node {
    size_t pos;
    PdfReference ref;
    const PdfObject* obj;
};

}  // namespace

bool CKXUseIndex::ReadDefinition(PdfMemDocument& doc, const PdfObject& obj, const PdfReference& ref,
                                 const char* data, size_t size, const std::function<bool(const Found&)>& found,
                                 std::vector<Found>* fromValue, std::vector<PdfReference>* follow) {
    fromValue->clear();
    follow->clear();
    const pdf_int64 offset = PdfObjectPlace::Offset(&obj);
    std::vector<PdfRevisionScan::Reference> refs;
    const PdfRevisionScan scan(data, size);
    size_t header = 0;
    if (offset >= 0 && data &&
        scan.HeaderOf(static_cast<size_t>(offset), ref.ObjectNumber(), ref.GenerationNumber(), &header) &&
        scan.References(header, kMaxNesting, &refs)) {
        for (const PdfRevisionScan::Reference& r : refs)
            if (!found(Found{PdfReference(static_cast<pdf_objnum>(r.number), static_cast<pdf_gennum>(r.generation)),
                             r.path, r.widths}))
                return false;
        return true;
    }
    // The document's own reading of the value (`obj` may only stand where it is).
    const PdfObject* value = offset >= 0 ? PdfObjectLookup::In(doc, ref) : nullptr;
    const Record record = [&](const PdfReference& target, const std::string& key) {
        fromValue->push_back(Found{target, key, false});
        return found(fromValue->back());
    };
    // The references the value gives to follow; the others were width keys'.
    if (!ScanValue(value ? *value : obj, std::string(), 0, record, *follow)) return false;
    for (Found& f : *fromValue) f.widths = std::find(follow->begin(), follow->end(), f.target) == follow->end();
    return true;
}

void CKXUseIndex::For(PdfMemDocument* whole, const char* data, size_t size) {
    if (whole == m_whole && data == m_data && size == m_size && (!whole || whole->GetObjects().GetSize() == m_count))
        return;
    *this = CKXUseIndex();
    m_whole = whole;
    m_data = data;
    m_size = size;
    m_count = whole ? whole->GetObjects().GetSize() : 0;
}

bool CKXUseIndex::Serves(PdfMemDocument& doc) const {
    if (!m_whole || m_whole->GetObjects().GetSize() != m_count) return false;
    const PdfFileDocument* revision = dynamic_cast<const PdfFileDocument*>(&doc);
    return &doc == m_whole || (revision && revision->Whole() == m_whole);
}

uint32_t CKXUseIndex::Encode(const Found& found) {
    const size_t pos = PdfObjectLookup::Place(m_whole->GetObjects(), found.target);
    uint32_t code = 0;
    if (pos < m_count) {
        code = static_cast<uint32_t>(pos);
    } else {
        code = static_cast<uint32_t>(m_count + m_escapes.size());
        m_escapes.push_back(found.target);
    }
    return code | (found.widths ? kWidths : 0);
}

namespace {

// The pool's chunks hold kChunkWords words (a longer block has one of its
// own); a slot names its block by chunk and place, and a count below
// kCountInHead (else the block starts with its count).
const uint32_t kPlaceBits = 12, kChunkBits = 16;
const size_t kChunkWords = size_t(1) << kPlaceBits;
const size_t kMaxChunks = (size_t(1) << kChunkBits) - 1;
const uint32_t kCountInHead = 15;

}  // namespace

bool CKXUseIndex::Store(const std::vector<uint32_t>& codes, uint32_t* slot) {
    const bool head = codes.size() >= kCountInHead;
    const size_t words = codes.size() + (head ? 1 : 0);
    const bool own = words > kChunkWords;
    // A chunk past its size holds one long block and takes no other.
    if (own || m_chunks.empty() || m_chunks.back().size() >= kChunkWords ||
        kChunkWords - m_chunks.back().size() < words) {
        if (m_chunks.size() >= kMaxChunks) return false;
        m_chunks.emplace_back();
        m_chunks.back().reserve(own ? words : kChunkWords);
    }
    std::vector<uint32_t>& chunk = m_chunks.back();
    const uint32_t count = head ? 0 : static_cast<uint32_t>(codes.size());
    *slot = kPoolBase + ((count << (kChunkBits + kPlaceBits)) |
                         static_cast<uint32_t>(((m_chunks.size() - 1) << kPlaceBits) | chunk.size()));
    if (head) chunk.push_back(static_cast<uint32_t>(codes.size()));
    chunk.insert(chunk.end(), codes.begin(), codes.end());
    return true;
}

const uint32_t* CKXUseIndex::Block(uint32_t slot, uint32_t* count) const {
    const uint32_t at = slot - kPoolBase;
    const uint32_t chunk = (at >> kPlaceBits) & ((1u << kChunkBits) - 1);
    const uint32_t* begin = m_chunks[chunk].data() + (at & ((1u << kPlaceBits) - 1));
    *count = at >> (kChunkBits + kPlaceBits);
    if (*count == 0) *count = *begin++;
    return begin;
}

const std::vector<size_t>& CKXUseIndex::Unfiled() {
    if (m_unfiledRead) return m_unfiled;
    m_unfiledRead = true;
    PdfVecObjects& all = m_whole->GetObjects();
    for (size_t pos = 0; pos < m_count; ++pos)
        if (!PdfObjectPlace::FromFile(all[pos])) m_unfiled.push_back(pos);
    return m_unfiled;
}

std::string CKXUseIndex::PathAt(size_t pos, size_t index) {
    if (m_slots[pos] == kOwnList) return m_lists[pos][index].path;
    const PdfObject* obj = m_whole->GetObjects()[pos];
    const PdfFileDocument* file = dynamic_cast<const PdfFileDocument*>(m_whole);
    if (file && file->KnowsRootReferences(*obj)) {
        std::string path;
        size_t at = 0;
        file->EachRootReference([&](long long, long long, const std::string& p, bool) {
            if (at++ != index) return true;
            path = p;
            return false;
        });
        return path;
    }
    std::vector<PdfRevisionScan::Reference> refs;
    const PdfRevisionScan scan(m_data, m_size);
    size_t header = 0;
    const PdfReference& ref = obj->Reference();
    if (scan.HeaderOf(static_cast<size_t>(PdfObjectPlace::Offset(obj)), ref.ObjectNumber(), ref.GenerationNumber(),
                      &header) &&
        scan.References(header, kMaxNesting, &refs) && index < refs.size())
        return refs[index].path;
    return std::string();
}

// One walk, as CKXObjectUses::Walk walks: from the catalog, each object the
// document holds once, its references reported and followed in the order
// they are read, the last found first.
class CKXUseIndex::Walker {
public:
    Walker(CKXUseIndex& index, PdfMemDocument& doc, const Interest& interest, const Report& report)
        : m_index(index), m_doc(doc), m_interest(interest), m_report(report) {
        PdfFileDocument* revision = dynamic_cast<PdfFileDocument*>(&doc);
        PdfVecObjects& all = index.m_whole->GetObjects();
        m_whole = &doc == index.m_whole;
        m_sparse = !m_whole && revision && revision->Whole() == index.m_whole;
        m_seen.assign(index.m_count, false);
        if (m_sparse) {
            // Numbers later sections list, and what the whole document made up.
            m_changed.assign(index.m_count, false);
            for (uint32_t number : revision->Changed())
                for (size_t pos = Place(PdfObjectLookup::Number(all, number));
                     pos < index.m_count && all[pos]->Reference().ObjectNumber() == number; ++pos)
                    m_changed[pos] = true;
            for (size_t pos : index.Unfiled()) m_changed[pos] = true;
        }
        if (interest.targets) {
            m_wanted.assign(index.m_count, false);
            for (const PdfReference& target : *interest.targets) {
                const size_t pos = PdfObjectLookup::Place(all, target);
                if (pos < index.m_count) m_wanted[pos] = true;
            }
        }
    }

    bool Run() {
        const PdfReference root = CKXPdfValue::RefOf(m_doc.GetTrailer(), "Root");
        if (Wanted(Resolve(root)) && !m_report(Resolve(root).ref, PdfReference(), std::string())) return false;
        PushWritten(root);
        while (!m_pending.empty()) {
            const uint32_t next = m_pending.back();
            m_pending.pop_back();
            const Node node = next & kWritten ? Resolve(m_written[next & ~kWritten]) : Fast(next);
            if (!node.obj || !See(node)) continue;
            if (!Visit(node)) return false;
        }
        return true;
    }

private:
    // A reference to follow: one of the index's entries (a place or an
    // escape), or, with this bit, one as written, kept aside.
    static constexpr uint32_t kWritten = 0x80000000u;

    void PushWritten(const PdfReference& ref) {
        m_pending.push_back(kWritten | static_cast<uint32_t>(m_written.size()));
        m_written.push_back(ref);
    }

    size_t Place(const PdfObject* obj) const {
        return obj ? PdfObjectLookup::Place(m_index.m_whole->GetObjects(), obj->Reference()) : kNone;
    }

    // The object `ref` names as the document holds it (CKXObjectUses::Held).
    Node Resolve(const PdfReference& ref) const {
        const PdfObject* obj = PdfObjectLookup::Peek(m_doc, ref);
        if (!obj) obj = PdfObjectLookup::PeekNumber(m_doc, ref.ObjectNumber());
        if (!obj) return Node{kNone, ref, nullptr};
        size_t pos = Place(obj);
        if (pos < m_index.m_count) {
            const PdfObject* whole = m_index.m_whole->GetObjects()[pos];
            // The same definition, not another one under that number.
            const pdf_int64 offset = PdfObjectPlace::Offset(obj);
            if (whole != obj && (offset < 0 || PdfObjectPlace::Offset(whole) != offset)) pos = kNone;
        }
        return Node{pos < m_index.m_count ? pos : kNone, obj->Reference(), obj};
    }

    // An entry of the index: the whole document's object at a place is the
    // document's own where the document holds that number as it does.
    Node Fast(uint32_t code) const {
        const size_t at = code & ~kWidths;
        if (at >= m_index.m_count) return Resolve(m_index.m_escapes[at - m_index.m_count]);
        const PdfObject* obj = m_index.m_whole->GetObjects()[at];
        if (m_whole || (m_sparse && !m_changed[at])) return Node{at, obj->Reference(), obj};
        return Resolve(obj->Reference());
    }

    bool See(const Node& node) {
        if (node.pos == kNone) return m_others.insert(node.ref).second;
        if (m_seen[node.pos]) return false;
        m_seen[node.pos] = true;
        return true;
    }

    bool Wanted(const Node& node) const {
        if (m_interest.unheld) return node.obj == nullptr;
        if (!m_interest.targets) return false;
        if (node.pos != kNone) return m_wanted[node.pos];
        return m_interest.targets->count(node.ref) != 0;
    }

    bool Visit(const Node& node) {
        if (node.pos == kNone) return VisitOwn(node);
        const uint32_t slot = m_index.m_slots.empty() ? kUnread : m_index.m_slots[node.pos];
        if (slot == kUnread) return ReadAndVisit(node);
        if (slot == kNoEdges) return true;
        if (slot == kOwnList) return Follow(node, m_index.m_lists[node.pos]);
        uint32_t count = 0;
        const uint32_t* begin = m_index.Block(slot, &count);
        for (uint32_t i = 0; i < count; ++i) {
            const Node target = Fast(begin[i]);
            if (Wanted(target) && !m_report(target.ref, node.ref, m_index.PathAt(node.pos, i))) return false;
        }
        for (uint32_t i = 0; i < count; ++i)
            if (!(begin[i] & kWidths)) m_pending.push_back(begin[i]);
        return true;
    }

    // The references of a definition read before, in their order; those to
    // follow pushed.
    bool Follow(const Node& node, const std::vector<Found>& list) {
        for (const Found& found : list) {
            const Node target = Resolve(found.target);
            if (Wanted(target) && !m_report(target.ref, node.ref, found.path)) return false;
        }
        for (const Found& found : list)
            if (!found.widths) PushWritten(found.target);
        return true;
    }

    // Reads a definition, reporting each reference as it comes and pushing
    // those to follow as a first reading does: all but those under width
    // keys, once per place the value gives them. `codes` gets the index's
    // entries of a plainly written one (else `list` its references), `list`
    // the references of one read from its value.
    bool Read(const Node& node, std::vector<uint32_t>* codes, std::vector<Found>* list) {
        std::vector<Found> fromValue;
        std::vector<PdfReference> follow;
        const std::function<bool(const Found&)> take = [&](const Found& found) {
            const Node target = Resolve(found.target);
            if (Wanted(target) && !m_report(target.ref, node.ref, found.path)) return false;
            if (!fromValue.empty()) return true;  // listed there
            if (codes) codes->push_back(m_index.Encode(found));
            else if (list) list->push_back(found);
            return true;
        };
        // The page tree's root of a file of this layer's loader, read by the
        // same scanner while loading (dropped there once kept here).
        PdfFileDocument* file = dynamic_cast<PdfFileDocument*>(m_index.m_whole);
        const bool known = file && m_index.m_data == (file->Source() ? file->Source()->data : nullptr) &&
                           m_index.m_size == file->Source()->size && file->KnowsRootReferences(*node.obj);
        const bool ok =
            known ? file->EachRootReference([&](long long number, long long generation, const std::string& path,
                                                bool widths) {
                return take(Found{PdfReference(static_cast<pdf_objnum>(number), static_cast<pdf_gennum>(generation)),
                                  path, widths});
            })
                  : ReadDefinition(m_doc, *node.obj, node.ref, m_index.m_data, m_index.m_size, take, &fromValue,
                                   &follow);
        if (!ok) return false;
        if (known && codes) file->DropRootReferences();
        if (!fromValue.empty()) {
            if (codes) codes->clear();
            if (list) *list = std::move(fromValue);
            for (const PdfReference& ref : follow) PushWritten(ref);
            return true;
        }
        if (codes) {
            for (uint32_t code : *codes)
                if (!(code & kWidths)) m_pending.push_back(code);
        } else if (list) {
            for (const Found& found : *list)
                if (!found.widths) PushWritten(found.target);
        }
        return true;
    }

    // First reading of the whole document's definition at the node's place,
    // kept unless the reading stopped short.
    bool ReadAndVisit(const Node& node) {
        std::vector<uint32_t> codes;
        std::vector<Found> list;
        if (!Read(node, &codes, &list)) return false;
        if (PdfObjectPlace::Offset(node.obj) < 0) return true;
        if (m_index.m_slots.empty()) m_index.m_slots.assign(m_index.m_count, kUnread);
        uint32_t& slot = m_index.m_slots[node.pos];
        if (!list.empty()) {
            slot = kOwnList;
            m_index.m_lists[node.pos] = std::move(list);
        } else if (codes.empty()) {
            slot = kNoEdges;
        } else {
            if (!m_index.Store(codes, &slot)) slot = kUnread;
        }
        return true;
    }

    // A definition of the document's own: read once per walk.
    bool VisitOwn(const Node& node) {
        const pdf_int64 offset = PdfObjectPlace::Offset(node.obj);
        auto hit = offset >= 0 ? m_own.find(offset) : m_own.end();
        if (hit != m_own.end()) return Follow(node, hit->second);
        std::vector<Found> list;
        if (!Read(node, nullptr, &list)) return false;
        if (offset >= 0) m_own.emplace(offset, std::move(list));
        return true;
    }

    CKXUseIndex& m_index;
    PdfMemDocument& m_doc;
    const Interest& m_interest;
    const Report& m_report;
    bool m_whole = false;
    bool m_sparse = false;
    std::vector<bool> m_seen;
    std::vector<bool> m_changed;  // places whose numbers the revision holds otherwise
    std::vector<bool> m_wanted;   // places of the targets reported
    std::set<PdfReference> m_others;
    std::map<pdf_int64, std::vector<Found>> m_own;
    std::vector<uint32_t> m_pending;
    std::vector<PdfReference> m_written;
};

bool CKXUseIndex::Walk(PdfMemDocument& doc, const Interest& interest, const Report& report) {
    Walker walker(*this, doc, interest, report);
    return walker.Run();
}
