#include "OfdClip.h"

#include "../util.h"
#include "OfdNode.h"
#include "OfdPaint.h"
#include "OfdPathData.h"
#include "PageTypes.h"

#include <QPainter>
#include <QTransform>

#include <memory>

namespace {

// The area's outline in the clipped object's space: its path's data (or its
// text's glyphs) through its own CTM, then the area's. `scale`: how much
// the object's CTM and those around it scale the area.
QPainterPath AreaPath(const Area& area, const OfdPaint& paint, double scale)
{
    QPainterPath path;
    const CT_GraphicUnit* shape = nullptr;
    if (area.Path) {
        path = OfdPathData::Parse(area.Path->AbbreviatedData);
        path.setFillRule(area.Path->Rule == QLatin1String("Even-Odd") ? Qt::OddEvenFill : Qt::WindingFill);
        shape = area.Path;
    } else if (area.Text) {
        const OfdTextNode text(area.Text, paint);
        const double pixels = text.GetPixelSize() * OfdUnits::ScaleOf(area.Text->CTM) * OfdUnits::ScaleOf(area.CTM) * scale;
        path = text.Outline(paint.TakeOutlineGlyphs(text.GetPositions().size(), pixels));
        shape = area.Text;
    } else {
        return path;
    }
    QTransform map;
    if (std::unique_ptr<QTransform> own{OfdUnits::TransformOf(shape->CTM)})
        map = *own;
    if (std::unique_ptr<QTransform> outer{OfdUnits::TransformOf(area.CTM)})
        map *= *outer;
    return map.isIdentity() ? path : map.map(path);
}

}  // namespace

OfdClip* OfdClip::Make(const CT_GraphicUnit* unit, const OfdPaint& paint)
{
    if (!unit || unit->Clips.isEmpty())
        return nullptr;
    OfdClip* clip = new OfdClip;
    const double scale = OfdUnits::ScaleOf(unit->CTM) * paint.Scale();
    for (const CT_Clip* c : unit->Clips) {
        if (!c)
            continue;
        QPainterPath all;
        bool first = true;
        for (const Area* area : c->Areas) {
            if (!area || (!area->Path && !area->Text))
                continue;
            const QPainterPath path = AreaPath(*area, paint, scale);
            if (first)
                all = path;
            else if (all.elementCount() + path.elementCount() <= kMaxUnitedElements)
                all = all.united(path);
            else
                all.addPath(path);
            first = false;
        }
        // A clip without a path or text area is no clip (rather than one
        // that hides the object).
        if (!first)
            clip->m_paths.append(all);
    }
    if (clip->m_paths.isEmpty()) {
        delete clip;
        return nullptr;
    }
    return clip;
}

void OfdClip::Apply(QPainter* painter) const
{
    for (const QPainterPath& path : m_paths)
        painter->setClipPath(path, Qt::IntersectClip);
}
