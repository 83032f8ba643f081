// A shaded fill (axial, radial, Gouraud or lattice Gouraud) prepared once in
// the object's space (pixels, before its CTM) and painted inside a shape.
#pragma once

#include <QBrush>
#include <QColor>
#include <QPainterPath>
#include <QVector>

class CT_AxialShd;
class CT_Color;
class CT_RadialShd;
class OfdPaint;
class OfdRadial;
class Point;
class QPainter;

class OfdShading {
public:
    // Null when the colour holds no shading with a colour to paint. bounds:
    // the shape's bounding box, which the painted area must cover.
    static OfdShading* Make(const CT_Color* color, const OfdPaint& paint, const QRectF& bounds);
    ~OfdShading();
    OfdShading(const OfdShading&) = delete;
    OfdShading& operator=(const OfdShading&) = delete;

    // Paints the shading inside the shape (the painter's pen is ignored).
    void Fill(QPainter* painter, const QPainterPath& shape) const;
    // A brush standing for the shading where a brush is all there is (a
    // stroke or a text): the gradient, or the Gouraud shading's first colour.
    const QBrush& Brush() const { return m_brush; }

    // Triangles of one Gouraud shading are cut into at most this many pieces
    // (and all shadings of a build into OfdPaint::kMaxShadingPieces).
    static constexpr int kMaxPieces = 1 << 16;

private:
    OfdShading() = default;
    bool Axial(const CT_AxialShd& shading, const OfdPaint& paint, const QRectF& bounds);
    bool Radial(const CT_RadialShd& shading, const OfdPaint& paint);
    void Triangles(const QVector<Point*>& points, int perRow, const OfdPaint& paint);
    void Triangle(const QPointF p[3], const QColor c[3], int pieces);

    QBrush m_brush;
    QPainterPath m_extent;  // where a gradient paints; empty: everywhere
    bool m_limited = false;
    bool m_hasBack = false;
    QColor m_back;
    QVector<QPointF> m_pieces;  // three corners a piece
    QVector<QRgb> m_colors;     // one a piece
    OfdRadial* m_pRadial = nullptr;  // a radial shading's own painting
};
