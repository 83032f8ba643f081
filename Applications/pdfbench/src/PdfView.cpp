/*
 * Shows the pages of a document in a scroll area and turns wheel, mouse and page commands into
 * zoom, scrolling and signals. Loading goes through m_pdf, which also renders on this thread,
 * while m_sizeReader supplies the remaining page sizes from its own thread. Page rectangles are
 * kept in document pixels; painting and mouse handling convert between those and viewport pixels
 * by the scroll position.
 */
#include "PdfView.h"

#include "PdfViewPrivate.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QScroller>
#include <QWheelEvent>

#include <cmath>

PdfView::PdfView(QWidget* parent)
    : QAbstractScrollArea(*new PdfViewPrivate, parent)
{
    Q_D(PdfView);
    d->m_pdf.Init();
    connect(&d->m_sizeReader, &PageSizeReader::Read, this,
            [d](int first, const QVector<PDFConvert::Bounds>& bounds) { d->takeSizes(first, bounds); });
    connect(&d->m_sizeReader, &PageSizeReader::EndsBefore, this, [d](int page) { d->endBefore(page); });
    horizontalScrollBar()->setSingleStep(PdfViewPrivate::kScrollStep);
    verticalScrollBar()->setSingleStep(PdfViewPrivate::kScrollStep);
    QScroller::grabGesture(viewport(), QScroller::TouchGesture);
    d->calculateViewport();
}

PdfView::~PdfView()
{
    Q_D(PdfView);
    QScroller::ungrabGesture(viewport());
    // The reader is stopped before the document closes, so no more bounds arrive for it.
    d->m_sizeReader.Stop();
    d->m_pdf.Close();
    d->m_pdf.Uninit();
}

bool PdfView::loadDocument(const char* path)
{
    Q_D(PdfView);
    if (!path || !d->m_pdf.LoadPDF(path))
        return false;  // the document shown stays
    d->m_zoomFactor = 1.0;
    d->m_currentPage = -1;
    d->updateDocumentLayout();
    // The path is copied into a QByteArray because the reader's thread uses it after this call has
    // returned.
    d->startReadingSizes(QByteArray(path), QByteArray());
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    d->calculateViewport();
    viewport()->update();
    // Set directly, with the signal sent by hand, so that page 0 is announced even if page 0 of
    // the previous document was current.
    d->m_currentPage = 0;
    emit pageNOChanged(0);
    return true;
}

bool PdfView::needsPassword() const
{
    Q_D(const PdfView);
    return d->m_pdf.NeedsPassword();
}

bool PdfView::reload(const uchar* data, int len)
{
    Q_D(PdfView);
    // Taken before the load: the number of pages laid out, to compare with the new document's
    // count.
    const int before = d->m_pageGeometries.size();
    if (!data || len <= 0)
        return false;
    // One copy of the bytes, shared with the size reader.
    const QByteArray bytes(reinterpret_cast<const char*>(data), len);
    if (!d->m_pdf.LoadPDF(bytes))
        return false;
    // The signed copy has the same pages; lay out again only if it does not.
    if (d->m_pdf.GetPageCount() != before)
        d->updateDocumentLayout();
    d->startReadingSizes(QByteArray(), bytes);
    viewport()->update();
    return true;
}

void PdfView::closeDocument()
{
    Q_D(PdfView);
    // Bounds still on their way belong to the document being closed, so reading ends first.
    d->m_sizeReader.Stop();
    d->m_pdf.Close();
    d->m_currentPage = -1;
    d->updateDocumentLayout();
}

int PdfView::pageCount() const
{
    Q_D(const PdfView);
    return d->m_pdf.GetPageCount();
}

bool PdfView::allPageSizesRead() const
{
    Q_D(const PdfView);
    return d->m_pdf.UnreadPageSizes() == 0;
}

int PdfView::currentPage() const
{
    Q_D(const PdfView);
    return d->m_currentPage;
}

double PdfView::zoomFactor() const
{
    Q_D(const PdfView);
    return d->m_zoomFactor;
}

QSize PdfView::GetPageSize(int page) const
{
    Q_D(const PdfView);
    if (page < 0 || page >= pageCount() || !d->m_pageGeometries.contains(page))
        return QSize(-1, -1);
    return d->m_pageGeometries.value(page).size();
}

QRect PdfView::pageGeometry(int page) const
{
    Q_D(const PdfView);
    return d->m_pageGeometries.value(page, QRect());
}

QSize PdfView::documentSize() const
{
    Q_D(const PdfView);
    return d->m_documentSize;
}

void PdfView::setZoomFactor(double factor)
{
    Q_D(PdfView);
    // A factor out of range is ignored, not clamped: at 7.0 a wheel step asks for 8.75, over the
    // limit of 8, and the zoom stays at 7.0. The equality test avoids a new layout and signal for
    // no change.
    if (factor < PdfViewPrivate::kMinZoom || factor > PdfViewPrivate::kMaxZoom || factor == d->m_zoomFactor)
        return;
    d->m_zoomFactor = factor;
    d->updateDocumentLayout();
    d->calculateViewport();
    emit zoomFactorChanged(factor);
}

