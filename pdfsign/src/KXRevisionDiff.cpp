#include "KXRevisionDiff.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "KXPdfValue.h"
#include "PdfFileDocument.h"
#include "PdfObjectLookup.h"
#include "PdfParser3.h"
#include "PdfObjectPlace.h"
#include "PdfRevisionScan.h"

using namespace PoDoFo;

namespace {

using V = CKXPdfValue;

// Parent chains, field trees and page trees deeper than this (or loops)
// are not followed.
const int kMaxTreeDepth = 32;

// Annotation flag: neither shown nor printed.
const int kHiddenFlag = 2;

const std::initializer_list<const char*> kStoreKeys = {"Type", "Certs", "CRLs", "OCSPs", "VRI"};

// Whether an object read on demand has been read: asking it must not read it.
struct LoadState : PdfVariant {
    static bool Read(const PdfVariant& value) { return (value.*(&LoadState::DelayedLoadDone))(); }
};

bool IsBookkeeping(const PdfObject* obj, PdfMemDocument& doc) {
    return V::TypeIs(obj, "XRef", doc) || V::TypeIs(obj, "ObjStm", doc);
}

bool IsArrayOfReferences(const PdfObject* obj) {
    if (!obj || !obj->IsArray()) return false;
    for (const PdfObject& item : obj->GetArray())
        if (!item.IsReference()) return false;
    return true;
}

// What an array item is compared by: its text, or for a reference (most
// items) its numbers, which no text starts like.
std::string ItemKey(const PdfObject& item) {
    if (!item.IsReference()) return V::Text(&item);
    const PdfReference& ref = item.GetReference();
    return '\x01' + std::to_string(ref.ObjectNumber()) + ' ' + std::to_string(ref.GenerationNumber());
}

// Deep enough for any trailer a writer makes.
const int kTrailerNesting = 32;

// The file's own "Info": empty when missing or made up on loading.
PdfReference RealInfo(PdfMemDocument& doc, const PdfReference& invented) {
    const PdfReference info = V::RefOf(doc.GetTrailer(), "Info");
    return info == invented ? PdfReference() : info;
}

}  // namespace

CKXRevisionDiff::CKXRevisionDiff(PdfMemDocument& signedRev, PdfMemDocument& current, CKXObjectUses::Cache* cache)
    : m_old(signedRev), m_new(current), m_cache(cache), m_resources(signedRev, current), m_uses(current, cache) {
    m_oldInvented = V::InventedInfo(m_old);
    m_newInvented = V::InventedInfo(m_new);
    m_oldInfo = RealInfo(m_old, m_oldInvented);
    m_newInfo = RealInfo(m_new, m_newInvented);
    m_oldRoot = V::RefOf(m_old.GetTrailer(), "Root");
    m_newRoot = V::RefOf(m_new.GetTrailer(), "Root");
    m_oldCatalog = m_oldRoot == m_oldInvented ? nullptr : OldObject(m_oldRoot);
    m_newCatalog = m_newRoot == m_newInvented ? nullptr : NewObject(m_newRoot);
    m_formRef = V::RefOf(m_newCatalog, "AcroForm");
    m_fieldsRef = V::RefOf(V::Key(m_newCatalog, "AcroForm", m_new), "Fields");
    CollectPageAnnots();
}

// Read when first needed: most updates change no field and add nothing at
// a number the signed revision could name.
const std::set<PdfReference>& CKXRevisionDiff::FormObjects() {
    if (!m_formObjectsRead) CollectFormObjects();
    m_formObjectsRead = true;
    return m_formObjects;
}

const std::set<pdf_objnum>& CKXRevisionDiff::Dangling() {
    if (!m_danglingRead) m_dangling = CKXObjectUses(m_old, m_cache).Dangling();
    m_danglingRead = true;
    return m_dangling;
}

PdfObject* CKXRevisionDiff::OldObject(const PdfReference& ref) const {
    if (ref == m_oldInvented) return nullptr;
    PdfObject* old = PdfObjectLookup::In(m_old, ref);
    // The same bytes as the whole file's object, when that one has been
    // read already (it is kept for all the file's signatures): the same
    // value. Not a stream, whose data may depend on a length object the
    // revisions hold differently, nor where either is decrypted; nothing
    // is read here that was not.
    const pdf_int64 offset = PdfObjectPlace::Offset(old);
    if (offset <= 0 || m_old.GetEncrypted() || m_new.GetEncrypted()) return old;
    PdfObject* current = NewObject(ref);
    if (!current || PdfObjectPlace::Offset(current) != offset || !LoadState::Read(*current) ||
        PdfObjectPlace::HasStreamToParse(current) || current->HasStream() || !EndsWithinSigned(old))
        return old;
    return current;
}

