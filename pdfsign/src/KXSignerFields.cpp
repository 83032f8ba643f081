// Unsigned fields, deletion and rollback of CKXSigner.
#include "KXSigner.h"

#include <algorithm>

#include "KXByteRange.h"
#include "PdfParser3.h"

using namespace PoDoFo;

namespace {
const unsigned int kSingleExtra = 15360;
const unsigned int kDeleteExtra = 30720;
}  // namespace

// Runs an incremental update that needs no seal: body edits the document, Write appends the
// changes and SignFinal closes the output. Returns 1 or 0, with the reason in m_nLastError. The
// updating flag marks the span in which a failure must also undo Initialize.
int CKXSigner::RunUpdate(unsigned int estimate, const std::function<void(PdfSigIncMemDocument*)>& body) {
    PdfSigIncMemDocument* doc = m_pPdfDoc;
    bool updating = false;
    try {
        if (!PrepareUpdateOut(estimate)) return 0;
        updating = true;
        doc->Initialize();
        body(doc);
        doc->Write(m_pSignDevice);
        // From here a failure only drops the output; the recovery below must not call Unintialize
        // a second time.
        updating = false;
        doc->Unintialize();
        m_nLastError = SignFinal();
        return m_nLastError == 0 ? 1 : 0;
    } catch (const PdfError& e) {
        m_nLastError = CodeOf(e);
    } catch (const std::bad_alloc&) {
        m_nLastError = KXPDF_ERR_NO_MEMORY;
    } catch (...) {
        m_nLastError = ePdfError_InternalLogic;
    }
    DropSignOut();
    if (updating) {
        try {
            doc->Unintialize();
        } catch (...) {
            // The document could not be restored, so it is given up. The parser is cleared first
            // because its records point into the document being deleted. Callers must expect
            // m_pPdfDoc to be null after a failed update.
            m_signParser.Clear();
            delete m_pPdfDoc;
            m_pPdfDoc = nullptr;
        }
    }
    return 0;
}

// Adds an empty signature field on a zero-based page. It asks for IsUpdatable and not IsCanSign,
// because no seal picture is needed to create the field.
int CKXSigner::CreateUnsignedField(int page, int x, int y, int w, int h, const char* name) {
    return Guarded<int>(0, [&] {
        if (!IsUpdatable()) return 0;
        if (page < 0 || page >= m_pPdfDoc->GetPageCount()) {
            m_nLastError = KXPDF_ERR_PAGE_RANGE;
            return 0;
        }
        m_nLastError = 0;
        return RunUpdate(EstimateBase(kSingleExtra), [&](PdfSigIncMemDocument* doc) {
            PdfPage* target = doc->GetPage(page);
            if (!target) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
            doc->CreateUnSignedField(target, x, y, w, h, name);
        });
    });
}

int CKXSigner::SignOnUnsignedField(int index) {
    return Guarded<int>(0, [&] {
        if (!IsCanSign()) return 0;
        const CKXSignField* field = CheckedUnsignedField(index);
        if (!field) return 0;
        // The reference and page are copied out of the parser's record now, because the signing
        // below reinitializes the document before the lambda uses them. A field that lists no page
        // falls back to page 0.
        PdfReference ref = field->m_fieldRef;
        const int first = field->m_vecPages.empty() ? 0 : field->m_vecPages.front();
        return RunSigning(EstimateSingle(), [&](PdfSigIncMemDocument* doc) {
            PdfPage* target = doc->GetPage(first);
            if (!target) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
            // The appearance is built for the field's page before the field is signed, since
            // UnsignedFieldSign takes the finished appearance object.
            const int appearance = doc->CreateAppearanceImg(target, 0, 1);
            doc->UnsignedFieldSign(ref, doc->GetAppearanceObject(appearance), true);
        });
    });
}

// Removes a signature with its widgets through an incremental update, so the file grows and the
// earlier bytes stay. The index refers to the parser's signature list.
int CKXSigner::DeleteSignature(int index) {
    return Guarded<int>(0, [&] {
        if (!CheckLoaded()) return 0;
        const CKXSignCell* cell = CheckedCell(index);
        if (!cell) return 0;
        // Copied: the update rebuilds the document the records point into.
        std::vector<std::pair<PdfReference, std::vector<int>>> widgets;
        for (const auto& widget : cell->m_vecWidgets) widgets.emplace_back(widget->m_fieldRef, widget->m_vecPages);
        m_nLastError = 0;
        return RunUpdate(static_cast<unsigned int>(m_pPdfDoc->GetFileSize()) + kDeleteExtra,
                         [&](PdfSigIncMemDocument* doc) {
                             for (auto& widget : widgets) {
                                 // One signature can have several widgets, each shown on several
                                 // pages. Each field is removed first, then its reference on the
                                 // pages that listed it; pages that cannot be loaded are skipped.
                                 doc->RemoveSignField(widget.first);
                                 for (int p : widget.second)
                                     if (PdfPage* page = doc->GetPage(p)) doc->RemoveSignFieldFromPage(page, widget.first);
                             }
                         });
    });
}

// Returns to the revision before the newest signature by cutting the file. This works only if that
// signature reaches the end of the file; with later changes after it, the call fails and the
// output stays as it was.
int CKXSigner::SignRollback() {
    return Guarded<int>(0, [&] {
        if (!CheckLoaded() || !CheckParsed()) return 0;
        const int count = m_signParser.GetSignatureCount();
        if (count <= 0) {
            m_nLastError = KXPDF_ERR_INDEX;
            return 0;
        }
        // Signatures are listed in page order: the newest one is the one that
        // ends at the end of the file, wherever it stands in the list.
        const size_t size = m_pPdfDoc->GetFileSize();
        // This starting value serves only as a placeholder: last is read below only when whole is
        // true, and then it points at the matching signature.
        const CKXSignCell* last = m_signParser.GetSignaure(count - 1);
        bool whole = false;
        for (int i = 0; i < count && !whole; ++i) {
            const CKXSignCell* cell = m_signParser.GetSignaure(i);
            whole = CKXByteRange::IsTrusted(cell->m_byteRange, m_pPdfDoc->GetFileData(), size, cell->m_sContents) &&
                    CKXByteRange::End(cell->m_byteRange) == static_cast<pdf_int64>(size);
            if (whole) last = cell;
        }
        size_t cut = 0;
        if (whole) {
            PdfParser3 revisions;
            m_pPdfDoc->GetFileRef().clear();
            cut = revisions.PreviousEOFPos(m_pPdfDoc->GetContentDevice());
            m_pPdfDoc->GetFileRef().clear();
        }
        // The previous revision must end before the signature's contents.
        if (!whole || cut == 0 || cut >= static_cast<size_t>(last->m_byteRange[1])) {
            m_nLastError = KXPDF_ERR_ROLLBACK;
            return 0;
        }
        m_nLastError = 0;
        // The previous revision is the start of the loaded bytes: no copy.
        DropSignOut();
        // The output is built on the loaded document and relies on its bytes, so only the length
        // passed to UpdataOutData makes it the older revision.
        m_pSignOut = new CKXSignOut(m_pPdfDoc);
        m_nLastError = UpdataOutData(static_cast<unsigned int>(cut));
        return m_nLastError == 0 ? 1 : 0;
    });
}
