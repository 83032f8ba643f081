// Batch and cross-page seals of CKXSigner.
#include "KXSigner.h"

#include <algorithm>
#include <cmath>

using namespace PoDoFo;

namespace {

// These are byte allowances for the output size estimate. The page and list-entry values are
// multiplied by a count, while the other two are added once on top of the file and picture sizes.
const unsigned int kBatchPageExtra = 1024;
const unsigned int kRangeExtra = 16384;
const unsigned int kListEntryExtra = 2024;
const unsigned int kSingleExtra = 15360;

enum Side { kLeft = 0, kRight = 1, kTop = 2, kBottom = 3 };

// The value may be inherited from a parent node of the page tree, hence the inherited lookup. A
// missing, non-numeric or absurdly large entry counts as unrotated, and the range check also keeps
// the narrowing to int lossless.
int RotationOf(PdfPage* page) {
    const PdfObject* rotate = page->GetInheritedKey(PdfName("Rotate"));
    if (!rotate || !rotate->IsNumber()) return 0;
    const pdf_int64 degrees = rotate->GetNumber();
    if (degrees > 1000000 || degrees < -1000000) return 0;
    return static_cast<int>(degrees);
}

// Maps a rotation to 0..3 for use as an array index. The added 4 handles negative angles: -90
// gives -1, then 3, while 450 gives 5, then 1.
int QuarterOf(PdfPage* page) { return ((RotationOf(page) / 90) % 4 + 4) % 4; }

}  // namespace

// Cuts the request down to existing zero-based pages, so -3..99 in a ten-page document becomes
// 0..9. A reversed range or a document without pages leaves from above to and fails with the page
// range error.
bool CKXSigner::ClampPageRange(int first, int last, int* from, int* to) {
    *from = std::max(first, 0);
    *to = std::min(last, m_pPdfDoc->GetPageCount() - 1);
    if (*from <= *to) return true;
    m_nLastError = KXPDF_ERR_PAGE_RANGE;
    return false;
}

unsigned int CKXSigner::EstimateBase(unsigned int extra) {
    return static_cast<unsigned int>(m_pPdfDoc->GetFileSize()) + extra + m_sealImage.GetSize();
}

// Places one seal at the same spot on a run of pages. The slots are kept per quarter turn because
// an appearance made for one rotation is reused just for pages turned the same way.
int CKXSigner::SignSealBatch(int first, int last, int x, int y) {
    return Guarded<int>(0, [&] {
        if (!IsCanSign()) return 0;
        m_nLastError = 0;
        int from = 0, to = 0;
        if (!ClampPageRange(first, last, &from, &to)) return 0;
        const unsigned int estimate =
            static_cast<unsigned int>(to - from) * kBatchPageExtra + EstimateBase(kRangeExtra);
        return RunSigning(estimate, [&](PdfSigIncMemDocument* doc) {
            int appearance[4] = {-1, -1, -1, -1};
            int field[4] = {-1, -1, -1, -1};
            for (int i = from; i <= to; ++i) {
                PdfPage* page = doc->GetPage(i);
                if (!page) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
                const int q = QuarterOf(page);
                if (field[q] < 0) {
                    appearance[q] = doc->CreateAppearanceImg(page, 0, 1);
                    field[q] = doc->CreateSignField(page, doc->GetAppearanceObject(appearance[q]), x, y);
                } else if (doc->IsSignFieldInPage(page, field[q])) {
                    doc->PageReferenceField(page, field[q]);  // pages of one turn share the widget
                } else {
                    // The appearance is still usable but the widget is not. The new widget takes
                    // over the slot, so later pages of this turn are compared with it and not with
                    // the older one.
                    field[q] = doc->CreateSignField(page, doc->GetAppearanceObject(appearance[q]), x, y);
                }
            }
        });
    });
}

// Places a seal per list entry, each with its own position and therefore its own widget. A page
// listed twice gets two widgets; just the appearance is shared, one per quarter turn.
int CKXSigner::SignSealBatch(int* pages, int* xs, int* ys, unsigned int count) {
    return Guarded<int>(0, [&] {
        if (!IsCanSign()) return 0;
        const int pageCount = m_pPdfDoc->GetPageCount();
        bool fits = count > 0 && pages && xs && ys;
        // The whole list is checked before any output is prepared, so one bad page number refuses
        // the batch instead of leaving it half placed. Null arrays and an empty list fail the same
        // way.
        for (unsigned int i = 0; fits && i < count; ++i) fits = pages[i] >= 0 && pages[i] < pageCount;
        if (!fits) {
            m_nLastError = KXPDF_ERR_PAGE_RANGE;
            return 0;
        }
        m_nLastError = 0;
        const unsigned int estimate = EstimateBase(kSingleExtra) + count * kListEntryExtra;
        return RunSigning(estimate, [&](PdfSigIncMemDocument* doc) {
            int appearance[4] = {-1, -1, -1, -1};
            for (unsigned int i = 0; i < count; ++i) {
                PdfPage* page = doc->GetPage(pages[i]);
                if (!page) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
                const int q = QuarterOf(page);
                if (appearance[q] < 0) appearance[q] = doc->CreateAppearanceImg(page, 0, 1);
                doc->CreateSignField(page, doc->GetAppearanceObject(appearance[q]), xs[i], ys[i]);
            }
        });
    });
}

