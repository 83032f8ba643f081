// Compares a later revision of a PDF with the revision a signature covers,
// object by object, and tells whether every difference is one that sealing
// and signing tools themselves make.
#ifndef KX_REVISION_DIFF_H
#define KX_REVISION_DIFF_H

#include <podofo/podofo.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KXFormResources.h"
#include "KXObjectUses.h"

class CKXRevisionDiff {
public:
    // `signedRev` is the signed revision parsed on its own, `current` the
    // whole file; both must stay loaded while the object lives.
    CKXRevisionDiff(PoDoFo::PdfMemDocument& signedRev, PoDoFo::PdfMemDocument& current,
                    CKXObjectUses::Cache* cache = nullptr);

    // True when the later revisions add or change only: signature fields and
    // their widgets (a field being signed may get "V", "AP", "AS", "F" and
    // "M", and its own appearance streams may be rewritten or dropped),
    // appearance streams and pictures, the form's "Fields", "SigFlags" and
    // "DR" (gaining names, but none a field asks for), page "Annots" growing by new signature
    // widgets of that page (the form's "Fields" by new signature fields; an
    // array held as an object of its own is judged by every place that uses
    // it in either revision, and may have no other use), the document
    // security store, the catalog's "Extensions", "Version" and XMP
    // "Metadata", the document information dictionary, and the update's own
    // bookkeeping (cross-reference and object streams). Objects allowed to
    // change must not be used from anywhere else than their own key path;
    // the field rule holds only for fields and widgets the signed revision's
    // form and pages list; new signature fields carry no actions; no new
    // object may take a number the signed revision already names. Anything
    // else, and any other change to an object that was signed, makes it
    // false. Objects the object library made up on loading are neither
    // compared nor allowed.
    bool OnlySealingChanges();
    // The signed revision is certified with permission `level`: 1 allows
    // only security store data and document time stamps (sub-filter
    // "ETSI.RFC3161") whose widgets show nothing after it; 2 and 3
    // allow fields filled in as well (annotations are not judged: 3 is 2).
    void SetCertification(int level) { m_certification = level; }
    // The signed revision is the first `end` bytes of the file the cache
    // reads. Until this is known, no object is taken as the same as the
    // whole file's by its place alone.
    void SetSignedEnd(size_t end) { m_signedEnd = end; }

private:
    PoDoFo::PdfObject* OldObject(const PoDoFo::PdfReference& ref) const;
    // The objects of the whole file to compare, in its order: all of them,
    // or, for a revision read against it, those the revision holds
    // otherwise (PdfFileDocument::Differing): every other one is the
    // revision's own definition, unchanged.
    std::vector<PoDoFo::PdfObject*> Compared() const;
    PoDoFo::PdfObject* NewObject(const PoDoFo::PdfReference& ref) const;
    // The value of `key` of a dictionary of the signed revision, an object
    // it names taken as OldObject takes it.
    const PoDoFo::PdfObject* OldKey(const PoDoFo::PdfObject* dict, const char* key) const;
    // `obj`, read from the file's bytes, ends within the signed bytes: the
    // whole file holds the same object at that place.
    bool EndsWithinSigned(const PoDoFo::PdfObject* obj) const;
    void WalkKids(PoDoFo::PdfMemDocument& doc, std::vector<const PoDoFo::PdfObject*> roots,
                  const std::function<void(const PoDoFo::PdfObject*)>& visit, bool pages = false) const;
    void CollectPageAnnots();
    void CollectFormObjects();
    const std::set<PoDoFo::PdfReference>& FormObjects();
    const std::set<PoDoFo::pdf_objnum>& Dangling();
    bool RestrictAppearance(const PoDoFo::PdfReference& ref);
    void RestrictToForm(const PoDoFo::PdfReference& ref);
    bool HasActions(const PoDoFo::PdfObject* obj) const;
    bool FormFillAllowed(const PoDoFo::PdfReference& ref, PoDoFo::PdfObject* oldObj, PoDoFo::PdfObject* newObj);
    // "FT" of a field or a widget, through its "Parent" chain.
    const PoDoFo::PdfObject* FieldType(const PoDoFo::PdfObject* obj, PoDoFo::PdfMemDocument& doc) const;
    // The text of an object of the whole file, made once for all its
    // signatures where the object was read from the file and is unchanged.
    std::string CurrentText(const PoDoFo::PdfObject* obj) const;
    bool Unchanged(PoDoFo::PdfObject* oldObj, PoDoFo::PdfObject* newObj) const;
    // Both revisions decrypt the signed bytes alike (or neither decrypts).
    bool SameEncryption() const;
    bool AllowedNew(const PoDoFo::PdfReference& ref, PoDoFo::PdfObject* obj);
    bool AllowedChange(const PoDoFo::PdfReference& ref, PoDoFo::PdfObject* oldObj, PoDoFo::PdfObject* newObj);
    bool CatalogChangeAllowed(const PoDoFo::PdfObject* oldObj, const PoDoFo::PdfObject* newObj);
    bool CatalogPartChangeAllowed(const PoDoFo::PdfReference& ref, const PoDoFo::PdfObject* newObj,
                                  bool* judged);
    bool FormChangeAllowed(const PoDoFo::PdfObject* oldForm, const PoDoFo::PdfObject* newForm);
    bool PageChangeAllowed(PoDoFo::PdfObject* oldObj, PoDoFo::PdfObject* newObj) const;
    bool FieldChangeAllowed(const PoDoFo::PdfReference& ref, PoDoFo::PdfObject* oldObj, PoDoFo::PdfObject* newObj);
    void NoteAppearances(const PoDoFo::PdfObject* widget, const PoDoFo::PdfReference& holder,
                         PoDoFo::PdfMemDocument& doc);
    // `newArr` holds every entry of `oldArr` and, besides, only references
    // to new signature widgets of `page` (its "Annots"), or to new signature
    // fields when `page` is empty (the form's "Fields").
    bool GrowsBySignatureFields(const PoDoFo::PdfObject* oldArr, const PoDoFo::PdfObject* newArr,
                                const PoDoFo::PdfReference& page) const;
    bool ArraysKeepTheirRoles() const;
    bool IsNewSignatureField(const PoDoFo::PdfObject* obj) const;
    bool IsNewSignatureWidget(const PoDoFo::PdfObject* obj, const PoDoFo::PdfReference& page) const;
    bool IsNewDictionary(const PoDoFo::PdfObject* obj) const;
    bool IsTimeStamp(const PoDoFo::PdfObject* value) const;
    bool Invisible(const PoDoFo::PdfObject* widget) const;
    bool StampedUnseen(const PoDoFo::PdfObject* field) const;
    bool IsSignatureField(const PoDoFo::PdfObject* obj) const;
    // Widgets listed in the "Kids" of the form's signature fields, with
    // the field that lists each.
    const std::map<PoDoFo::PdfReference, PoDoFo::PdfReference>& SignatureKids() const;

