// Units and model conversions of the page drawing: the scene is in page
// pixels at 96 per inch, the model in millimetres.
#pragma once

#include <QColor>
#include <QString>
#include <QVector>

class Appearance;
class CT_Color;
class CT_GraphicUnit;
class CT_PageBlock;
class Layer;
class Page;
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

// m11 m12 m21 m22 from the first four numbers, the translation in pixels;
// null when fewer than six numbers.
QTransform* TransformOf(const QVector<float>& ctm);
// How much the matrix scales an area's side: the square root of its
// determinant's size (1 without six numbers), at most kMaxPixels.
double ScaleOf(const QVector<float>& ctm);

// Composite graphics drawn inside one another at most this deep; at most
// kMaxCompositeNodes nodes come from composite graphics in one call of
// AddBlockNodes (a graphic used many times, nested, cannot multiply), and
// at most kMaxNodes in all (a template a page names many times cannot
// either): far above a page's 80,000 objects with a template or two.
constexpr int kMaxCompositeDepth = 16;
constexpr int kMaxCompositeNodes = 1 << 16;
constexpr int kMaxNodes = 1 << 17;

// The layers in drawing order: those whose Type is "Background" first, then
// the others, then those of Type "Foreground", each in file order.
QVector<const CT_PageBlock*> DrawingOrder(const QVector<Layer*>& layers);
// A page's blocks in drawing order: its templates of ZOrder "Background"
// (the page's Template element's, else the template page's, else the
// default), the page's layers, then its templates of ZOrder "Foreground";
// each template's layers, and the page's, in DrawingOrder. `partMissing`,
// when given, says whether a template named could not be read.
QVector<const CT_PageBlock*> PageOrder(const Page* page, const Document* document, bool* partMissing = nullptr);
// Drawing nodes for the blocks (layers or page blocks) in order, fed by the
// document's resource maps: each block's text, image, path and composite
// units with its nested blocks between them, in the order the file wrote
// them. A composite unit draws its graphic's whole content inside its
// Boundary and CTM; a graphic inside itself is not drawn again. The model
// is never changed. The nodes of one call share one set of drawing budgets
// (OfdPaint); `leftOut`, when given, says whether they left anything out.
void AddBlockNodes(const QVector<const CT_PageBlock*>& blocks, const Document* document, QVector<OfdNode*>& nodes,
                   bool* leftOut = nullptr);
// As AddBlockNodes, then one node for each annotation appearance (its
// content inside its Boundary) over them, all in one set of drawing budgets.
void AddPageNodes(const QVector<const CT_PageBlock*>& blocks, const QVector<Appearance*>& appearances,
                  const Document* document, QVector<OfdNode*>& nodes, bool* leftOut = nullptr);

}  // namespace OfdUnits
