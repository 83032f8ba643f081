// Before the PDF object library, whose macros clash with its names.
#include <tinyxml2.h>

#include "KXPdfValue.h"
#include "PdfObjectLookup.h"
#include "PdfObjectPlace.h"

#include <cstdlib>
#include <cstring>

using namespace PoDoFo;

namespace {

// Largest decoded metadata stream read; XMP packets are a few kilobytes.
const size_t kMaxXmpBytes = 4u << 20;

// Collects decoded bytes and refuses more than `cap` of them.
class CappedOutput : public PdfOutputStream {
public:
    explicit CappedOutput(size_t cap) : m_cap(cap) {}
    pdf_long Write(const char* data, pdf_long len) override {
        // The collected size never exceeds the cap, so the subtraction cannot wrap. Raising here
        // breaks off the decoding, so a small stream that expands enormously is stopped before its
        // output is stored beyond the cap.
        if (len < 0 || static_cast<size_t>(len) > m_cap - m_bytes.size()) PODOFO_RAISE_ERROR(ePdfError_ValueOutOfRange);
        m_bytes.append(data, static_cast<size_t>(len));
        return len;
    }
    void Close() override {}
    std::string& Bytes() { return m_bytes; }

private:
    size_t m_cap;
    std::string m_bytes;
};

bool Listed(const PdfName& key, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (key == PdfName(name)) return true;
    return false;
}

}  // namespace

const PdfObject* CKXPdfValue::Resolve(const PdfObject* obj, PdfMemDocument& doc) {
    // Follows one step only: if the object found is itself a reference, it is returned as such.
    if (obj && obj->IsReference()) return PdfObjectLookup::In(doc, obj->GetReference());
    return obj;
}

const PdfObject* CKXPdfValue::Key(const PdfObject* dict, const char* key, PdfMemDocument& doc) {
    // Accepting NULL lets calls be nested, as in Key(Key(catalog, "Perms", doc), "DocMDP", doc): a
    // missing step makes the whole chain NULL.
    if (!dict || !dict->IsDictionary()) return nullptr;
    return Resolve(dict->GetDictionary().GetKey(key), doc);
}

bool CKXPdfValue::NameIs(const PdfObject* value, const char* name) {
    return value && value->IsName() && value->GetName() == PdfName(name);
}

bool CKXPdfValue::TypeIs(const PdfObject* obj, const char* type, PdfMemDocument& doc) {
    return NameIs(Key(obj, "Type", doc), type);
}

PdfReference CKXPdfValue::RefOf(const PdfObject* dict, const char* key) {
    if (!dict || !dict->IsDictionary()) return PdfReference();
    const PdfObject* value = dict->GetDictionary().GetKey(key);
    // The reference is returned unresolved, since callers need the object's identity and not its
    // value. IsIndirect tells an empty result from a real one.
    return value && value->IsReference() ? value->GetReference() : PdfReference();
}

std::string CKXPdfValue::Text(const PdfObject* obj) {
    std::string out;
    if (obj) obj->ToString(out, ePdfWriteMode_Compact);
    return out;
}

std::string CKXPdfValue::RawStream(const PdfObject* obj) {
    if (!obj || !obj->HasStream()) return std::string();
    char* data = nullptr;
    pdf_long len = 0;
    // GetCopy allocates the buffer with the library's own allocator and leaves it to the caller,
    // hence podofo_free below and not delete or free.
    obj->GetStream()->GetCopy(&data, &len);
    std::string out(data ? data : "", data ? static_cast<size_t>(len) : 0);
    podofo_free(data);
    return out;
}

// Values are compared as written out, so a reference equals another when both read "12 0 R",
// whatever the objects behind them hold; callers that care about those must compare them
// separately. Anything but a dictionary counts as an empty one, so NULL and an empty dictionary
// are the same here.
bool CKXPdfValue::SameKeysExcept(const PdfObject* a, const PdfObject* b, std::initializer_list<const char*> except) {
    static const PdfDictionary kEmpty;
    const PdfDictionary& da = a && a->IsDictionary() ? a->GetDictionary() : kEmpty;
    const PdfDictionary& db = b && b->IsDictionary() ? b->GetDictionary() : kEmpty;
    // A key missing from the second dictionary yields empty text, which differs from the written
    // value and so fails here.
    for (const auto& entry : da.GetKeys())
        if (!Listed(entry.first, except) && Text(entry.second) != Text(db.GetKey(entry.first))) return false;
    // The first loop cannot see keys that only the second dictionary has; this one finds them, and
    // their values need no comparison.
    for (const auto& entry : db.GetKeys())
        if (!Listed(entry.first, except) && !da.HasKey(entry.first)) return false;
    return true;
}

