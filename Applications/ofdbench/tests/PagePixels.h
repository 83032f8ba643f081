// Pictures of drawn pages for the view tests, and their comparison with
// the same content written as SVG and rendered by rsvg-convert.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

class GraphicsOfdItem;
class OfdTestDoc;

namespace PagePixels {

constexpr double K = 96.0 / 25.4;

// The page item's content drawn on a grey image of its size.
QImage Render(GraphicsOfdItem* item);
// Page index of the document drawn at the given size in mm.
QImage RenderPage(OfdTestDoc& doc, int page, const QSizeF& mm);
// Share of pixels whose channels differ by more than the tolerance.
double DifferingShare(const QImage& a, const QImage& b, int tolerance);
// Keeps the picture as the build's screenshots/ofdbench-<name>.png.
void Keep(const QImage& image, const QString& name);
// Whether rsvg-convert can be run.
bool HaveRsvg();
// The SVG rendered at the size of ours (white background) and compared
// with it: the share of differing pixels (tolerance 48 for anti-aliased
// edges); 1 when the SVG does not render. Both pictures are kept in the
// build's screenshots folder as ofdbench-svg-<name>-ours/-svg.png.
double SvgShare(const QImage& ours, const QByteArray& svg, const QString& name);

}  // namespace PagePixels
