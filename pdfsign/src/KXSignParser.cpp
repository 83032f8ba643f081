/*
 * Builds the lists of a document's signatures and unsigned signature fields, and finds which of
 * their widgets lies under a point. A parse goes through the pages' annotations first, then
 * through the form's field tree, which adds what the pages did not show and uses the page numbers
 * noted on the way. Both paths end in RecordField, which merges widgets sharing one value into one
 * cell; IDs are given last, when all cells are known. A state and a cancel flag let another thread
 * stop a parse, and Clear waits for its end before it empties the lists.
 */
#include "KXSignParser.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <cstring>
#include <thread>

#include "KXPaddedText.h"
#include "tirvo_pdf_sign.h"

using namespace PoDoFo;

namespace {

// Pause between two looks at the parse state while ExitParse waits.
const std::chrono::milliseconds kCancelPoll(10);
// Fields nest through "Parent" and "Kids"; deeper chains (or loops) are not followed.
const int kMaxFieldDepth = 32;
// Nodes of the form's field tree visited at most.
const size_t kMaxFieldNodes = 1000000;

// The value of `key` on the field or the nearest ancestor that has it; the
// indirect object holding it in *holder.
const PdfObject* Inherited(PdfObject* field, const char* key, PdfVecObjects& objects,
                           const PdfObject** holder = nullptr) {
    PdfObject* node = field;
    for (int depth = 0; node && node->IsDictionary() && depth < kMaxFieldDepth; ++depth) {
        const PdfObject* value = node->GetDictionary().GetKey(key);
        // The nearest key ends the search even when its reference leads to no object: the result
        // is then null and no ancestor is asked.
        if (value) {
            const PdfObject* resolved = value->IsReference() ? objects.GetObject(value->GetReference()) : value;
            // A referenced value is its own holder, a direct one belongs to the node it was found
            // on. FieldName needs this to tell whether the string still carries padding.
            if (holder) *holder = value->IsReference() ? resolved : node;
            return resolved;
        }
        const PdfObject* parent = node->GetDictionary().GetKey("Parent");
        node = parent && parent->IsReference() ? objects.GetObject(parent->GetReference()) : nullptr;
    }
    return nullptr;
}

// "T" as a byte string up to its first zero byte; invalid when absent.
PdfString FieldName(PdfObject* field, PdfVecObjects& objects) {
    const PdfObject* holder = nullptr;
    const PdfObject* t = Inherited(field, "T", objects, &holder);
    if (!t || !(t->IsString() || t->IsHexString())) return PdfString();
    const PdfString raw = KXPaddedText::Unpadded(t->GetString(), KXPaddedText::IsPadded(holder));
    const char* bytes = raw.GetString();
    if (!bytes) return PdfString("");
    // The search is bounded by the string's length, so it does not depend on a zero byte being
    // there. "Sig1" followed by two zero bytes has length 6 and is cut to 4.
    const size_t len = strnlen(bytes, static_cast<size_t>(raw.GetLength()));
    return PdfString(bytes, static_cast<pdf_long>(len));
}

// A missing "Rect", or one that is no array, gives an empty rectangle. The field is still listed,
// but PtInRect refuses a rectangle without width, so it is not hit.
PdfRect WidgetRect(PdfObject* field, PdfVecObjects& objects) {
    const PdfObject* rect = field->GetDictionary().GetKey("Rect");
    if (rect && rect->IsReference()) rect = objects.GetObject(rect->GetReference());
    if (!rect || !rect->IsArray()) return PdfRect();
    return PdfRect(rect->GetArray());
}

// "FT" may sit on a parent field, hence the inherited lookup; "Subtype" belongs to the annotation
// itself and is read only there.
bool IsSignatureWidget(PdfObject* annot, PdfVecObjects& objects) {
    if (!annot || !annot->IsDictionary()) return false;
    const PdfObject* subtype = annot->GetDictionary().GetKey(PdfName::KeySubtype);
    if (!subtype || !subtype->IsName() || subtype->GetName() != PdfName("Widget")) return false;
    const PdfObject* type = Inherited(annot, "FT", objects);
    return type && type->IsName() && type->GetName() == PdfName("Sig");
}

}  // namespace

