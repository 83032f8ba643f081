/*
 * Converts the colour shadings of the page model into something a QPainter can fill a shape with.
 * Make tries the kinds in a fixed order and prepares one of three forms: a gradient brush with an
 * optional limiting band, an OfdRadial, or a list of small single-coloured triangles. Fill then
 * picks the matching way to paint, and restores the painter afterwards. Mesh triangles draw on a
 * budget held by the OfdPaint passed in, so one shading's pieces reduce what is left for others.
 */
#include "OfdShading.h"

#include "../util.h"
#include "OfdPaint.h"
#include "OfdRadial.h"
#include "PageTypes.h"

#include <QLineF>
#include <QPolygonF>
#include <QPainter>
#include <QTransform>

#include <cmath>

using OfdUnits::Bounded;
using OfdUnits::K;

namespace {

QPointF Pixels(const QPointF& mm)
{
    return QPointF(Bounded(mm.x() * K), Bounded(mm.y() * K));
}

// The segments as gradient stops: positions not written spread evenly,
// each at least the one before; false without a usable colour.
bool Stops(const QVector<Segment*>& segments, const OfdPaint& paint, QGradient* gradient)
{
    QGradientStops stops;
    const int n = segments.size();
    double last = 0;
    for (int i = 0; i < n; ++i) {
        QColor colour;
        // A skipped segment still counts in i and n, so the others keep their evenly spread
        // places.
        if (!segments[i] || !paint.Color(segments[i]->Color, &colour))
            continue;
        double at = segments[i]->Position;
        // Catches negative positions and NaN alike. Three segments without positions land at 0,
        // 0.5 and 1.
        if (!(at >= 0))
            at = n > 1 ? double(i) / (n - 1) : 0;
        // Keeps the stops in rising order: 0.4 after 0.6 becomes 0.6.
        at = qBound(last, at, 1.0);
        stops.append({at, colour});
        last = at;
    }
    if (stops.isEmpty())
        return false;
    // A lone colour is repeated at the end, which makes the gradient plain.
    if (stops.size() == 1)
        stops.append({1.0, stops[0].second});
    gradient->setStops(stops);
    return true;
}

QGradient::Spread SpreadOf(const QString& mapType)
{
    if (mapType == QLatin1String("Repeat"))
        return QGradient::RepeatSpread;
    if (mapType == QLatin1String("Reflect"))
        return QGradient::ReflectSpread;
    return QGradient::PadSpread;
}

// A length that reaches past every corner of the box from any of the points.
double Reach(const QRectF& bounds, const QPointF& a, const QPointF& b)
{
    // The axis points are included because they may lie outside the box. Width plus height is at
    // least the diagonal, so twice that passes the far corner: 100 by 50 gives 301.
    const QRectF all = bounds.united(QRectF(a, b).normalized());
    return 2 * (all.width() + all.height()) + 1;
}

}  // namespace

// The caller owns the result and gets null when there is no colour or nothing to paint. If several
// kinds are set, the first in the order below is used.
OfdShading* OfdShading::Make(const CT_Color* color, const OfdPaint& paint, const QRectF& bounds)
{
    if (!color)
        return nullptr;
    OfdShading* shading = new OfdShading;
    bool made = false;
    if (color->AxialShd) {
        made = shading->Axial(*color->AxialShd, paint, bounds);
    } else if (color->RadialShd) {
        made = shading->Radial(*color->RadialShd, paint);
    } else if (const CT_GouraudShd* g = color->GouraudShd) {
        shading->m_hasBack = paint.Color(g->BackColor, &shading->m_back);
        shading->Triangles(g->Points, 0, paint);
        made = shading->m_hasBack || !shading->m_pieces.isEmpty();
    } else if (const CT_LaGouraudShd* g = color->LaGouraudShd) {
        shading->m_hasBack = paint.Color(g->BackColor, &shading->m_back);
        // A lattice needs two points in a row to form a cell; a count of 0 would also be read by
        // Triangles as a free mesh.
        if (g->VerticesPerRow >= 2)
            shading->Triangles(g->Points, g->VerticesPerRow, paint);
        made = shading->m_hasBack || !shading->m_pieces.isEmpty();
    }
    if (!made) {
        delete shading;
        return nullptr;
    }
    // A mesh sets no brush of its own, so it gets a plain one from its first piece, or from the
    // background if there are no pieces. Being no gradient, it also lets Fill take the mesh branch
    // for a background alone.
    if (shading->m_brush.style() == Qt::NoBrush)
        shading->m_brush = QBrush(shading->m_colors.isEmpty() ? shading->m_back : QColor::fromRgba(shading->m_colors[0]));
    return shading;
}

OfdShading::~OfdShading()
{
    delete m_pRadial;
}

