#include "KXSignCell.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace PoDoFo;

namespace {

const PdfObject* Resolve(const PdfObject* value, PdfVecObjects& objects) {
    if (value && value->IsReference()) return objects.GetObject(value->GetReference());
    return value;
}

// A literal or hexadecimal string; absent or of another type: an invalid string.
PdfString ReadString(const PdfObject& dict, const char* key, PdfVecObjects& objects) {
    const PdfObject* value = Resolve(dict.GetDictionary().GetKey(key), objects);
    if (!value || (!value->IsString() && !value->IsHexString())) return PdfString();
    return value->GetString();
}

// A real is rounded down; values beyond the 64-bit range are pinned to it.
pdf_int64 ReadNumber(const PdfObject& value) {
    if (value.IsNumber()) return value.GetNumber();
    if (!value.IsReal()) PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidDataType, "ByteRange");
    const double v = std::floor(value.GetReal());
    if (!(v == v)) return -1;
    if (v >= 9.2e18) return std::numeric_limits<pdf_int64>::max();
    if (v <= -9.2e18) return std::numeric_limits<pdf_int64>::min();
    return static_cast<pdf_int64>(v);
}

}  // namespace

CKXSignCell::CKXSignCell(const PdfReference& ref, const PdfObject& sig, PdfVecObjects& objects,
                         const PdfString& fieldName)
    : m_sigRef(ref),
      m_byteRange{0, 0, 0, 0},
      m_sFieldName(fieldName),
      m_sigDict(sig),
      m_nID(-1),
      m_pDirect(nullptr),
      m_change(kChangeUnknown) {
    if (!sig.IsDictionary()) {
        for (pdf_int64& v : m_byteRange) v = -1;
        return;
    }
    try {
        ReadByteRange(Resolve(sig.GetDictionary().GetKey("ByteRange"), objects), objects);
    } catch (const PdfError&) {
        // Listed, but no check will trust it (2009).
        for (pdf_int64& v : m_byteRange) v = -1;
    }
    m_sContents = ReadString(sig, "Contents", objects);
    m_sDate = ReadString(sig, "M", objects);
    m_sReason = ReadString(sig, "Reason", objects);
    m_sContact = ReadString(sig, "TContact", objects);
    m_sLocation = ReadString(sig, "TLocation", objects);
    // The copy answers extension queries after the document is gone.
    PdfDictionary& copy = m_sigDict.GetDictionary();
    for (const auto& entry : sig.GetDictionary().GetKeys()) {
        const PdfObject* value = entry.second;
        if (!value || !value->IsReference()) continue;
        const PdfObject* target = objects.GetObject(value->GetReference());
        if (target && (target->IsString() || target->IsHexString())) copy.AddKey(entry.first, target->GetString());
    }
}

void CKXSignCell::ReadByteRange(const PdfObject* value, PdfVecObjects& objects) {
    if (!value || value->IsNull()) return;
    if (!value->IsArray()) PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidDataType, "ByteRange");
    // Not exactly four numbers: kept as -1s, which no check trusts (nothing
    // is read past the array's end).
    const PdfArray& array = value->GetArray();
    if (array.size() != 4) {
        for (pdf_int64& v : m_byteRange) v = -1;
        return;
    }
    const size_t n = std::min<size_t>(array.size(), 4);
    for (size_t i = 0; i < n; ++i) {
        const PdfObject* item = Resolve(&array[i], objects);
        if (!item) PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidDataType, "ByteRange");
        m_byteRange[i] = ReadNumber(*item);
    }
}

CKXSignField* CKXSignCell::FindWidget(const PdfReference& ref) const {
    for (const auto& widget : m_vecWidgets)
        if (widget->m_fieldRef == ref) return widget.get();
    return nullptr;
}

CKXSignField* CKXSignCell::AddWidget(const PdfReference& ref, const PdfRect& rect) {
    m_vecWidgets.emplace_back(new CKXSignField{ref, rect, PdfString(), {}});
    return m_vecWidgets.back().get();
}
