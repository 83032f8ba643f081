#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QVector>

struct fz_context;
struct fz_document;

// Page sizes and page pictures of one PDF, over MuPDF. One thread only:
// every call happens on the thread that called Init.
class PDFConvert
{
public:
    // Largest picture one GetImage call may allocate (pixels); a larger
    // request gives a null image instead of a huge allocation.
    static constexpr qint64 kMaxRenderPixels = 4096LL * 4096LL;

    PDFConvert() = default;
    ~PDFConvert();
    PDFConvert(const PDFConvert&) = delete;
    PDFConvert& operator=(const PDFConvert&) = delete;

    // Creates the rendering context; true when one exists afterwards.
    bool Init();
    // Closes the document and frees the context.
    void Uninit();

    // Opens a document by path (local 8-bit encoding) or from bytes, which
    // are copied and kept until Close. False on any error; the page count
    // then covers only the pages whose bounds were read.
    bool LoadPDF(const char* path);
    bool LoadPDF(const unsigned char* data, int len);
    void Close();

    int GetPageCount() const { return m_nPageCount; }
    // Truncated right and bottom edges of the page bounds in points, with
    // the page rotation applied; (-1, -1) / -1 out of range.
    QSize GetPageSize(int page) const;
    int GetPageWidth(int page) const;
    int GetPageHeight(int page) const;

    // The whole page at `scale` pixels per point (RGBA8888, opaque white
    // background). Null out of range, on a MuPDF error, or above
    // kMaxRenderPixels.
    QImage GetImage(int page, float scale);
    // Only the part `clip` of the page picture, in pixels of the whole page
    // picture at `scale` (its top-left is the page's top-left). The part is
    // clipped to the page; null when nothing of it lies on the page.
    QImage GetImage(int page, float scale, const QRect& clip);

private:
    struct PageBounds
    {
        float x0, y0, x1, y1;
    };

    bool LoadFromStream(const char* path);
    QRect PixelBounds(int page, float scale) const;

    fz_context* m_pContext = nullptr;
    fz_document* m_pDocument = nullptr;
    QVector<PageBounds> m_pageBounds;
    int m_nPageCount = 0;
    QByteArray m_data;
};