// Cuts toward zero, so -0.7 becomes 0 and 91.9 becomes 91. NaN and values outside the int range
// are handled first because casting them to int is undefined in C++.
int KXTruncInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

// Turns a rectangle measured upward from the bottom into the distance of its top edge from the
// crop box's top. In a crop box from 0 to 842, a widget with bottom 700 and height 50 gives 842 -
// 700 - 50 = 92.
int KXTopInCrop(const PdfRect& crop, const PdfRect& r) {
    return KXTruncInt(crop.GetHeight() - (r.GetBottom() - crop.GetBottom()) - r.GetHeight());
}

PdfRect KXPageCropBox(PdfPage* page) {
    const PdfRect crop = page->GetCropBox();
    if (crop.GetWidth() > 0 && crop.GetHeight() > 0) return crop;
    return page->GetMediaBox();
}

// All four edges count as inside. A rectangle that is empty, reversed, or starts left of or above
// the origin contains no point, even where part of it would be visible.
bool PtInRect(const tagRECT* rect, tagPOINT pt) {
    if (!rect || rect->left < 0 || rect->left >= rect->right || rect->top < 0 || rect->top >= rect->bottom)
        return false;
    return rect->left <= pt.x && pt.x <= rect->right && rect->top <= pt.y && pt.y <= rect->bottom;
}

CKXSignParser::CKXSignParser() : m_pParseDoc(nullptr), m_nParseState(kIdle), m_nCancelFlag(0) {}

// Waits for a parse running on another thread, which would otherwise go on writing into the
// destroyed lists.
CKXSignParser::~CKXSignParser() { Clear(); }

// Returns 0 with complete lists or kParseFailed with empty ones; a cancelled parse counts as
// failed. A null source, or one without a document, fails before anything is dereferenced.
int CKXSignParser::Parser(PdfSigIncMemDocument* source) {
    PdfMemDocument* doc = source ? source->m_pMemDoc : nullptr;
    {
        // Clear tests the state under the same lock, so it sees either no parse at all or one
        // fully set up, and cannot empty the lists between these steps.
        std::lock_guard<std::mutex> guard(m_startLock);
        ClearRecords();
        m_pParseDoc = doc;
        m_nCancelFlag.store(0);
        m_nParseState.store(kParsing);
    }
    bool failed = doc == nullptr;
    try {
        const int pages = failed ? 0 : source->GetPageCount();
        for (int i = 0; i < pages && !failed; ++i) {
            int rc = 0;
            if (!source->PageMayHoldAnnots(i)) continue;
            try {
                PdfPage* page = source->GetPage(i);
                if (page) rc = ParserPage(i, page);
            } catch (const PdfError&) {
                rc = 0;  // an unreadable page is skipped
            }
            // An error number from ParserPage ends the whole parse, unlike an exception caught
            // above, which costs only the rest of that page. The flag is looked at once per page,
            // so a cancel waits for the current page to finish.
            failed = rc != 0 || m_nCancelFlag.load() != 0;
        }
        // Fields the pages do not list (or list through a widget that does
        // not name its field) are still signatures of the document.
        if (!failed) failed = ParserFormFields(doc) != 0 || m_nCancelFlag.load() != 0;
        if (!failed) AssignIDs(doc);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // The records go before the state leaves kParsing: that change releases a waiting
        // ExitParse, after which Clear may touch the same lists.
        ClearRecords();
        m_nCancelFlag.store(0);
        m_nParseState.store(kIdle);
        return kParseFailed;
    }
    m_nParseState.store(kParsed);
    return 0;
}