bool OfdShading::Axial(const CT_AxialShd& shading, const OfdPaint& paint, const QRectF& bounds)
{
    const QPointF start = Pixels(shading.StartPoint), end = Pixels(shading.EndPoint);
    const QLineF axis(start, end);
    // One pass of a repeated map is MapUnit long.
    QPointF passEnd = end;
    const double unit = Bounded(shading.MapUnit * K);
    // With an axis of 100 and a unit of 25 the gradient ends a quarter of the way along, and the
    // spread makes four passes up to the end. Padding ignores the unit, since it would stretch the
    // last colour over the rest.
    if (SpreadOf(shading.MapType) != QGradient::PadSpread && unit > 0 && axis.length() > 0)
        passEnd = start + (end - start) * (unit / axis.length());
    QLinearGradient gradient(start, passEnd);
    gradient.setSpread(SpreadOf(shading.MapType));
    if (!Stops(shading.Segments, paint, &gradient))
        return false;
    m_brush = QBrush(gradient);
    // With both ends extended no band is needed; a zero length must leave here because the steps
    // below divide by it.
    if ((shading.Extend & 3) == 3 || axis.length() <= 0)
        return true;
    // Without an extended end nothing is painted beyond it: a band across
    // the axis from start to end, open on the extended side.
    const double reach = Reach(bounds, start, end);
    const QPointF along = (end - start) / axis.length();
    const QPointF across(-along.y() * reach, along.x() * reach);
    // For an axis from (0, 0) to (100, 0), a reach of 301 and just the start extended, the band
    // runs from x = -301 to 100 and 301 to either side.
    const QPointF from = (shading.Extend & 1) ? start - along * reach : start;
    const QPointF to = (shading.Extend & 2) ? end + along * reach : end;
    m_extent.addPolygon(QPolygonF({from + across, to + across, to - across, from - across}));
    m_extent.closeSubpath();
    m_limited = true;
    return true;
}

bool OfdShading::Radial(const CT_RadialShd& shading, const OfdPaint& paint)
{
    const QPointF start = Pixels(shading.StartPoint), end = Pixels(shading.EndPoint);
    const double r0 = std::max(0.0, Bounded(shading.StartRadius * K));
    const double r1 = std::max(0.0, Bounded(shading.EndRadius * K));
    // Qt's focal circle is where its gradient begins, so the start circle goes there and the end
    // circle takes the place of the centre.
    QRadialGradient gradient(end, r1, start, r0);
    gradient.setSpread(SpreadOf(shading.MapType));
    if (!Stops(shading.Segments, paint, &gradient))
        return false;
    // An eccentric shading draws ellipses: circles squeezed across the major
    // axis (at Angle degrees) about the end point.
    QTransform squeeze;
    // The limit of 0.999 keeps the squeeze factor above zero, so the transform can be inverted
    // when painting. An eccentricity of 0.6 squeezes to 0.8.
    const double e = std::isfinite(shading.Eccentricity) ? qBound(0.0, shading.Eccentricity, 0.999) : 0;
    if (e > 0) {
        const double angle = std::isfinite(shading.Angle) ? shading.Angle : 0;
        // Qt applies the last call first: the end point moves to the origin, the major axis turns
        // onto x, y is squeezed, and the first two steps are undone.
        squeeze.translate(end.x(), end.y());
        squeeze.rotate(angle);
        squeeze.scale(1, std::sqrt(1 - e * e));
        squeeze.rotate(-angle);
        squeeze.translate(-end.x(), -end.y());
    }
    // The gradient stands for the shading in strokes and text only.
    m_brush = QBrush(gradient);
    m_brush.setTransform(squeeze);
    // Stops are taken from the gradient, not from the segments, because there they are known to be
    // in order and not empty, as OfdRadial::ColourAt needs.
    m_pRadial = new OfdRadial(start, r0, end, r1, shading.Extend & 3, gradient.spread(), gradient.stops(), squeeze);
    return true;
}

