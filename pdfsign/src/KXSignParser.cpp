#include "KXSignParser.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "tirvo_pdf_sign.h"

using namespace PoDoFo;

namespace {

const std::chrono::milliseconds kCancelPoll(10);
// Fields nest through "Parent"; deeper chains (or loops) are not followed.
const int kMaxFieldDepth = 32;

// The value of `key` on the field or the nearest ancestor that has it.
const PdfObject* Inherited(PdfObject* field, const char* key, PdfVecObjects& objects) {
    PdfObject* node = field;
    for (int depth = 0; node && node->IsDictionary() && depth < kMaxFieldDepth; ++depth) {
        const PdfObject* value = node->GetDictionary().GetKey(key);
        if (value) return value->IsReference() ? objects.GetObject(value->GetReference()) : value;
        const PdfObject* parent = node->GetDictionary().GetKey("Parent");
        node = parent && parent->IsReference() ? objects.GetObject(parent->GetReference()) : nullptr;
    }
    return nullptr;
}

// "T" as a byte string up to its first zero byte; invalid when absent.
PdfString FieldName(PdfObject* field, PdfVecObjects& objects) {
    const PdfObject* t = Inherited(field, "T", objects);
    if (!t || !(t->IsString() || t->IsHexString())) return PdfString();
    const PdfString& raw = t->GetString();
    const char* bytes = raw.GetString();
    if (!bytes) return PdfString("");
    const size_t len = strnlen(bytes, static_cast<size_t>(raw.GetLength()));
    return PdfString(bytes, static_cast<pdf_long>(len));
}

PdfRect WidgetRect(PdfObject* field, PdfVecObjects& objects) {
    const PdfObject* rect = field->GetDictionary().GetKey("Rect");
    if (rect && rect->IsReference()) rect = objects.GetObject(rect->GetReference());
    if (!rect || !rect->IsArray()) return PdfRect();
    return PdfRect(rect->GetArray());
}

bool IsSignatureWidget(PdfObject* annot, PdfVecObjects& objects) {
    if (!annot || !annot->IsDictionary()) return false;
    const PdfObject* subtype = annot->GetDictionary().GetKey(PdfName::KeySubtype);
    if (!subtype || !subtype->IsName() || subtype->GetName() != PdfName("Widget")) return false;
    const PdfObject* type = Inherited(annot, "FT", objects);
    return type && type->IsName() && type->GetName() == PdfName("Sig");
}

}  // namespace

int KXTruncInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

int KXTopInCrop(const PdfRect& crop, const PdfRect& r) {
    return KXTruncInt(crop.GetHeight() - (r.GetBottom() - crop.GetBottom()) - r.GetHeight());
}

PdfRect KXPageCropBox(PdfPage* page) {
    const PdfRect crop = page->GetCropBox();
    if (crop.GetWidth() > 0 && crop.GetHeight() > 0) return crop;
    return page->GetMediaBox();
}

bool PtInRect(const tagRECT* rect, tagPOINT pt) {
    if (!rect || rect->left < 0 || rect->left >= rect->right || rect->top < 0 || rect->top >= rect->bottom)
        return false;
    return rect->left <= pt.x && pt.x <= rect->right && rect->top <= pt.y && pt.y <= rect->bottom;
}

CKXSignParser::CKXSignParser() : m_pParseDoc(nullptr), m_nParseState(kIdle), m_nCancelFlag(0) {}

CKXSignParser::~CKXSignParser() { Clear(); }

int CKXSignParser::Parser(PdfMemDocument* doc) {
    {
        std::lock_guard<std::mutex> guard(m_startLock);
        ClearRecords();
        m_pParseDoc = doc;
        m_nCancelFlag.store(0);
        m_nParseState.store(kParsing);
    }
    bool failed = doc == nullptr;
    try {
        const int pages = failed ? 0 : doc->GetPageCount();
        for (int i = 0; i < pages && !failed; ++i) {
            int rc = 0;
            try {
                PdfPage* page = doc->GetPage(i);
                if (page) rc = ParserPage(i, page);
            } catch (const PdfError&) {
                rc = 0;  // an unreadable page is skipped
            }
            failed = rc != 0 || m_nCancelFlag.load() != 0;
        }
    } catch (...) {
        failed = true;
    }
    if (failed) {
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
        if (annot->IsReference()) annot = objects->GetObject(annot->GetReference());
        if (!IsSignatureWidget(annot, *objects)) continue;
        const int rc = ParserField(page, annot);
        if (rc) return rc;
    }
    return 0;
}

