/*
 * Draws the content nodes of a composite object under one shared origin, transform and clip, all
 * undone by the final restore so that the next object starts afresh.
 */
#include "OfdCompositeNode.h"

#include "../util.h"
#include "OfdPaint.h"
#include "PageTypes.h"

#include <QPainter>
#include <QTransform>

using OfdUnits::Bounded;
using OfdUnits::K;

OfdCompositeNode::OfdCompositeNode(const CT_Composite* composite, const QVector<OfdNode*>& content,
                                   const OfdPaint& paint)
    : m_content(content)
{
    const QRectF& b = composite->Boundary;
    m_origin = QPointF(Bounded(b.x() * K), Bounded(b.y() * K));
    SetUnit(composite, QRectF(m_origin, QSizeF(Bounded(b.width() * K), Bounded(b.height() * K))), paint);
    m_pTransform = OfdUnits::TransformOf(composite->CTM);
}

OfdCompositeNode::~OfdCompositeNode()
{
    qDeleteAll(m_content);
    delete m_pTransform;
}

void OfdCompositeNode::Draw(QPainter* painter)
{
    painter->save();
    BeginUnit(painter);
    painter->translate(m_origin);
    // Qt applies the left matrix first, so content passes through the object's CTM and then
    // through the origin and whatever surrounds it.
    if (m_pTransform)
        painter->setWorldTransform(*m_pTransform * painter->worldTransform());
    // Clip paths are in the object's own space, so origin and CTM must be in place by now.
    ClipUnit(painter);
    for (OfdNode* node : m_content)
        node->Draw(painter);
    painter->restore();
}
