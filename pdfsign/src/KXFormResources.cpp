/*
 * Compares an old and a new resource dictionary: kinds must not disappear and names already there
 * must keep their values, while additions pass unless they are fonts that a noted appearance
 * string asks for. NoteAppearanceString gathers those names in m_asked, so it has to run before
 * KeepNames, which hands each kind whose value differs to KindKeepsNames.
 */
#include "KXFormResources.h"

#include "KXPdfValue.h"
#include "PdfLexer.h"

using namespace PoDoFo;

namespace {

using V = CKXPdfValue;

}  // namespace

void CKXFormResources::NoteAppearanceString(const PdfObject* da) {
    if (!da || !da->IsString()) return;
    const PdfString& text = da->GetString();
    const char* bytes = text.GetString();
    const size_t size = bytes ? static_cast<size_t>(text.GetLength()) : 0;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != '/') continue;
        ++i;
        const std::string name = PdfLexer::ReadName(bytes, size, &i);
        m_asked.insert(name);
        // Cancels the loop's own increment, so the scan resumes exactly where ReadName left i and
        // a slash there starts the next name.
        --i;
    }
}

bool CKXFormResources::KeepNames(const PdfObject* oldRes, const PdfObject* newRes) const {
    if (V::Text(oldRes) == V::Text(newRes)) return true;
    if (!newRes || !newRes->IsDictionary() || newRes->HasStream()) return false;
    if (oldRes && (!oldRes->IsDictionary() || oldRes->HasStream())) return false;
    if (oldRes)
        for (const auto& kind : oldRes->GetDictionary().GetKeys())
            if (!newRes->GetDictionary().HasKey(kind.first)) return false;
    for (const auto& kind : newRes->GetDictionary().GetKeys()) {
        const PdfObject* oldValue = oldRes ? oldRes->GetDictionary().GetKey(kind.first) : nullptr;
        // The same value: an object it names is judged as an object of its own.
        if (oldValue && V::Text(oldValue) == V::Text(kind.second)) continue;
        // Each side is resolved in its own document, since the same reference can lead to
        // different objects in the two.
        if (!KindKeepsNames(kind.first, V::Resolve(oldValue, m_old), V::Resolve(kind.second, m_new))) return false;
    }
    return true;
}

bool CKXFormResources::KindKeepsNames(const PdfName& kind, const PdfObject* oldNames, const PdfObject* newNames) const {
    if (!newNames || !newNames->IsDictionary() || newNames->HasStream()) return false;
    if (oldNames && (!oldNames->IsDictionary() || oldNames->HasStream())) return false;
    if (oldNames)
        for (const auto& name : oldNames->GetDictionary().GetKeys())
            if (V::Text(name.second) != V::Text(newNames->GetDictionary().GetKey(name.first))) return false;
    const bool fonts = kind == PdfName("Font");
    for (const auto& name : newNames->GetDictionary().GetKeys()) {
        const bool known = oldNames && oldNames->GetDictionary().HasKey(name.first);
        // If a string asks for /F1 and the old dictionary had no F1, adding it could change how
        // existing text is drawn, so it is refused; an F2 nobody asks for passes.
        if (!known && fonts && m_asked.count(name.first.GetName())) return false;
    }
    return true;
}