bool CKXRevisionDiff::EndsWithinSigned(const PdfObject* obj) const {
    if (!m_cache || !m_cache->Data() || m_signedEnd == 0) return false;
    // Where this layer loaded the whole file, it has read where each of its
    // definitions ends, as below, once.
    if (PdfFileDocument* whole = dynamic_cast<PdfFileDocument*>(&m_new)) {
        const size_t end = whole->DefinitionEnd(obj);
        return end != 0 && end <= m_signedEnd;
    }
    const pdf_int64 offset = PdfObjectPlace::Offset(obj);
    auto hit = m_cache->ends.find(offset);
    if (hit == m_cache->ends.end()) {
        // Kept for all the file's signatures: each definition is scanned once.
        const PdfRevisionScan scan(m_cache->Data(), m_cache->Size());
        const PdfReference& ref = obj->Reference();
        size_t header = 0, end = 0;
        if (offset > 0 && scan.HeaderOf(static_cast<size_t>(offset), ref.ObjectNumber(), ref.GenerationNumber(), &header))
            end = scan.DefinitionEnd(header);
        hit = m_cache->ends.emplace(offset, end).first;
    }
    return hit->second != 0 && hit->second <= m_signedEnd;
}

const PdfObject* CKXRevisionDiff::OldKey(const PdfObject* dict, const char* key) const {
    const PdfObject* value = dict && dict->IsDictionary() ? dict->GetDictionary().GetKey(key) : nullptr;
    return value && value->IsReference() ? OldObject(value->GetReference()) : value;
}

PdfObject* CKXRevisionDiff::NewObject(const PdfReference& ref) const {
    return ref == m_newInvented ? nullptr : PdfObjectLookup::In(m_new, ref);
}

// Calls `visit` on every dictionary reached from `roots` through "Kids"
// references, each once, at most kMaxTreeDepth levels down. A walk of the
// page tree (`pages`) passes by the kids the file cache knows to hold no
// "Kids" or "Annots" (most pages): nothing there is read, and `visit` would
// find nothing there.
void CKXRevisionDiff::WalkKids(PdfMemDocument& doc, std::vector<const PdfObject*> roots,
                               const std::function<void(const PdfObject*)>& visit, bool pages) const {
    std::set<PdfReference> seen;
    std::vector<std::pair<const PdfObject*, int>> pending;
    for (const PdfObject* root : roots) pending.emplace_back(root, 0);
    while (!pending.empty()) {
        const PdfObject* node = pending.back().first;
        const int depth = pending.back().second;
        pending.pop_back();
        if (!node || !node->IsDictionary() || depth > kMaxTreeDepth || !seen.insert(node->Reference()).second)
            continue;
        visit(node);
        const PdfObject* kids = V::Key(node, "Kids", doc);
        if (!kids || !kids->IsArray()) continue;
        for (const PdfObject& kid : kids->GetArray()) {
            if (!kid.IsReference()) continue;
            const PdfReference ref = kid.GetReference();
            if (pages && m_cache && m_cache->pages.Bare(doc, ref)) continue;
            pending.emplace_back(&doc == &m_old ? OldObject(ref) : NewObject(ref), depth + 1);
        }
    }
}

// Pages are found through the page tree only: reading every object of the
// document to find them would parse its largest arrays. The same for every
// signature of the file: collected once, unless the walk failed.
void CKXRevisionDiff::CollectPageAnnots() {
    if (m_cache && m_cache->pages.annotsRead) {
        m_annotArrays = m_cache->pages.annotArrays;
        return;
    }
    WalkKids(
        m_new, {V::Key(m_newCatalog, "Pages", m_new)},
        [this](const PdfObject* node) {
            const PdfReference annots = V::RefOf(node, "Annots");
            if (V::TypeIs(node, "Page", m_new) && annots.IsIndirect()) m_annotArrays.insert(annots);
        },
        true);
    if (!m_cache) return;
    m_cache->pages.annotArrays = m_annotArrays;
    m_cache->pages.annotsRead = true;
}

// The fields of the signed revision (reached from the form's "Fields" and
// "Kids") and the widgets of its pages' "Annots": the only objects that
// may be filled in or signed.
void CKXRevisionDiff::CollectFormObjects() {
    std::vector<const PdfObject*> fields;
    const PdfObject* list = V::Key(V::Key(m_oldCatalog, "AcroForm", m_old), "Fields", m_old);
    if (list && list->IsArray())
        for (const PdfObject& f : list->GetArray())
            if (f.IsReference()) fields.push_back(OldObject(f.GetReference()));
    WalkKids(m_old, fields, [this](const PdfObject* field) { m_formObjects.insert(field->Reference()); });
    WalkKids(
        m_old, {OldKey(m_oldCatalog, "Pages")},
        [this](const PdfObject* node) {
            const PdfObject* annots = V::Key(node, "Annots", m_old);
            if (!V::TypeIs(node, "Page", m_old) || !annots || !annots->IsArray()) return;
            for (const PdfObject& annot : annots->GetArray())
                if (annot.IsReference()) m_formObjects.insert(annot.GetReference());
        },
        true);
    // The fonts their appearance strings ask the form's resources for.
    m_resources.NoteAppearanceString(V::Key(V::Key(m_oldCatalog, "AcroForm", m_old), "DA", m_old));
    for (const PdfReference& ref : m_formObjects) m_resources.NoteAppearanceString(V::Key(OldObject(ref), "DA", m_old));
}