// Tells which half of the page a point lies in, as a Side value that SignPagingSeal accepts. On a
// page 600 wide and not turned, x 299 gives left and x 300 gives right. Pages on a quarter turn
// are split by height instead, and -1 means failure because 0 is already the left side.
int CKXSigner::HitTestPageSize(int page, int x, int y) {
    if (!CheckPage(page)) return -1;
    return Guarded<int>(-1, [&] {
        PdfPage* p = m_pPdfDoc->GetPage(page);
        if (!p) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
        m_nLastError = 0;
        const PdfRect crop = KXPageCropBox(p);
        const int rotation = RotationOf(p);
        if (rotation % 90 != 0) return static_cast<int>(kRight);
        if ((rotation / 90) % 2 != 0) return y < crop.GetHeight() / 2 ? static_cast<int>(kTop) : static_cast<int>(kBottom);
        return x < crop.GetWidth() / 2 ? static_cast<int>(kLeft) : static_cast<int>(kRight);
    });
}

// Picks the picture slice for one page of a group and writes its position to pt. For left and top
// the slices run backwards: with 4 parts, the third page takes slice 1 on the left edge but slice
// 2 on the right.
int CKXSigner::GetAppearanceIndexAndPostion(PdfSigIncMemDocument* doc, int page, int groupFirst, int side,
                                            int offset, int parts, tagPOINT& pt) {
    PdfPage* p = doc->GetPage(page);
    if (!p || parts < 1) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
    const int r = (page - groupFirst) % parts;
    int index = 0;
    switch (side) {
        case kLeft:
        case kTop: index = parts - r - 1; break;
        case kRight:
        case kBottom: index = r; break;
        default: return 0;
    }
    const PdfRect crop = KXPageCropBox(p);
    const PdfRect part = doc->m_pSignatureField->GetImagePartRect(index, parts, RotationOf(p));
    switch (side) {
        case kLeft: pt = tagPOINT{0, offset}; break;
        // The slice sits flush with the far edge. With a crop width of 595.28 and a slice 20.7
        // wide, 575.28 is what gets converted to the integer position.
        case kRight: pt = tagPOINT{KXTruncInt(crop.GetWidth() - std::trunc(part.GetWidth())), offset}; break;
        case kTop: pt = tagPOINT{offset, 0}; break;
        default: pt = tagPOINT{offset, KXTruncInt(crop.GetHeight() - std::trunc(part.GetHeight()))}; break;
    }
    return index;
}

// Spreads one seal over the edges of successive pages, in groups of count pages. An unknown side
// falls back to the right edge and a count below 1 is raised to 1, which also keeps the modulo
// below from dividing by zero.
int CKXSigner::SignPagingSeal(int first, int last, int side, int offset, int count) {
    return Guarded<int>(0, [&] {
        if (!IsCanSign()) return 0;
        const int edge = side >= kLeft && side <= kBottom ? side : static_cast<int>(kRight);
        m_nLastError = 0;
        int from = 0, to = 0;
        if (!ClampPageRange(first, last, &from, &to)) return 0;
        const int n = to - from + 1;
        const unsigned int estimate = static_cast<unsigned int>(n) * kBatchPageExtra + EstimateBase(kSingleExtra) +
                                      m_sealImage.GetSize();
        const int group = std::max(count, 1);
        return RunSigning(estimate, [&](PdfSigIncMemDocument* doc) {
            doc->m_pSignatureField->m_nSplitHorizontal = edge == kTop || edge == kBottom ? 1 : 0;
            // The parts are cut upright for the range's first page.
            PdfPage* model = doc->GetPage(from);
            if (!model) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
            auto makeParts = [&](int parts) {
                for (int k = 0; k < parts; ++k) doc->CreateAppearanceImg(model, k, parts);
            };
            int lastGroup = to + 1;  // start of the last group
            const int rem = n % group;
            if (rem == 0) {
                makeParts(group);
            } else {
                // A remainder above half a group forms its own last group, otherwise it joins the
                // group before it. With groups of 4, pages 0..10 end in a group of three starting
                // at 8, while pages 0..9 end in a group of six starting at 4.
                lastGroup = rem > group / 2 ? to - rem + 1 : to - rem - group + 1;
                // Too few pages for a separate full group, such as 5 pages in groups of 4, so the
                // whole range becomes one group with n slices.
                if (lastGroup <= from) {
                    lastGroup = from;
                    makeParts(n);
                } else {
                    makeParts(group);
                    makeParts(to - lastGroup + 1);
                }
            }
            tagPOINT pt{0, 0};
            // Full groups reuse the same first set of slices, since the page index wraps at the
            // group size.
            for (int i = from; i < lastGroup; ++i) {
                const int index = GetAppearanceIndexAndPostion(doc, i, from, edge, offset, group, pt);
                doc->CreateSignField(doc->GetPage(i), doc->GetAppearanceObject(index), pt.x, pt.y);
            }
            const int m = to - lastGroup + 1;
            // The last group's slices were created last, so they end the appearance list. For
            // pages 0..9 in groups of 4 there are 4 + 6 slices and base is 4. When the range
            // divides evenly, m is 0 and the loop below does not run.
            const int base = doc->GetAppearanceCount() - m;
            for (int i = lastGroup; i <= to; ++i) {
                const int index = GetAppearanceIndexAndPostion(doc, i, lastGroup, edge, offset, m, pt);
                doc->CreateSignField(doc->GetPage(i), doc->GetAppearanceObject(base + index), pt.x, pt.y);
            }
        });
    });
}
