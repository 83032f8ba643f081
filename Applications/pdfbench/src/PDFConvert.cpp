/*
 * Opens a PDF through MuPDF, keeps a table of page bounds that fills up over time, and draws pages
 * or parts of them into RGB888 pictures. Init has to succeed before a load can; Open builds the
 * new document aside and replaces the old one only once its first page has been read. Bounds enter
 * the table through TakeBounds, from ReadBounds here or from a caller that read them elsewhere,
 * and EndBefore cuts the table at a page that cannot be read. The page count, the table and the
 * unread counter therefore change together. Rendering reads a page's bounds first, because its
 * pixel rectangle is computed from them.
 */
#include "PDFConvert.h"

#include <QDebug>

#include "LargePages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace {

// Pictures of a large page and more get a mapping of their own that can have
// large pages: filling a page-sized picture then takes a few page faults
// instead of one per 4 KiB, which made up a large part of the rendering time.
// Smaller ones come from malloc.
struct PixelMapping
{
    void* start;
    size_t length;
};

// QImage calls this when the last copy of the picture goes away. It passes a single pointer, so
// the length that munmap needs travels in the PixelMapping.
void UnmapPixels(void* info)
{
    const PixelMapping* mapping = static_cast<const PixelMapping*>(info);
    munmap(mapping->start, mapping->length);
    delete mapping;
}

// An RGB888 picture over fresh memory with rows packed; its pixels are
// `*samples`. Null when the memory cannot be had.
QImage NewPicture(int width, int height, unsigned char** samples)
{
    // No padding to 4 bytes as QImage would add by itself: a row 5 pixels wide takes 15 bytes, not
    // 16. MuPDF writes its rows with this same stride.
    const int rowBytes = width * 3;
    const size_t bytes = size_t(rowBytes) * size_t(height);
    if (bytes < LargePages::kSize) {
        *samples = static_cast<unsigned char*>(std::malloc(bytes));
        if (!*samples)
            return QImage();
        QImage image(*samples, width, height, rowBytes, QImage::Format_RGB888, std::free, *samples);
        // A null image has not taken over the buffer and will not run the cleanup function, so the
        // memory is released here.
        if (image.isNull())
            std::free(*samples);
        return image;
    }
    const size_t length = LargePages::PageRounded(bytes);
    void* pixels = LargePages::MapAligned(length);
    if (pixels == MAP_FAILED)
        return QImage();
    LargePages::Advise(pixels, length);
    // The nothrow form turns a failed allocation into a null picture, with the mapping undone
    // first; an exception would leave the pixels mapped.
    PixelMapping* mapping = new (std::nothrow) PixelMapping{pixels, length};
    if (!mapping) {
        munmap(pixels, length);
        return QImage();
    }
    *samples = static_cast<unsigned char*>(pixels);
    QImage image(*samples, width, height, rowBytes, QImage::Format_RGB888, UnmapPixels, mapping);
    if (image.isNull())
        UnmapPixels(mapping);
    return image;
}

} // namespace

// The MuPDF error scopes below are setjmp based: no C++ object is created
// inside fz_try, and locals changed there are marked with fz_var.

PDFConvert::~PDFConvert()
{
    Uninit();
}

bool PDFConvert::Init()
{
    if (m_pContext)
        return true;
    m_pContext = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
    if (!m_pContext) {
        qDebug() << "cannot create mupdf context";
        return false;
    }
    bool registered = true;
    fz_var(registered);
    fz_try(m_pContext)
        fz_register_document_handlers(m_pContext);
    fz_catch(m_pContext)
        registered = false;
    if (!registered) {
        // The message is kept in the context, so it is logged before the context is dropped.
        qDebug() << "cannot register document handlers:" << fz_caught_message(m_pContext);
        fz_drop_context(m_pContext);
        m_pContext = nullptr;
        return false;
    }
    return true;
}

void PDFConvert::Uninit()
{
    // The document goes first, since dropping it needs the context it was opened with.
    Close();
    if (m_pContext) {
        fz_drop_context(m_pContext);
        m_pContext = nullptr;
    }
}

