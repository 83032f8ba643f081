// A radial shading as the drawing model defines it, for any two circles:
// the colour of each t in [0, 1] is painted on the circle whose centre and
// radius are those of the start and end circles interpolated at t, a later
// t over an earlier one; an extended end goes on with circles beyond it as
// long as their radius is not negative. Qt's gradient takes only the larger
// of the two circles through a point, so the shading is painted here pixel
// by pixel on the device, at any transform.
#pragma once

#include <QGradient>
#include <QPointF>
#include <QRgb>
#include <QTransform>

class QPainter;
class QPainterPath;

class OfdRadial {
public:
    // Circles in the shading's space; extend: 1 the start, 2 the end, 3
    // both; spread: how colours go on past t = 1 and before t = 0; stops:
    // at least one; shadingToObject: the shading's space in the object's
    // (an eccentric shading squeezes its circles into ellipses).
    OfdRadial(const QPointF& start, double startRadius, const QPointF& end, double endRadius, int extend,
              QGradient::Spread spread, const QGradientStops& stops, const QTransform& shadingToObject);

    // The t of the latest circle painted through point p (shading space);
    // false when no painted circle passes there.
    bool Parameter(const QPointF& p, double* t) const;
    // The colour at t, premultiplied.
    QRgb ColourAt(double t) const;
    // Paints the shading inside the shape (current coordinates) on every
    // device pixel the shape and the clip leave, with the painter's brush
    // and pen replaced.
    void Fill(QPainter* painter, const QPainterPath& shape) const;

private:
    QPointF m_c0, m_c1;
    double m_r0, m_r1;
    bool m_extendStart, m_extendEnd;
    QGradient::Spread m_spread;
    QGradientStops m_stops;
    QTransform m_toObject;
};
