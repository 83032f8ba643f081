// What a page object's colours and line style resolve to: colours through
// their colour space (GRAY, RGB, CMYK, palette entries, bits per
// component), line attributes and colours through the object's DrawParam
// and the chain of its Relative parameters. One object serves one build of
// drawing nodes (a page's): it also holds what those nodes share, the
// masked pictures, and the page's drawing budgets (shading pieces, glyph
// outlines, characters), which bound what one page costs to build and to
// draw whatever its objects hold.
#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QPair>
#include <QPen>
#include <QVector>

class CT_Color;
class CT_ColorSpace;
class CT_DrawParm;
class CT_Font;
class CT_GraphicUnit;
class QPainterPath;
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
    // A pen of the style painting with the brush, widths in pixels. A dash
    // pattern of no length, or one that would repeat more than
    // kMaxDashRepeats times along the path (in pixels), draws solid.
    static QPen Pen(const Style& style, const QBrush& brush, const QPainterPath& path);

    const QMap<int, CT_Font*>& Fonts() const { return *m_fonts; }

    // Takes up to `wanted` pieces of Gouraud shading from the build's
    // kMaxShadingPieces; returns how many were granted.
    int TakePieces(int wanted) const;
    // Takes up to `wanted` glyph outlines (of outline text and of text used
    // as a clip area) from the build's kMaxOutlineGlyphs, and characters
    // made for drawing from its kMaxCharacters, each glyph `pixels` high on
    // the page; returns how many were granted. What a glyph costs grows with
    // its size (an outline with its length, a filled glyph with its area):
    // a glyph up to 64 pixels high costs one outline, up to 32 one
    // character. A grant short of what was wanted marks the build LeftOut.
    int TakeOutlineGlyphs(int wanted, double pixels) const;
    int TakeCharacters(int wanted, double pixels) const;
    // Takes the area of one picture drawn, in pixels on the page, from the
    // build's kMaxPicturePixels; false (and the build LeftOut) when it does
    // not fit: the picture is then not drawn.
    bool TakePicturePixels(double pixels) const;
    // Something of the page was not drawn for the budgets above.
    bool LeftOut() const { return m_leftOut; }
    // How much the composite objects being built scale what they hold (their
    // CTMs together); 1 outside them.
    double Scale() const { return m_scale; }
    void SetScale(double scale) const { m_scale = scale; }
    // The picture with the mask's grey levels as its opacity, made once per
    // pair in a build (objects drawing the same pair share it); a null
    // picture when either is missing or empty, or past kMaxMaskedPixels.
    QImage Masked(const QImage* picture, const QImage* mask) const;

    static constexpr int kMaxShadingPieces = 1 << 18;
    // A glyph outline costs far more than a character filled (overlapping
    // outlines most): about a second for 8,192 of them on top of each other.
    // Both budgets are far above what a real page draws.
    static constexpr qint64 kMaxOutlineGlyphs = 1 << 13;
    static constexpr qint64 kMaxCharacters = 1 << 18;
    // A picture drawn scaled costs in proportion to the area it covers:
    // about 75 pages' worth of pictures at their size on screen.
    static constexpr qint64 kMaxPicturePixels = 1 << 26;

    static constexpr int kMaxRelatives = 16;
    static constexpr int kMaxDashes = 64;  // as many as the library keeps
    static constexpr int kMaxDashRepeats = 1 << 16;
    // Pixels of masked pictures made in one build; past them a picture is
    // drawn without its mask.
    static constexpr qint64 kMaxMaskedPixels = 1 << 24;

private:
    const CT_ColorSpace* Space(int id) const;

    const QMap<int, CT_Font*>* m_fonts;
    const QMap<int, CT_DrawParm*>* m_params;
    const QMap<int, CT_ColorSpace*>* m_spaces;
    int m_defaultSpace = -1;
    mutable int m_pieces = 0;
    mutable qint64 m_glyphs = 0;
    mutable qint64 m_characters = 0;
    mutable double m_picturePixels = 0;
    mutable bool m_leftOut = false;
    mutable double m_scale = 1;
    mutable QHash<QPair<const QImage*, const QImage*>, QImage> m_masked;
    mutable qint64 m_maskedPixels = 0;
};
