/*
 * Lays out the pages of the library's first document in one column and attaches the stamps of its
 * signatures to them. Open creates the items in page order, so a position in m_items is the page
 * index that ShowPage and the signals use. Scrolling decides the current page, and NextPage and
 * PrePage step from it. Control + wheel goes to the wrapper, which checks its limits and calls
 * back into Zoom.
 */
#include "OFDGraphicsView.h"

#include "../util.h"
#include "GraphicsOfdItem.h"
#include "NodeKeeper.h"
#include "OFDScene.h"
#include "OFDView.h"
#include "PaginEx.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr double kA4Width = 210.0;
constexpr double kA4Height = 297.0;
// Larger pages are drawn at this size (mm), so the layout stays in int range.
constexpr double kMaxPageMm = 5080.0;

// Looks at the first document body alone. The signatures pointer is written just when that body
// exists, so callers set it to null beforehand; it may still be null afterwards.
Document* FirstDocument(IPaginEx* library, ::Signatures** signatures)
{
    OFD* model = library ? library->GetOFD() : nullptr;
    if (!model || model->DocBodies.isEmpty() || !model->DocBodies[0])
        return nullptr;
    if (signatures)
        *signatures = model->DocBodies[0]->Signatures;
    return model->DocBodies[0]->Document;
}

bool Usable(const QSizeF& size)
{
    // A NaN side fails these comparisons too, while an infinite one passes and is caught in
    // PageSizeMm.
    return size.width() > 0 && size.height() > 0;
}

// Takes the page's own box, then the document's default, then A4. Each side is capped by itself,
// so 6000 x 300 mm becomes 5080 x 300 and the proportions are not kept.
QSizeF PageSizeMm(const Document* document, const Page* page)
{
    QSizeF size;
    if (page && page->Area)
        size = page->Area->PhysicalBox.size();
    if (!Usable(size) && document->CommonData && document->CommonData->PageArea)
        size = document->CommonData->PageArea->PhysicalBox.size();
    if (!Usable(size) || !std::isfinite(size.width()) || !std::isfinite(size.height()))
        size = QSizeF(kA4Width, kA4Height);
    return QSizeF(qMin(size.width(), kMaxPageMm), qMin(size.height(), kMaxPageMm));
}

}  // namespace

OFDGraphicsView::OFDGraphicsView(OFDView* wrapper)
    : QGraphicsView(wrapper), m_keeper(std::make_shared<NodeKeeper>()), m_pWrapper(wrapper)
{
    setWindowFlags(Qt::SubWindow);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setBackgroundRole(QPalette::BrightText);
    setAutoFillBackground(true);
    setRenderHint(QPainter::Antialiasing, true);
    setMouseTracking(true);
    m_pScene = new OFDScene(this);
    m_pScene->setBackgroundBrush(QBrush(Qt::darkGray, Qt::SolidPattern));
    setScene(m_pScene);
    horizontalScrollBar()->setSingleStep(50);
    verticalScrollBar()->setSingleStep(50);
}

OFDGraphicsView::~OFDGraphicsView()
{
    // The items are deleted while the view still exists.
    setScene(nullptr);
    // The scene is a child of the view; left to QObject's destructor, it would go after this
    // class's members.
    delete m_pScene;
}

// Meant to run once on a new view, since items are appended to what is there. The view must
// already have its final width, which centres the pages. The library pointer is kept and used by
// later paints, so it must stay valid as long as the pages are shown.
void OFDGraphicsView::Open(IPaginEx* library)
{
    ::Signatures* signatures = nullptr;
    Document* document = FirstDocument(library, &signatures);
    if (!document)
        return;
    m_pLibrary = library;
    const double viewWidth = width();
    double top = 10;
    // Every listed page gets an item, a blank one when its file failed, so
    // page indexes stay those of the library.
    for (int index = 0; index < document->Pages.size(); ++index) {
        Page* page = document->PageMap.value(index, nullptr);
        const QSizeF mm = PageSizeMm(document, page);
        const double w = mm.width() * OfdUnits::K;
        const double h = mm.height() * OfdUnits::K;
        // A page wider than the view starts at a negative x: 1000 pixels in a view of 800 begin at
        // -100, and all pages still share one centre line.
        GraphicsOfdItem* item = new GraphicsOfdItem(QRectF((viewWidth - w) / 2, top, w, h), document, library);
        connect(item, &GraphicsOfdItem::SealSelected, this, &OFDGraphicsView::SealSelected);
        connect(item, &GraphicsOfdItem::PageClick, this, &OFDGraphicsView::PageClick);
        item->SetPageIndex(index);
        item->SetPage(page);
        item->SetKeeper(m_keeper);
        m_pScene->addItem(item);
        m_items.append(item);
        if (signatures && page) {
            for (const auto& entry : signatures->Entries) {
                if (!entry.first || !entry.second || !entry.second->SignedInfo)
                    continue;
                // Every stamp of a signature on this page.
                for (StampAnnot* annot : entry.second->SignedInfo->StampAnnots) {
                    if (annot && annot->PageRef == page->ID)
                        item->SetSeal(annot, entry.second, entry.first);
                }
            }
        }
        // Leaves about 10 pixels between pages and drops the fraction: from top 10, a height of
        // 1122.5 puts the next page at 1142.
        top = static_cast<int>(10 + h + top);
    }
}