void OfdShading::Triangles(const QVector<Point*>& points, int perRow, const OfdPaint& paint)
{
    QVector<QPointF> at;
    QVector<QColor> colour;
    for (const Point* p : points) {
        if (!p)
            continue;
        QColor c = Qt::black;
        paint.Color(p->Color, &c);
        at.append(Pixels(QPointF(p->X, p->Y)));
        colour.append(c);
    }
    QVector<int> corners;  // three per triangle
    if (perRow > 0) {
        // A lattice: each cell of two rows is two triangles.
        const int rows = at.size() / perRow;
        for (int r = 0; r + 1 < rows; ++r)
            for (int c = 0; c + 1 < perRow; ++c) {
                // The two triangles share the diagonal b to d. In rows of three, the second cell
                // has a = 1, b = 2, d = 4, e = 5 and gives 1 2 4 and 2 5 4.
                const int a = r * perRow + c, b = a + 1, d = a + perRow, e = d + 1;
                corners << a << b << d << b << e << d;
            }
    } else {
        // A free mesh: flag 0 starts a triangle of three new points; 1 makes
        // one of the last triangle's second and third points and the next,
        // 2 of its first and third and the next.
        for (int i = 0; i < at.size();) {
            const int flag = points[i] ? points[i]->EdgeFlag : 0;
            const int n = corners.size();
            // The first triangle takes three new points whatever its flag, as there is no earlier
            // one to build on.
            if (flag == 0 || n == 0) {
                if (i + 2 >= at.size())
                    break;
                corners << i << i + 1 << i + 2;
                i += 3;
            } else {
                // After triangle 0 1 2, point 3 gives 1 2 3 with flag 1 and 0 2 3 with any other
                // non-zero flag.
                corners << corners[n - (flag == 1 ? 2 : 3)] << corners[n - 1] << i;
                i += 1;
            }
        }
    }
    const int triangles = corners.size() / 3;
    if (triangles == 0)
        return;
    // Pieces about 4 pixels across, within the budget shared by all.
    const int perTriangle = qMax(1, kMaxPieces / triangles);
    for (int t = 0; t < triangles; ++t) {
        const QPointF p[3] = {at[corners[3 * t]], at[corners[3 * t + 1]], at[corners[3 * t + 2]]};
        const QColor c[3] = {colour[corners[3 * t]], colour[corners[3 * t + 1]], colour[corners[3 * t + 2]]};
        const double edge = qMax(QLineF(p[0], p[1]).length(), qMax(QLineF(p[1], p[2]).length(), QLineF(p[0], p[2]).length()));
        // The longest edge decides; splitting it into steps makes steps * steps pieces, at most
        // 1024.
        int steps = qBound(1, static_cast<int>(std::ceil(edge / 4)), 32);
        // With an edge of 40 and a share of 30, 10 steps would need 100 pieces, so they drop to 5
        // steps and 25 pieces.
        while (steps > 1 && steps * steps > perTriangle)
            --steps;
        const int granted = paint.TakePieces(steps * steps);
        // The shared budget may grant less than asked; the steps shrink to fit, and at zero the
        // triangle is left out.
        while (steps > 0 && steps * steps > granted)
            --steps;
        if (steps > 0)
            Triangle(p, c, steps);
    }
}

// Splits the triangle into a grid of steps * steps equal pieces, one plain colour for each. Three
// points go into m_pieces for every entry in m_colors, and Fill relies on that when it looks up
// points at 3 * i.
void OfdShading::Triangle(const QPointF p[3], const QColor c[3], int steps)
{
    // The colour at barycentric (u, v, w) interpolated per channel.
    auto mix = [&](double u, double v) {
        const double w = 1 - u - v;
        auto ch = [&](int k) {
            auto get = [&](const QColor& q) { return k == 0 ? q.red() : k == 1 ? q.green() : k == 2 ? q.blue() : q.alpha(); };
            return qBound(0, static_cast<int>(std::lround(u * get(c[0]) + v * get(c[1]) + w * get(c[2]))), 255);
        };
        return qRgba(ch(0), ch(1), ch(2), ch(3));
    };
    auto point = [&](int i, int j) {
        const double u = double(i) / steps, v = double(j) / steps;
        return p[0] * u + p[1] * v + p[2] * (1 - u - v);
    };
    for (int i = 0; i < steps; ++i) {
        for (int j = 0; i + j < steps; ++j) {
            m_pieces << point(i, j) << point(i + 1, j) << point(i, j + 1);
            // The colour is taken at the piece's centre, a third of a cell in from its corner.
            // With one step it is the mean of the three corner colours.
            m_colors.append(mix((i + 1.0 / 3) / steps, (j + 1.0 / 3) / steps));
            // The upside-down piece completing the cell exists just where the cell is not cut by
            // the triangle's slanted side; its centre lies two thirds in.
            if (i + j + 1 < steps) {
                m_pieces << point(i + 1, j) << point(i + 1, j + 1) << point(i, j + 1);
                m_colors.append(mix((i + 2.0 / 3) / steps, (j + 2.0 / 3) / steps));
            }
        }
    }
}

void OfdShading::Fill(QPainter* painter, const QPainterPath& shape) const
{
    painter->save();
    painter->setPen(Qt::NoPen);
    // OfdRadial replaces the pen and brush, which the save above and the restore here make good.
    if (m_pRadial) {
        m_pRadial->Fill(painter, shape);
        painter->restore();
        return;
    }
    if (!m_pieces.isEmpty() || (m_hasBack && m_brush.gradient() == nullptr)) {
        // Mesh pieces do not follow the shape's outline, so the clip cuts them to it.
        painter->setClipPath(shape, Qt::IntersectClip);
        // The background goes first so that the pieces cover it and it shows where the mesh does
        // not reach.
        if (m_hasBack)
            painter->fillPath(shape, m_back);
        // Pieces meet edge to edge: without anti-aliasing no seam shows.
        painter->setRenderHint(QPainter::Antialiasing, false);
        for (int i = 0; i < m_colors.size(); ++i) {
            painter->setBrush(QColor::fromRgba(m_colors[i]));
            painter->drawPolygon(m_pieces.constData() + 3 * i, 3);
        }
    } else {
        // The band stops the padded or repeated colours from running past an end that is not
        // extended.
        if (m_limited)
            painter->setClipPath(m_extent, Qt::IntersectClip);
        painter->setBrush(m_brush);
        painter->drawPath(shape);
    }
    painter->restore();
}
