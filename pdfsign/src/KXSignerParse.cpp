// Parsing, hit tests and unsigned field queries of CKXSigner.
#include "KXSigner.h"

#include <string>

#include "KXByteRange.h"

using namespace PoDoFo;

// Hands out the document without giving up ownership, so callers must not delete it. Null comes
// with the error already set.
PdfMemDocument* CKXSigner::CurrentMemDoc() {
    if (!m_pPdfDoc || !m_pPdfDoc->m_pMemDoc) {
        m_nLastError = KXPDF_ERR_NO_DOCUMENT;
        return nullptr;
    }
    return m_pPdfDoc->m_pMemDoc;
}

// Must succeed before the signature and unsigned field queries work, since they go through
// CheckParsed. Running it again replaces the earlier results.
int CKXSigner::ParseSignature() {
    if (!IsLoaded() || !m_pPdfDoc->m_pMemDoc) {
        m_nLastError = KXPDF_ERR_NO_DOCUMENT;
        return 0;
    }
    // Both hold results of an earlier parse, so they are dropped before the new one starts and
    // stay dropped if it fails.
    m_useCache = CKXFileCache();
    m_listing.reset();
    if (m_signParser.Parser(m_pPdfDoc) != 0) {
        m_nLastError = KXPDF_ERR_PARSE_FAILED;
        return 0;
    }
    if (m_pPdfDoc->m_pMemDoc->GetEncrypted()) {
        // Signature contents are stored unencrypted, but the object library
        // decrypted them with every other string: take them from the file.
        for (int i = 0; i < m_signParser.GetSignatureCount(); ++i) {
            CKXSignCell* cell = m_signParser.GetSignatureForUpdate(i);
            std::string bytes;
            // The contents are replaced only when the gap between the two signed ranges can be
            // read; otherwise the cell keeps what the parser stored.
            if (CKXByteRange::GapBytes(cell->m_byteRange, m_pPdfDoc->GetFileData(), m_pPdfDoc->GetFileSize(), &bytes))
                cell->m_sContents = PdfString(bytes.data(), static_cast<pdf_long>(bytes.size()));
        }
    }
    m_nLastError = 0;
    return 1;
}

void CKXSigner::CancelParseSignature() { m_signParser.Clear(); }

// Only a finished parse passes, so a cleared or failed one makes the queries report that nothing
// was parsed.
bool CKXSigner::CheckParsed() {
    if (m_signParser.GetParseState() == CKXSignParser::kParsed) return true;
    m_nLastError = KXPDF_ERR_NOT_PARSED;
    return false;
}

// Returns the parser's own record, or null with an error that tells a missing parse from a bad
// index. The pointer must not be kept across another parse or an update.
const CKXSignField* CKXSigner::CheckedUnsignedField(int index) {
    if (!CheckParsed()) return nullptr;
    const CKXSignField* field = m_signParser.GetUnsignedField(index);
    if (!field) m_nLastError = KXPDF_ERR_INDEX;
    return field;
}

// Zero can mean no signatures or no parse; in the second case CheckParsed has set the error.
int CKXSigner::GetSignatureCount() {
    if (!CheckParsed()) return 0;
    return m_signParser.GetSignatureCount();
}

int CKXSigner::GetUnsignedFieldCount() {
    if (!CheckParsed()) return 0;
    return m_signParser.GetUnsignedFieldCount();
}

// A failed check gives -1, because 0 is a valid index. The error is cleared only after the checks,
// so their reason survives.
int CKXSigner::HitTestSeal(int page, int x, int y) {
    if (!CheckPage(page) || !CheckParsed()) return -1;
    return Guarded<int>(-1, [&] {
        m_nLastError = 0;
        return m_signParser.TestHit(m_pPdfDoc, page, x, y);
    });
}

int CKXSigner::HitTestUnsignedField(int page, int x, int y) {
    if (!CheckPage(page) || !CheckParsed()) return -1;
    return Guarded<int>(-1, [&] {
        m_nLastError = 0;
        return m_signParser.HitTestUnsignedField(m_pPdfDoc, page, x, y);
    });
}

// The text belongs to the parser's record, so copy it before parsing again. A field without a
// valid name gives null with the error at 0, unlike a bad index.
const char* CKXSigner::GetUnsignFieldName(int index) {
    const CKXSignField* field = CheckedUnsignedField(index);
    if (!field) return nullptr;
    m_nLastError = 0;
    return field->m_sName.IsValid() ? field->m_sName.GetString() : nullptr;
}

// Each output pointer may be null. Only y needs the page, because field rectangles count from the
// bottom and the result is measured from the top of the crop box.
int CKXSigner::GetUnsignFieldPosition(int index, int* page, int* x, int* y, int* w, int* h) {
    const CKXSignField* field = CheckedUnsignedField(index);
    if (!field || !CurrentMemDoc()) return 0;
    return Guarded<int>(0, [&] {
        const int first = field->m_vecPages.empty() ? 0 : field->m_vecPages.front();
        const PdfRect& r = field->m_rect;
        if (y) {
            PdfPage* p = m_pPdfDoc->GetPage(first);
            if (!p) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
            const PdfRect crop = KXPageCropBox(p);
            *y = KXTopInCrop(crop, r);
        }
        // The page lookup that can throw is already done, so a failure there leaves the outputs
        // unwritten.
        m_nLastError = 0;
        if (page) *page = first;
        if (x) *x = KXTruncInt(r.GetLeft());
        if (w) *w = KXTruncInt(r.GetWidth());
        if (h) *h = KXTruncInt(r.GetHeight());
        return 1;
    });
}