bool CKXRevisionDiff::SameEncryption() const {
    const PdfEncrypt* a = m_old.GetEncrypt();
    const PdfEncrypt* b = m_new.GetEncrypt();
    const PdfObject* oldDict = V::Key(m_old.GetTrailer(), "Encrypt", m_old);
    const PdfObject* newDict = V::Key(m_new.GetTrailer(), "Encrypt", m_new);
    // A trailer naming it makes the object library decrypt (or refuse).
    if (!a && !b && !oldDict && !newDict) return true;
    // Readers take "Encrypt" from the newest trailer alone, where the
    // object library also takes it from older ones.
    if (m_cache && m_cache->Data()) {
        // The newest trailer names the encryption and the identifier its key
        // comes from exactly when the library decrypts (readers take both
        // from it alone).
        auto readAlike = [this](size_t end, bool decrypted) {
            const PdfRevisionScan scan(m_cache->Data(), end);
            // The section the last "startxref" names (the chain is in file order).
            const long long newest = PdfParser3::StartXref(m_cache->Data(), 0, end);
            std::map<std::string, std::string> keys;
            for (const PdfRevisionScan::Section& section : scan.Chain())
                if (static_cast<long long>(section.at) == newest) {
                    if (!scan.TrailerKeys(section, kTrailerNesting, &keys)) break;
                    return (keys.count("Encrypt") != 0) == decrypted && (!decrypted || keys.count("ID") != 0);
                }
            return !decrypted;
        };
        if (!readAlike(m_cache->Size(), b != nullptr)) return false;
        if (m_signedEnd > 0 && m_signedEnd <= m_cache->Size() && !readAlike(m_signedEnd, a != nullptr)) return false;
    }
    if (!a || !b || V::Text(oldDict) != V::Text(newDict)) return false;
    // The key comes from the first identifier (the second changes with
    // every update), the dictionary and nothing else the update could name.
    auto firstId = [](PdfMemDocument& doc) {
        const PdfObject* id = V::Key(doc.GetTrailer(), "ID", doc);
        return id && id->IsArray() && !id->GetArray().empty() ? V::Text(&id->GetArray()[0]) : std::string();
    };
    if (firstId(m_old) != firstId(m_new)) return false;
    const int bits = a->GetKeyLength();
    return a->GetEncryptAlgorithm() == b->GetEncryptAlgorithm() && bits == b->GetKeyLength() && bits > 0 &&
           std::memcmp(a->GetEncryptionKey(), b->GetEncryptionKey(), static_cast<size_t>(bits / 8)) == 0;
}

std::vector<PdfObject*> CKXRevisionDiff::Compared() const {
    PdfFileDocument* revision = dynamic_cast<PdfFileDocument*>(&m_old);
    if (!revision || revision->Whole() != &m_new)
        return std::vector<PdfObject*>(m_new.GetObjects().begin(), m_new.GetObjects().end());
    // Every other object of the whole file is the revision's, read alike.
    std::vector<PdfObject*> out;
    PdfVecObjects& objects = m_new.GetObjects();
    for (uint32_t number : revision->Differing()) {
        const PdfObject* first = PdfObjectLookup::Number(objects, number);
        if (!first) continue;
        for (size_t at = PdfObjectLookup::Place(objects, first->Reference());
             at < objects.GetSize() && objects[at]->Reference().ObjectNumber() == number; ++at)
            out.push_back(objects[at]);
    }
    return out;
}

bool CKXRevisionDiff::OnlySealingChanges() {
    // Signed bytes read with another key, or no longer decrypted, show
    // something else though not one of them changed.
    if (!SameEncryption()) return false;
    for (PdfObject* obj : Compared()) {
        const PdfReference ref = obj->Reference();
        if (ref == m_newInvented) continue;
        PdfObject* old = OldObject(ref);
        if (old) {
            if (!Unchanged(old, obj) && !AllowedChange(ref, old, obj)) return false;
        } else if (!AllowedNew(ref, obj)) {
            return false;
        }
    }
    // An object of the signed revision that no longer exists was removed.
    for (PdfObject* old : m_old.GetObjects()) {
        const PdfReference ref = old->Reference();
        if (ref == m_oldInvented || NewObject(ref) || IsBookkeeping(old, m_old)) continue;
        // A signer may drop the old appearance of the field it signs.
        if (!RestrictAppearance(ref)) return false;
    }
    // A rewritten stream is allowed only as the appearance of a widget
    // being signed, and only that widget may use it.
    for (const PdfReference& ref : m_changedStreams)
        if (!RestrictAppearance(ref)) return false;
    return ArraysKeepTheirRoles() && m_uses.OnlyAllowedUses();
}

