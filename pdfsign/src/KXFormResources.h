// Judges a change of the form's default resources ("DR"), from which
// readers build field appearances: names may be added, but a name keeps
// what it names, and a font name a field already asks for stays missing
// (a reader draws such a field with a font of its own).
#ifndef KX_FORM_RESOURCES_H
#define KX_FORM_RESOURCES_H

#include <podofo/podofo.h>

#include <set>
#include <string>

class CKXFormResources {
public:
    // Both documents must stay loaded while the object lives.
    CKXFormResources(PoDoFo::PdfMemDocument& signedRev, PoDoFo::PdfMemDocument& current)
        : m_old(signedRev), m_new(current) {}

    // Records the names an appearance string ("DA", "/Helv 12 Tf 0 g") of
    // the signed revision uses.
    void NoteAppearanceString(const PoDoFo::PdfObject* da);
    // `newRes` (of the current document) holds every name of `oldRes` (of
    // the signed revision) with the same value, and no new font name that
    // an appearance string noted asks for.
    bool KeepNames(const PoDoFo::PdfObject* oldRes, const PoDoFo::PdfObject* newRes) const;

private:
    bool KindKeepsNames(const PoDoFo::PdfName& kind, const PoDoFo::PdfObject* oldValue,
                        const PoDoFo::PdfObject* newValue) const;

    PoDoFo::PdfMemDocument& m_old;
    PoDoFo::PdfMemDocument& m_new;
    std::set<std::string> m_asked;  // names the appearance strings use
};

#endif
