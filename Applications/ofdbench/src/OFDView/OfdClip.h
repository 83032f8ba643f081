// The clips of a page object as paths in the object's space (pixels, after
// its Boundary origin and its CTM): each clip is the union of its areas,
// and the object is drawn inside every clip.
#pragma once

#include <QPainterPath>
#include <QVector>

class CT_GraphicUnit;
class OfdPaint;
class QPainter;

class OfdClip {
public:
    // Null when the unit has no clip.
    static OfdClip* Make(const CT_GraphicUnit* unit, const OfdPaint& paint);
    // Narrows the painter's clip to every clip in turn.
    void Apply(QPainter* painter) const;
    const QVector<QPainterPath>& Paths() const { return m_paths; }

    // Areas are united exactly while the clip holds at most this many path
    // elements (the union costs more than linear time); beyond, the areas
    // are added, which unites areas that do not overlap or turn alike.
    static constexpr int kMaxUnitedElements = 1 << 14;

private:
    OfdClip() = default;
    QVector<QPainterPath> m_paths;
};
