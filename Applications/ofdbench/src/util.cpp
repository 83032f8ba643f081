/*
 * Converts the model's millimetre lengths and matrices to bounded pixels, and turns page blocks
 * and annotation appearances into drawing nodes. PageOrder flattens templates and layers into one
 * list of blocks, the form AddPageNodes takes. There a single NodeBuilder walks the list, its
 * Block, Units and Composite calling one another for nested content. Its counters and its paint
 * last for the whole call, so the limits apply to the sum of all blocks, not to each one.
 */
#include "util.h"

#include "OFDView/OfdAppearanceNode.h"
#include "OFDView/OfdCompositeNode.h"
#include "OFDView/OfdNode.h"
#include "OFDView/OfdPaint.h"
#include "OFDTypes.h"

#include <QTransform>

#include <cmath>

namespace OfdUnits {

double Bounded(double pixels)
{
    // NaN compares false with everything, so qBound could not clamp it; infinities also become 0
    // here, not the limit.
    if (!std::isfinite(pixels))
        return 0;
    return qBound(-kMaxPixels, pixels, kMaxPixels);
}

int ToInt(double pixels)
{
    return static_cast<int>(Bounded(pixels));
}

QVector<QStringRef> PathItems(const QString& data)
{
    QVector<QStringRef> items;
    const int n = data.size();
    // The loop header has no increment because each turn skips spaces and then consumes one item:
    // "M 0  5 " gives "M", "0", "5", and the trailing space ends the loop without an empty item.
    for (int i = 0; i < n && items.size() < kMaxPathItems;) {
        while (i < n && data.at(i).isSpace())
            ++i;
        const int start = i;
        while (i < n && !data.at(i).isSpace())
            ++i;
        // The reference points into data without copying, so the string must outlive the returned
        // items.
        if (i > start)
            items.append(data.midRef(start, i - start));
    }
    return items;
}

QTransform* TransformOf(const QVector<float>& ctm)
{
    // On success the caller receives a new object and must delete it.
    if (ctm.size() < 6)
        return nullptr;
    auto finite = [](float v) { return std::isfinite(v) ? static_cast<double>(v) : 0.0; };
    // Only the translation is a length and needs K: 10 mm becomes about 37.8 pixels, while the
    // four factors before it have no unit.
    return new QTransform(finite(ctm[0]), finite(ctm[1]), finite(ctm[2]), finite(ctm[3]), Bounded(ctm[4] * K),
                          Bounded(ctm[5] * K));
}

double ScaleOf(const QVector<float>& ctm)
{
    if (ctm.size() < 6)
        return 1;
    // Widened to double before multiplying, so large floats do not overflow. Factors 2 and 8 on
    // the diagonal give 16, hence a scale of 4; a mirroring matrix has a negative determinant,
    // which fabs takes care of.
    const double determinant = double(ctm[0]) * ctm[3] - double(ctm[1]) * ctm[2];
    return std::isfinite(determinant) ? qMin(std::sqrt(std::fabs(determinant)), kMaxPixels) : kMaxPixels;
}

namespace {

// Builds the nodes of one call of AddBlockNodes.
struct NodeBuilder {
    explicit NodeBuilder(const Document* doc) : document(doc), paint(doc) {}

    const Document* document;
    const OfdPaint paint;
    int made = 0;  // nodes, those inside composites among them
    int compositeNodes = 0;
    bool leftOut = false;
    // Serves both as the nesting depth and as the guard against a graphic that contains itself.
    QVector<int> graphics;  // composite graphics being drawn, outermost first

