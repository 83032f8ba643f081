// A composite object drawn: the nodes of its graphic's content, each in its
// own place and transform, inside the object's Boundary with the object's
// CTM applied on top of theirs.
#pragma once

#include <QPointF>
#include <QVector>

#include "OfdNode.h"

class CT_Composite;
class QTransform;

class OfdCompositeNode : public OfdNode {
public:
    // Takes the content nodes (owned from here on); paint resolves the
    // object's clips.
    OfdCompositeNode(const CT_Composite* composite, const QVector<OfdNode*>& content, const OfdPaint& paint);
    ~OfdCompositeNode() override;
    void Draw(QPainter* painter) override;

    const QVector<OfdNode*>& GetContent() const { return m_content; }

private:
    OfdCompositeNode(const OfdCompositeNode&) = delete;
    OfdCompositeNode& operator=(const OfdCompositeNode&) = delete;

    QVector<OfdNode*> m_content;
    QPointF m_origin;
    QTransform* m_pTransform = nullptr;
};
