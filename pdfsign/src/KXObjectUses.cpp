#include "KXObjectUses.h"

#include <algorithm>

#include "KXPdfValue.h"
#include "PdfObjectPlace.h"
#include "PdfRevisionScan.h"

using namespace PoDoFo;

namespace {

// Nesting of arrays and dictionaries inside one object.
const int kMaxNesting = 64;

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

}  // namespace

CKXObjectUses::CKXObjectUses(PdfMemDocument& doc, Cache* cache, bool wholeFile)
    : m_doc(doc), m_cache(cache), m_wholeFile(cache && wholeFile) {}

void CKXObjectUses::Restrict(const PdfReference& target, const PdfReference& holder, const std::string& key) {
    m_targets[target] = {Place{holder, key}};
}

void CKXObjectUses::Also(const PdfReference& target, const PdfReference& holder, const std::string& key) {
    m_targets[target].push_back(Place{holder, key});
}

bool CKXObjectUses::Allowed(const PdfReference& target, const PdfReference& holder, const std::string& key) const {
    auto it = m_targets.find(target);
    if (it == m_targets.end()) return true;
    for (const Place& place : it->second) {
        if (place.holder.IsIndirect()) {
            // At the key path or inside it.
            if (place.holder == holder && (place.key.empty() || key == place.key ||
                                           key.compare(0, place.key.size() + 1, place.key + "/") == 0))
                return true;
        } else if (!place.key.empty()) {
            const size_t last = key.rfind('/');
            if (key.compare(last == std::string::npos ? 0 : last + 1, std::string::npos, place.key) == 0) return true;
        }
    }
    return false;
}

bool CKXObjectUses::ScanValue(const PdfObject& value, const PdfReference& holder, const std::string& key, int depth,
                              const Use& use, std::vector<PdfReference>& next) const {
    if (depth > kMaxNesting) return false;
    if (value.IsReference()) {
        if (!use(value.GetReference(), holder, key)) return false;
        next.push_back(value.GetReference());
    } else if (value.IsArray()) {
        for (const PdfObject& item : value.GetArray())
            if (!ScanValue(item, holder, key, depth + 1, use, next)) return false;
    } else if (value.IsDictionary()) {
        const bool font = IsFont(value.GetDictionary());
        for (const auto& entry : value.GetDictionary().GetKeys()) {
            // The path of keys from the holder; arrays add none.
            const std::string at = key.empty() ? entry.first.GetName() : key + "/" + entry.first.GetName();
            std::vector<PdfReference> widths;
            if (!ScanValue(*entry.second, holder, at, depth + 1, use, font && NumbersOnly(entry.first) ? widths : next))
                return false;
        }
    }
    return true;
}

bool CKXObjectUses::ScanObject(const PdfObject& obj, const PdfReference& ref, const Use& use,
                               std::vector<PdfReference>& next) const {
    const pdf_int64 offset = m_cache ? PdfObjectPlace::Offset(&obj) : -1;
    if (offset < 0) return ScanValue(obj, ref, std::string(), 0, use, next);
    auto hit = m_cache->byOffset.find(offset);
    if (hit != m_cache->byOffset.end()) {
        for (const Found& found : hit->second) {
            if (!use(found.target, ref, found.path)) return false;
            if (!found.widths) next.push_back(found.target);
        }
        return true;
    }
    std::vector<Found> found;
    std::vector<PdfRevisionScan::Reference> read;
    const PdfRevisionScan scan(m_cache->data, m_cache->size);
    size_t header = 0;
    if (m_cache->data && scan.HeaderOf(static_cast<size_t>(offset), ref.ObjectNumber(), ref.GenerationNumber(), &header) &&
        scan.References(header, kMaxNesting, &read)) {
        for (const PdfRevisionScan::Reference& r : read) {
            const PdfReference target(static_cast<pdf_objnum>(r.number), static_cast<pdf_gennum>(r.generation));
            if (!use(target, ref, r.path)) return false;
            if (!r.widths) next.push_back(target);
            found.push_back(Found{target, r.path, r.widths});
        }
        m_cache->byOffset.emplace(offset, std::move(found));
        return true;
    }
    const Use record = [&](const PdfReference& target, const PdfReference& holder, const std::string& key) {
        found.push_back(Found{target, key, false});
        return use(target, holder, key);
    };
    // The references the value gives to follow; the others were width keys'.
    std::vector<PdfReference> follow;
    if (!ScanValue(obj, ref, std::string(), 0, record, follow)) return false;
    for (Found& f : found) f.widths = std::find(follow.begin(), follow.end(), f.target) == follow.end();
    next.insert(next.end(), follow.begin(), follow.end());
    m_cache->byOffset.emplace(offset, std::move(found));
    return true;
}

