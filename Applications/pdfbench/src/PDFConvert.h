#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QVector>

struct fz_context;
struct fz_document;

// Page sizes and page pictures of one PDF, over MuPDF. One thread only:
// every call happens on the thread that called Init (another thread uses
// an instance of its own and hands bounds over with TakeBounds).
class PDFConvert
{
public:
    // Page bounds in points as MuPDF gives them, before truncation.
    struct Bounds
    {
        float x0, y0, x1, y1;
    };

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
    // are copied and kept until Close, and reads the first page's bounds;
    // the other pages' bounds are read later (ReadPageSizes, TakeBounds, or
    // when asked for), so a long document shows at once. False on any
    // error, and for a document that needs a password to open
    // (NeedsPassword then tells); a failed load keeps the document open
    // before it.
    bool LoadPDF(const char* path);
    bool LoadPDF(const unsigned char* data, int len);
    // The same bytes shared, not copied (another thread may share them too).
    bool LoadPDF(const QByteArray& data);
    void Close();
    // The last load failed on a document that needs a password.
    bool NeedsPassword() const { return m_bNeedsPassword; }

    // Pages of the open document. A page whose bounds cannot be read ends
    // the document there: the count drops to the pages before it.
    int GetPageCount() const { return m_nPageCount; }
    // Reads the bounds of up to `pages` more unread pages, in order;
    // returns how many pages are left unread.
    int ReadPageSizes(int pages);
    int UnreadPageSizes() const { return m_nUnread; }
    // Bounds of a page read elsewhere (another instance over the same
    // document); false when the page is out of range or already read.
    bool TakeBounds(int page, const Bounds& bounds);
    // The bounds of a read page; false when it is unread or out of range.
    bool KnownBounds(int page, Bounds* bounds) const;
    // The page cannot be read: the document ends before it.
    void EndBefore(int page);
    // Maps every page once, so that looking a page up no longer walks the
    // page tree from its root (which MuPDF does for each page otherwise, at
    // a cost growing with the page number). Costs one walk of the tree.
    void MapPages();
    // Truncated right and bottom edges of the page bounds in points, with
    // the page rotation applied (that page's read now when still unread);
    // (-1, -1) / -1 out of range.
    QSize GetPageSize(int page);
    int GetPageWidth(int page);
    int GetPageHeight(int page);
    // The same without reading: (-1, -1) for a page whose bounds are unread.
    QSize KnownPageSize(int page) const;

    // The whole page at `scale` pixels per point (RGB888 on white, rows
    // packed). Null out of range, on a MuPDF error, or above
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
        bool known;
    };

    // Opens `path`, or `data` when path is null; the open document stays
    // until the new one and its first page have been read.
    bool Open(const char* path, const QByteArray& data);
    // Reads one page's bounds; a page that cannot be read ends the document.
    bool ReadBounds(int page);
    QRect PixelBounds(int page, float scale);

    fz_context* m_pContext = nullptr;
    fz_document* m_pDocument = nullptr;
    QVector<PageBounds> m_pageBounds;
    int m_nPageCount = 0;
    bool m_bNeedsPassword = false;
    bool m_bPagesMapped = false;
    int m_nNextUnread = 0;  // ReadPageSizes goes on from here
    int m_nUnread = 0;
    QByteArray m_data;
};
