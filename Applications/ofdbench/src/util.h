// Units and model conversions of the page drawing: the scene is in page
// pixels at 96 per inch, the model in millimetres.
#pragma once

#include <QColor>
#include <QString>
#include <QVector>

class CT_Color;
class CT_GraphicUnit;
class CT_PageBlock;
class Document;
class OfdNode;
class QTransform;

namespace OfdUnits {

constexpr double K = 96.0 / 25.4;  // pixels per millimetre

// Lengths read from files are bounded before any int conversion, so a huge
// or non-finite value can neither overflow nor make a giant page.
constexpr double kMaxPixels = 1.0e6;
double Bounded(double pixels);
// Integer part of a bounded pixel length.
int ToInt(double pixels);

// Most items of one path's data drawn (commands and numbers); a path costs
// memory in proportion to its text, never more.
constexpr int kMaxPathItems = 1 << 20;
// The items of path data split at white space, at most kMaxPathItems.
QVector<QStringRef> PathItems(const QString& data);

// The colour when its Value has at least three components.
bool ColorOf(const CT_Color* color, QColor* out);
// m11 m12 m21 m22 from the first four numbers, the translation in pixels;
// null when fewer than six numbers.
QTransform* TransformOf(const QVector<float>& ctm);

// Drawing nodes for the text, image, path and composite units, fed by the
// document's resource maps. A composite unit draws the texts of its graphic
// in its own place; the model is never changed.
void AddUnitNodes(const QVector<CT_GraphicUnit*>& units, const Document* document, QVector<OfdNode*>& nodes);
// The same for a layer or page block: its units with its nested blocks
// between them, in the order the file wrote them.
void AddBlockNodes(const CT_PageBlock* block, const Document* document, QVector<OfdNode*>& nodes);

}  // namespace OfdUnits