void CKXObjectUses::Cache::Forget(size_t end, const std::set<pdf_int64>& keep) {
    const auto drop = [&](auto& byOffset) {
        for (auto it = byOffset.begin(); it != byOffset.end() && it->first < static_cast<pdf_int64>(end);)
            it = keep.count(it->first) ? std::next(it) : byOffset.erase(it);
    };
    drop(byOffset);
    drop(ends);
    drop(texts);
}

PdfReference CKXObjectUses::Held(const PdfReference& ref) const {
    const PdfVecObjects& objects = m_doc.GetObjects();
    if (objects.GetObject(ref)) return ref;  // also sorts the objects by reference
    const PdfReference first(ref.ObjectNumber(), 0);
    auto it = std::lower_bound(objects.begin(), objects.end(), first,
                               [](const PdfObject* obj, const PdfReference& r) { return obj->Reference() < r; });
    if (it != objects.end() && (*it)->Reference().ObjectNumber() == ref.ObjectNumber()) return (*it)->Reference();
    return ref;
}

bool CKXObjectUses::Walk(const Use& use) const {
    // Some readers resolve a reference by its number alone, whatever its
    // generation: a use under another generation is a use all the same.
    const Use held = [&](const PdfReference& target, const PdfReference& holder, const std::string& key) {
        return use(Held(target), holder, key);
    };
    const PdfReference root = CKXPdfValue::RefOf(m_doc.GetTrailer(), "Root");
    if (!held(root, PdfReference(), std::string())) return false;
    std::set<PdfReference> seen;
    std::vector<PdfReference> pending{root};
    while (!pending.empty()) {
        const PdfReference ref = Held(pending.back());
        pending.pop_back();
        if (!seen.insert(ref).second) continue;
        const PdfObject* obj = m_doc.GetObjects().GetObject(ref);
        if (obj && !ScanObject(*obj, ref, held, pending)) return false;
    }
    return true;
}

const CKXObjectUses::Cache::Uses& CKXObjectUses::WholeFileUses() const {
    Cache::Uses& uses = m_cache->uses;
    if (uses.doc == &m_doc) return uses;
    uses = Cache::Uses();
    try {
        uses.deep = !Walk([&](const PdfReference& target, const PdfReference& holder, const std::string& key) {
            uses.inOrder.emplace_back(target, Place{holder, key});
            return true;
        });
    } catch (...) {
        uses.failure = std::current_exception();
    }
    uses.doc = &m_doc;
    return uses;
}

bool CKXObjectUses::OnlyAllowedUses() const {
    if (m_targets.empty()) return true;
    if (m_wholeFile) {
        // The same walk for every signature of the file, only what it
        // restricts differs: its uses are judged in its order, and it ends
        // as the walk did.
        const Cache::Uses& uses = WholeFileUses();
        for (const auto& use : uses.inOrder)
            if (!Allowed(use.first, use.second.holder, use.second.key)) return false;
        if (uses.failure) std::rethrow_exception(uses.failure);
        return !uses.deep;
    }
    return Walk([this](const PdfReference& target, const PdfReference& holder, const std::string& key) {
        return Allowed(target, holder, key);
    });
}

std::set<pdf_objnum> CKXObjectUses::Dangling() const {
    std::set<pdf_objnum> missing;
    Walk([&](const PdfReference& target, const PdfReference&, const std::string&) {
        if (!m_doc.GetObjects().GetObject(target)) missing.insert(target.ObjectNumber());
        return true;
    });
    return missing;
}

bool CKXObjectUses::PlacesOf(const std::set<PdfReference>& targets,
                             std::map<PdfReference, std::vector<Place>>* places) const {
    places->clear();
    if (targets.empty()) return true;
    return Walk([&](const PdfReference& target, const PdfReference& holder, const std::string& key) {
        if (targets.count(target)) (*places)[target].push_back(Place{holder, key});
        return true;
    });
}
