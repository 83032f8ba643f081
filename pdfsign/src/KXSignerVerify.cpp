// Verification and signature queries of CKXSigner.
#include "KXSigner.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <memory>
#include <new>
#include <set>
#include <strings.h>

#include "KXByteRange.h"
#include "KXPdfDate.h"
#include "KXPdfValue.h"
#include "KXRevisionDiff.h"
#include "KXUpdateListing.h"
#include "PdfObjectPlace.h"
#include "PdfParser2.h"

using namespace PoDoFo;

namespace {

// Answers queries about the signatures of a loaded document: whether one verifies, whether it
// still reaches the end of the file, whether later updates only seal it, and what its dictionary
// and widgets say. Queries fetch their cell through CheckedCell, and those that depend on the
// signed bytes must also pass RangeTrusted before they use the byte range. CheckSignature goes
// furthest: when bytes follow the signed range, it runs PdfParser2 over the file and then has
// JudgeLaterChanges compare the signed revision with the whole document. Trust and change verdicts
// are kept in the cell, while m_nLastError carries the reason that a bare return value cannot.
unsigned int VerifyKind(const PdfObject& dict) {
    const PdfObject* sub = dict.IsDictionary() ? dict.GetDictionary().GetKey("SubFilter") : nullptr;
    if (!sub || !sub->IsName()) return 0;
    const std::string name = sub->GetName().GetName();
    if (strcasecmp(name.c_str(), "adbe.pkcs7.sha1") == 0) return KXPDF_SIGN_PKCS7_SHA1;
    if (strcasecmp(name.c_str(), "adbe.x509.rsa.sha1") == 0 || strcasecmp(name.c_str(), "adbe.x509.rsa_sha1") == 0)
        return KXPDF_SIGN_X509_RSA_SHA1;
    if (strcasecmp(name.c_str(), "adbe.pkcs7.sm3") == 0) return KXPDF_SIGN_PKCS7_SM3;
    if (strcasecmp(name.c_str(), "ETSI.RFC3161") == 0) return KXPDF_SIGN_RFC3161;
    return KXPDF_SIGN_PKCS7_DETACHED;
}

// The pointer leads into the string's own buffer, so it must not be used after that string is
// gone.
const char* Bytes(const PdfString& s) { return s.IsValid() ? s.GetString() : nullptr; }

// `sig`, a signature dictionary, has the byte range of `cell`.
bool SameByteRange(const PdfObject* sig, const CKXSignCell& cell, PdfMemDocument& doc) {
    const PdfObject* range = CKXPdfValue::Key(sig, "ByteRange", doc);
    if (!range || !range->IsArray() || range->GetArray().size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        // Array items may themselves be references, so each one is resolved in the same document
        // before its number is compared.
        const PdfObject* item = CKXPdfValue::Resolve(&range->GetArray()[i], doc);
        if (!item || !item->IsNumber() || item->GetNumber() != cell.m_byteRange[i]) return false;
    }
    return true;
}

}  // namespace

// Success leaves m_nLastError as it was, so callers set it to 0 themselves once they hold a cell.
const CKXSignCell* CKXSigner::CheckedCell(int index) {
    if (!CheckParsed()) return nullptr;
    const CKXSignCell* cell = m_signParser.GetSignaure(index);
    if (!cell) m_nLastError = KXPDF_ERR_INDEX;
    return cell;
}

bool CKXSigner::RangeTrusted(const CKXSignCell& cell) {
    const char* data = m_pPdfDoc->GetFileData();
    const size_t size = m_pPdfDoc->GetFileSize();
    // The verdict is kept for one pair of data pointer and size, not for the content. Code that
    // edits the buffer in place must therefore put it back, as VerifySignature does.
    if (cell.m_trustedData != data || cell.m_trustedSize != size) {
        cell.m_trusted = CKXByteRange::IsTrusted(cell.m_byteRange, data, size, cell.m_sContents);
        cell.m_trustedData = data;
        cell.m_trustedSize = size;
    }
    if (cell.m_trusted) return true;
    // Set on a remembered refusal too, so a repeated query reports the same reason as the first.
    m_nLastError = KXPDF_ERR_BYTE_RANGE;
    return false;
}