// An appearance stream of a widget being signed may be used only from its
// place in that widget's "AP", and an "AP" held as an object of its own
// only from that widget.
bool CKXRevisionDiff::RestrictAppearance(const PdfReference& ref) {
    auto it = m_appearances.find(ref);
    if (it == m_appearances.end()) return false;
    const Appearance& place = it->second;
    m_uses.Restrict(ref, place.holder, place.key);
    if (place.holder != place.widget) m_uses.Restrict(place.holder, place.widget, "AP");
    return true;
}

bool CKXRevisionDiff::Unchanged(PdfObject* oldObj, PdfObject* newObj) const {
    // Both read from the same place of the same bytes, ending within the
    // signed ones: the same object. Any other place (a later update, or
    // older bytes an update points back to), or a definition that later
    // bytes finish, is compared by value.
    const pdf_int64 offset = PdfObjectPlace::Offset(oldObj);
    if (offset > 0 && PdfObjectPlace::Offset(newObj) == offset && EndsWithinSigned(oldObj)) return true;
    if (V::Text(oldObj) != CurrentText(newObj)) return false;
    if (oldObj->HasStream() != newObj->HasStream()) return false;
    return !oldObj->HasStream() || V::RawStream(oldObj) == V::RawStream(newObj);
}

std::string CKXRevisionDiff::CurrentText(const PdfObject* obj) const {
    const pdf_int64 offset = PdfObjectPlace::Offset(obj);
    if (!m_cache || offset <= 0 || obj->IsDirty()) return V::Text(obj);
    auto hit = m_cache->texts.find(offset);
    if (hit == m_cache->texts.end()) hit = m_cache->texts.emplace(offset, V::Text(obj)).first;
    return hit->second;
}

bool CKXRevisionDiff::AllowedNew(const PdfReference& ref, PdfObject* obj) {
    // The signed revision already names this number: filling it changes
    // what those names show.
    if (Dangling().count(ref.ObjectNumber())) return false;
    // A certification that allows no change allows no further signature.
    if (m_certification == 1 && V::IsApprovalOrCertification(obj, m_new)) return false;
    if (ref == m_newRoot) return CatalogChangeAllowed(m_oldCatalog, obj);
    // A new "Info" shows nowhere unless something uses it.
    if (ref == m_newInfo) {
        m_uses.Restrict(ref, PdfReference());
        return obj->IsDictionary() && !obj->HasStream();
    }
    if (!obj->IsDictionary()) return true;
    if (V::TypeIs(obj, "Catalog", m_new) || V::TypeIs(obj, "Pages", m_new) || V::TypeIs(obj, "Page", m_new) ||
        V::TypeIs(obj, "Outlines", m_new))
        return false;
    const bool annotation =
        V::TypeIs(obj, "Annot", m_new) || (V::Key(obj, "Subtype", m_new) && V::Key(obj, "Rect", m_new));
    const bool field = V::Key(obj, "FT", m_new) != nullptr;
    if (annotation || field) {
        if (!IsSignatureField(obj) || HasActions(obj)) return false;
        // With no change allowed, a new field can only hold a time stamp,
        // and its widget shows nothing.
        if (m_certification != 1) return true;
        if (annotation && !Invisible(obj)) return false;
        return !field || IsTimeStamp(V::Key(obj, "V", m_new));
    }
    // Signature values, appearance streams and their pictures, security
    // store data: none shows on a page unless something signed is changed
    // to use it, which is judged there.
    return true;
}

