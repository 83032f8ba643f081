/*
 * Draws one page of the document as a scene item: white ground, content nodes, seals, then a note
 * if something could not be shown. The first paint runs Init, which has the library read the
 * content, turns it into nodes and works out their weight. Paint then reports the item to the
 * shared NodeKeeper, which may unload other pages. Seals are kept apart from the nodes and survive
 * an Unload. Page, index and keeper are to be set before the first paint.
 */
#include "GraphicsOfdItem.h"

#include "../util.h"
#include "NodeKeeper.h"
#include "OfdAppearanceNode.h"
#include "OfdNode.h"
#include "OfdPaint.h"
#include "OfdSealItem.h"
#include "PaginEx.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>

GraphicsOfdItem::GraphicsOfdItem(const QRectF& rect, Document* document, IPaginEx* library, QGraphicsItem* parent)
    : QGraphicsObject(parent), m_rect(rect), m_pDocument(document), m_pLibrary(library)
{
    setFlag(ItemIsMovable, false);
    setFlag(ItemIsSelectable, true);
    setFlag(ItemSendsGeometryChanges, false);
}

GraphicsOfdItem::~GraphicsOfdItem()
{
    // The keeper holds plain pointers to the items it has seen, so this one must be taken out
    // before it is gone.
    if (m_keeper)
        m_keeper->Forget(this);
    qDeleteAll(m_nodes);
    qDeleteAll(m_seals);
}

QRectF GraphicsOfdItem::boundingRect() const
{
    // Set in the constructor and not changed afterwards; code that moves or resizes the page would
    // have to call prepareGeometryChange first.
    return m_rect;
}

void GraphicsOfdItem::SetSeal(StampAnnot* annot, Signature* signature, Signatures_Signature* entry)
{
    m_seals.append(new OfdSealItem(annot, signature, entry, m_pLibrary));
}

void GraphicsOfdItem::SetSealMarks(const QHash<int, int>& marks)
{
    for (OfdSealItem* seal : m_seals)
        seal->SetMark(static_cast<OfdSealItem::Mark>(marks.value(seal->GetSignId(), OfdSealItem::PENDING)));
    update();
}

void GraphicsOfdItem::AddPathNode(CT_Path* path)
{
    m_nodes.append(new OfdPathNode(path, OfdPaint(m_pDocument)));
}

void GraphicsOfdItem::AddImageNode(CT_Image* image)
{
    static const QMap<int, CT_MultiMedia*> none;
    m_nodes.append(new OfdImageNode(image, m_pDocument ? m_pDocument->MultiMedias : none, OfdPaint(m_pDocument)));
}

void GraphicsOfdItem::AddTextNode(CT_Text* text)
{
    m_nodes.append(new OfdTextNode(text, OfdPaint(m_pDocument)));
}

void GraphicsOfdItem::Init()
{
    if (m_bLoaded || !m_pPage)
        return;
    // Layers already filled are used as they are. The library finds the page by index here and in
    // Unload, so the index must belong to m_pPage.
    if (m_pPage->Layers.isEmpty() && m_pLibrary)
        m_pLibrary->ReadPageContent(m_nPageIndex);
    bool leftOut = false;
    // Annotations over the page's content; the seals go over both.
    OfdUnits::AddPageNodes(OfdUnits::PageOrder(m_pPage, m_pDocument, &m_bPartMissing), m_pPage->Appearances,
                           m_pDocument, m_nodes, &leftOut);
    // PageOrder reports into the member itself, the node budget into a flag of its own; either is
    // enough for the note.
    m_bPartMissing = m_bPartMissing || leftOut;
    // An appearance weighs what its content does, as the page's own nodes.
    qint64 nodes = 0, characters = 0;
    auto weigh = [&nodes, &characters](const QVector<OfdNode*>& list) {
        nodes += list.size();
        for (const OfdNode* node : list)
            if (const auto* text = dynamic_cast<const OfdTextNode*>(node))
                characters += text->GetPositions().size();
    };
    weigh(m_nodes);
    for (const OfdNode* node : m_nodes)
        if (const auto* appearance = dynamic_cast<const OfdAppearanceNode*>(node))
            weigh(appearance->GetContent());
    // 200 nodes with 6400 characters weigh 200 + 6400 / 64 = 300. The sum is taken in 64 bits and
    // capped at 2^28, so the cast to int cannot overflow.
    m_weight = static_cast<int>(qMin<qint64>(nodes + characters / 64, 1 << 28));
    m_bLoaded = true;
}

// The keeper calls this after it has subtracted the weight and dropped its entry, because the
// weight is reset here.
void GraphicsOfdItem::Unload()
{
    qDeleteAll(m_nodes);
    m_nodes.clear();
    m_weight = 0;
    m_bLoaded = false;
    // The nodes pointed into the page's content: it goes after them.
    if (m_pLibrary && m_pPage && m_nPageIndex >= 0)
        m_pLibrary->ReleasePageContent(m_nPageIndex);
}

void GraphicsOfdItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!m_bLoaded)
        Init();
    // Comes after Init because the keeper adds up the weight found there. A page that stays
    // unloaded, such as a blank one, is not counted.
    if (m_keeper && m_bLoaded)
        m_keeper->Drawn(this);
    painter->save();
    // Nothing of the page spills onto the view around it.
    painter->setClipRect(m_rect, Qt::IntersectClip);
    painter->fillRect(m_rect, Qt::white);
    // Nodes, seals and the note draw relative to the page's corner; the clip and the fill above
    // use the scene rectangle.
    painter->translate(m_rect.topLeft());
    for (OfdNode* node : m_nodes)
        node->Draw(painter);
    for (OfdSealItem* seal : m_seals)
        seal->Draw(painter);
    if (m_bPartMissing)
        DrawMissingNote(painter);
    painter->restore();
}

void GraphicsOfdItem::DrawMissingNote(QPainter* painter) const
{
    const QString note = QString::fromUtf8("本页有部分内容未能显示");
    QFont font = painter->font();
    // A page 480 pixels wide gets 480 / 40 = 12 pixel type in a box 19.2 high; wide pages stop at
    // 16, narrow ones at 8.
    font.setPixelSize(qBound(8, static_cast<int>(m_rect.width() / 40), 16));
    painter->setFont(font);
    const QRectF box(4, 4, m_rect.width() - 8, font.pixelSize() * 1.6);
    painter->fillRect(box, QColor(255, 240, 200));
    painter->setPen(QColor(180, 60, 0));
    painter->drawText(box, Qt::AlignCenter, note);
}

void GraphicsOfdItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // The item stays at the scene's origin, so taking off the rectangle's corner gives the point
    // in page pixels, as the seals are tested.
    const QPointF point = event->scenePos() - m_rect.topLeft();
    if (event->button() == Qt::RightButton) {
        // The first seal hit in list order is reported, ahead of the PageClick that follows for
        // every button.
        for (OfdSealItem* seal : m_seals) {
            if (seal->TestHit(point)) {
                emit SealSelected(seal->GetSignId());
                break;
            }
        }
    }
    emit PageClick(m_nPageIndex, point, event->button());
    QGraphicsObject::mousePressEvent(event);
}

void GraphicsOfdItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsObject::mouseMoveEvent(event);
}

void GraphicsOfdItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsObject::mouseReleaseEvent(event);
}