void PDFConvert::Close()
{
    m_nPageCount = 0;
    m_nNextUnread = 0;
    m_nUnread = 0;
    m_pageBounds.clear();
    if (m_bPagesMapped) {
        // The page map belongs to the PDF document, so it is dropped while that document still
        // exists.
        pdf_drop_page_tree(m_pContext, pdf_document_from_fz_document(m_pContext, m_pDocument));
        m_bPagesMapped = false;
    }
    if (m_pDocument) {
        fz_drop_document(m_pContext, m_pDocument);
        m_pDocument = nullptr;
    }
    // The bytes are released last: a document opened from memory reads them in place until it is
    // dropped.
    m_data.clear();
}

bool PDFConvert::LoadPDF(const char* path)
{
    if (!m_pContext || !path)
        return false;
    return Open(path, QByteArray());
}

bool PDFConvert::LoadPDF(const unsigned char* data, int len)
{
    if (!m_pContext || !data || len <= 0)
        return false;
    // This QByteArray constructor copies, so the caller may free its buffer once the call returns.
    return Open(nullptr, QByteArray(reinterpret_cast<const char*>(data), len));
}

bool PDFConvert::LoadPDF(const QByteArray& data)
{
    if (!m_pContext || data.isEmpty())
        return false;
    return Open(nullptr, data);
}

bool PDFConvert::Open(const char* path, const QByteArray& data)
{
    fz_context* ctx = m_pContext;
    fz_stream* stream = nullptr;
    fz_document* doc = nullptr;
    fz_page* first = nullptr;
    fz_rect r = fz_empty_rect;
    int count = 0;
    bool ok = true;
    bool needsPassword = false;
    fz_var(stream);
    fz_var(doc);
    fz_var(first);
    fz_var(r);
    fz_var(count);
    fz_var(ok);
    fz_var(needsPassword);
    fz_try(ctx) {
        if (path) {
            doc = fz_open_document(ctx, path);
        } else {
            // MuPDF reads the bytes in place: `data` is kept as m_data below.
            stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(data.constData()),
                                    static_cast<size_t>(data.size()));
            // The bytes have no file name to tell their format, so the type is given as ".pdf".
            doc = fz_open_document_with_stream(ctx, ".pdf", stream);
        }
        // Without its password such a document has only blank pages to show.
        needsPassword = fz_needs_password(ctx, doc) != 0;
        if (!needsPassword)
            count = fz_count_pages(ctx, doc);
        if (!needsPassword && count > 0) {
            // Page 0 is loaded inside the same scope, so a document whose first page is broken
            // counts as a failed load and the open document stays.
            first = fz_load_page(ctx, doc, 0);
            r = fz_bound_page(ctx, first);
        }
    }
    fz_always(ctx) {
        fz_drop_page(ctx, first);
        // Only the reference held here is given up; the document keeps its own reference to the
        // stream.
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx) {
        ok = false;
    }
    m_bNeedsPassword = needsPassword;
    if (!ok || needsPassword) {
        if (needsPassword)
            qDebug() << "cannot open document: it needs a password";
        else
            qDebug() << "cannot open document:" << fz_caught_message(ctx);
        // doc is still null when opening itself failed, which fz_drop_document accepts.
        fz_drop_document(ctx, doc);
        return false;
    }
    Close();
    m_pDocument = doc;
    // Assigning shares the buffer instead of copying it, so the address the stream was opened on
    // stays valid for as long as m_data holds it.
    m_data = data;
    m_nPageCount = std::max(count, 0);
    m_pageBounds.fill(PageBounds{0, 0, 0, 0, false}, m_nPageCount);
    m_nUnread = m_nPageCount;
    // TakeBounds checks against the page count and lowers the unread counter, so both are set
    // before it. A 10-page document ends up here with 9 unread pages.
    if (m_nPageCount > 0)
        TakeBounds(0, Bounds{r.x0, r.y0, r.x1, r.y1});
    return true;
}