bool CKXRevisionDiff::AllowedChange(const PdfReference& ref, PdfObject* oldObj, PdfObject* newObj) {
    if (ref == m_newRoot) {
        // A catalog written over another object: nothing may use that object.
        if (ref != m_oldRoot) m_uses.Restrict(ref, PdfReference());
        return CatalogChangeAllowed(m_oldCatalog, newObj);
    }
    // The signed revision's "Info", whether the trailer still names it or a
    // later update names another (each seal rewrites its dates, so the one
    // an earlier signature saw differs): it shows nowhere while nothing uses it.
    if (ref.IsIndirect() && ref == m_oldInfo) {
        m_uses.Restrict(ref, PdfReference());
        return newObj->IsDictionary() && !newObj->HasStream();
    }
    if (IsBookkeeping(newObj, m_new) && IsBookkeeping(oldObj, m_old)) return true;
    bool judged = false;
    const bool partAllowed = CatalogPartChangeAllowed(ref, newObj, &judged);
    if (judged) return partAllowed;
    if (ref == m_formRef) return FormChangeAllowed(oldObj, newObj);
    // Judged once every place that uses it in either revision is known.
    if (oldObj->IsArray() && newObj->IsArray()) {
        m_changedArrays.insert(ref);
        return true;
    }
    if (V::TypeIs(oldObj, "Page", m_old) && V::TypeIs(newObj, "Page", m_new)) return PageChangeAllowed(oldObj, newObj);
    if (oldObj->HasStream() && newObj->HasStream()) {
        m_changedStreams.push_back(ref);
        return true;
    }
    return FieldChangeAllowed(ref, oldObj, newObj);
}

bool CKXRevisionDiff::CatalogChangeAllowed(const PdfObject* oldObj, const PdfObject* newObj) {
    if (!oldObj || !newObj || !newObj->IsDictionary()) return false;
    if (!V::SameKeysExcept(oldObj, newObj, {"AcroForm", "DSS", "Extensions", "Version", "Metadata"})) return false;
    auto changed = [&](const char* key) {
        return V::Text(oldObj->GetDictionary().GetKey(key)) != V::Text(newObj->GetDictionary().GetKey(key));
    };
    const PdfObject* version = newObj->GetDictionary().GetKey("Version");
    if (changed("Version") && (!version || !version->IsName())) return false;
    const PdfObject* extensions = V::Key(newObj, "Extensions", m_new);
    if (changed("Extensions") && (!extensions || !extensions->IsDictionary())) return false;
    if (changed("Metadata")) {
        // Signing tools write a new XMP packet with each update.
        if (!V::IsXmpStream(V::Key(newObj, "Metadata", m_new), m_new)) return false;
        const PdfReference metadata = V::RefOf(newObj, "Metadata");
        if (metadata.IsIndirect() && OldObject(metadata)) m_uses.Restrict(metadata, newObj->Reference(), "Metadata");
    }
    if (changed("DSS") && !V::OnlyKeys(V::Key(newObj, "DSS", m_new), kStoreKeys)) return false;
    const PdfReference oldForm = V::RefOf(oldObj, "AcroForm");
    const PdfReference newForm = V::RefOf(newObj, "AcroForm");
    // The same form object: judged as an object of its own.
    if (oldForm.IsIndirect() && oldForm == newForm) return true;
    return FormChangeAllowed(V::Key(oldObj, "AcroForm", m_old), V::Key(newObj, "AcroForm", m_new));
}

// Objects the catalog holds as its own and that signing tools rewrite in
// place: the extensions dictionary, the XMP metadata stream, the security
// store and its lists. Each may be used only from where it is held.
bool CKXRevisionDiff::CatalogPartChangeAllowed(const PdfReference& ref, const PdfObject* newObj, bool* judged) {
    auto heldAs = [&](const PdfObject* oldHolder, const PdfObject* newHolder, const char* key) {
        const PdfReference held = V::RefOf(oldHolder, key);
        return held.IsIndirect() && held == ref && held == V::RefOf(newHolder, key);
    };
    const PdfObject* oldStore = V::Key(m_oldCatalog, "DSS", m_old);
    const PdfObject* newStore = V::Key(m_newCatalog, "DSS", m_new);
    *judged = true;
    if (heldAs(m_oldCatalog, m_newCatalog, "Extensions")) {
        m_uses.Restrict(ref, m_newRoot, "Extensions");
        return newObj->IsDictionary() && !newObj->HasStream();
    }
    if (heldAs(m_oldCatalog, m_newCatalog, "Metadata")) {
        m_uses.Restrict(ref, m_newRoot, "Metadata");
        return V::IsXmpStream(newObj, m_new);
    }
    if (heldAs(m_oldCatalog, m_newCatalog, "DSS")) {
        m_uses.Restrict(ref, m_newRoot, "DSS");
        return V::OnlyKeys(newObj, kStoreKeys) && !newObj->HasStream();
    }
    const PdfReference store = V::RefOf(m_newCatalog, "DSS");
    for (const char* list : {"Certs", "CRLs", "OCSPs"}) {
        if (!heldAs(oldStore, newStore, list)) continue;
        if (store.IsIndirect()) m_uses.Restrict(ref, store, list);
        return store.IsIndirect() && IsArrayOfReferences(newObj);
    }
    if (heldAs(oldStore, newStore, "VRI")) {
        if (store.IsIndirect()) m_uses.Restrict(ref, store, "VRI");
        return store.IsIndirect() && newObj->IsDictionary() && !newObj->HasStream();
    }
    *judged = false;
    return false;
}

