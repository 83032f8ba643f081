// An annotation's appearance drawn: the nodes of its content placed at its
// Boundary's corner and cut to the Boundary (one without area cuts nothing).
#pragma once

#include <QRectF>
#include <QVector>

#include "OfdNode.h"

class Appearance;

class OfdAppearanceNode : public OfdNode {
public:
    // Takes the content nodes (owned from here on).
    OfdAppearanceNode(const Appearance* appearance, const QVector<OfdNode*>& content);
    ~OfdAppearanceNode() override;
    void Draw(QPainter* painter) override;

    const QVector<OfdNode*>& GetContent() const { return m_content; }

private:
    OfdAppearanceNode(const OfdAppearanceNode&) = delete;
    OfdAppearanceNode& operator=(const OfdAppearanceNode&) = delete;

    QVector<OfdNode*> m_content;
    QRectF m_box;  // page pixels
};
