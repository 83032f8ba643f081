/*
 * Turns a string of path commands into a QPainterPath, with elliptical arcs converted to cubic
 * curves on the way. Parse walks the token list with one index, and its branches move that index
 * past a command and its numbers. Arcs go on to ArcTo, which takes the start point from the path
 * itself, so the commands before an arc must already be appended. Coordinates and radii are scaled
 * in Parse; ArcTo works in whatever unit it is given.
 */
#include "OfdPathData.h"

#include "../util.h"

#include <QTransform>

#include <cmath>

using OfdUnits::Bounded;
using OfdUnits::K;

namespace OfdPathData {

namespace {

// Signed angle from u to v, in radians.
double Angle(double ux, double uy, double vx, double vy)
{
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

}  // namespace

void ArcTo(QPainterPath& path, double rx, double ry, double rotation, bool large, bool sweep, const QPointF& to)
{
    const QPointF from = path.currentPosition();
    if (from == to)
        return;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    // Written as "not greater" so that a NaN radius also ends up as a line.
    if (!(rx > 1e-9) || !(ry > 1e-9) || !std::isfinite(rotation)) {
        path.lineTo(to);
        return;
    }
    // The centre of the ellipse from the end points (the arc's own
    // parametrisation, with the radii scaled up when too small).
    const double phi = rotation * M_PI / 180.0;
    const double c = std::cos(phi), s = std::sin(phi);
    const double dx = (from.x() - to.x()) / 2, dy = (from.y() - to.y()) / 2;
    // Half the chord turned into the ellipse's own axes. With the chord's middle as origin the two
    // ends are (x1, y1) and (-x1, -y1).
    const double x1 = c * dx + s * dy, y1 = -s * dx + c * dy;
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Once the radii have grown, num is zero up to rounding and can fall just below it; max keeps
    // the root real.
    double k = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    if (large == sweep)
        k = -k;
    // From (10, 0) to (0, 10) with radii 10 and sweep set, the small arc has k = 1 and centre (0,
    // 0), the large one k = -1 and centre (10, 10).
    const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
    const double cx = c * cx1 - s * cy1 + (from.x() + to.x()) / 2;
    const double cy = s * cx1 + c * cy1 + (from.y() + to.y()) / 2;
    const double theta = Angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double delta = Angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // atan2 gives the shorter way round; a full turn is added or taken so that the sign follows
    // sweep, e.g. -90 degrees with sweep becomes 270.
    if (!sweep && delta > 0)
        delta -= 2 * M_PI;
    else if (sweep && delta < 0)
        delta += 2 * M_PI;
    // Pieces of at most a quarter turn, each one cubic curve on the unit
    // circle mapped onto the ellipse.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (M_PI / 2) - 1e-9)));
    const double step = delta / pieces;
    const double t = 4.0 / 3.0 * std::tan(step / 4);
    const QTransform map = QTransform(rx * c, rx * s, -ry * s, ry * c, cx, cy);
    double a = theta;
    for (int i = 0; i < pieces; ++i) {
        const double b = a + step;
        const QPointF p1(std::cos(a) - t * std::sin(a), std::sin(a) + t * std::cos(a));
        const QPointF p2(std::cos(b) + t * std::sin(b), std::sin(b) - t * std::cos(b));
        // The last piece ends on the given point itself, so rounding does not shift the start of
        // the next command.
        const QPointF end = i + 1 == pieces ? to : map.map(QPointF(std::cos(b), std::sin(b)));
        path.cubicTo(map.map(p1), map.map(p2), end);
        a = b;
    }
}

QPainterPath Parse(const QString& data)
{
    const QVector<QStringRef> tokens = OfdUnits::PathItems(data);
    QPainterPath path;
    auto num = [&](int i) { return Bounded(tokens[i].toDouble() * K); };
    int i = 0;
    while (i < tokens.size()) {
        const QStringRef& t = tokens[i];
        const int left = tokens.size() - i - 1;
        if (t == "S" || t == "M" || t == "L") {
            if (left < 2)
                break;
            if (t == "L")
                path.lineTo(num(i + 1), num(i + 2));
            else
                path.moveTo(num(i + 1), num(i + 2));
            i += 3;
        } else if (t == "Q") {
            if (left < 4)
                break;
            path.quadTo(num(i + 1), num(i + 2), num(i + 3), num(i + 4));
            i += 5;
        } else if (t == "B") {
            if (left < 6)
                break;
            path.cubicTo(num(i + 1), num(i + 2), num(i + 3), num(i + 4), num(i + 5), num(i + 6));
            i += 7;
        } else if (t == "A") {
            // The rotation is an angle and the flags are switches, so these three skip the scaling
            // in num.
            if (left < 7)
                break;
            // Flags are written 0 or 1; anything not zero counts as set.
            ArcTo(path, num(i + 1), num(i + 2), tokens[i + 3].toDouble(), tokens[i + 4].toDouble() != 0,
                  tokens[i + 5].toDouble() != 0, QPointF(num(i + 6), num(i + 7)));
            i += 8;
        } else if (t == "C") {
            path.closeSubpath();
            i += 1;
        } else {
            i += 1;
        }
    }
    return path;
}

}  // namespace OfdPathData