int CKXSignParser::ParserField(int page, PdfObject* field) {
    try {
        PdfVecObjects& objects = *field->GetOwner();
        const PdfString name = FieldName(field, objects);
        if (!field->IsDictionary()) PODOFO_RAISE_ERROR(ePdfError_InvalidDataType);
        const PdfObject* v = Inherited(field, "V", objects);
        const PdfRect rect = WidgetRect(field, objects);
        // A "V" that is null or names no object leaves the field unsigned.
        if (v && !v->IsNull()) {
            CKXSignCell* cell = v->Reference().IsIndirect() ? FindSignature(v->Reference()) : nullptr;
            if (!cell) {
                m_vecCells.emplace_back(new CKXSignCell(v->Reference(), *v, objects, name));
                cell = m_vecCells.back().get();
            }
            CKXSignField* widget = cell->FindWidget(field->Reference());
            if (!widget) widget = cell->AddWidget(field->Reference(), rect);
            widget->AddPage(page);
        } else {
            CKXSignField* unsignedField = FindFieldRefSign(m_vecUnsignedFields, field->Reference());
            if (!unsignedField) {
                m_vecUnsignedFields.emplace_back(new CKXSignField{field->Reference(), rect, name, {}});
                unsignedField = m_vecUnsignedFields.back().get();
            }
            unsignedField->AddPage(page);
        }
    } catch (const PdfError& e) {
        return e.GetError() ? static_cast<int>(e.GetError()) : static_cast<int>(ePdfError_InvalidDataType);
    }
    return 0;
}

CKXSignCell* CKXSignParser::FindSignature(const PdfReference& ref) const {
    for (const auto& cell : m_vecCells)
        if (cell->m_sigRef == ref) return cell.get();
    return nullptr;
}

CKXSignField* CKXSignParser::FindFieldRefSign(const std::vector<std::unique_ptr<CKXSignField>>& list,
                                             const PdfReference& ref) {
    for (const auto& field : list)
        if (field->m_fieldRef == ref) return field.get();
    return nullptr;
}

const CKXSignCell* CKXSignParser::GetSignaure(int index) const {
    if (index < 0 || index >= GetSignatureCount()) return nullptr;
    return m_vecCells[static_cast<size_t>(index)].get();
}

const CKXSignField* CKXSignParser::GetUnsignedField(int index) const {
    if (index < 0 || index >= GetUnsignedFieldCount()) return nullptr;
    return m_vecUnsignedFields[static_cast<size_t>(index)].get();
}

void CKXSignParser::HitRect(const PdfRect& crop, const PdfRect& r, tagRECT* out) {
    out->left = KXTruncInt(r.GetLeft() - crop.GetLeft());
    out->top = KXTopInCrop(crop, r);
    out->right = KXTruncInt(static_cast<double>(out->left) + r.GetWidth());
    out->bottom = KXTruncInt(static_cast<double>(out->top) + r.GetHeight());
}

namespace {

bool WidgetHit(PdfMemDocument* doc, const CKXSignField& field, int page, int x, int y) {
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

int CKXSignParser::TestHit(PdfMemDocument* doc, int page, int x, int y) const {
    for (size_t i = 0; i < m_vecCells.size(); ++i)
        for (const auto& widget : m_vecCells[i]->m_vecWidgets)
            if (WidgetHit(doc, *widget, page, x, y)) return static_cast<int>(i);
    return -1;
}

int CKXSignParser::HitTestUnsignedField(PdfMemDocument* doc, int page, int x, int y) const {
    for (size_t i = 0; i < m_vecUnsignedFields.size(); ++i)
        if (WidgetHit(doc, *m_vecUnsignedFields[i], page, x, y)) return static_cast<int>(i);
    return -1;
}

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

void CKXSignParser::ClearRecords() {
    m_vecCells.clear();
    m_vecUnsignedFields.clear();
    m_pParseDoc = nullptr;
}
