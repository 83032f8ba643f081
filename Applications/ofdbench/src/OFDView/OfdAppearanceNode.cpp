/*
 * Converts an annotation's Boundary to page pixels once, then draws the content nodes it owns
 * relative to that box's corner.
 */
#include "OfdAppearanceNode.h"

#include "../util.h"
#include "Annotations.h"

#include <QPainter>

using OfdUnits::Bounded;
using OfdUnits::K;

OfdAppearanceNode::OfdAppearanceNode(const Appearance* appearance, const QVector<OfdNode*>& content)
    : m_content(content)
{
    const QRectF& b = appearance->Boundary;
    m_box = QRectF(Bounded(b.x() * K), Bounded(b.y() * K), Bounded(b.width() * K), Bounded(b.height() * K));
}

OfdAppearanceNode::~OfdAppearanceNode()
{
    qDeleteAll(m_content);
}

void OfdAppearanceNode::Draw(QPainter* painter)
{
    painter->save();
    // The clip comes before the translation because the box is in page pixels; afterwards it would
    // be shifted twice.
    if (m_box.width() > 0 && m_box.height() > 0)
        painter->setClipRect(m_box, Qt::IntersectClip);
    painter->translate(m_box.topLeft());
    for (OfdNode* node : m_content)
        node->Draw(painter);
    painter->restore();
}