bool PDFConvert::TakeBounds(int page, const Bounds& bounds)
{
    // Refusing a known page keeps the counter right when a page is read both here and by another
    // instance: it falls once per page.
    if (page < 0 || page >= m_nPageCount || m_pageBounds[page].known)
        return false;
    m_pageBounds[page] = PageBounds{bounds.x0, bounds.y0, bounds.x1, bounds.y1, true};
    --m_nUnread;
    return true;
}

bool PDFConvert::KnownBounds(int page, Bounds* bounds) const
{
    if (page < 0 || page >= m_nPageCount || !m_pageBounds[page].known)
        return false;
    const PageBounds& b = m_pageBounds[page];
    *bounds = Bounds{b.x0, b.y0, b.x1, b.y1};
    return true;
}

// Bounds already known from `page` on are discarded too. With 10 pages of which 0 to 5 are known,
// EndBefore(7) takes pages 7, 8 and 9 off the 4 unread ones, leaving 7 pages with page 6 unread.
void PDFConvert::EndBefore(int page)
{
    if (page < 0 || page >= m_nPageCount)
        return;
    for (int i = page; i < m_nPageCount; ++i)
        m_nUnread -= m_pageBounds[i].known ? 0 : 1;
    m_nPageCount = page;
    m_pageBounds.resize(page);
    // Keeps the reading position within the shortened document.
    m_nNextUnread = std::min(m_nNextUnread, page);
}

bool PDFConvert::ReadBounds(int page)
{
    // Without a document the page count is 0, so this check also keeps a null m_pDocument away
    // from MuPDF.
    if (page < 0 || page >= m_nPageCount)
        return false;
    if (m_pageBounds[page].known)
        return true;
    fz_context* ctx = m_pContext;
    fz_page* fzPage = nullptr;
    fz_rect r = fz_empty_rect;
    bool ok = true;
    fz_var(fzPage);
    fz_var(ok);
    fz_var(r);
    fz_try(ctx) {
        fzPage = fz_load_page(ctx, m_pDocument, page);
        r = fz_bound_page(ctx, fzPage);
    }
    fz_always(ctx) {
        fz_drop_page(ctx, fzPage);
    }
    fz_catch(ctx) {
        ok = false;
    }
    if (!ok) {
        qDebug() << "cannot read page" << page << ":" << fz_caught_message(ctx);
        EndBefore(page);
        return false;
    }
    return TakeBounds(page, Bounds{r.x0, r.y0, r.x1, r.y1});
}

void PDFConvert::MapPages()
{
    // Null for a document that is not a PDF, which has no page tree to map.
    pdf_document* pdf = m_pDocument ? pdf_document_from_fz_document(m_pContext, m_pDocument) : nullptr;
    if (!pdf || m_bPagesMapped)
        return;
    bool mapped = true;
    fz_var(mapped);
    fz_try(m_pContext)
        pdf_load_page_tree(m_pContext, pdf);
    fz_catch(m_pContext)
        mapped = false;  // pages are then looked up one by one
    m_bPagesMapped = mapped;
}

// Known pages are passed over without counting towards `pages`. With page 0 known,
// ReadPageSizes(2) reads pages 1 and 2 and goes on from 3 next time.
int PDFConvert::ReadPageSizes(int pages)
{
    for (int read = 0; read < pages && m_nNextUnread < m_nPageCount; ++m_nNextUnread) {
        if (m_pageBounds[m_nNextUnread].known)
            continue;
        if (!ReadBounds(m_nNextUnread))
            break;
        ++read;
    }
    return m_nUnread;
}

QSize PDFConvert::KnownPageSize(int page) const
{
    if (page < 0 || page >= m_nPageCount || !m_pageBounds[page].known)
        return QSize(-1, -1);
    const PageBounds& b = m_pageBounds[page];
    // These are the far edges, not differences, so a page starting at x0 = 10 is not reported 10
    // points narrower. An edge at 595.28 gives 595.
    return QSize(static_cast<int>(b.x1), static_cast<int>(b.y1));
}