int CKXSignParser::ParserPage(int page, PdfPage* pPage) {
    PdfObject* pageObj = pPage->GetObject();
    PdfVecObjects* objects = pageObj->GetOwner();
    if (!objects || !pageObj->IsDictionary()) return 0;
    const PdfObject* annots = pageObj->GetDictionary().GetKey("Annots");
    if (annots && annots->IsReference()) annots = objects->GetObject(annots->GetReference());
    if (!annots || !annots->IsArray()) return 0;
    const PdfArray& list = annots->GetArray();
    for (size_t i = 0; i < list.size(); ++i) {
        PdfObject* annot = const_cast<PdfObject*>(&list[i]);
        if (annot->IsReference()) {
            // Noted for every referenced annotation, before the signature test: a widget that does
            // not name its field fails that test, yet WalkField may reach it through the form and
            // then needs its pages.
            std::vector<int>& pages = m_annotPages[annot->GetReference()];
            if (std::find(pages.begin(), pages.end(), page) == pages.end()) pages.push_back(page);
            annot = objects->GetObject(annot->GetReference());
        }
        if (!IsSignatureWidget(annot, *objects)) continue;
        const int rc = ParserField(page, annot);
        if (rc) return rc;
    }
    return 0;
}

int CKXSignParser::ParserField(int page, PdfObject* field) {
    if (!field->IsDictionary()) return static_cast<int>(ePdfError_InvalidDataType);
    PdfVecObjects& objects = *field->GetOwner();
    return RecordField(field, Inherited(field, "V", objects), FieldName(field, objects), {page});
}

// Adds one widget to the cell of its value, creating the cell at first sight, or to the unsigned
// fields. Calling it again for the same widget only adds pages. `pages` may be empty for a field
// no page lists; such a widget is recorded but cannot be hit.
int CKXSignParser::RecordField(PdfObject* field, const PdfObject* v, const PdfString& name,
                               const std::vector<int>& pages) {
    try {
        PdfVecObjects& objects = *field->GetOwner();
        const PdfRect rect = WidgetRect(field, objects);
        // A "V" that is null or names no object leaves the field unsigned.
        if (v && !v->IsNull()) {
            // An indirect value is recognised by its reference, a direct one by its address. Two
            // widgets inheriting one "V" from their parent therefore share a cell in both cases.
            CKXSignCell* cell = v->Reference().IsIndirect() ? FindSignature(v->Reference()) : FindDirect(v);
            if (!cell) {
                // A direct value's strings are held by its field.
                const bool padded = KXPaddedText::IsPadded(v->Reference().IsIndirect() ? v : field);
                m_vecCells.emplace_back(new CKXSignCell(v->Reference(), *v, objects, name, padded));
                cell = m_vecCells.back().get();
                if (!v->Reference().IsIndirect()) {
                    cell->m_pDirect = v;
                    cell->m_fieldRef = field->Reference();
                }
            }
            CKXSignField* widget = cell->FindWidget(field->Reference());
            if (!widget) widget = cell->AddWidget(field->Reference(), rect);
            for (int p : pages) widget->AddPage(p);
        } else {
            CKXSignField* unsignedField = FindFieldRefSign(m_vecUnsignedFields, field->Reference());
            if (!unsignedField) {
                m_vecUnsignedFields.emplace_back(new CKXSignField{field->Reference(), rect, name, {}});
                unsignedField = m_vecUnsignedFields.back().get();
            }
            for (int p : pages) unsignedField->AddPage(p);
        }
    } catch (const PdfError& e) {
        return e.GetError() ? static_cast<int>(e.GetError()) : static_cast<int>(ePdfError_InvalidDataType);
    }
    return 0;
}

int CKXSignParser::ParserFormFields(PdfMemDocument* doc) {
    PdfObject* catalog = doc->GetCatalog();
    if (!catalog || !catalog->IsDictionary()) return 0;
    PdfVecObjects& objects = doc->GetObjects();
    const PdfObject* form = catalog->GetDictionary().GetKey("AcroForm");
    if (form && form->IsReference()) form = objects.GetObject(form->GetReference());
    if (!form || !form->IsDictionary()) return 0;
    const PdfObject* fields = form->GetDictionary().GetKey("Fields");
    if (fields && fields->IsReference()) fields = objects.GetObject(fields->GetReference());
    if (!fields || !fields->IsArray()) return 0;
    std::set<PdfReference> visited;
    FieldContext root;
    for (const PdfObject& item : fields->GetArray()) {
        const int rc = WalkField(item, root, 0, visited, objects);
        if (rc) return rc;
    }
    return 0;
}

