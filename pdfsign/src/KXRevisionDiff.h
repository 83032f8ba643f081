// Compares a later revision of a PDF with the revision a signature covers,
// object by object, and tells whether every difference is one that sealing
// itself makes.
#ifndef KX_REVISION_DIFF_H
#define KX_REVISION_DIFF_H

#include <podofo/podofo.h>

#include <set>

class CKXRevisionDiff {
public:
    // `signedRev` is the signed revision parsed on its own, `current` the
    // whole file; both must stay loaded while the object lives.
    CKXRevisionDiff(PoDoFo::PdfMemDocument& signedRev, PoDoFo::PdfMemDocument& current);

    // True when the later revisions add or change only: signature fields and
    // their widgets, appearance streams and pictures, the form's "Fields",
    // "SigFlags" and "DR", page "Annots" growing by signature widgets, the
    // document security store, and the update's own bookkeeping ("Info",
    // cross-reference streams, object streams). Anything else, and any
    // change to an object that was signed, makes it false.
    bool OnlySealingChanges();

private:
    bool Unchanged(PoDoFo::PdfObject* oldObj, PoDoFo::PdfObject* newObj) const;
    bool AllowedNew(PoDoFo::PdfObject* obj) const;
    bool AllowedChange(const PoDoFo::PdfReference& ref, PoDoFo::PdfObject* oldObj, PoDoFo::PdfObject* newObj) const;
    bool CatalogChangeAllowed(PoDoFo::PdfObject* oldObj, PoDoFo::PdfObject* newObj) const;
    bool FormChangeAllowed(const PoDoFo::PdfObject* oldForm, const PoDoFo::PdfObject* newForm) const;
    bool PageChangeAllowed(PoDoFo::PdfObject* oldObj, PoDoFo::PdfObject* newObj) const;
    bool FieldChangeAllowed(PoDoFo::PdfObject* oldObj, PoDoFo::PdfObject* newObj) const;
    // `newArr` holds every entry of `oldArr` and, besides, only references
    // to signature fields or widgets.
    bool GrowsBySignatureFields(const PoDoFo::PdfObject* oldArr, const PoDoFo::PdfObject* newArr) const;
    bool IsSignatureField(const PoDoFo::PdfObject* obj) const;

    PoDoFo::PdfMemDocument& m_old;
    PoDoFo::PdfMemDocument& m_new;
    PoDoFo::PdfReference m_newInfo;
    PoDoFo::PdfReference m_oldInfo;
    PoDoFo::PdfReference m_newRoot;
    PoDoFo::PdfReference m_formRef;     // the form dictionary, when indirect
    PoDoFo::PdfReference m_fieldsRef;   // its "Fields" array, when indirect
    std::set<PoDoFo::PdfReference> m_annotArrays;  // pages' "Annots" arrays held as objects
};

#endif
