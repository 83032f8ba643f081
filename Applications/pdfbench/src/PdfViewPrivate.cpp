/*
 * Stacks the pages in one centred column and works out from the scroll position which page is
 * current. The rectangles in m_pageGeometries are the shared state: updateDocumentLayout rebuilds
 * them, and the current page search, the jump to a page and pageAt read them. Page sizes arrive in
 * batches through takeSizes, which lays out again only if a known size differs from the one used.
 * Scrolling and resizing come in through calculateViewport and setViewport, which lays out first
 * when the viewport's size changed and then looks for the current page.
 */
#include "PdfViewPrivate.h"

#include "PdfView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

PdfViewPrivate::PdfViewPrivate()
{
    // Without a screen the scale stays 1.0; at 96 dots per inch it is 96 / 72 = 1.333 pixels per
    // point.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        m_pixelScale = screen->logicalDotsPerInch() / 72.0;
}

void PdfViewPrivate::updateDocumentLayout()
{
    Q_Q(PdfView);
    m_pageGeometries.clear();
    const int count = m_pdf.GetPageCount();
    int totalWidth = 0;
    // The widest page must be known before any page can be centred, hence two passes.
    for (int page = 0; page < count; ++page) {
        const QSize size = pagePixelSize(page);
        m_pageGeometries.insert(page, QRect(QPoint(0, 0), size));
        totalWidth = std::max(totalWidth, size.width());
    }
    totalWidth += m_marginLeft + m_marginRight;

    const int viewportWidth = q->viewport()->width();
    int y = m_marginTop;
    for (int page = 0; page < count; ++page) {
        QRect& rect = m_pageGeometries[page];
        // Centres in the wider of document and viewport. An 800 pixel page in an 812 pixel
        // document starts at (1000 - 800) / 2 = 100 in a 1000 pixel viewport, and at 6 in a narrow
        // one.
        const int x = (std::max(totalWidth, viewportWidth) - rect.width()) / 2;
        rect.moveTopLeft(QPoint(x, y));
        y += rect.height() + m_pageSpacing;
    }
    m_documentSize = QSize(totalWidth, y + m_marginBottom);
    updateScrollBars();
    q->viewport()->update();
}

void PdfViewPrivate::startReadingSizes(const QByteArray& path, const QByteArray& data)
{
    m_sizeReader.Start(path, data, m_pdf.GetPageCount(), 1);
}

void PdfViewPrivate::takeSizes(int first, const QVector<PDFConvert::Bounds>& bounds)
{
    for (int i = 0; i < bounds.size(); ++i)
        m_pdf.TakeBounds(first + i, bounds[i]);
    relayoutIfResized(false);
}

void PdfViewPrivate::endBefore(int page)
{
    // Losing pages needs a new layout even when the remaining sizes all match, so the count is
    // compared as well.
    const int countBefore = m_pdf.GetPageCount();
    m_pdf.EndBefore(page);
    relayoutIfResized(m_pdf.GetPageCount() != countBefore);
}

QSize PdfViewPrivate::pagePixelSize(int page) const
{
    const QSize known = m_pdf.KnownPageSize(page);
    const QSize points = known.width() >= 0 ? known : m_pdf.KnownPageSize(0);
    // Rounded twice, first at zoom 1 and then zoomed: 595 points at 1.333 give 793, and at zoom 8
    // 6344, where a single rounding would give 6347. Code that must match the layout has to round
    // the same way.
    const long width = std::lround(std::lround(points.width() * m_pixelScale) * m_zoomFactor);
    const long height = std::lround(std::lround(points.height() * m_pixelScale) * m_zoomFactor);
    return QSize(int(width), int(height));
}

void PdfViewPrivate::relayoutIfResized(bool countChanged)
{
    // A reload keeps the sizes it had: most batches change nothing.
    bool changed = countChanged;
    // Unread pages are skipped, and the first difference ends the loop. A page without a rectangle
    // yields an empty one, which differs from a real size.
    for (int page = 0; page < m_pdf.GetPageCount() && !changed; ++page)
        changed = m_pdf.KnownPageSize(page).width() >= 0
                  && m_pageGeometries.value(page).size() != pagePixelSize(page);
    if (changed) {
        updateDocumentLayout();
        updateCurrentPage();
    }
}

void PdfViewPrivate::updateScrollBars()
{
    Q_Q(PdfView);
    const QSize size = q->viewport()->size();
    // A document smaller than the viewport gives a negative maximum, which Qt raises to 0, so the
    // bar cannot move.
    q->horizontalScrollBar()->setRange(0, m_documentSize.width() - size.width());
    q->horizontalScrollBar()->setPageStep(size.width());
    q->verticalScrollBar()->setRange(0, m_documentSize.height() - size.height());
    q->verticalScrollBar()->setPageStep(size.height());
}

void PdfViewPrivate::calculateViewport()
{
    Q_Q(PdfView);
    setViewport(QRect(q->horizontalScrollBar()->value(), q->verticalScrollBar()->value(),
                      q->viewport()->width(), q->viewport()->height()));
}

void PdfViewPrivate::setViewport(const QRect& viewport)
{
    if (viewport == m_viewport)
        return;
    const QSize oldSize = m_viewport.size();
    m_viewport = viewport;
    // Centring depends on the viewport's width and the scroll ranges on its size; plain scrolling
    // skips this work.
    if (oldSize != viewport.size())
        updateDocumentLayout();
    updateCurrentPage();
}

void PdfViewPrivate::updateCurrentPage()
{
    Q_Q(PdfView);
    if (m_pageGeometries.isEmpty())
        return;
    // The current page is the one under a strip two pixels high, 40% down the view: with top 1000
    // and height 800 it lies at 1320.
    const QRect line(m_viewport.left(), m_viewport.top() + int(0.4 * m_viewport.height()),
                     m_viewport.width(), 2);
    int page = 0;
    for (auto it = m_pageGeometries.cbegin(); it != m_pageGeometries.cend(); ++it) {
        if (it.value().intersects(line)) {
            page = it.key();
            break;
        }
    }
    if (page == m_currentPage)
        return;
    // A receiver of the signal may call currentPageChanged at once; without the flag that would
    // pull the view to the top of the page while the user is scrolling.
    m_blockPageScrolling = true;
    m_currentPage = page;
    emit q->pageNOChanged(page);
    m_blockPageScrolling = false;
}

void PdfViewPrivate::currentPageChanged(int page)
{
    Q_Q(PdfView);
    if (m_blockPageScrolling)
        return;
    q->verticalScrollBar()->setValue(m_pageGeometries.value(page, QRect()).y());
}

int PdfViewPrivate::pageAt(const QPoint& pt) const
{
    for (auto it = m_pageGeometries.cbegin(); it != m_pageGeometries.cend(); ++it) {
        if (it.value().contains(pt))
            return it.key();
    }
    return -1;
}