// Visits the tree depth first and records its leaves. The node count, the depth and the visited
// set bound the work on damaged or looping trees; reaching a bound skips the rest without an
// error.
int CKXSignParser::WalkField(const PdfObject& item, const FieldContext& inherited, int depth,
                             std::set<PdfReference>& visited, PdfVecObjects& objects) {
    // Only indirect nodes are walked; a node met twice is a loop or a share.
    if (!item.IsReference() || depth >= kMaxFieldDepth || visited.size() >= kMaxFieldNodes) return 0;
    // A cancelled walk returns 0 as well; Parser tells it from a finished one by reading the flag
    // afterwards.
    if (!visited.insert(item.GetReference()).second || m_nCancelFlag.load() != 0) return 0;
    PdfObject* node = objects.GetObject(item.GetReference());
    if (!node || !node->IsDictionary()) return 0;
    const PdfDictionary& dict = node->GetDictionary();
    // A copy, so that what this node sets reaches its kids but not its siblings. A parent with
    // "FT" and "V" and two bare kids gives both kids that type and value.
    FieldContext here = inherited;
    if (const PdfObject* ft = dict.GetKey("FT")) here.type = ft->IsReference() ? objects.GetObject(ft->GetReference()) : ft;
    if (const PdfObject* v = dict.GetKey("V")) here.value = v->IsReference() ? objects.GetObject(v->GetReference()) : v;
    if (dict.HasKey("T")) here.name = FieldName(node, objects);
    const PdfObject* kids = dict.GetKey("Kids");
    if (kids && kids->IsReference()) kids = objects.GetObject(kids->GetReference());
    // A node with kids is not recorded itself, only passed through. An empty "Kids" array leaves
    // the node a leaf, which is recorded.
    if (kids && kids->IsArray() && !kids->GetArray().empty()) {
        for (const PdfObject& kid : kids->GetArray()) {
            const int rc = WalkField(kid, here, depth + 1, visited, objects);
            if (rc) return rc;
        }
        return 0;
    }
    const bool signature = here.type && here.type->IsName() && here.type->GetName() == PdfName("Sig");
    if (!signature) return 0;
    // Already recorded from its page: nothing new to learn.
    for (const auto& cell : m_vecCells)
        if (cell->FindWidget(node->Reference())) return 0;
    if (FindFieldRefSign(m_vecUnsignedFields, node->Reference())) return 0;
    // Filled by ParserPage, so the pages have to be parsed before the form.
    auto pages = m_annotPages.find(node->Reference());
    return RecordField(node, here.value, here.name, pages != m_annotPages.end() ? pages->second : std::vector<int>());
}

void CKXSignParser::AssignIDs(PdfMemDocument* doc) {
    // An indirect value is known by its object number; a direct one by its
    // field's, or a number past every object when that is taken.
    std::set<int> taken;
    // All indirect numbers are reserved before any direct value gets one, so the result does not
    // depend on the order of the cells.
    for (const auto& cell : m_vecCells)
        if (!cell->m_pDirect) taken.insert(static_cast<int>(cell->m_sigRef.ObjectNumber()));
    int next = static_cast<int>(doc->GetObjects().GetSize()) + 1;
    for (const auto& cell : m_vecCells) {
        if (!cell->m_pDirect) {
            cell->m_nID = static_cast<int>(cell->m_sigRef.ObjectNumber());
            continue;
        }
        int id = static_cast<int>(cell->m_fieldRef.ObjectNumber());
        // A widget written directly into "Annots" has no object number and arrives here with 0.
        // With 40 objects loaded, the first such cell gets 41 and the next 42, unless those are
        // taken.
        if (id <= 0 || taken.count(id)) {
            while (taken.count(next)) ++next;
            id = next;
        }
        taken.insert(id);
        cell->m_nID = id;
    }
}

CKXSignCell* CKXSignParser::FindSignature(const PdfReference& ref) const {
    for (const auto& cell : m_vecCells)
        if (!cell->m_pDirect && cell->m_sigRef == ref) return cell.get();
    return nullptr;
}