    PoDoFo::PdfMemDocument& m_old;
    PoDoFo::PdfMemDocument& m_new;
    CKXObjectUses::Cache* m_cache;
    CKXFormResources m_resources;
    PoDoFo::PdfReference m_oldInvented;   // made up on loading, not in the file
    PoDoFo::PdfReference m_newInvented;
    PoDoFo::PdfReference m_oldInfo;       // the file's own "Info"
    PoDoFo::PdfReference m_newInfo;
    PoDoFo::PdfReference m_oldRoot;
    PoDoFo::PdfReference m_newRoot;
    const PoDoFo::PdfObject* m_oldCatalog;
    const PoDoFo::PdfObject* m_newCatalog;
    PoDoFo::PdfReference m_formRef;     // the form dictionary, when indirect
    PoDoFo::PdfReference m_fieldsRef;   // its "Fields" array, when indirect
    std::set<PoDoFo::PdfReference> m_annotArrays;  // pages' "Annots" arrays held as objects
    // Where an appearance stream of a widget being signed sits: `holder`
    // under `key` (the widget under "AP", or its "AP" object).
    struct Appearance {
        PoDoFo::PdfReference holder;
        std::string key;
        PoDoFo::PdfReference widget;
    };
    std::map<PoDoFo::PdfReference, Appearance> m_appearances;
    std::set<PoDoFo::PdfReference> m_formObjects;  // fields and widgets of the signed revision
    std::set<PoDoFo::pdf_objnum> m_dangling;       // numbers it names but does not hold
    bool m_formObjectsRead = false;
    bool m_danglingRead = false;
    std::vector<PoDoFo::PdfReference> m_changedStreams;  // allowed only as such appearances
    std::set<PoDoFo::PdfReference> m_changedArrays;      // judged by every place that uses them
    mutable std::map<PoDoFo::PdfReference, PoDoFo::PdfReference> m_sigKids;
    mutable bool m_sigKidsRead = false;
    CKXObjectUses m_uses;
    int m_certification = 0;
    size_t m_signedEnd = 0;
};

#endif
