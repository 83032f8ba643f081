// Drawing nodes: one graphic object of the page model prepared once as Qt
// objects and replayed on every paint. Coordinates are page pixels from the
// page's (or seal's) corner; each node sits at its object's Boundary origin.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QLineF>
#include <QMap>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <QVector>

class CT_DrawParm;
class CT_Font;
class OfdClip;
class OfdPaint;
class OfdShading;
class CT_GraphicUnit;
class CT_Image;
class CT_MultiMedia;
class CT_Path;
class CT_Text;
class QImage;
class QPainter;

class OfdNode {
public:
    OfdNode() = default;
    virtual ~OfdNode();
    // Saves and restores the painter state.
    virtual void Draw(QPainter* painter) = 0;

protected:
    // The object's Alpha (0..255), its Boundary in page pixels (one without
    // area clips nothing) and its clips.
    void SetUnit(const CT_GraphicUnit* unit, const QRectF& boundary, const OfdPaint& paint);
    // Applies opacity and the Boundary's clip to a saved painter, before any
    // translation.
    void BeginUnit(QPainter* painter) const;
    // Applies the object's clips, in its own space (after its CTM).
    void ClipUnit(QPainter* painter) const;

private:
    OfdNode(const OfdNode&) = delete;
    OfdNode& operator=(const OfdNode&) = delete;

    double m_opacity = 1.0;
    QRectF m_clip;
    OfdClip* m_pClips = nullptr;
};

class OfdPathNode : public OfdNode {
public:
    // A null path draws nothing. The path must outlive the node; paint
    // resolves its colours and line style (default: no document).
    explicit OfdPathNode(CT_Path* path);
    OfdPathNode(CT_Path* path, const OfdPaint& paint);
    ~OfdPathNode() override;
    void Draw(QPainter* painter) override;

    const QPainterPath& GetPath() const { return m_path; }
    const QPen* GetPen() const { return m_pPen; }
    const QBrush* GetBrush() const { return m_pBrush; }

private:
    OfdPathNode(const OfdPathNode&) = delete;
    OfdPathNode& operator=(const OfdPathNode&) = delete;

    // The path's segments when it is made of straight lines only and its
    // pen is solid, opaque and not round-capped: a line under
    // kThinPixels wide on the device is drawn segment by segment (joins
    // smaller than a pixel), which Qt rasterises far faster than a stroke.
    void KeepLines();
    static constexpr double kThinPixels = 2.0;

    QPainterPath m_path;
    QVector<QLineF> m_lines;
    QPen* m_pPen = nullptr;
    QBrush* m_pBrush = nullptr;
    OfdShading* m_pShading = nullptr;  // the fill's, when shaded
    QTransform* m_pTransform = nullptr;
    QPointF m_origin;
};

class OfdImageNode : public OfdNode {
public:
    // Every field empty: the seal item fills picture and rectangles.
    OfdImageNode() = default;
    // The picture and its ImageMask (whose grey levels become the
    // picture's opacity) from the media map.
    OfdImageNode(CT_Image* image, const QMap<int, CT_MultiMedia*>& media);
    OfdImageNode(CT_Image* image, const QMap<int, CT_MultiMedia*>& media, const OfdPaint& paint);
    ~OfdImageNode() override;
    void Draw(QPainter* painter) override;

    // The picture stays the model's.
    void SetPicture(const QImage* picture) { m_pPicture = picture; }
    void SetTarget(const QRectF& target) { m_target = target; }
    // A width or height of 0 stands for the whole picture's.
    void SetSource(const QRectF& source) { m_source = source; }
    const QRectF& GetTarget() const { return m_target; }

private:
    OfdImageNode(const OfdImageNode&) = delete;
    OfdImageNode& operator=(const OfdImageNode&) = delete;

    CT_Image* m_pImage = nullptr;
    const QImage* m_pPicture = nullptr;
    QImage m_masked;  // the picture with its mask applied (shared)
    QRectF m_box;
    QRectF m_target;
    QRectF m_source;
    QTransform* m_pTransform = nullptr;
};

class OfdTextNode : public OfdNode {
public:
    // A null text draws nothing; a font ID the map lacks gives "New Sun".
    OfdTextNode(CT_Text* text, const QMap<int, CT_Font*>& fonts, const QMap<int, CT_DrawParm*>& params);
    OfdTextNode(CT_Text* text, const OfdPaint& paint);
    ~OfdTextNode() override;
    void Draw(QPainter* painter) override;
    // The outlines of the first `glyphs` characters in the text's own space
    // (before Boundary and CTM).
    QPainterPath Outline(int glyphs) const;

    // The characters made: within the build's budget (OfdPaint), so
    // possibly not all of the text's.
    const QFont& GetFont() const { return m_font; }
    // The font's size in pixels, fractions kept.
    double GetPixelSize() const { return m_pixelSize; }
    const QColor& GetColor() const { return m_color; }
    const QVector<QPointF>& GetPositions() const { return m_positions; }

private:
    OfdTextNode(const OfdTextNode&) = delete;
    OfdTextNode& operator=(const OfdTextNode&) = delete;

    // Advances and outlines are taken from the font at this many pixels,
    // scaled to the text's size.
    static constexpr int kOutlinePixels = 64;

    // Baseline origin of each character, in order across all text codes,
    // at most `limit` of them. A code's offset list shorter than its text
    // repeats its last offset.
    void FillTextItem(int limit);
    QFont OutlineFont() const;
    QPainterPath GlyphOutline(const QFont& font, int n) const;
    // The glyph of character n, its font scaled by `scale`: stretched by
    // HScale and turned by CharDirection about its origin.
    QTransform Glyph(int n, double scale) const;
    void Build(const OfdPaint& paint);

    CT_Text* m_pText = nullptr;
    QFont m_font;
    double m_pixelSize = 0;
    double m_scale = 1;   // of the outline font to the pixel size
    double m_hscale = 1;
    int m_direction = 0;  // degrees, clockwise
    bool m_fill = true;
    QColor m_color = Qt::black;
    QPen* m_pStroke = nullptr;  // outline pen, when stroked
    QPainterPath m_outline;     // when stroked: of the glyphs the build's budget granted
    QRectF m_box;
    QTransform* m_pTransform = nullptr;
    QVector<QPointF> m_positions;
    QVector<QString> m_characters;
};
