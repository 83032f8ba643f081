// Path data of the page model ("M x y L x y ... C") as a Qt path in pixels.
#pragma once

#include <QPainterPath>
#include <QString>

namespace OfdPathData {

// Commands M/S (move), L, Q, B, A (the elliptical arc: radii, rotation of
// the x axis in degrees, large-arc and sweep flags, end point) and C
// (close), every number times K. A command with fewer numbers left than it
// takes ends the reading; other tokens are skipped.
QPainterPath Parse(const QString& data);

// Appends the elliptical arc from the path's current point to `to` (radii,
// rotation in degrees and flags as the arc command has them), as cubic
// curves; radii too small for the two points grow to fit, a zero radius
// gives a line, and an arc to its own start point adds nothing.
void ArcTo(QPainterPath& path, double rx, double ry, double rotation, bool large, bool sweep, const QPointF& to);

}  // namespace OfdPathData
