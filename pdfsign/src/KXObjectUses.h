// Finds who uses an object: walks every object a reader reaches from the
// catalog and checks that objects allowed to change after a signature are
// referenced only from where that allowance holds.
#ifndef KX_OBJECT_USES_H
#define KX_OBJECT_USES_H

#include <podofo/podofo.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class CKXObjectUses {
public:
    // `doc` must stay loaded while the object lives.
    explicit CKXObjectUses(PoDoFo::PdfMemDocument& doc);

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
    bool OnlyAllowedUses() const;
    // Numbers that objects reachable from "Root" refer to but the document
    // does not hold (a reader shows them as null).
    std::set<PoDoFo::pdf_objnum> Dangling() const;

private:
    struct Place {
        PoDoFo::PdfReference holder;
        std::string key;
    };
    // Calls `use(target, holder, path)` for every reference reachable from
    // "Root", `path` being the keys from the holder down to it; stops at the
    // first false.
    using Use = std::function<bool(const PoDoFo::PdfReference&, const PoDoFo::PdfReference&, const std::string&)>;
    bool Walk(const Use& use) const;
    bool ScanValue(const PoDoFo::PdfObject& value, const PoDoFo::PdfReference& holder, const std::string& key,
                   int depth, const Use& use, std::vector<PoDoFo::PdfReference>& next) const;
    bool Allowed(const PoDoFo::PdfReference& target, const PoDoFo::PdfReference& holder, const std::string& key) const;

    PoDoFo::PdfMemDocument& m_doc;
    std::map<PoDoFo::PdfReference, std::vector<Place>> m_targets;
};

#endif
