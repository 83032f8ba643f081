#include "KXSignCell.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KXPaddedText.h"

using namespace PoDoFo;

namespace {

const PdfObject* Resolve(const PdfObject* value, PdfVecObjects& objects) {
    if (value && value->IsReference()) return objects.GetObject(value->GetReference());
    return value;
}

bool IsText(const PdfObject* value) { return value && (value->IsString() || value->IsHexString()); }

// A literal or hexadecimal string; absent or of another type: an invalid
// string. `padded` tells whether a direct value keeps the AES-256 padding.
PdfString ReadString(const PdfObject& dict, const char* key, PdfVecObjects& objects, bool padded) {
    const PdfObject* raw = dict.GetDictionary().GetKey(key);
    const PdfObject* value = Resolve(raw, objects);
    if (!IsText(value)) return PdfString();
    return KXPaddedText::Unpadded(value->GetString(), raw->IsReference() ? KXPaddedText::IsPadded(value) : padded);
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
                         const PdfString& fieldName, bool padded)
    : m_sigRef(ref),
      m_byteRange{0, 0, 0, 0},
      m_sFieldName(fieldName),
      m_sigDict(sig),
      m_nID(-1),
      m_pDirect(nullptr),
      m_change(kChangeUnknown),
      m_trustedData(nullptr),
      m_trustedSize(0),
      m_trusted(false) {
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
    // Contents are stored unencrypted: the signer reads them from the file.
    m_sContents = ReadString(sig, "Contents", objects, false);
    m_sDate = ReadString(sig, "M", objects, padded);
    m_sReason = ReadString(sig, "Reason", objects, padded);
    m_sContact = ReadString(sig, "TContact", objects, padded);
    m_sLocation = ReadString(sig, "TLocation", objects, padded);
    // The copy answers extension queries after the document is gone.
    PdfDictionary& copy = m_sigDict.GetDictionary();
    for (const auto& entry : sig.GetDictionary().GetKeys()) {
        const bool contents = entry.first == PdfName("Contents");
        const PdfObject* value = entry.second;
        const PdfObject* target = value && value->IsReference() ? objects.GetObject(value->GetReference()) : value;
        if (!IsText(target) || (!value->IsReference() && (!padded || contents))) continue;
        const bool unpad = !contents && (value->IsReference() ? KXPaddedText::IsPadded(target) : padded);
        copy.AddKey(entry.first, KXPaddedText::Unpadded(target->GetString(), unpad));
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