// `value` must not be null: cells of indirect values hold null in m_pDirect and would match it.
// The address identifies the value only while the document stays loaded and the dictionary is not
// moved.
CKXSignCell* CKXSignParser::FindDirect(const PdfObject* value) const {
    for (const auto& cell : m_vecCells)
        if (cell->m_pDirect == value) return cell.get();
    return nullptr;
}

CKXSignField* CKXSignParser::FindFieldRefSign(const std::vector<std::unique_ptr<CKXSignField>>& list,
                                             const PdfReference& ref) {
    for (const auto& field : list)
        if (field->m_fieldRef == ref) return field.get();
    return nullptr;
}

// `index` is the position in the list, as TestHit returns it, not the cell's m_nID. The pointer is
// valid until the next parse or Clear.
const CKXSignCell* CKXSignParser::GetSignaure(int index) const {
    if (index < 0 || index >= GetSignatureCount()) return nullptr;
    return m_vecCells[static_cast<size_t>(index)].get();
}

const CKXSignField* CKXSignParser::GetUnsignedField(int index) const {
    if (index < 0 || index >= GetUnsignedFieldCount()) return nullptr;
    return m_vecUnsignedFields[static_cast<size_t>(index)].get();
}

// Right and bottom are built from the already cut left and top. With the crop box at 0, a left of
// 100.6 and a width of 50.7 give 100 and 150, not the 151 that cutting the true edge 151.3 would
// give.
void CKXSignParser::HitRect(const PdfRect& crop, const PdfRect& r, tagRECT* out) {
    out->left = KXTruncInt(r.GetLeft() - crop.GetLeft());
    out->top = KXTopInCrop(crop, r);
    out->right = KXTruncInt(static_cast<double>(out->left) + r.GetWidth());
    out->bottom = KXTruncInt(static_cast<double>(out->top) + r.GetHeight());
}

namespace {

bool WidgetHit(PdfSigIncMemDocument* doc, const CKXSignField& field, int page, int x, int y) {
    for (int p : field.m_vecPages) {
        if (p != page) continue;
        PdfPage* pPage = doc->GetPage(page);
        if (!pPage) return false;
        tagRECT rect;
        CKXSignParser::HitRect(KXPageCropBox(pPage), field.m_rect, &rect);
        if (PtInRect(&rect, tagPOINT{x, y})) return true;
    }
    return false;
}

}  // namespace

// Where widgets overlap, the first one in list order wins. The coordinates are in page units from
// the crop box's top left corner, with y growing downward.
int CKXSignParser::TestHit(PdfSigIncMemDocument* doc, int page, int x, int y) const {
    for (size_t i = 0; i < m_vecCells.size(); ++i)
        for (const auto& widget : m_vecCells[i]->m_vecWidgets)
            if (WidgetHit(doc, *widget, page, x, y)) return static_cast<int>(i);
    return -1;
}

int CKXSignParser::HitTestUnsignedField(PdfSigIncMemDocument* doc, int page, int x, int y) const {
    for (size_t i = 0; i < m_vecUnsignedFields.size(); ++i)
        if (WidgetHit(doc, *m_vecUnsignedFields[i], page, x, y)) return static_cast<int>(i);
    return -1;
}

// Returns at once when no parse runs; the flag it leaves set is cleared when the next parse
// starts. It must not be called from the parsing thread, which would wait for itself.
void CKXSignParser::ExitParse() {
    const int state = m_nParseState.load();
    m_nCancelFlag.store(1);
    if (state != kParsing) return;
    while (m_nParseState.load() == kParsing) std::this_thread::sleep_for(kCancelPoll);
}

void CKXSignParser::Clear() {
    for (;;) {
        ExitParse();
        std::lock_guard<std::mutex> guard(m_startLock);
        // A parse that started after ExitParse looked is stopped in turn.
        if (m_nParseState.load() == kParsing) continue;
        ClearRecords();
        m_nParseState.store(kIdle);
        m_nCancelFlag.store(0);
        return;
    }
}

// Destroys the cells and fields, so pointers handed out earlier become invalid. The document is
// only forgotten, not deleted.
void CKXSignParser::ClearRecords() {
    m_annotPages.clear();
    m_vecCells.clear();
    m_vecUnsignedFields.clear();
    m_pParseDoc = nullptr;
}
