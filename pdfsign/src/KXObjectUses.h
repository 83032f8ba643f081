// Finds who uses an object: walks every object a reader reaches from the
// catalog and checks that objects allowed to change after a signature are
// referenced only from where that allowance holds.
#ifndef KX_OBJECT_USES_H
#define KX_OBJECT_USES_H

#include <podofo/podofo.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "KXFileCache.h"

class CKXObjectUses {
public:
    // Where an object is referenced from: inside object `holder`, at key
    // path `key` ("D/OFF"; arrays add none). In PlacesOf's answer an empty
    // holder is the trailer; for Restrict and Also see there.
    struct Place {
        PoDoFo::PdfReference holder;
        std::string key;
    };
    using Cache = CKXFileCache;

    // `doc` (and `cache`, when given) must stay while the object lives. The
    // references of what the walks read are kept in the cache for the other
    // walks over the same file (CKXUseIndex).
    explicit CKXObjectUses(PoDoFo::PdfMemDocument& doc, Cache* cache = nullptr);

    // `target` may be referenced only from inside object `holder`, at or
    // under its key path `key` ("AP/N"; anywhere when empty, the way arrays
    // hold them); an empty holder with no key: from no object at all (the
    // trailer is not an object).
    void Restrict(const PoDoFo::PdfReference& target, const PoDoFo::PdfReference& holder,
                  const std::string& key = std::string());
    // One more place `target` may be referenced from; an empty holder with
    // a key: from any object, at a path whose last key is `key`.
    void Also(const PoDoFo::PdfReference& target, const PoDoFo::PdfReference& holder, const std::string& key);
    bool Empty() const { return m_targets.empty(); }

    // True when no object reachable from the trailer's "Root" references a
    // restricted target from anywhere but its places. Values nested deeper
    // than a fixed limit count as a use.
    bool OnlyAllowedUses();
    // Numbers that objects reachable from "Root" refer to but the document
    // does not hold (a reader shows them as null).
    std::set<PoDoFo::pdf_objnum> Dangling();
    // Every place from which an object reachable from "Root" references one
    // of `targets`, per target (a target nothing reachable references gets
    // no entry): an object that plays several roles is judged by each of
    // them. False when values nested deeper than the limit left the list
    // incomplete. A query of its own, apart from the restrictions above.
    bool PlacesOf(const std::set<PoDoFo::PdfReference>& targets,
                  std::map<PoDoFo::PdfReference, std::vector<Place>>* places);

private:
    bool Allowed(const PoDoFo::PdfReference& target, const PoDoFo::PdfReference& holder, const std::string& key) const;
    CKXUseIndex& Index();

    PoDoFo::PdfMemDocument& m_doc;
    Cache* m_cache;
    CKXUseIndex m_own;  // without a cache
    std::map<PoDoFo::PdfReference, std::vector<Place>> m_targets;
};

#endif
