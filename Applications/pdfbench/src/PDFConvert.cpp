#include "PDFConvert.h"

#include <QDebug>

#include <cmath>

extern "C" {
#include <mupdf/fitz.h>
}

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
        qDebug() << "cannot register document handlers:" << fz_caught_message(m_pContext);
        fz_drop_context(m_pContext);
        m_pContext = nullptr;
        return false;
    }
    return true;
}

void PDFConvert::Uninit()
{
    Close();
    if (m_pContext) {
        fz_drop_context(m_pContext);
        m_pContext = nullptr;
    }
}

void PDFConvert::Close()
{
    m_nPageCount = 0;
    m_pageBounds.clear();
    if (m_pDocument) {
        fz_drop_document(m_pContext, m_pDocument);
        m_pDocument = nullptr;
    }
    m_data.clear();
}

bool PDFConvert::LoadPDF(const char* path)
{
    if (!m_pContext || !path)
        return false;
    Close();
    return LoadFromStream(path);
}

bool PDFConvert::LoadPDF(const unsigned char* data, int len)
{
    if (!m_pContext || !data || len <= 0)
        return false;
    Close();
    m_data = QByteArray(reinterpret_cast<const char*>(data), len);
    return LoadFromStream(nullptr);
}

// Opens `path`, or m_data when path is null, and reads every page's bounds.
// The page count grows with each page read, so a failure part-way never
// leaves a count above the bounds that exist.
bool PDFConvert::LoadFromStream(const char* path)
{
    fz_context* ctx = m_pContext;
    fz_stream* stream = nullptr;
    fz_page* page = nullptr;
    int count = 0;
    bool ok = true;
    fz_var(stream);
    fz_var(page);
    fz_var(count);
    fz_var(ok);
    fz_try(ctx) {
        if (path) {
            m_pDocument = fz_open_document(ctx, path);
        } else {
            stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(m_data.constData()),
                                    static_cast<size_t>(m_data.size()));
            m_pDocument = fz_open_document_with_stream(ctx, ".pdf", stream);
        }
        count = fz_count_pages(ctx, m_pDocument);
        for (int i = 0; i < count; ++i) {
            page = fz_load_page(ctx, m_pDocument, i);
            const fz_rect r = fz_bound_page(ctx, page);
            fz_drop_page(ctx, page);
            page = nullptr;
            m_pageBounds.append(PageBounds{r.x0, r.y0, r.x1, r.y1});
            m_nPageCount = m_pageBounds.size();
        }
    }
    fz_always(ctx) {
        fz_drop_page(ctx, page);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx) {
        ok = false;
    }
    if (!ok)
        qDebug() << "cannot open document:" << fz_caught_message(ctx);
    return ok;
}

QSize PDFConvert::GetPageSize(int page) const
{
    if (page < 0 || page >= m_nPageCount)
        return QSize(-1, -1);
    const PageBounds& b = m_pageBounds[page];
    return QSize(static_cast<int>(b.x1), static_cast<int>(b.y1));
}

int PDFConvert::GetPageWidth(int page) const
{
    return GetPageSize(page).width();
}

int PDFConvert::GetPageHeight(int page) const
{
    return GetPageSize(page).height();
}

QRect PDFConvert::PixelBounds(int page, float scale) const
{
    const PageBounds& b = m_pageBounds[page];
    const fz_rect r = fz_transform_rect(fz_make_rect(b.x0, b.y0, b.x1, b.y1), fz_scale(scale, scale));
    const fz_irect ir = fz_round_rect(r);
    return QRect(QPoint(ir.x0, ir.y0), QPoint(ir.x1 - 1, ir.y1 - 1));
}

QImage PDFConvert::GetImage(int page, float scale)
{
    if (page < 0 || page >= m_nPageCount || !(scale > 0.0f))
        return QImage();
    return GetImage(page, scale, PixelBounds(page, scale));
}

QImage PDFConvert::GetImage(int page, float scale, const QRect& clip)
{
    if (!m_pDocument || page < 0 || page >= m_nPageCount || !(scale > 0.0f) || !std::isfinite(scale))
        return QImage();
    const QRect part = clip & PixelBounds(page, scale);
    if (part.isEmpty() || qint64(part.width()) * part.height() > kMaxRenderPixels)
        return QImage();
    QImage image(part.size(), QImage::Format_RGBA8888);
    if (image.isNull() || image.bytesPerLine() != part.width() * 4)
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
    const fz_irect box = fz_make_irect(part.left(), part.top(), part.right() + 1, part.bottom() + 1);
    unsigned char* samples = image.bits();
    fz_try(ctx) {
        fzPage = fz_load_page(ctx, m_pDocument, page);
        pix = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_rgb(ctx), box, nullptr, 1, samples);
        fz_clear_pixmap_with_value(ctx, pix, 255);
        dev = fz_new_draw_device(ctx, fz_scale(scale, scale), pix);
        fz_run_page(ctx, fzPage, dev, fz_identity, nullptr);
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