void PdfView::showPage(int page)
{
    Q_D(PdfView);
    if (page == d->m_currentPage || page < 0 || page >= pageCount())
        return;
    d->currentPageChanged(page);
}

void PdfView::nextPage()
{
    Q_D(PdfView);
    // Without a document this compares 0 with 0, so nothing happens.
    if (d->m_currentPage + 1 < pageCount())
        d->currentPageChanged(d->m_currentPage + 1);
}

void PdfView::prePage()
{
    Q_D(PdfView);
    if (d->m_currentPage > 0)
        d->currentPageChanged(d->m_currentPage - 1);
}

void PdfView::paintEvent(QPaintEvent* event)
{
    Q_D(PdfView);
    QPainter painter(viewport());
    // The background is filled in viewport pixels, before the painter is moved to document pixels
    // for the pages.
    painter.fillRect(event->rect(), palette().dark());
    painter.translate(-d->m_viewport.topLeft());

    // The exposed area in document pixels: scrolled down by 1000, a repaint from y = 0 covers the
    // document from y = 1000.
    const QRect exposed = event->rect().translated(d->m_viewport.topLeft()) & d->m_viewport;
    for (auto it = d->m_pageGeometries.cbegin(); it != d->m_pageGeometries.cend(); ++it) {
        const QRect& pageRect = it.value();
        const QRect visible = pageRect & exposed;
        if (visible.isEmpty())
            continue;
        painter.fillRect(visible, Qt::white);
        // Only the visible part is rendered, so a high zoom never needs a
        // picture of the whole page.
        const QRect part = visible.translated(-pageRect.topLeft());
        // The part is in page pixels: a page at y = 900 visible from y = 1000 is asked for from y
        // = 100. GetImage clips it to the page's real size, so the picture can be smaller than the
        // part; the rest stays white, as does a page that fails to render.
        const QImage image = d->m_pdf.GetImage(it.key(), float(d->renderScale()), part);
        if (!image.isNull())
            painter.drawImage(pageRect.topLeft() + part.topLeft(), image);
    }
}

void PdfView::resizeEvent(QResizeEvent* event)
{
    Q_D(PdfView);
    QAbstractScrollArea::resizeEvent(event);
    // A new range can move a scroll bar's value, so the ranges are settled before the viewport is
    // worked out.
    d->updateScrollBars();
    d->calculateViewport();
}

// The distances are not used: the position is worked out afresh and the whole viewport repainted.
void PdfView::scrollContentsBy(int, int)
{
    Q_D(PdfView);
    d->calculateViewport();
    viewport()->update();
}

// Keys are not handled (nor passed to the scroll area). Control is not
// tracked either: a release in another window would leave it "held", so the
// wheel reads the modifiers of its own event.
void PdfView::keyPressEvent(QKeyEvent*) {}

void PdfView::keyReleaseEvent(QKeyEvent*) {}

void PdfView::wheelEvent(QWheelEvent* event)
{
    Q_D(PdfView);
    if (event->modifiers() & Qt::ControlModifier) {
        // The two factors are reciprocal, so one step in and one step out return to the same zoom:
        // 1.0, 1.25, 1.0.
        setZoomFactor(d->m_zoomFactor * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void PdfView::mousePressEvent(QMouseEvent* event)
{
    Q_D(PdfView);
    const QPoint pos(std::lround(event->localPos().x()), std::lround(event->localPos().y()));
    if (event->button() == Qt::LeftButton) {
        d->m_bDragging = true;
        // The rounded position is stored, so drag distances are whole pixels and the conversion to
        // int in mouseMoveEvent loses nothing.
        d->m_lastPos = QPointF(pos);
    }
    // Viewport position plus scroll position gives the document point: a press at y = 50 scrolled
    // by 1000 is 1050, reported as 150 on a page that starts at 900.
    const QPoint docPoint(horizontalScrollBar()->value() + pos.x(), verticalScrollBar()->value() + pos.y());
    const int page = d->pageAt(docPoint);
    if (page >= 0)
        emit pageClick(page, docPoint - d->m_pageGeometries.value(page).topLeft(), event->button());
    QAbstractScrollArea::mousePressEvent(event);
}

void PdfView::mouseMoveEvent(QMouseEvent* event)
{
    Q_D(PdfView);
    if (d->m_bDragging) {
        const QPoint pos(std::lround(event->localPos().x()), std::lround(event->localPos().y()));
        // The content follows the pointer: moving from x = 200 to 190 raises the scroll value by
        // 10. The bar limits the value at its ends.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + int(d->m_lastPos.x()) - pos.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() + int(d->m_lastPos.y()) - pos.y());
        // Updated even when a bar is at its end, so dragging back takes effect at once.
        d->m_lastPos = QPointF(pos);
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void PdfView::mouseReleaseEvent(QMouseEvent* event)
{
    Q_D(PdfView);
    // Releasing another button leaves a left-button drag going.
    if (event->button() == Qt::LeftButton)
        d->m_bDragging = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}
