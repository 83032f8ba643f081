#include "KXRevisionDiff.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

using namespace PoDoFo;

namespace {

// Parent chains longer than this (or loops) are not followed.
const int kMaxFieldDepth = 32;

const PdfObject* Resolve(const PdfObject* obj, PdfMemDocument& doc) {
    if (obj && obj->IsReference()) return doc.GetObjects().GetObject(obj->GetReference());
    return obj;
}

const PdfObject* Key(const PdfObject* dict, const char* key, PdfMemDocument& doc) {
    if (!dict || !dict->IsDictionary()) return nullptr;
    return Resolve(dict->GetDictionary().GetKey(key), doc);
}

bool NameIs(const PdfObject* value, const char* name) {
    return value && value->IsName() && value->GetName() == PdfName(name);
}

bool TypeIs(const PdfObject* obj, const char* type, PdfMemDocument& doc) { return NameIs(Key(obj, "Type", doc), type); }

std::string Text(const PdfObject* obj) {
    std::string out;
    if (obj) obj->ToString(out, ePdfWriteMode_Compact);
    return out;
}

// The stream bytes as stored (filters not applied); empty without a stream.
std::string RawStream(const PdfObject* obj) {
    if (!obj || !obj->HasStream()) return std::string();
    char* data = nullptr;
    pdf_long len = 0;
    obj->GetStream()->GetCopy(&data, &len);
    std::string out(data ? data : "", data ? static_cast<size_t>(len) : 0);
    podofo_free(data);
    return out;
}

// Keys of either dictionary, but `except`, hold the same values.
bool SameKeysExcept(const PdfObject* a, const PdfObject* b, std::initializer_list<const char*> except) {
    static const PdfDictionary kEmpty;
    const PdfDictionary& da = a && a->IsDictionary() ? a->GetDictionary() : kEmpty;
    const PdfDictionary& db = b && b->IsDictionary() ? b->GetDictionary() : kEmpty;
    auto skipped = [&](const PdfName& key) {
        for (const char* name : except)
            if (key == PdfName(name)) return true;
        return false;
    };
    for (const auto& entry : da.GetKeys())
        if (!skipped(entry.first) && Text(entry.second) != Text(db.GetKey(entry.first))) return false;
    for (const auto& entry : db.GetKeys())
        if (!skipped(entry.first) && !da.HasKey(entry.first)) return false;
    return true;
}

PdfReference RefOf(const PdfObject* dict, const char* key) {
    if (!dict || !dict->IsDictionary()) return PdfReference();
    const PdfObject* value = dict->GetDictionary().GetKey(key);
    return value && value->IsReference() ? value->GetReference() : PdfReference();
}

bool IsBookkeeping(const PdfObject* obj, PdfMemDocument& doc) {
    return TypeIs(obj, "XRef", doc) || TypeIs(obj, "ObjStm", doc);
}

}  // namespace

CKXRevisionDiff::CKXRevisionDiff(PdfMemDocument& signedRev, PdfMemDocument& current)
    : m_old(signedRev), m_new(current) {
    m_newInfo = RefOf(m_new.GetTrailer(), "Info");
    m_oldInfo = RefOf(m_old.GetTrailer(), "Info");
    m_newRoot = RefOf(m_new.GetTrailer(), "Root");
    const PdfObject* root = Resolve(m_new.GetTrailer() ? m_new.GetTrailer()->GetDictionary().GetKey("Root") : nullptr, m_new);
    m_formRef = RefOf(root, "AcroForm");
    m_fieldsRef = RefOf(Key(root, "AcroForm", m_new), "Fields");
    for (PdfObject* obj : m_new.GetObjects()) {
        if (!TypeIs(obj, "Page", m_new)) continue;
        const PdfReference annots = RefOf(obj, "Annots");
        if (annots.IsIndirect()) m_annotArrays.insert(annots);
    }
}

bool CKXRevisionDiff::OnlySealingChanges() {
    for (PdfObject* obj : m_new.GetObjects()) {
        PdfObject* old = m_old.GetObjects().GetObject(obj->Reference());
        if (old) {
            if (!Unchanged(old, obj) && !AllowedChange(obj->Reference(), old, obj)) return false;
        } else if (!AllowedNew(obj)) {
            return false;
        }
    }
    // An object of the signed revision that no longer exists was removed.
    for (PdfObject* old : m_old.GetObjects())
        if (!m_new.GetObjects().GetObject(old->Reference()) && !IsBookkeeping(old, m_old)) return false;
    return true;
}

bool CKXRevisionDiff::Unchanged(PdfObject* oldObj, PdfObject* newObj) const {
    // Both read from the same place of the same bytes: the same object. Any
    // other place (a later update, or older bytes an update points back to)
    // is compared by value.
    const PdfParserObject* a = dynamic_cast<const PdfParserObject*>(oldObj);
    const PdfParserObject* b = dynamic_cast<const PdfParserObject*>(newObj);
    if (a && b && a->GetOffset() > 0 && a->GetOffset() == b->GetOffset()) return true;
    if (Text(oldObj) != Text(newObj)) return false;
    if (oldObj->HasStream() != newObj->HasStream()) return false;
    return !oldObj->HasStream() || RawStream(oldObj) == RawStream(newObj);
}

