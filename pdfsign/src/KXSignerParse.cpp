// Parsing, hit tests and unsigned field queries of CKXSigner.
#include "KXSigner.h"

using namespace PoDoFo;

namespace {

int Trunc(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

}  // namespace

PdfMemDocument* CKXSigner::CurrentMemDoc() {
    if (!m_pPdfDoc || !m_pPdfDoc->m_pMemDoc) {
        m_nLastError = KXPDF_ERR_NO_DOCUMENT;
        return nullptr;
    }
    return m_pPdfDoc->m_pMemDoc;
}

int CKXSigner::ParseSignature() {
    if (!IsLoaded() || !m_pPdfDoc->m_pMemDoc) {
        m_nLastError = KXPDF_ERR_NO_DOCUMENT;
        return 0;
    }
    if (m_signParser.Parser(m_pPdfDoc->m_pMemDoc) != 0) {
        m_nLastError = KXPDF_ERR_PARSE_FAILED;
        return 0;
    }
    m_nLastError = 0;
    return 1;
}

void CKXSigner::CancelParseSignature() { m_signParser.Clear(); }

int CKXSigner::GetSignatureCount() {
    if (m_signParser.GetParseState() != CKXSignParser::kParsed) {
        m_nLastError = KXPDF_ERR_NOT_PARSED;
        return 0;
    }
    return m_signParser.GetSignatureCount();
}

int CKXSigner::GetUnsignedFieldCount() {
    if (m_signParser.GetParseState() != CKXSignParser::kParsed) {
        m_nLastError = KXPDF_ERR_NOT_PARSED;
        return 0;
    }
    return m_signParser.GetUnsignedFieldCount();
}

int CKXSigner::HitTestSeal(int page, int x, int y) {
    if (!CheckPage(page)) return -1;
    if (m_signParser.GetParseState() != CKXSignParser::kParsed) {
        m_nLastError = KXPDF_ERR_NOT_PARSED;
        return -1;
    }
    return Guarded<int>(-1, [&] {
        m_nLastError = 0;
        return m_signParser.TestHit(m_pPdfDoc->m_pMemDoc, page, x, y);
    });
}

int CKXSigner::HitTestUnsignedField(int page, int x, int y) {
    if (!CheckPage(page)) return -1;
    if (m_signParser.GetParseState() != CKXSignParser::kParsed) {
        m_nLastError = KXPDF_ERR_NOT_PARSED;
        return -1;
    }
    return Guarded<int>(-1, [&] {
        m_nLastError = 0;
        return m_signParser.HitTestUnsignedField(m_pPdfDoc->m_pMemDoc, page, x, y);
    });
}

const char* CKXSigner::GetUnsignFieldName(int index) {
    if (m_signParser.GetParseState() != CKXSignParser::kParsed) {
        m_nLastError = KXPDF_ERR_NOT_PARSED;
        return nullptr;
    }
    const CKXSignField* field = m_signParser.GetUnsignedField(index);
    if (!field) {
        m_nLastError = KXPDF_ERR_INDEX;
        return nullptr;
    }
    m_nLastError = 0;
    return field->m_sName.IsValid() ? field->m_sName.GetString() : nullptr;
}

int CKXSigner::GetUnsignFieldPosition(int index, int* page, int* x, int* y, int* w, int* h) {
    if (m_signParser.GetParseState() != CKXSignParser::kParsed) {
        m_nLastError = KXPDF_ERR_NOT_PARSED;
        return 0;
    }
    const CKXSignField* field = m_signParser.GetUnsignedField(index);
    if (!field) {
        m_nLastError = KXPDF_ERR_INDEX;
        return 0;
    }
    if (!CurrentMemDoc()) return 0;
    return Guarded<int>(0, [&] {
        const int first = field->m_vecPages.empty() ? 0 : field->m_vecPages.front();
        const PdfRect& r = field->m_rect;
        if (y) {
            PdfPage* p = m_pPdfDoc->GetPage(first);
            if (!p) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
            const PdfRect crop = KXPageCropBox(p);
            *y = Trunc(crop.GetHeight() - (r.GetBottom() - crop.GetBottom()) - r.GetHeight());
        }
        m_nLastError = 0;
        if (page) *page = first;
        if (x) *x = Trunc(r.GetLeft());
        if (w) *w = Trunc(r.GetWidth());
        if (h) *h = Trunc(r.GetHeight());
        return 1;
    });
}
