/*
 * Answers where PDF objects are referenced from by handing a callback to a walk of the use index,
 * which reports each use as target, holder and key path. Restrict and Also fill a table of
 * permitted places per target, and OnlyAllowedUses judges the reported uses by it, so the table
 * has to be filled first. Dangling and PlacesOf go through the same index but take no account of
 * the table.
 */
#include "KXObjectUses.h"

using namespace PoDoFo;

CKXObjectUses::CKXObjectUses(PdfMemDocument& doc, Cache* cache) : m_doc(doc), m_cache(cache) {}

void CKXObjectUses::Restrict(const PdfReference& target, const PdfReference& holder, const std::string& key) {
    // Assigning replaces the places already noted for this target, so Restrict has to come before
    // the Also calls that widen it.
    m_targets[target] = {Place{holder, key}};
}

void CKXObjectUses::Also(const PdfReference& target, const PdfReference& holder, const std::string& key) {
    // For a target without an entry this creates one, so Also alone already limits the target to
    // that place.
    m_targets[target].push_back(Place{holder, key});
}

bool CKXObjectUses::Allowed(const PdfReference& target, const PdfReference& holder, const std::string& key) const {
    auto it = m_targets.find(target);
    if (it == m_targets.end()) return true;
    for (const Place& place : it->second) {
        // With the place key "AP/N", the path "AP/N/On" passes because it starts with "AP/N/",
        // while "AP/Names" does not.
        if (place.holder.IsIndirect()) {
            // At the key path or inside it.
            if (place.holder == holder && (place.key.empty() || key == place.key ||
                                           key.compare(0, place.key.size() + 1, place.key + "/") == 0))
                return true;
        } else if (!place.key.empty()) {
            // Only the whole last key counts: "D/OFF" is compared from offset 2, as "OFF", and a
            // path without a slash from its start.
            const size_t last = key.rfind('/');
            if (key.compare(last == std::string::npos ? 0 : last + 1, std::string::npos, place.key) == 0) return true;
        }
    }
    // A place with neither holder nor key matches in no branch above, so a target with only that
    // place is refused every use.
    return false;
}

CKXUseIndex& CKXObjectUses::Index() {
    if (m_cache && m_cache->uses.Data()) return m_cache->uses;
    m_own.For(&m_doc, nullptr, 0);
    return m_own;
}

// Some readers resolve a reference by its number alone, whatever its
// generation: the walks take a use under another generation for a use of
// the object held under that number.
bool CKXObjectUses::OnlyAllowedUses() {
    if (m_targets.empty()) return true;
    std::set<PdfReference> targets;
    for (const auto& entry : m_targets) targets.insert(entry.first);
    return Index().Walk(m_doc, CKXUseIndex::Interest{&targets, false},
                        [this](const PdfReference& target, const PdfReference& holder, const std::string& key) {
                            return Allowed(target, holder, key);
                        });
}

std::set<pdf_objnum> CKXObjectUses::Dangling() {
    std::set<pdf_objnum> missing;
    Index().Walk(m_doc, CKXUseIndex::Interest{nullptr, true},
                 [&](const PdfReference& target, const PdfReference&, const std::string&) {
                     missing.insert(target.ObjectNumber());
                     return true;
                 });
    return missing;
}

bool CKXObjectUses::PlacesOf(const std::set<PdfReference>& targets,
                             std::map<PdfReference, std::vector<Place>>* places) {
    // Cleared before the early return too, so the caller is not left with places from an earlier
    // query.
    places->clear();
    if (targets.empty()) return true;
    return Index().Walk(m_doc, CKXUseIndex::Interest{&targets, false},
                        [&](const PdfReference& target, const PdfReference& holder, const std::string& key) {
                            (*places)[target].push_back(Place{holder, key});
                            return true;
                        });
}