bool CKXPdfValue::OnlyKeys(const PdfObject* dict, std::initializer_list<const char*> keys) {
    if (!dict || !dict->IsDictionary()) return false;
    // An empty dictionary has nothing to object to and passes.
    for (const auto& entry : dict->GetDictionary().GetKeys())
        if (!Listed(entry.first, keys)) return false;
    return true;
}

bool CKXPdfValue::IsXmpStream(const PdfObject* obj, PdfMemDocument& doc) {
    if (!obj || !obj->HasStream() || !TypeIs(obj, "Metadata", doc) || !NameIs(Key(obj, "Subtype", doc), "XML"))
        return false;
    CappedOutput decoded(kMaxXmpBytes);
    try {
        // Both a broken filter and output beyond the cap arrive as PdfError, and either means the
        // stream is not accepted.
        obj->GetStream()->GetFilteredCopy(&decoded);
    } catch (const PdfError&) {
        return false;
    }
    std::string& xml = decoded.Bytes();
    if (xml.compare(0, 3, "\xEF\xBB\xBF") == 0) xml.erase(0, 3);
    // The packet's closing instruction follows the root element, where the
    // XML reader takes no declaration.
    const size_t trailer = xml.rfind("<?xpacket end=");
    // The instruction is cut only when nothing but white space follows its end. With other content
    // behind it the text stays whole, so that content reaches the XML parser instead of being
    // dropped unseen.
    if (trailer != std::string::npos && xml.find("?>", trailer) != std::string::npos &&
        xml.find_first_not_of(" \t\r\n", xml.find("?>", trailer) + 2) == std::string::npos)
        xml.erase(trailer);
    tinyxml2::XMLDocument parsed;
    if (parsed.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return false;
    const tinyxml2::XMLElement* root = parsed.RootElement();
    if (!root) return false;
    // The XML reader does not resolve namespaces, so the prefixes are compared literally: the same
    // root element under another prefix is refused.
    const char* name = root->Name();
    return std::strcmp(name, "x:xmpmeta") == 0 || std::strcmp(name, "x:xapmeta") == 0 ||
           std::strcmp(name, "rdf:RDF") == 0;
}

PdfReference CKXPdfValue::InventedInfo(PdfMemDocument& doc) {
    const PdfReference info = RefOf(doc.GetTrailer(), "Info");
    // An "Info" that is missing or held directly in the trailer gives no indirect reference, and
    // the result is then empty.
    const PdfObject* obj = info.IsIndirect() ? PdfObjectLookup::In(doc, info) : nullptr;
    // Objects read from the file are parser objects, or come unchanged out
    // of an object stream; the dictionary made up on loading is neither.
    if (!obj || PdfObjectPlace::FromFile(obj) || !obj->IsDirty()) return PdfReference();
    return info;
}

int CKXPdfValue::CertificationLevel(PdfMemDocument& doc, const PdfObject** signature) {
    const PdfObject* catalog = Resolve(doc.GetTrailer() ? doc.GetTrailer()->GetDictionary().GetKey("Root") : nullptr, doc);
    const PdfObject* sig = Key(Key(catalog, "Perms", doc), "DocMDP", doc);
    // Set before the checks, so the caller gets NULL or a value that is no dictionary along with
    // level 0; only a level above 0 vouches for a dictionary.
    if (signature) *signature = sig;
    if (!sig || !sig->IsDictionary()) return 0;
    // Without its transform parameters, P is 2.
    long long level = 2;
    const PdfObject* refs = Key(sig, "Reference", doc);
    if (refs && refs->IsArray()) {
        for (const PdfObject& item : refs->GetArray()) {
            const PdfObject* ref = Resolve(&item, doc);
            if (!NameIs(Key(ref, "TransformMethod", doc), "DocMDP")) continue;
            const PdfObject* p = Key(Key(ref, "TransformParams", doc), "P", doc);
            // The last "DocMDP" entry with a numeric P decides, and an entry without one leaves
            // the level as it was. The range is checked only at the end: a P of 7 or 0 is kept
            // here and comes out as 1, while no P at all comes out as 2.
            if (p && p->IsNumber()) level = p->GetNumber();
        }
    }
    // Values out of range read as the strictest.
    return level >= 1 && level <= 3 ? static_cast<int>(level) : 1;
}

bool CKXPdfValue::IsApprovalOrCertification(const PdfObject* obj, PdfMemDocument& doc) {
    // The presence of "ByteRange" is enough, its value is not looked at. A dictionary without a
    // sub-filter also counts as a signature, since only the one named below is excluded.
    if (!obj || !obj->IsDictionary() || !obj->GetDictionary().HasKey("ByteRange")) return false;
    // The "Type" label proves nothing: only the sub-filter makes a time stamp.
    return !NameIs(Key(obj, "SubFilter", doc), "ETSI.RFC3161");
}