// To be called once after a signature has been added to the model. Seals are appended without a
// check for duplicates, so a signature that Open has already placed would be drawn twice.
void OFDGraphicsView::LoadLastSignature()
{
    ::Signatures* signatures = nullptr;
    if (!FirstDocument(m_pLibrary, &signatures) || !signatures || signatures->Entries.isEmpty())
        return;
    const auto& entry = signatures->Entries.last();
    if (entry.first && entry.second && entry.second->SignedInfo) {
        for (StampAnnot* annot : entry.second->SignedInfo->StampAnnots) {
            for (GraphicsOfdItem* item : m_items) {
                if (annot && item->GetPage() && item->GetPage()->ID == annot->PageRef)
                    item->SetSeal(annot, entry.second, entry.first);
            }
        }
    }
    viewport()->update();
}

void OFDGraphicsView::SetSealMarks(const QHash<int, int>& marks)
{
    for (GraphicsOfdItem* item : m_items)
        item->SetSealMarks(marks);
    viewport()->update();
}

void OFDGraphicsView::ShowPage(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    // Scroll values are in scaled pixels: a page top of 1142 at zoom 1.25 gives 1427. The scroll
    // bar limits the value to its range, so a short last page may not reach the top edge.
    verticalScrollBar()->setValue(static_cast<int>(transform().m22() * m_items[index]->boundingRect().top()));
}

void OFDGraphicsView::NextPage()
{
    // The current page is not changed here but by the scrolling that follows. Before any page was
    // reported it is -1, so this goes to page 0.
    ShowPage(m_nCurrentPage + 1);
}

void OFDGraphicsView::PrePage()
{
    ShowPage(m_nCurrentPage - 1);
}

void OFDGraphicsView::Zoom(double factor)
{
    // The factor multiplies the present scale, so it is a step and not an absolute zoom.
    scale(factor, factor);
    viewport()->update();
}

// Keys are not handled. Control is not tracked either: the focus may be
// elsewhere or the key released over another window, so the wheel reads the
// modifiers of its own event.
void OFDGraphicsView::keyPressEvent(QKeyEvent*) {}

void OFDGraphicsView::keyReleaseEvent(QKeyEvent*) {}

void OFDGraphicsView::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QGraphicsView::wheelEvent(event);
        return;
    }
    // Through the wrapper, whose limits also hold for the wheel.
    if (event->angleDelta().y() > 0)
        m_pWrapper->ZoomIn();
    else
        m_pWrapper->ZooOut();
    // Keeps the event from travelling on to the parent widget.
    event->accept();
}

void OFDGraphicsView::scrollContentsBy(int dx, int dy)
{
    QGraphicsView::scrollContentsBy(dx, dy);
    const double scale = transform().m22();
    if (scale <= 0)
        return;
    // Turns the reading line into scene units: value 1427, viewport height 800 and scale 1.25 give
    // (1427 + 320) / 1.25 = 1397.6, which lies in a page that starts at 1142.
    const double line = (verticalScrollBar()->value() + 0.4 * viewport()->height()) / scale;
    for (int i = 0; i < m_items.size(); ++i) {
        const QRectF r = m_items[i]->boundingRect();
        // In the gap between two pages nothing matches, and the page reported last stays current.
        if (r.top() < line && line < r.top() + r.height()) {
            if (i != m_nCurrentPage) {
                m_nCurrentPage = i;
                emit PageNOChanged(i);
            }
            break;
        }
    }
}