QSize PDFConvert::GetPageSize(int page)
{
    // The result can be ignored: after a failed read KnownPageSize finds the page out of range and
    // returns (-1, -1).
    ReadBounds(page);
    return KnownPageSize(page);
}

int PDFConvert::GetPageWidth(int page)
{
    return GetPageSize(page).width();
}

int PDFConvert::GetPageHeight(int page)
{
    return GetPageSize(page).height();
}

// Call with a page whose bounds are read.
QRect PDFConvert::PixelBounds(int page, float scale)
{
    const PageBounds& b = m_pageBounds[page];
    const fz_rect r = fz_transform_rect(fz_make_rect(b.x0, b.y0, b.x1, b.y1), fz_scale(scale, scale));
    const fz_irect ir = fz_round_rect(r);
    // MuPDF's right and bottom edges lie outside the rectangle, while QRect's corner is its last
    // pixel, hence the - 1. A page from 0 to 595.28 at scale 1 rounds out to 596 pixels, 0 to 595,
    // one more than KnownPageSize reports.
    return QRect(QPoint(ir.x0, ir.y0), QPoint(ir.x1 - 1, ir.y1 - 1));
}

QImage PDFConvert::GetImage(int page, float scale)
{
    // Written as a negation so that NaN is refused as well. GetPageSize also reads the bounds that
    // PixelBounds relies on.
    if (!(scale > 0.0f) || GetPageSize(page).width() < 0)
        return QImage();
    return GetImage(page, scale, PixelBounds(page, scale));
}

QImage PDFConvert::GetImage(int page, float scale, const QRect& clip)
{
    if (!m_pDocument || !(scale > 0.0f) || !std::isfinite(scale) || GetPageSize(page).width() < 0)
        return QImage();
    const QRect part = clip & PixelBounds(page, scale);
    // The limit applies to the clipped part, so a small piece of a hugely enlarged page still
    // renders. The product is taken in 64 bits because 100000 by 50000 pixels would overflow an
    // int.
    if (part.isEmpty() || qint64(part.width()) * part.height() > kMaxRenderPixels)
        return QImage();
    // Opaque RGB with rows packed as MuPDF writes them: no alpha to
    // composite, a quarter less memory than RGBA.
    unsigned char* samples = nullptr;
    QImage image = NewPicture(part.width(), part.height(), &samples);
    if (image.isNull())
        return QImage();

    fz_context* ctx = m_pContext;
    fz_page* fzPage = nullptr;
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    bool ok = true;
    fz_var(fzPage);
    fz_var(pix);
    fz_var(dev);
    fz_var(ok);
    // Back to MuPDF's form with exclusive right and bottom edges, undoing the - 1 of PixelBounds.
    const fz_irect box = fz_make_irect(part.left(), part.top(), part.right() + 1, part.bottom() + 1);
    fz_try(ctx) {
        fzPage = fz_load_page(ctx, m_pDocument, page);
        // The pixmap draws straight into the picture's memory, with no separations and no alpha.
        // It does not own the samples, so dropping it below leaves the picture intact. Its box
        // lies in whole-page pixels, which is what selects the clipped part.
        pix = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_rgb(ctx), box, nullptr, 0, samples);
        // A page paints only its own content, and memory from malloc holds arbitrary bytes, so the
        // white background is written first.
        fz_clear_pixmap_with_value(ctx, pix, 255);
        dev = fz_new_draw_device(ctx, fz_scale(scale, scale), pix);
        fz_run_page(ctx, fzPage, dev, fz_identity, nullptr);
        // Closing finishes pending drawing and can raise an error, so it belongs inside the scope;
        // dropping the device alone would not complete the picture.
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
        fz_drop_page(ctx, fzPage);
    }
    fz_catch(ctx) {
        ok = false;
    }
    if (!ok) {
        qDebug() << "cannot render page" << page << ":" << fz_caught_message(ctx);
        return QImage();
    }
    return image;
}