bool CKXRevisionDiff::FormChangeAllowed(const PdfObject* oldForm, const PdfObject* newForm) {
    if (!newForm || !newForm->IsDictionary()) return false;
    if (!V::SameKeysExcept(oldForm, newForm, {"Fields", "SigFlags", "DR"})) return false;
    // The fields' appearance strings say which resource names are asked for.
    FormObjects();
    if (!m_resources.KeepNames(V::Key(oldForm, "DR", m_old), V::Key(newForm, "DR", m_new))) return false;
    return GrowsBySignatureFields(V::Key(oldForm, "Fields", m_old), V::Key(newForm, "Fields", m_new), PdfReference());
}

bool CKXRevisionDiff::PageChangeAllowed(PdfObject* oldObj, PdfObject* newObj) const {
    if (!V::SameKeysExcept(oldObj, newObj, {"Annots"})) return false;
    return GrowsBySignatureFields(V::Key(oldObj, "Annots", m_old), V::Key(newObj, "Annots", m_new),
                                  newObj->Reference());
}

bool CKXRevisionDiff::GrowsBySignatureFields(const PdfObject* oldArr, const PdfObject* newArr,
                                             const PdfReference& page) const {
    if (!newArr || !newArr->IsArray()) return !oldArr || (oldArr->IsArray() && oldArr->GetArray().empty());
    std::map<std::string, int> remaining;
    if (oldArr) {
        if (!oldArr->IsArray()) return false;
        for (const PdfObject& item : oldArr->GetArray()) ++remaining[ItemKey(item)];
    }
    for (const PdfObject& item : newArr->GetArray()) {
        auto it = remaining.find(ItemKey(item));
        if (it != remaining.end() && it->second > 0) {
            --it->second;
            continue;
        }
        const PdfObject* added = item.IsReference() ? NewObject(item.GetReference()) : nullptr;
        if (!(page.IsIndirect() ? IsNewSignatureWidget(added, page) : IsNewSignatureField(added))) return false;
    }
    for (const auto& entry : remaining)
        if (entry.second != 0) return false;
    return true;
}

bool CKXRevisionDiff::FieldChangeAllowed(const PdfReference& ref, PdfObject* oldObj, PdfObject* newObj) {
    // Only an unsigned signature field of the form, or its widget, may be
    // given its signature, and only where the form and the pages list it.
    if (!FormObjects().count(ref) || oldObj->HasStream() || newObj->HasStream()) return false;
    if (!V::NameIs(V::Key(oldObj, "FT", m_old), "Sig")) return FormFillAllowed(ref, oldObj, newObj);
    const PdfObject* value = oldObj->IsDictionary() ? oldObj->GetDictionary().GetKey("V") : nullptr;
    if (value && !value->IsNull()) return false;
    if (!IsSignatureField(newObj)) return false;
    if (!V::SameKeysExcept(oldObj, newObj, {"V", "AP", "AS", "F", "M"})) return false;
    if (m_certification == 1 && !StampedUnseen(newObj)) return false;
    RestrictToForm(ref);
    NoteAppearances(oldObj, newObj->Reference(), m_old);
    NoteAppearances(newObj, newObj->Reference(), m_new);
    const PdfObject* kids = V::Key(newObj, "Kids", m_new);
    if (kids && kids->IsArray())
        for (const PdfObject& kid : kids->GetArray())
            if (kid.IsReference()) NoteAppearances(NewObject(kid.GetReference()), kid.GetReference(), m_new);
    return true;
}

// Under a certification that allows it, a field other than a signature
// field (or its widget) may get a value and a new appearance.
bool CKXRevisionDiff::FormFillAllowed(const PdfReference& ref, PdfObject* oldObj, PdfObject* newObj) {
    if (m_certification < 2) return false;
    const PdfObject* type = FieldType(oldObj, m_old);
    if (!type || V::NameIs(type, "Sig") || V::Text(type) != V::Text(FieldType(newObj, m_new))) return false;
    if (!V::SameKeysExcept(oldObj, newObj, {"V", "AP", "AS"})) return false;
    RestrictToForm(ref);
    NoteAppearances(oldObj, ref, m_old);
    NoteAppearances(newObj, ref, m_new);
    return true;
}

const PdfObject* CKXRevisionDiff::FieldType(const PdfObject* obj, PdfMemDocument& doc) const {
    for (int depth = 0; obj && obj->IsDictionary() && depth < kMaxTreeDepth; ++depth) {
        const PdfObject* type = V::Key(obj, "FT", doc);
        if (type) return type;
        obj = V::Key(obj, "Parent", doc);
    }
    return nullptr;
}

