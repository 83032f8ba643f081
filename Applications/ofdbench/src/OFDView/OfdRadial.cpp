/*
 * Paints a two-circle radial shading by solving, for a device pixel, which circle passes through
 * it. Fill maps pixel centres back into the shading's space, asks Parameter for t and ColourAt for
 * the colour, and collects the results in a picture. That picture then serves as the brush for the
 * shape, so the painter itself cuts the outline. Colours stay premultiplied from the stops to the
 * picture, whose format expects that.
 */
#include "OfdRadial.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <utility>

namespace {

double Dot(const QPointF& a, const QPointF& b)
{
    return a.x() * b.x() + a.y() * b.y();
}

// t folded into [0, 1] as the spread continues the colours.
double Spread(double t, QGradient::Spread spread)
{
    // Both ends return unchanged, so a repeated map shows its last colour at exactly t = 1. Beyond
    // them 1.25 becomes 0.25 when repeated, 0.75 when reflected and 1 when padded.
    if (t >= 0 && t <= 1)
        return t;
    if (spread == QGradient::RepeatSpread)
        return t - std::floor(t);
    if (spread == QGradient::ReflectSpread) {
        const double m = std::fmod(std::fabs(t), 2.0);
        return m > 1 ? 2 - m : m;
    }
    return t < 0 ? 0 : 1;
}

QRgb Premultiplied(const QColor& c)
{
    return qPremultiply(c.rgba());
}

// Blending premultiplied values keeps a transparent stop from tinting the result: opaque red and
// full transparency at 0.5 give 128 for both red and alpha.
QRgb Mix(QRgb a, QRgb b, double f)
{
    auto ch = [f](int x, int y) { return qBound(0, static_cast<int>(std::lround(x + (y - x) * f)), 255); };
    return qRgba(ch(qRed(a), qRed(b)), ch(qGreen(a), qGreen(b)), ch(qBlue(a), qBlue(b)), ch(qAlpha(a), qAlpha(b)));
}

}  // namespace

OfdRadial::OfdRadial(const QPointF& start, double startRadius, const QPointF& end, double endRadius, int extend,
                     QGradient::Spread spread, const QGradientStops& stops, const QTransform& shadingToObject)
    : m_c0(start),
      m_c1(end),
      m_r0(startRadius),
      m_r1(endRadius),
      m_extendStart(extend & 1),
      m_extendEnd(extend & 2),
      m_spread(spread),
      m_stops(stops),
      m_toObject(shadingToObject)
{
}

bool OfdRadial::Parameter(const QPointF& p, double* t) const
{
    // p lies on circle t where |p - c(t)| = r(t): a t² - 2 b t + c = 0.
    const QPointF cd = m_c1 - m_c0, pd = p - m_c0;
    const double dr = m_r1 - m_r0;
    const double a = Dot(cd, cd) - dr * dr;
    const double b = Dot(pd, cd) + m_r0 * dr;
    const double c = Dot(pd, pd) - m_r0 * m_r0;
    const double discriminant = b * b - a * c;
    if (discriminant < 0)
        return false;
    // The roots in a form without cancellation; with a = 0 one is left.
    const double q = b >= 0 ? b + std::sqrt(discriminant) : b - std::sqrt(discriminant);
    double roots[2];
    int n = 0;
    // For centres both at (0, 0), radii 0 and 10 and p = (5, 0), a is -100, b 0 and c 25, so q is
    // 50 and the roots are -0.5 and 0.5.
    if (a != 0)
        roots[n++] = q / a;
    if (q != 0)
        roots[n++] = c / q;
    // The larger t is tried first because later circles cover earlier ones; the smaller one counts
    // when the larger is ruled out.
    if (n == 2 && roots[1] > roots[0])
        std::swap(roots[0], roots[1]);
    for (int i = 0; i < n; ++i) {
        const double at = roots[i];
        // A root is dropped when its circle has a negative radius or lies beyond an end that is
        // not extended. The finite test also catches NaN from the steps above.
        if (!std::isfinite(at) || m_r0 + at * dr < 0 || (at < 0 && !m_extendStart) || (at > 1 && !m_extendEnd))
            continue;
        *t = at;
        return true;
    }
    return false;
}

QRgb OfdRadial::ColourAt(double t) const
{
    const double s = Spread(t, m_spread);
    if (s <= m_stops.first().first)
        return Premultiplied(m_stops.first().second);
    for (int i = 1; i < m_stops.size(); ++i) {
        const QGradientStop &from = m_stops[i - 1], &to = m_stops[i];
        // With two stops at one position the strict comparison moves on to the later stop, which
        // gives a hard colour edge there.
        if (s < to.first) {
            const double span = to.first - from.first;
            return Mix(Premultiplied(from.second), Premultiplied(to.second), span > 0 ? (s - from.first) / span : 1);
        }
    }
    return Premultiplied(m_stops.last().second);
}

void OfdRadial::Fill(QPainter* painter, const QPainterPath& shape) const
{
    const QTransform toDevice = painter->combinedTransform();
    bool invertible = false;
    // Qt applies the left factor first: shading to object, then object to device.
    const QTransform fromDevice = (m_toObject * toDevice).inverted(&invertible);
    const QTransform toLogical = toDevice.inverted();
    if (!invertible || m_stops.isEmpty())
        return;
    QRect area = toDevice.map(shape).boundingRect().toAlignedRect();
    // Device bounds and clip limit the picture's size and the number of pixels to solve, however
    // large the shape is.
    if (const QPaintDevice* device = painter->device())
        area &= QRect(0, 0, device->width(), device->height());
    if (painter->hasClipping())
        area &= toDevice.mapRect(painter->clipBoundingRect()).toAlignedRect();
    if (area.isEmpty())
        return;
    QImage pixels(area.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < area.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(pixels.scanLine(y));
        for (int x = 0; x < area.width(); ++x) {
            double t = 0;
            const QPointF p = fromDevice.map(QPointF(area.x() + x + 0.5, area.y() + y + 0.5));
            // Zero is fully transparent, so what lies underneath shows where no circle passes.
            line[x] = Parameter(p, &t) ? ColourAt(t) : 0;
        }
    }
    // The picture lies on the device's pixels whatever the transform.
    QBrush brush(pixels);
    // The painter will apply toDevice to the brush again; toLogical cancels that and leaves one
    // picture pixel on one device pixel.
    brush.setTransform(QTransform::fromTranslate(area.x(), area.y()) * toLogical);
    painter->setPen(Qt::NoPen);
    painter->setBrush(brush);
    painter->drawPath(shape);
}
