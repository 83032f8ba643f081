// Pictures drawn as page content (not signatures) by CKXSigner.
#include "KXSigner.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "KXFileIO.h"

using namespace PoDoFo;

namespace {

// Crop origins closer to zero than this count as lying at the page origin, which absorbs rounding
// in the stored numbers.
const double kOriginTolerance = 1e-6;

}  // namespace

void CKXSigner::Image2PdfImageObj(PdfImage* image, KXImage* picture) {
    PdfSigIncSignatureField::FillImage(*image, *picture);
}

// Adds an A4 page with the picture centred on it, shrunk if it is too large but not enlarged.
// Returns 0 or the library's error code; exceptions of other types pass through to the caller.
int CKXSigner::AppendImage2Page(PdfMemDocument* doc, KXImage* picture) {
    try {
        const PdfRect a4 = PdfPage::CreateStandardPageSize(ePdfPageSize_A4);
        PdfPage* page = doc->CreatePage(a4);
        PdfImage image(doc);
        PdfPainter painter;
        painter.SetPage(page);
        Image2PdfImageObj(&image, picture);
        const double pw = picture->GetWidth(), ph = picture->GetHeight();
        // Without a stated resolution one pixel counts as one point, which also avoids a division
        // by zero.
        const double xdpi = picture->GetXDPI() > 0 ? picture->GetXDPI() : 72;
        const double ydpi = picture->GetYDPI() > 0 ? picture->GetYDPI() : 72;
        double w = std::trunc(pw * 72 / xdpi), h = std::trunc(ph * 72 / ydpi);
        const double pageW = a4.GetWidth(), pageH = a4.GetHeight();
        const double aspect = h > 0 ? w / h : 1;
        double d = h;
        // A picture relatively wider than the page is limited by its width. One of 2000 by 1000
        // points has aspect 2, so w becomes 595 and d becomes 297. The other branches limit by
        // height.
        if (aspect > pageW / pageH) {
            if (w > pageW) w = std::trunc(pageW);
            d = std::trunc(w / aspect);
        } else if (h <= pageH) {
            w = std::trunc(aspect * h);
        } else {
            d = std::trunc(pageH);
            w = std::trunc(aspect * d);
        }
        const double scale = ph > 0 ? d / ph : 1;
        painter.DrawImage(std::trunc(pageW - w) / 2, std::trunc(pageH - d) / 2, &image, scale, scale);
        painter.FinishPage();
        return 0;
    } catch (const PdfError& e) {
        return CodeOf(e);
    }
}

// Fits the picture into the box without distortion and centres it. The coordinates count from the
// top left of the page, and the caller must have ruled out zero box and picture heights, since
// both are divisors here.
void CKXSigner::DrawOnPage(int page, int x, int y, int w, int h, KXImage& picture) {
    PdfMemDocument* doc = m_pPdfDoc->m_pMemDoc;
    PdfPage* target = doc->GetPage(page);
    if (!target) PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
    PdfImage image(doc);
    PdfPainter painter;
    painter.SetPage(target);
    Image2PdfImageObj(&image, &picture);
    const double pw = picture.GetWidth(), ph = picture.GetHeight();
    const double g = pw / ph, m = static_cast<double>(w) / h;
    double d, dx = 0, dy = 0;
    // The wider shape decides which side limits. A square picture in a 200 by 100 box gives g 1
    // and m 2, so d is 100 and dx is 50; in a 100 by 200 box the spare 100 goes into dy instead.
    if (g > m) {
        d = std::trunc(w / g);
        dy = static_cast<int>(h - d) / 2;
    } else {
        d = h;
        dx = static_cast<int>(w - std::trunc(g * h)) / 2;
    }
    const PdfRect crop = target->GetCropBox();
    double px, py;
    if (std::fabs(crop.GetLeft()) < kOriginTolerance && std::fabs(crop.GetBottom()) < kOriginTolerance) {
        px = x + dx;
        py = target->GetMediaBox().GetHeight() - (y + dy + d);
    } else {
        // PDF y grows upwards from the bottom, so the lower edge of the picture is what has to be
        // found. With crop height 700, crop bottom 30, y 50, dy 0 and d 100, py is 700 - 150 + 30
        // = 580.
        px = x + crop.GetLeft() + dx;
        py = crop.GetHeight() - (y + dy + d) + crop.GetBottom();
    }
    painter.DrawImage(px, py, &image, d / ph, d / ph);
    painter.FinishPage();
}

// Writes the complete document, not an incremental update, to memory or to the target path. The
// previous output is dropped just after the new one is complete, so a failed write leaves it in
// place.
int CKXSigner::WriteWholeDocument() {
    PdfMemDocument* doc = m_pPdfDoc->m_pMemDoc;
    if (m_strOutTarget.IsEmpty()) {
        // This first pass only counts bytes, to size the buffer for the second. The buffer is cut
        // to the length really written, and the unique_ptr frees it if the second pass throws.
        PdfOutputDevice counter;
        doc->Write(&counter);
        std::unique_ptr<CKXSignOut> out(new CKXSignOut(static_cast<unsigned int>(counter.GetLength())));
        PdfOutputDevice device(out->GetBuffer());
        doc->Write(&device);
        device.Flush();
        out->GetBuffer()->Resize(device.GetLength());
        DropSignOut();
        m_pSignOut = out.release();
        return 1;
    }
    // Written beside the target and renamed over it only when complete.
    std::string temp;
    if (!KXFileIO::MakeTempBeside(m_strOutTarget.GetUTF8(), &temp)) {
        m_nLastError = KXPDF_ERR_OUTPUT_FAILED;
        return 0;
    }
    try {
        PdfOutputDevice device(temp.c_str(), true);
        doc->Write(&device);
        device.Flush();
    } catch (...) {
        // The unfinished temporary must not stay beside the target. The exception then goes on to
        // DrawImage, which still has to release the changed document.
        std::remove(temp.c_str());
        throw;
    }
    if (!KXFileIO::ReplaceFile(temp.c_str(), m_strOutTarget.GetUTF8())) {
        m_nLastError = KXPDF_ERR_OUTPUT_FAILED;
        return 0;
    }
    DropSignOut();
    m_pSignOut = new CKXSignOut(m_strOutTarget.GetUTF8());
    return 1;
}

// The range and picture checks come before the document is touched, and they guarantee the nonzero
// heights that DrawOnPage divides by.
int CKXSigner::DrawImage(int page, int x, int y, int w, int h, const unsigned char* data, unsigned int len,
                         unsigned int type) {
    return Guarded<int>(0, [&] {
        if (!IsUpdatable()) return 0;
        // A box without area cannot hold the picture.
        if (page < 0 || page >= m_pPdfDoc->GetPageCount() || w <= 0 || h <= 0) {
            m_nLastError = KXPDF_ERR_PAGE_RANGE;
            return 0;
        }
        KXImage picture;
        if (!data || len == 0 || !picture.Decode(const_cast<unsigned char*>(data), len, type) ||
            picture.GetWidth() == 0 || picture.GetHeight() == 0) {
            m_nLastError = KXPDF_ERR_PICTURE;
            return 0;
        }
        m_nLastError = 0;
        int ok = 0;
        try {
            DrawOnPage(page, x, y, w, h, picture);
            ok = WriteWholeDocument();
        } catch (...) {
            // The page content has already been changed in memory, so the document is released on
            // failure as well. Otherwise later calls would work on a drawing that was not saved.
            m_pPdfDoc->Unintialize();
            throw;
        }
        // The document stays the previous revision until the output is reloaded.
        m_pPdfDoc->Unintialize();
        return ok;
    });
}