int CKXSigner::VerifySignature(int index) {
    if (!m_pPdfEvent) {
        m_nLastError = KXPDF_ERR_NO_EVENT;
        return 0;
    }
    const CKXSignCell* cell = CheckedCell(index);
    if (!cell || !CurrentMemDoc()) return 0;
    // Only a range that provably covers everything but the contents is read.
    if (!RangeTrusted(*cell)) return 0;
    const size_t size = static_cast<size_t>(cell->m_byteRange[1] + cell->m_byteRange[3]);
    const PdfString& contents = cell->m_sContents;
    const unsigned char* sig =
        contents.IsValid() ? reinterpret_cast<const unsigned char*>(contents.GetString()) : nullptr;
    // An invalid contents string reaches the event as a null pointer with length 0.
    const unsigned int sigLen = sig ? static_cast<unsigned int>(contents.GetLength()) : 0;
    // The signed bytes are handed out in place: the second range is moved
    // over the gap for the call, then the file is put back as it was.
    char* bytes = m_pPdfDoc->GetFileBytes();
    // With a byte range of 0, 100, 300, 50 the gap starts at 100 and is 200 long, the tail is 50
    // and size is 150. The tail at 300 to 349 moves to 100 to 149, so the event sees 150 bytes in
    // one piece.
    const size_t gapStart = static_cast<size_t>(cell->m_byteRange[1]);
    const size_t gapLen = static_cast<size_t>(cell->m_byteRange[2]) - gapStart;
    const size_t tail = static_cast<size_t>(cell->m_byteRange[3]);
    // The gap is copied before anything moves, because the tail is about to overwrite it. A failed
    // allocation thus returns with the file bytes untouched.
    std::string gap;
    try {
        gap.assign(bytes + gapStart, gapLen);
    } catch (const std::bad_alloc&) {
        m_nLastError = KXPDF_ERR_NO_MEMORY;
        return 0;
    }
    // Source and target overlap whenever the tail is longer than the gap, hence memmove here and
    // on the way back.
    std::memmove(bytes + gapStart, bytes + gapStart + gapLen, tail);
    // The event's result becomes the last error, and 0 means verified. While this call runs, the
    // file buffer does not hold the real file, so the event must not read the document through it.
    m_nLastError = m_pPdfEvent->OnVerify(cell->m_nID, VerifyKind(cell->m_sigDict), reinterpret_cast<unsigned char*>(bytes),
                                         static_cast<unsigned int>(size), sig, sigLen, 1);
    // The tail has to go back before the gap is refilled, since it lies where the gap begins. In
    // the example above, restoring the gap first would destroy bytes 100 to 149, the only copy of
    // the moved tail.
    std::memmove(bytes + gapStart + gapLen, bytes + gapStart, tail);
    std::memcpy(bytes + gapStart, gap.data(), gapLen);
    return m_nLastError == 0 ? 1 : 0;
}

int CKXSigner::IsLastSignature(int index) {
    if (!CheckLoaded()) return 0;
    const CKXSignCell* cell = CheckedCell(index);
    if (!cell || !CurrentMemDoc() || !RangeTrusted(*cell)) return 0;
    const size_t size = m_pPdfDoc->GetFileSize();
    // Cleared before the comparison, so a 0 with no error means that bytes follow the signed
    // range, while a 0 with an error means the question could not be answered.
    m_nLastError = 0;
    return CKXByteRange::End(cell->m_byteRange) == static_cast<pdf_int64>(size) ? 1 : 0;
}

