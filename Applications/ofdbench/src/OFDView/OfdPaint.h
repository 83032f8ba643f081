// What a page object's colours and line style resolve to: colours through
// their colour space (GRAY, RGB, CMYK, palette entries, bits per
// component), line attributes and colours through the object's DrawParam
// and the chain of its Relative parameters.
#pragma once

#include <QColor>
#include <QMap>
#include <QPen>
#include <QVector>

class CT_Color;
class CT_ColorSpace;
class CT_DrawParm;
class CT_Font;
class CT_GraphicUnit;
class Document;

class OfdPaint {
public:
    // Line attributes in effect, lengths in millimetres.
    struct Style {
        double lineWidth = 0.353;
        Qt::PenCapStyle cap = Qt::FlatCap;
        Qt::PenJoinStyle join = Qt::SvgMiterJoin;
        double miterLimit = 3.528;
        double dashOffset = 0;
        QVector<float> dashPattern;
        const CT_Color* fill = nullptr;    // the object's own, else its parameters'
        const CT_Color* stroke = nullptr;
    };

    // The document's resource maps (none: plain RGB, no parameters, no
    // fonts). The document must outlive the object.
    explicit OfdPaint(const Document* document = nullptr);
    OfdPaint(const QMap<int, CT_Font*>& fonts, const QMap<int, CT_DrawParm*>& params);

    // False when the colour gives none: absent, or too few components for
    // its space (without Value: no palette entry at its Index).
    bool Color(const CT_Color* color, QColor* out) const;
    // The unit's written line attributes, then its DrawParam's, then those
    // of each Relative in turn (at most kMaxRelatives), then the defaults.
    // fill and stroke: the unit's own colours (null when it has none).
    Style StyleOf(const CT_GraphicUnit* unit, const CT_Color* fill, const CT_Color* stroke) const;
    // A pen of the style painting with the brush, widths in pixels; a dash
    // pattern of no length draws solid.
    static QPen Pen(const Style& style, const QBrush& brush);

    const QMap<int, CT_Font*>& Fonts() const { return *m_fonts; }

    static constexpr int kMaxRelatives = 16;
    static constexpr int kMaxDashes = 64;

private:
    const CT_ColorSpace* Space(int id) const;

    const QMap<int, CT_Font*>* m_fonts;
    const QMap<int, CT_DrawParm*>* m_params;
    const QMap<int, CT_ColorSpace*>* m_spaces;
    int m_defaultSpace = -1;
};
