#pragma once

#include "PDFConvert.h"
#include "PageSizeReader.h"
#include "PdfView.h"

#include <QMap>
#include <QPointF>
#include <QRect>
#include <QSize>

#include <QtWidgets/private/qabstractscrollarea_p.h>


// Layout and renderer of PdfView. Document pixels: origin at the top-left of
// the whole layout; one PDF point is m_pixelScale * m_zoomFactor pixels.
class PdfViewPrivate : public QAbstractScrollAreaPrivate
{
    Q_DECLARE_PUBLIC(PdfView)

public:
    static constexpr double kMinZoom = 0.2;
    static constexpr double kMaxZoom = 8.0;
    static constexpr int kScrollStep = 20;

    PdfViewPrivate();

    // Page rectangles and document size from the page sizes read so far;
    // a page not read yet is laid out at the first page's size.
    void updateDocumentLayout();
    // Reads the other pages' sizes off this thread (the document again, by
    // `path` or from `data`), so the first page shows at once and the
    // window goes on drawing however long MuPDF takes per page. A page
    // still unread when it is drawn is read then.
    void startReadingSizes(const QByteArray& path, const QByteArray& data);
    void takeSizes(int first, const QVector<PDFConvert::Bounds>& bounds);
    void endBefore(int page);
    // Lays out again when a page read by now is not the size it was laid out at.
    void relayoutIfResized(bool countChanged);
    // Pixels of a page at the zoom; the first page's size while its own is unread.
    QSize pagePixelSize(int page) const;
    void updateScrollBars();
    // Visible part from the scroll bars; finds the current page.
    void calculateViewport();
    void setViewport(const QRect& viewport);
    void updateCurrentPage();
    // Scrolls to the top of `page` unless the view itself announced it.
    void currentPageChanged(int page);
    // First page whose rectangle (border included) holds `pt`, -1 when none.
    int pageAt(const QPoint& pt) const;
    double renderScale() const { return m_pixelScale * m_zoomFactor; }

    double m_zoomFactor = 1.0;
    int m_pageSpacing = 10;
    int m_marginLeft = 6;
    int m_marginTop = 6;
    int m_marginRight = 6;
    int m_marginBottom = 6;
    bool m_blockPageScrolling = false;
    QSize m_documentSize = QSize(-1, -1);
    QMap<int, QRect> m_pageGeometries;
    int m_currentPage = -1;
    double m_pixelScale = 1.0;
    QRect m_viewport;
    PDFConvert m_pdf;
    PageSizeReader m_sizeReader;
    bool m_bDragging = false;
    QPointF m_lastPos;
};