    void Units(const QVector<CT_GraphicUnit*>& units, QVector<OfdNode*>& nodes);
    void Block(const CT_PageBlock* block, QVector<OfdNode*>& nodes);
    OfdNode* Composite(const CT_Composite* composite);
    void Shown(const Appearance* appearance, QVector<OfdNode*>& nodes);
};

void NodeBuilder::Units(const QVector<CT_GraphicUnit*>& units, QVector<OfdNode*>& nodes)
{
    // Static, so that the reference below stays valid when there is no document.
    static const QMap<int, CT_MultiMedia*> noMedia;
    const auto& media = document ? document->MultiMedias : noMedia;
    for (CT_GraphicUnit* unit : units) {
        if (!unit)
            continue;
        const bool inside = !graphics.isEmpty();
        // Running out of composite nodes stops only content inside composites; units directly in a
        // page block go on until kMaxNodes. The counters are not reset, so later lists stop at the
        // same test.
        if ((inside && compositeNodes >= kMaxCompositeNodes) || made >= kMaxNodes) {
            leftOut = true;
            return;
        }
        compositeNodes += inside;  // counted before a composite fills its content
        ++made;
        OfdNode* node = nullptr;
        switch (unit->UnitType) {
        case CT_GraphicUnit::UNIT_TEXT:
            node = new OfdTextNode(static_cast<CT_Text*>(unit), paint);
            break;
        case CT_GraphicUnit::UNIT_IMAGE:
            node = new OfdImageNode(static_cast<CT_Image*>(unit), media, paint);
            break;
        case CT_GraphicUnit::UNIT_PATH:
            node = new OfdPathNode(static_cast<CT_Path*>(unit), paint);
            break;
        case CT_GraphicUnit::UNIT_COMPOSITE:
            node = Composite(static_cast<CT_Composite*>(unit));
            break;
        default:
            break;
        }
        if (node) {
            nodes.append(node);
        } else {
            // Gives back the count taken above. Composite returns null only before building any
            // content, so no inner nodes remain counted.
            compositeNodes -= inside;
            --made;
        }
    }
}

void NodeBuilder::Block(const CT_PageBlock* block, QVector<OfdNode*>& nodes)
{
    if (!block)
        return;
    const QVector<CT_GraphicUnit*>& units = block->GraphicUnits;
    int done = 0;
    for (const PageBlock* inner : block->PageBlocks) {
        if (!inner)
            continue;
        // Position is how many units come before the nested block. With 5 units and two blocks
        // both at 2, units 0 and 1 are drawn, then both blocks, then units 2 to 4. The lower bound
        // keeps a position that goes backwards from drawing units twice.
        const int position = qBound(done, inner->Position, units.size());
        Units(units.mid(done, position - done), nodes);
        done = position;
        Block(inner, nodes);
    }
    Units(units.mid(done), nodes);
}

OfdNode* NodeBuilder::Composite(const CT_Composite* composite)
{
    const CT_VectorG* graphic = document ? document->CompositeGraphicUnits.value(composite->ResourceID) : nullptr;
    if (!graphic || !graphic->Content || graphics.size() >= kMaxCompositeDepth ||
        graphics.contains(composite->ResourceID))
        return nullptr;
    QVector<OfdNode*> content;
    // On the list only while its content is built, so the same graphic may be used again beside
    // this one, but not within itself.
    graphics.append(composite->ResourceID);
    const double outer = paint.Scale();
    // Scales multiply through the nesting: 3 inside 2 makes 6 for the content. The outer value
    // must be back before the composite's own node is made and before its siblings follow.
    paint.SetScale(qMin(outer * ScaleOf(composite->CTM), kMaxPixels));
    Block(graphic->Content, content);
    paint.SetScale(outer);
    graphics.removeLast();
    return new OfdCompositeNode(composite, content, paint);
}

void NodeBuilder::Shown(const Appearance* appearance, QVector<OfdNode*>& nodes)
{
    if (!appearance || !appearance->Content)
        return;
    if (made >= kMaxNodes) {
        leftOut = true;
        return;
    }
    // The appearance counts as a node itself, on top of those its content adds.
    ++made;
    QVector<OfdNode*> content;
    Block(appearance->Content, content);
    nodes.append(new OfdAppearanceNode(appearance, content));
}

}  // namespace

QVector<const CT_PageBlock*> DrawingOrder(const QVector<Layer*>& layers)
{
    QVector<const CT_PageBlock*> background, others, foreground;
    for (const Layer* layer : layers) {
        if (!layer)
            continue;
        if (layer->Type == QLatin1String("Background"))
            background.append(layer);
        else if (layer->Type == QLatin1String("Foreground"))
            foreground.append(layer);
        else
            others.append(layer);
    }
    return background + others + foreground;
}

QVector<const CT_PageBlock*> PageOrder(const Page* page, const Document* document, bool* partMissing)
{
    QVector<const CT_PageBlock*> background, foreground;
    if (partMissing)
        *partMissing = false;
    for (const Template* t : page->Templates) {
        if (!t || !document)
            continue;
        const Page* templatePage = document->TemplatePageMap.value(t->TemplateID, nullptr);
        if (!templatePage) {
            if (partMissing)
                *partMissing = true;  // its file is missing, unreadable or not one file
            continue;
        }
        // The page's own value wins; if empty, the declaration with the same ID supplies it.
        // Anything but "Foreground", even an empty string, puts the template behind the page.
        QString order = t->ZOrder;
        if (order.isEmpty() && document->CommonData) {
            for (const CT_TemplatePage* declared : document->CommonData->TemplatePages)
                if (declared && declared->ID == t->TemplateID)
                    order = declared->ZOrder;
        }
        (order == QLatin1String("Foreground") ? foreground : background) += DrawingOrder(templatePage->Layers);
    }
    return background + DrawingOrder(page->Layers) + foreground;
}

void AddBlockNodes(const QVector<const CT_PageBlock*>& blocks, const Document* document, QVector<OfdNode*>& nodes,
                   bool* leftOut)
{
    AddPageNodes(blocks, {}, document, nodes, leftOut);
}

void AddPageNodes(const QVector<const CT_PageBlock*>& blocks, const QVector<Appearance*>& appearances,
                  const Document* document, QVector<OfdNode*>& nodes, bool* leftOut)
{
    // One builder for both loops: blocks use up the budget first, and appearances get what is
    // left.
    NodeBuilder builder(document);
    for (const CT_PageBlock* block : blocks)
        builder.Block(block, nodes);
    for (const Appearance* appearance : appearances)
        builder.Shown(appearance, nodes);
    // Read after all nodes are made, since either the node limits or the paint's own budgets may
    // have dropped something.
    if (leftOut)
        *leftOut = builder.leftOut || builder.paint.LeftOut();
}

}  // namespace OfdUnits
