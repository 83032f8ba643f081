/*
 * Measures what parsed page objects and resources hold, as nodes, characters and path data, the
 * measures DocumentBudget limits. The Of overloads walk an object and add up its parts: a unit
 * adds its colours, lists and clips, and a clip's path or text goes back through Of as a unit.
 * Nothing is changed or charged here.
 */
#include "ModelWeight.h"

#include "PageTypes.h"
#include "ResTypes.h"

namespace {

template <typename Shading>
qint64 SegmentNodes(const Shading* shading)
{
    return shading ? shading->Segments.size() : 0;
}

template <typename Shading>
qint64 PointNodes(const Shading* shading)
{
    // A back colour counts as one more point: 3 points with one make 4.
    return shading ? shading->Points.size() + (shading->BackColor != nullptr) : 0;
}

ModelWeight OfText(const CT_Text* text)
{
    ModelWeight weight;
    // A null entry still costs its node, as the list holds a place for it: codes "ab" and "cde"
    // give 2 nodes and 5 characters.
    for (const TextCode* code : text->TextCodes) {
        weight.nodes += 1;
        weight.characters += code ? code->Text.size() : 0;
    }
    for (const CT_CGTransform* transform : text->CGTransforms)
        weight.nodes += 1 + (transform ? ModelWeight::ListNodes(transform->Glyphs.size()) : 0);
    weight += ModelWeight::Of(text->FillColor);
    weight += ModelWeight::Of(text->StrokeColor);
    return weight;
}

ModelWeight OfClips(const CT_GraphicUnit* unit)
{
    ModelWeight weight;
    for (const CT_Clip* clip : unit->Clips) {
        weight.nodes += 1;
        for (const Area* area : clip ? clip->Areas : QVector<Area*>()) {
            weight.nodes += 1;
            // Weighed as full units, so clips of their own are counted in turn.
            if (area && area->Path)
                weight += ModelWeight::Of(area->Path);
            if (area && area->Text)
                weight += ModelWeight::Of(area->Text);
        }
    }
    return weight;
}

} // namespace

ModelWeight& ModelWeight::operator+=(const ModelWeight& other)
{
    characters += other.characters;
    paths += other.paths;
    nodes += other.nodes;
    return *this;
}

ModelWeight ModelWeight::Of(const CT_GraphicUnit* unit)
{
    ModelWeight weight;
    if (!unit)
        return weight;
    weight.nodes += ListNodes(unit->DashPattern.size());
    // UnitType decides the cast, so it must match the object's real class. Other kinds, composites
    // among them, weigh only their dash pattern and clips.
    switch (unit->UnitType) {
    case CT_GraphicUnit::UNIT_TEXT:
        weight += OfText(static_cast<const CT_Text*>(unit));
        break;
    case CT_GraphicUnit::UNIT_PATH: {
        const CT_Path* path = static_cast<const CT_Path*>(unit);
        weight.paths += path->AbbreviatedData.size();
        weight += Of(path->FillColor);
        weight += Of(path->StrokeColor);
        break;
    }
    case CT_GraphicUnit::UNIT_IMAGE:
        if (const Border* border = static_cast<const CT_Image*>(unit)->Border) {
            weight.nodes += 1 + ListNodes(border->DashPattern.size());
            weight += Of(border->BorderColor);
        }
        break;
    default:
        break;
    }
    weight += OfClips(unit);
    return weight;
}

ModelWeight ModelWeight::Of(const CT_Color* color)
{
    ModelWeight weight;
    // A colour without shadings weighs nothing here; the object holding it isn't charged a node
    // for it.
    if (color)
        weight.nodes = SegmentNodes(color->AxialShd) + SegmentNodes(color->RadialShd) +
                       PointNodes(color->GouraudShd) + PointNodes(color->LaGouraudShd);
    return weight;
}

ModelWeight ModelWeight::Of(const CT_ColorSpace* space)
{
    ModelWeight weight;
    // One for the entry itself, even when null, and one for each palette colour: a palette of 256
    // gives 257.
    weight.nodes = 1 + (space && space->Palette ? space->Palette->CVs.size() : 0);
    return weight;
}

ModelWeight ModelWeight::Of(const CT_DrawParm* param)
{
    ModelWeight weight;
    // The entry's own node is counted before the null test, as for a colour space.
    weight.nodes = 1;
    if (param) {
        weight.nodes += ListNodes(param->DashPattern.size());
        weight += Of(param->FillColor);
        weight += Of(param->StrokeColor);
    }
    return weight;
}