// A field or widget of the form may be named only as such: from "Fields",
// "Kids", "Annots", the form's calculation order "CO" and a widget's
// "Parent", and from the structure tree of a tagged document ("Obj" of an
// object reference, its "ParentTree" "Nums"), which draws nothing.
void CKXRevisionDiff::RestrictToForm(const PdfReference& ref) {
    m_uses.Restrict(ref, PdfReference(), "Fields");
    for (const char* key : {"Kids", "Annots", "CO", "Parent", "Obj", "Nums"}) m_uses.Also(ref, PdfReference(), key);
    if (m_fieldsRef.IsIndirect()) m_uses.Also(ref, m_fieldsRef, std::string());
    for (const PdfReference& annots : m_annotArrays) m_uses.Also(ref, annots, std::string());
}

// The appearance streams of a widget of the field being signed, which the
// signer may rewrite in place or drop; `holder` is the widget.
void CKXRevisionDiff::NoteAppearances(const PdfObject* widget, const PdfReference& holder, PdfMemDocument& doc) {
    const PdfObject* ap = V::Key(widget, "AP", doc);
    if (!widget || !ap || !ap->IsDictionary()) return;
    // "AP" held as an object of its own holds the streams itself.
    const PdfReference apRef = V::RefOf(widget, "AP");
    for (const auto& entry : ap->GetDictionary().GetKeys()) {
        const Appearance place = apRef.IsIndirect() ? Appearance{apRef, entry.first.GetName(), holder}
                                                    : Appearance{holder, "AP", holder};
        const PdfObject* value = entry.second;
        if (value->IsReference()) m_appearances[value->GetReference()] = place;
        if (!value->IsDictionary()) continue;
        for (const auto& state : value->GetDictionary().GetKeys())
            if (state.second->IsReference()) m_appearances[state.second->GetReference()] = place;
    }
}

// Judges each array the update changed by every place that uses it in
// either revision: only a page's "Annots" and the form's "Fields" may
// change, each by its own rule; any other use (an optional-content list, a
// page's "Contents") would show what was added there.
bool CKXRevisionDiff::ArraysKeepTheirRoles() const {
    if (m_changedArrays.empty()) return true;
    std::map<PdfReference, std::vector<CKXObjectUses::Place>> oldPlaces, newPlaces;
    if (!CKXObjectUses(m_old, m_cache).PlacesOf(m_changedArrays, &oldPlaces) ||
        !CKXObjectUses(m_new, m_cache).PlacesOf(m_changedArrays, &newPlaces))
        return false;
    for (const PdfReference& ref : m_changedArrays) {
        const PdfObject* oldArr = OldObject(ref);
        const PdfObject* newArr = NewObject(ref);
        size_t uses = 0;
        for (bool signedRev : {true, false}) {
            PdfMemDocument& doc = signedRev ? m_old : m_new;
            const PdfObject* catalog = signedRev ? m_oldCatalog : m_newCatalog;
            for (const CKXObjectUses::Place& place : (signedRev ? oldPlaces : newPlaces)[ref]) {
                ++uses;
                const PdfObject* holder = place.holder.IsIndirect() ? PdfObjectLookup::In(doc, place.holder) : nullptr;
                const bool fields = (place.holder == V::RefOf(catalog, "AcroForm") && place.key == "Fields") ||
                                    (catalog && place.holder == catalog->Reference() && place.key == "AcroForm/Fields");
                const bool annots = place.key == "Annots" && V::TypeIs(holder, "Page", doc);
                if (!fields && !annots) return false;
                if (!GrowsBySignatureFields(oldArr, newArr, annots ? place.holder : PdfReference())) return false;
            }
        }
        if (uses == 0) return false;
    }
    return true;
}

// A new signature field of the form: a field of its own (its widgets are
// judged where pages list them) or a field and widget in one.
bool CKXRevisionDiff::IsNewSignatureField(const PdfObject* obj) const {
    if (!IsNewDictionary(obj) || HasActions(obj) || obj->GetDictionary().HasKey("Parent")) return false;
    const PdfObject* subtype = V::Key(obj, "Subtype", m_new);
    return V::NameIs(V::Key(obj, "FT", m_new), "Sig") && (!subtype || V::NameIs(subtype, "Widget"));
}