// A return of 1 has two meanings that m_nLastError separates: 0 when the range reaches the end of
// the file, KXPDF_UPDATED_AFTER when accepted updates follow it.
int CKXSigner::CheckSignature(int index) {
    const CKXSignCell* cell = CheckedCell(index);
    if (!cell || !CurrentMemDoc() || !RangeTrusted(*cell)) return 0;
    const size_t size = m_pPdfDoc->GetFileSize();
    const pdf_int64 end = CKXByteRange::End(cell->m_byteRange);
    if (end == static_cast<pdf_int64>(size)) {
        m_nLastError = 0;
        return 1;
    }
    PdfParser2 parser(nullptr);
    parser.SetByteRange(cell->m_byteRange[0], end);
    if (!parser.CheckFile(m_pPdfDoc->GetFileData(), size, Listing()->Ends())) {
        m_nLastError = KXPDF_ERR_CHECK_FAILED;
        return 0;
    }
    // An unreadable result is stored like the others, so a comparison that failed once is not run
    // again for this cell.
    if (cell->m_change == CKXSignCell::kChangeUnknown) cell->m_change = JudgeLaterChanges(*cell);
    switch (cell->m_change) {
        case CKXSignCell::kChangeSealingOnly:
            // Sound, but the signed revision is not the whole document.
            m_nLastError = KXPDF_UPDATED_AFTER;
            return 1;
        case CKXSignCell::kChangeModified:
            m_nLastError = KXPDF_ERR_CHANGED_AFTER;
            return 0;
        // Reached for an unreadable comparison, which is reported as a failed check and not as a
        // modification.
        default:
            m_nLastError = KXPDF_ERR_CHECK_FAILED;
            return 0;
    }
}

CKXUpdateListing* CKXSigner::Listing() {
    // The listing is rebuilt when the file's data or size is no longer what it reads. The signer
    // owns it, so a pointer from an earlier call must not be kept across such a change.
    if (!m_listing || !m_listing->Reads(m_pPdfDoc->GetFileData(), m_pPdfDoc->GetFileSize()))
        m_listing.reset(
            new CKXUpdateListing(m_pPdfDoc->GetFileData(), m_pPdfDoc->GetFileSize(), m_pPdfDoc->GetContentDevice()));
    return m_listing.get();
}

CKXSignCell::Change CKXSigner::JudgeLaterChanges(const CKXSignCell& cell) {
    const size_t end = static_cast<size_t>(CKXByteRange::End(cell.m_byteRange));
    // The caller picks the error code from the verdict, so whatever the guarded work leaves in
    // m_nLastError is undone afterwards.
    unsigned int saved = m_nLastError;
    // The lambda itself yields only 0 or 1, which leaves -1 to mark work that broke off before
    // reaching a verdict.
    const int judged = Guarded<int>(-1, [&] {
        // What the object library reads must be what a scanning reader shows.
        if (!Listing()->ListsWhatItHolds(end)) return 0;
        // Readers differ on which value a key named twice has.
        if (Listing()->RepeatsKeysAfter(end) ||
            Listing()->LaterObjectsRepeatKeys(end, &m_pPdfDoc->m_pMemDoc->GetObjects()) ||
            Listing()->ListedObjectsRepeatKeys(end, &m_pPdfDoc->m_pMemDoc->GetObjects()))
            return 0;
        // Read against the whole file where it can be: only what later
        // updates changed is the revision's own.
        std::unique_ptr<PdfSigIncMemDocument::Revision> rev = m_pPdfDoc->ShareRevision(end);
        if (!rev) rev = m_pPdfDoc->ParseRevision(end);
        // The cache is tied to this document and these bytes before the comparison is given it.
        m_useCache.For(m_pPdfDoc->m_pMemDoc, m_pPdfDoc->GetFileData(), m_pPdfDoc->GetFileSize());
        CKXRevisionDiff diff(*rev->doc, *m_pPdfDoc->m_pMemDoc, &m_useCache);
        diff.SetSignedEnd(end);
        // A certification signature's permissions rule what may follow it.
        const PdfObject* certification = nullptr;
        const int level = CKXPdfValue::CertificationLevel(*rev->doc, &certification);
        // The certification was found in the revision's own document, not in the cell, so the two
        // are matched by byte range. A certification that belongs to another signature sets no
        // level here.
        if (level && SameByteRange(certification, cell, *rev->doc)) diff.SetCertification(level);
        // Sound only where every reader reads the updates as written, none
        // of them repairing anything.
        return diff.OnlySealingChanges() && Listing()->ReadsStrictly(end, &m_pPdfDoc->m_pMemDoc->GetObjects()) ? 1 : 0;
    });
    m_nLastError = saved;
    if (judged < 0) return CKXSignCell::kChangeUnreadable;
    return judged ? CKXSignCell::kChangeSealingOnly : CKXSignCell::kChangeModified;
}

