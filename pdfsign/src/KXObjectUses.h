// Finds who uses an object: walks every object a reader reaches from the
// catalog and checks that objects allowed to change after a signature are
// referenced only from where that allowance holds.
#ifndef KX_OBJECT_USES_H
#define KX_OBJECT_USES_H

#include <podofo/podofo.h>

#include <map>

class CKXObjectUses {
public:
    // `doc` must stay loaded while the object lives.
    explicit CKXObjectUses(PoDoFo::PdfMemDocument& doc);

    // `target` may be referenced only from inside object `holder`; an empty
    // holder: from no object at all (the trailer is not an object).
    void Restrict(const PoDoFo::PdfReference& target, const PoDoFo::PdfReference& holder);
    bool Empty() const { return m_targets.empty(); }

    // True when no object reachable from the trailer's "Root" references a
    // restricted target from anywhere but its holder. Values nested deeper
    // than a fixed limit count as a use.
    bool OnlyAllowedUses() const;

private:
    bool ScanValue(const PoDoFo::PdfObject& value, const PoDoFo::PdfReference& holder, int depth,
                   std::vector<PoDoFo::PdfReference>& next) const;
    bool Allowed(const PoDoFo::PdfReference& target, const PoDoFo::PdfReference& holder) const;

    PoDoFo::PdfMemDocument& m_doc;
    std::map<PoDoFo::PdfReference, PoDoFo::PdfReference> m_targets;
};

#endif