bool CKXRevisionDiff::AllowedNew(PdfObject* obj) const {
    if (!obj->IsDictionary()) return true;
    if (TypeIs(obj, "Catalog", m_new) || TypeIs(obj, "Pages", m_new) || TypeIs(obj, "Page", m_new) ||
        TypeIs(obj, "Outlines", m_new))
        return false;
    const bool annotation = TypeIs(obj, "Annot", m_new) || (Key(obj, "Subtype", m_new) && Key(obj, "Rect", m_new));
    const bool field = Key(obj, "FT", m_new) != nullptr;
    if (annotation || field) return IsSignatureField(obj);
    // Signature values, appearance streams and their pictures, security
    // store data, a new "Info": none shows on a page unless something signed
    // is changed to use it, which is judged there.
    return true;
}

bool CKXRevisionDiff::AllowedChange(const PdfReference& ref, PdfObject* oldObj, PdfObject* newObj) const {
    if (ref == m_newInfo || ref == m_oldInfo) return true;
    if (IsBookkeeping(newObj, m_new) && IsBookkeeping(oldObj, m_old)) return true;
    if (ref == m_newRoot) return CatalogChangeAllowed(oldObj, newObj);
    if (ref == m_formRef) return FormChangeAllowed(oldObj, newObj);
    if (ref == m_fieldsRef || m_annotArrays.count(ref)) return GrowsBySignatureFields(oldObj, newObj);
    if (TypeIs(oldObj, "Page", m_old) && TypeIs(newObj, "Page", m_new)) return PageChangeAllowed(oldObj, newObj);
    return FieldChangeAllowed(oldObj, newObj);
}

bool CKXRevisionDiff::CatalogChangeAllowed(PdfObject* oldObj, PdfObject* newObj) const {
    if (!SameKeysExcept(oldObj, newObj, {"AcroForm", "DSS"})) return false;
    const PdfReference oldForm = RefOf(oldObj, "AcroForm");
    const PdfReference newForm = RefOf(newObj, "AcroForm");
    // The same form object: judged as an object of its own.
    if (oldForm.IsIndirect() && oldForm == newForm) return true;
    return FormChangeAllowed(Key(oldObj, "AcroForm", m_old), Key(newObj, "AcroForm", m_new));
}

bool CKXRevisionDiff::FormChangeAllowed(const PdfObject* oldForm, const PdfObject* newForm) const {
    if (!newForm || !newForm->IsDictionary()) return false;
    if (!SameKeysExcept(oldForm, newForm, {"Fields", "SigFlags", "DR"})) return false;
    return GrowsBySignatureFields(Key(oldForm, "Fields", m_old), Key(newForm, "Fields", m_new));
}

bool CKXRevisionDiff::PageChangeAllowed(PdfObject* oldObj, PdfObject* newObj) const {
    if (!SameKeysExcept(oldObj, newObj, {"Annots"})) return false;
    return GrowsBySignatureFields(Key(oldObj, "Annots", m_old), Key(newObj, "Annots", m_new));
}

bool CKXRevisionDiff::GrowsBySignatureFields(const PdfObject* oldArr, const PdfObject* newArr) const {
    if (!newArr || !newArr->IsArray()) return !oldArr || (oldArr->IsArray() && oldArr->GetArray().empty());
    std::map<std::string, int> remaining;
    if (oldArr) {
        if (!oldArr->IsArray()) return false;
        for (const PdfObject& item : oldArr->GetArray()) ++remaining[Text(&item)];
    }
    for (const PdfObject& item : newArr->GetArray()) {
        auto it = remaining.find(Text(&item));
        if (it != remaining.end() && it->second > 0) {
            --it->second;
            continue;
        }
        if (!item.IsReference() || !IsSignatureField(m_new.GetObjects().GetObject(item.GetReference())))
            return false;
    }
    for (const auto& entry : remaining)
        if (entry.second != 0) return false;
    return true;
}

bool CKXRevisionDiff::FieldChangeAllowed(PdfObject* oldObj, PdfObject* newObj) const {
    // Only an unsigned signature field may be given its signature.
    const PdfObject* value = oldObj && oldObj->IsDictionary() ? oldObj->GetDictionary().GetKey("V") : nullptr;
    if (value && !value->IsNull()) return false;
    const PdfObject* type = Key(oldObj, "FT", m_old);
    if (!NameIs(type, "Sig") || !IsSignatureField(newObj)) return false;
    return SameKeysExcept(oldObj, newObj, {"V", "AP", "F"});
}

bool CKXRevisionDiff::IsSignatureField(const PdfObject* obj) const {
    if (!obj || !obj->IsDictionary()) return false;
    const PdfObject* subtype = Key(obj, "Subtype", m_new);
    if (subtype && !NameIs(subtype, "Widget")) return false;
    const PdfObject* node = obj;
    for (int depth = 0; node && node->IsDictionary() && depth < kMaxFieldDepth; ++depth) {
        const PdfObject* type = Key(node, "FT", m_new);
        if (type) return NameIs(type, "Sig");
        node = Key(node, "Parent", m_new);
    }
    return false;
}