int CKXSigner::GetSignatureID(int index) {
    const CKXSignCell* cell = CheckedCell(index);
    if (!cell) return -1;
    m_nLastError = 0;
    return cell->m_nID;
}

const char* CKXSigner::CellText(int index, PdfString CKXSignCell::*text) {
    const CKXSignCell* cell = CheckedCell(index);
    if (!cell) return nullptr;
    m_nLastError = 0;
    // Null with no error means the entry is absent from the signature; a failed lookup returns
    // null before the error is cleared.
    return Bytes(cell->*text);
}

const char* CKXSigner::GetSignFieldName(int index) { return CellText(index, &CKXSignCell::m_sFieldName); }
const char* CKXSigner::GetSignReason(int index) { return CellText(index, &CKXSignCell::m_sReason); }
const char* CKXSigner::GetSignLocation(int index) { return CellText(index, &CKXSignCell::m_sLocation); }
const char* CKXSigner::GetSignContact(int index) { return CellText(index, &CKXSignCell::m_sContact); }
const char* CKXSigner::GetSignDateString(int index) { return CellText(index, &CKXSignCell::m_sDate); }

time_t CKXSigner::GetSignDate(int index) {
    const CKXSignCell* cell = CheckedCell(index);
    if (!cell) return 0;
    m_nLastError = 0;
    // A missing date also gives 0 but leaves no error, unlike an index without a cell.
    if (!cell->m_sDate.IsValid()) return 0;
    return Guarded<time_t>(0, [&] {
        return KXPdfDate::ToTime(std::string(cell->m_sDate.GetString(), static_cast<size_t>(cell->m_sDate.GetLength())));
    });
}

const char* CKXSigner::GetSignExtension(int index, const char* key) {
    const CKXSignCell* cell = CheckedCell(index);
    if (!cell) return nullptr;
    m_nLastError = 0;
    return Guarded<const char*>(nullptr, [&]() -> const char* {
        if (!cell->m_sigDict.IsDictionary()) PODOFO_RAISE_ERROR(ePdfError_InvalidDataType);
        const PdfObject* value = cell->m_sigDict.GetDictionary().GetKey(PdfName(key ? key : ""));
        if (!value) return nullptr;
        // A key that is absent returns null quietly, but a value of another type is raised as an
        // error, so the two cases stay apart.
        if (!value->IsString() && !value->IsHexString()) PODOFO_RAISE_ERROR(ePdfError_InvalidDataType);
        return Bytes(value->GetString());
    });
}

// One slot is used for each pair of widget and page, and the return value counts all pairs, even
// those beyond max. A widget on pages 1 and 3 plus another on page 2 gives 3; with max 2 only two
// slots are filled. Each output array may be null.
int CKXSigner::GetSignPositions(int index, int* pages, int* xs, int* ys, int* widths, int* heights,
                                unsigned int max) {
    const CKXSignCell* cell = CheckedCell(index);
    if (!cell) return 0;
    // Only the y values need the page objects, so a call that merely counts, or leaves ys null,
    // does without the document.
    if (ys && max > 0 && !CurrentMemDoc()) return 0;
    return Guarded<int>(0, [&] {
        m_nLastError = 0;
        unsigned int k = 0;
        for (const auto& widget : cell->m_vecWidgets) {
            const PdfRect& r = widget->m_rect;
            for (int p : widget->m_vecPages) {
                if (k < max) {
                    if (pages) pages[k] = p;
                    if (xs) xs[k] = KXTruncInt(r.GetLeft());
                    if (ys) {
                        PdfPage* page = m_pPdfDoc->GetPage(p);
                        // A page that cannot be found ends the whole call, though slots written
                        // before it keep their values.
                        if (!page) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
                        const PdfRect crop = KXPageCropBox(page);
                        ys[k] = KXTopInCrop(crop, r);
                    }
                    if (widths) widths[k] = KXTruncInt(r.GetWidth());
                    if (heights) heights[k] = KXTruncInt(r.GetHeight());
                }
                ++k;
            }
        }
        return static_cast<int>(k);
    });
}