// A widget added to `page`'s "Annots": new, naming that page as its own,
// of a signature field that is new too (a widget of a field signed before
// would show that seal where nobody put it).
bool CKXRevisionDiff::IsNewSignatureWidget(const PdfObject* obj, const PdfReference& page) const {
    if (!IsNewDictionary(obj) || HasActions(obj) || !V::NameIs(V::Key(obj, "Subtype", m_new), "Widget")) return false;
    if (V::RefOf(obj, "P") != page || !IsSignatureField(obj)) return false;
    const PdfObject* node = obj;
    for (int depth = 0; node && depth < kMaxTreeDepth; ++depth) {
        if (!IsNewDictionary(node)) return false;
        if (node->GetDictionary().HasKey("FT")) return true;
        const PdfReference parent = V::RefOf(node, "Parent");
        if (!parent.IsIndirect()) break;
        node = NewObject(parent);
    }
    // No parent: a kid of a signature field, which must be new.
    auto field = SignatureKids().find(obj->Reference());
    return node == obj && field != SignatureKids().end() && IsNewDictionary(NewObject(field->second));
}

// A dictionary the signed revision does not hold, typed as an annotation
// or not at all.
bool CKXRevisionDiff::IsNewDictionary(const PdfObject* obj) const {
    if (!obj || !obj->IsDictionary() || obj->HasStream() || OldObject(obj->Reference())) return false;
    const PdfObject* type = V::Key(obj, "Type", m_new);
    return !type || V::NameIs(type, "Annot");
}

// A signature value that is a document time stamp: only its sub-filter
// makes one, whatever it calls itself.
bool CKXRevisionDiff::IsTimeStamp(const PdfObject* value) const {
    return value && value->IsDictionary() && value->GetDictionary().HasKey("ByteRange") &&
           !V::IsApprovalOrCertification(value, m_new);
}

// Shows nothing: an empty rectangle, or hidden.
bool CKXRevisionDiff::Invisible(const PdfObject* widget) const {
    const PdfObject* flags = V::Key(widget, "F", m_new);
    if (flags && flags->IsNumber() && (flags->GetNumber() & kHiddenFlag)) return true;
    const PdfObject* rect = V::Key(widget, "Rect", m_new);
    if (!rect || !rect->IsArray() || rect->GetArray().size() != 4) return false;
    double at[4];
    for (size_t i = 0; i < 4; ++i) {
        const PdfObject* n = V::Resolve(&rect->GetArray()[i], m_new);
        if (!n || !(n->IsNumber() || n->IsReal())) return false;
        at[i] = n->GetReal();
    }
    return at[0] == at[2] || at[1] == at[3];
}

// An empty signature field signed after a certification that allows no
// change: it may hold only a time stamp, and none of its widgets shows.
bool CKXRevisionDiff::StampedUnseen(const PdfObject* field) const {
    if (!IsTimeStamp(V::Key(field, "V", m_new))) return false;
    if (field->GetDictionary().HasKey("Subtype") && !Invisible(field)) return false;
    const PdfObject* kids = V::Key(field, "Kids", m_new);
    if (!kids) return true;
    if (!kids->IsArray()) return false;
    for (const PdfObject& kid : kids->GetArray())
        if (!Invisible(V::Resolve(&kid, m_new))) return false;
    return true;
}

bool CKXRevisionDiff::HasActions(const PdfObject* obj) const {
    return obj && obj->IsDictionary() && (obj->GetDictionary().HasKey("A") || obj->GetDictionary().HasKey("AA"));
}

bool CKXRevisionDiff::IsSignatureField(const PdfObject* obj) const {
    if (!obj || !obj->IsDictionary()) return false;
    const PdfObject* subtype = V::Key(obj, "Subtype", m_new);
    if (subtype && !V::NameIs(subtype, "Widget")) return false;
    const PdfObject* node = obj;
    for (int depth = 0; node && node->IsDictionary() && depth < kMaxTreeDepth; ++depth) {
        const PdfObject* type = V::Key(node, "FT", m_new);
        if (type) return V::NameIs(type, "Sig");
        node = V::Key(node, "Parent", m_new);
    }
    // A widget may name no parent and be listed only in its field's "Kids".
    return subtype && !obj->GetDictionary().HasKey("Parent") && SignatureKids().count(obj->Reference());
}

const std::map<PdfReference, PdfReference>& CKXRevisionDiff::SignatureKids() const {
    if (m_sigKidsRead) return m_sigKids;
    m_sigKidsRead = true;
    std::vector<const PdfObject*> roots;
    const PdfObject* fields = V::Key(V::Key(m_newCatalog, "AcroForm", m_new), "Fields", m_new);
    if (fields && fields->IsArray())
        for (const PdfObject& f : fields->GetArray())
            if (f.IsReference()) roots.push_back(NewObject(f.GetReference()));
    WalkKids(m_new, roots, [this](const PdfObject* field) {
        const PdfObject* kids = V::Key(field, "Kids", m_new);
        if (!V::NameIs(V::Key(field, "FT", m_new), "Sig") || !kids || !kids->IsArray()) return;
        for (const PdfObject& kid : kids->GetArray())
            if (kid.IsReference()) m_sigKids.emplace(kid.GetReference(), field->Reference());
    });
    return m_sigKids;
}
