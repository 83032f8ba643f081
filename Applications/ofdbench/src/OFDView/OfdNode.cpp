/*
 * Prepares page objects once and replays them on each paint. Constructors do the costly work: they
 * convert model coordinates to pixels, resolve colours and pens through OfdPaint, take their share
 * of its page budgets and parse paths or lay out characters. The Draw methods share one order:
 * save the painter, BeginUnit in page coordinates, move to the object's corner, enter the CTM
 * through WithTransform, ClipUnit, paint, restore. That order matters, because the Boundary clip
 * is in page pixels while the object's own clips are in its transformed space.
 */
#include "OfdNode.h"

#include "../util.h"
#include "OfdClip.h"
#include "OfdPaint.h"
#include "OfdPathData.h"
#include "OfdShading.h"
#include "PageTypes.h"
#include "ResTypes.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include <cmath>

using OfdUnits::Bounded;
using OfdUnits::K;

namespace {

// Runs a node's drawing inside its own transform, restoring the painter.
template <typename F>
void WithTransform(QPainter* painter, const QTransform* transform, F draw)
{
    // Qt applies the left factor of a product first, so the node's transform acts before whatever
    // the painter already had. Just the transform is put back here: a clip set inside draw stays
    // in force until the caller's restore(), so Draw must have called save() before.
    if (transform) {
        const QTransform previous = painter->worldTransform();
        painter->setWorldTransform(*transform * previous);
        draw();
        painter->setWorldTransform(previous);
    } else {
        draw();
    }
}

// The offset of character k: beyond the list's end its last offset again
// (element 0, the first character's, is always 0).
double Offset(const QVector<double>& offsets, int k)
{
    // With offsets 0, 5, 6 character 4 gets 6; an empty list gives 0, which lets a text code space
    // its characters along one axis alone.
    if (offsets.isEmpty())
        return 0;
    return offsets[qMin(k, offsets.size() - 1)];
}

// A model box in page pixels, fractions kept.
QRectF Pixels(const QRectF& b)
{
    return QRectF(Bounded(b.x() * K), Bounded(b.y() * K), Bounded(b.width() * K), Bounded(b.height() * K));
}

}  // namespace

OfdNode::~OfdNode()
{
    // The clips are owned by the node; deleting null is harmless when the object has none.
    delete m_pClips;
}

void OfdNode::SetUnit(const CT_GraphicUnit* unit, const QRectF& boundary, const OfdPaint& paint)
{
    // An Alpha of 51 becomes 0.2; values outside 0..255 are clamped first.
    m_opacity = qBound(0, unit->Alpha, 255) / 255.0;
    // A box lacking width or height is stored as a null rectangle, the mark BeginUnit tests to
    // skip clipping. Storing it as it is could clip the whole object away.
    m_clip = boundary.width() > 0 && boundary.height() > 0 ? boundary : QRectF();
    m_pClips = OfdClip::Make(unit, paint);
}

void OfdNode::BeginUnit(QPainter* painter) const
{
    // Multiplied into the painter's current opacity, so an object inside something half
    // transparent fades further instead of replacing that value.
    if (m_opacity < 1.0)
        painter->setOpacity(painter->opacity() * m_opacity);
    // Intersecting keeps the clip set by surrounding objects; replacing it would let a nested
    // object paint outside them.
    if (!m_clip.isNull())
        painter->setClipRect(m_clip, Qt::IntersectClip);
}

void OfdNode::ClipUnit(QPainter* painter) const
{
    if (m_pClips)
        m_pClips->Apply(painter);
}

OfdPathNode::OfdPathNode(CT_Path* path) : OfdPathNode(path, OfdPaint()) {}

OfdPathNode::OfdPathNode(CT_Path* path, const OfdPaint& paint)
{
    // Leaves path, pen, brush and shading empty, which Draw accepts as nothing to paint.
    if (!path)
        return;
    // The clip stays in page coordinates, while the path data counts from the Boundary's corner;
    // Draw therefore clips before it translates by m_origin.
    SetUnit(path, Pixels(path->Boundary), paint);
    m_origin = QPointF(Bounded(path->Boundary.x() * K), Bounded(path->Boundary.y() * K));
    m_path = OfdPathData::Parse(path->AbbreviatedData);
    // Any other rule text, an empty one included, means winding.
    m_path.setFillRule(path->Rule == QLatin1String("Even-Odd") ? Qt::OddEvenFill : Qt::WindingFill);
    const OfdPaint::Style style = paint.StyleOf(path, path->FillColor, path->StrokeColor);
    if (path->Stroke) {
        // Color writes its result just on success, so black remains when neither a plain colour
        // nor a shading can be made from the stroke.
        QColor colour = Qt::black;
        QBrush brush;
        if (paint.Color(style.stroke, &colour)) {
            brush = QBrush(colour);
        } else if (OfdShading* shading = OfdShading::Make(style.stroke, paint, m_path.boundingRect())) {
            // The brush is held by value, so the shading is needed no longer than this; a shaded
            // fill is kept instead, because Draw calls it on each paint.
            brush = shading->Brush();
            delete shading;
        } else {
            brush = QBrush(colour);
        }
        // The path goes along so that Pen can compare its length with the dash pattern.
        m_pPen = new QPen(OfdPaint::Pen(style, brush, m_path));
    }
    if (path->Fill) {
        // A fill with neither colour nor shading ends as a transparent brush. m_pShading and
        // m_pBrush are never both set, so the area is filled once.
        QColor colour = Qt::transparent;
        if (!paint.Color(style.fill, &colour))
            m_pShading = OfdShading::Make(style.fill, paint, m_path.boundingRect());
        if (!m_pShading)
            m_pBrush = new QBrush(colour, Qt::SolidPattern);
    }
    m_pTransform = OfdUnits::TransformOf(path->CTM);
    // Must come last: it reads both the finished pen and the parsed path.
    KeepLines();
}

void OfdPathNode::KeepLines()
{
    // These conditions keep separate segments looking like one stroke. A translucent pen would
    // darken where segments overlap at a corner, and a dash pattern would start anew on each
    // segment.
    if (!m_pPen || m_pPen->style() != Qt::SolidLine || m_pPen->capStyle() == Qt::RoundCap ||
        m_pPen->brush().style() != Qt::SolidPattern || m_pPen->color().alpha() != 255)
        return;
    QPointF at;
    for (int i = 0; i < m_path.elementCount(); ++i) {
        const QPainterPath::Element& e = m_path.elementAt(i);
        if (e.isMoveTo()) {
            // A move starts a new subpath without a segment: move (0,0), line (10,0), move (20,0),
            // line (20,5) gives two lines and no link between them.
            at = e;
        } else if (e.isLineTo()) {
            m_lines.append(QLineF(at, e));
            at = e;
        } else {
            // Lines gathered before the curve must go too, since Draw takes a non-empty m_lines as
            // the complete path.
            m_lines.clear();  // a curve: stroked as a path
            return;
        }
    }
}

OfdPathNode::~OfdPathNode()
{
    delete m_pPen;
    delete m_pBrush;
    delete m_pShading;
    delete m_pTransform;
}

void OfdPathNode::Draw(QPainter* painter)
{
    painter->save();
    BeginUnit(painter);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->translate(m_origin);
    WithTransform(painter, m_pTransform, [&] {
        ClipUnit(painter);
        if (m_pShading)
            m_pShading->Fill(painter, m_path);
        // Read inside the transform, so it includes the view's zoom, surrounding objects and the
        // path's CTM.
        const QTransform& t = painter->worldTransform();
        // The root of the determinant is the mean scale of lengths. A pen 1 pixel wide at zoom 1.5
        // measures 1.5 and counts as thin; at zoom 2 it reaches 2.0 and is stroked normally.
        // Filled m_lines imply a pen, as KeepLines returns early without one, so the dereference
        // is sound.
        const bool thin = !m_lines.isEmpty() && m_pPen->widthF() * std::sqrt(std::fabs(t.determinant())) < kThinPixels;
        // A thin line's pen is held back here so that drawPath paints the fill alone; the segments
        // follow on top, keeping the stroke above the fill.
        painter->setPen(m_pPen && !thin ? *m_pPen : QPen(Qt::NoPen));
        painter->setBrush(m_pBrush ? *m_pBrush : QBrush(Qt::NoBrush));
        if ((m_pPen && !thin) || m_pBrush)
            painter->drawPath(m_path);
        if (thin) {
            painter->setPen(*m_pPen);
            painter->drawLines(m_lines);
        }
    });
    painter->restore();
}

OfdImageNode::OfdImageNode(CT_Image* image, const QMap<int, CT_MultiMedia*>& media)
    : OfdImageNode(image, media, OfdPaint())
{
}

OfdImageNode::OfdImageNode(CT_Image* image, const QMap<int, CT_MultiMedia*>& media, const OfdPaint& paint)
    : m_pImage(image)
{
    if (!image)
        return;
    // An unknown resource ID gives no entry, hence no picture, and Draw then returns at once.
    const CT_MultiMedia* entry = media.value(image->ResourceID, nullptr);
    // A borrowed pointer: the media entry keeps ownership and its image must outlive the node.
    m_pPicture = entry ? entry->Image.get() : nullptr;
    // The area it covers on the page: its CTM's unit square, within its box,
    // scaled by the composite objects around it.
    const QRectF covered = Pixels(image->Boundary);
    const double side = paint.Scale() * (image->CTM.size() < 6 ? 1.0 : OfdUnits::ScaleOf(image->CTM) * K);
    const double area = qMin(covered.width() * covered.height() * paint.Scale() * paint.Scale(), side * side);
    // Dropping the picture also makes Masked below return a null image, so no mask is computed for
    // a picture that will not be drawn.
    if (m_pPicture && !paint.TakePicturePixels(area))
        m_pPicture = nullptr;
    if (const CT_MultiMedia* mask = image->ImageMask > 0 ? media.value(image->ImageMask, nullptr) : nullptr) {
        // An unusable mask leaves the picture as it is.
        m_masked = paint.Masked(m_pPicture, mask->Image.get());
        // Points into this very object. That holds because nodes cannot be copied and m_masked is
        // not changed after construction.
        if (!m_masked.isNull())
            m_pPicture = &m_masked;
    }
    const QRectF& b = image->Boundary;
    // The box is brought to whole pixels, unlike the clip, whose size keeps its fractions.
    m_box = QRectF(OfdUnits::ToInt(b.x() * K), OfdUnits::ToInt(b.y() * K), OfdUnits::ToInt(b.width() * K),
                   OfdUnits::ToInt(b.height() * K));
    // Clipped from the box corner where the picture starts, at full size.
    SetUnit(image, QRectF(m_box.topLeft(), Pixels(b).size()), paint);
    m_pTransform = OfdUnits::TransformOf(image->CTM);
    // With a CTM the picture fills a square of one model unit, K pixels a side, which the CTM
    // stretches to its place. Without one it fills the box directly.
    m_target = m_pTransform ? QRectF(0, 0, K, K) : QRectF(0, 0, m_box.width(), m_box.height());
}

OfdImageNode::~OfdImageNode()
{
    delete m_pTransform;
}

void OfdImageNode::Draw(QPainter* painter)
{
    // Serves both pictures from the media map and those set through SetPicture; a default-made
    // node has an empty m_box, so its target is then relative to the painter's own origin.
    const QImage* picture = m_pPicture;
    if (!picture || picture->isNull())
        return;
    // Worked on as a copy, so a size of 0 in m_source is resolved afresh against whichever picture
    // is current.
    QRectF source = m_source;
    if (source.width() == 0)
        source.setWidth(picture->width());
    if (source.height() == 0)
        source.setHeight(picture->height());
    painter->save();
    BeginUnit(painter);
    painter->translate(m_box.topLeft());
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    WithTransform(painter, m_pTransform, [&] {
        ClipUnit(painter);
        painter->drawImage(m_target, *picture, source);
    });
    painter->restore();
}

OfdTextNode::OfdTextNode(CT_Text* text, const QMap<int, CT_Font*>& fonts, const QMap<int, CT_DrawParm*>& params)
    : m_pText(text)
{
    // The temporary OfdPaint has no colour spaces, so colours are read as plain RGB, and its
    // budgets serve this one text.
    Build(OfdPaint(fonts, params));
}

OfdTextNode::OfdTextNode(CT_Text* text, const OfdPaint& paint) : m_pText(text)
{
    Build(paint);
}

// The steps depend on each other: FillTextItem needs the font, m_scale and m_hscale, and Outline
// needs the characters and positions FillTextItem makes.
void OfdTextNode::Build(const OfdPaint& paint)
{
    const CT_Text* text = m_pText;
    if (!text)
        return;
    const CT_Font* font = paint.Fonts().value(text->Font, nullptr);
    if (font) {
        m_font.setFamily(font->PrivateFamily.isEmpty() ? font->FontName : font->PrivateFamily);
        m_font.setWeight(font->Bold ? QFont::Bold : QFont::Normal);
        m_font.setItalic(font->Italic);
    } else {
        m_font.setFamily(QStringLiteral("New Sun"));
    }
    // Drawn at the fractional size (a point size at 96 dpi; Draw converts
    // for a device of another resolution); advances and outlines come from
    // the font at kOutlinePixels, scaled.
    const double size = text->Size * K;
    // A size that is zero, negative or not finite becomes 1 pixel, keeping the font size and
    // m_scale positive.
    m_pixelSize = std::isfinite(size) && size > 0 ? qMin(size, OfdUnits::kMaxPixels) : 1;
    // 16 pixels give 12 points.
    m_font.setPointSizeF(m_pixelSize * 72 / 96);
    // For 16 pixels the factor is 16 / 64 = 0.25.
    m_scale = m_pixelSize / kOutlinePixels;
    m_font.setWeight(qBound(0, text->Weight / 10, 99));
    // The fallback is exactly 1, which Draw compares against to choose its direct way of drawing.
    m_hscale = std::isfinite(text->HScale) && text->HScale > 0 ? qBound(0.01, double(text->HScale), 100.0) : 1;
    // Just quarter turns are honoured; 45, for example, is treated as 0.
    m_direction = (text->CharDirection == 90 || text->CharDirection == 180 || text->CharDirection == 270)
                      ? text->CharDirection
                      : 0;
    const OfdPaint::Style style = paint.StyleOf(text, text->FillColor, text->StrokeColor);
    // The result is ignored on purpose of the default: m_color stays black when the fill gives no
    // colour.
    paint.Color(style.fill, &m_color);
    m_fill = text->Fill;
    if (text->Stroke) {
        QColor colour = Qt::black;
        paint.Color(style.stroke, &colour);
        // A first pen that carries the brush and tells the code below that the text is stroked; an
        // empty path stands in until the outline exists.
        m_pStroke = new QPen(OfdPaint::Pen(style, QBrush(colour), QPainterPath()));
    }
    m_box = Pixels(text->Boundary);
    SetUnit(text, m_box, paint);
    m_pTransform = OfdUnits::TransformOf(text->CTM);
    int characters = 0;
    // Counts UTF-16 units, so a character outside the basic plane counts twice here but becomes
    // one entry in FillTextItem. The request thus covers at least the characters made.
    for (const TextCode* code : text->TextCodes)
        characters += code ? code->Text.size() : 0;
    // The glyphs' height on the page, for what they cost.
    const double pixels = m_pixelSize * OfdUnits::ScaleOf(text->CTM) * paint.Scale();
    FillTextItem(paint.TakeCharacters(characters, pixels));
    if (m_pStroke) {
        // Asks for the characters really made, not those wanted, so text already cut short takes
        // no outlines for the rest.
        m_outline = Outline(paint.TakeOutlineGlyphs(m_characters.size(), pixels));
        // Dashes along the outline, now that its length is known.
        *m_pStroke = OfdPaint::Pen(style, m_pStroke->brush(), m_outline);
    }
}

OfdTextNode::~OfdTextNode()
{
    delete m_pStroke;
    delete m_pTransform;
}

void OfdTextNode::FillTextItem(int limit)
{
    m_positions.clear();
    m_characters.clear();
    if (!m_pText)
        return;
    // Measured at 64 pixels whatever the text size, so spacing stays proportional and free of
    // rounding at small sizes.
    const QFontMetricsF metrics(OutlineFont());
    // At 16 pixels and an HScale of 0.5 this is 0.125: an advance of 32 in the outline font moves
    // the next character by 4 pixels.
    const double advanceScale = m_scale * m_hscale;
    for (const TextCode* code : m_pText->TextCodes) {
        if (!code)
            continue;
        const double x0 = Bounded(code->X * K);
        const double y0 = Bounded(code->Y * K);
        // Whole code points, so a surrogate pair stays one glyph.
        const QVector<uint> chars = code->Text.toUcs4();
        // Element 0 belongs to the first character and moves nothing, so a list needs a second
        // element before it says anything about spacing.
        const bool placed = code->DeltaX.size() > 1 || code->DeltaY.size() > 1;
        double sumX = 0, sumY = 0, advance = 0;
        // The limit spans all text codes, since m_characters keeps growing from one to the next.
        for (int k = 0; k < chars.size() && m_characters.size() < limit; ++k) {
            const QString ch = QString::fromUcs4(&chars[k], 1);
            if (placed) {
                // Offsets are relative to the previous character, hence the running sum: 0, 5, 6
                // for four characters gives 0, 5, 11, 17, in model units until multiplied by K.
                sumX += Offset(code->DeltaX, k);
                sumY += Offset(code->DeltaY, k);
                m_positions.append(QPointF(Bounded(x0 + K * sumX), Bounded(y0 + K * sumY)));
            } else {
                // Without spacing, further characters follow at their font advance.
                m_positions.append(QPointF(Bounded(x0 + advance), y0));
                // Added after the position is stored, so the first character sits at x0.
                advance += metrics.horizontalAdvance(ch) * advanceScale;
            }
            m_characters.append(ch);
        }
    }
}

QFont OfdTextNode::OutlineFont() const
{
    QFont font = m_font;
    // A pixel size replaces the point size of the copy, making advances and outlines independent
    // of the device's resolution.
    font.setPixelSize(kOutlinePixels);
    return font;
}

QTransform OfdTextNode::Glyph(int n, double scale) const
{
    QTransform glyph;
    // QTransform puts each later call in front, so a glyph is scaled first, then turned, then
    // moved. With HScale 0.5 and direction 90 the point (10,0) becomes (5,0), then (0,5), then is
    // shifted to its position. Any other order would scale or turn the position as well.
    glyph.translate(m_positions[n].x(), m_positions[n].y());
    if (m_direction)
        glyph.rotate(m_direction);
    glyph.scale(scale * m_hscale, scale);
    return glyph;
}

QPainterPath OfdTextNode::GlyphOutline(const QFont& font, int n) const
{
    QPainterPath glyph;
    glyph.addText(QPointF(), font, m_characters[n]);
    // The outline font is 64 pixels high, so m_scale brings it to the text's size; Draw passes 1
    // because its font already has that size.
    return Glyph(n, m_scale).map(glyph);
}

QPainterPath OfdTextNode::Outline(int glyphs) const
{
    const QFont font = OutlineFont();
    QPainterPath outline;
    for (int n = 0; n < m_characters.size() && n < glyphs; ++n)
        outline.addPath(GlyphOutline(font, n));
    return outline;
}

void OfdTextNode::Draw(QPainter* painter)
{
    if (m_characters.isEmpty() || (!m_fill && !m_pStroke))
        return;
    painter->save();
    BeginUnit(painter);
    const int dpi = painter->device() ? painter->device()->logicalDpiY() : 96;
    if (dpi > 0 && dpi != 96) {
        QFont font = m_font;
        // Qt turns points into pixels with the device's resolution. 16 pixels at 300 dpi become
        // 3.84 points, which that device renders as 16 units again, matching the positions.
        font.setPointSizeF(m_pixelSize * 72 / dpi);
        painter->setFont(font);
    } else {
        painter->setFont(m_font);
    }
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    painter->translate(m_box.topLeft());
    // drawText paints with the pen's colour, not the brush's.
    painter->setPen(m_color);
    WithTransform(painter, m_pTransform, [&] {
        ClipUnit(painter);
        // Unstretched, upright text needs no transform per character.
        if (m_fill && m_hscale == 1 && m_direction == 0) {
            for (int n = 0; n < m_characters.size(); ++n)
                painter->drawText(m_positions[n], m_characters[n]);
        } else if (m_fill) {
            const QTransform base = painter->worldTransform();
            for (int n = 0; n < m_characters.size(); ++n) {
                // Built from base each time; using the current transform would pile each glyph's
                // placement onto the one before.
                painter->setWorldTransform(Glyph(n, 1) * base);
                painter->drawText(QPointF(), m_characters[n]);
            }
            // m_outline already contains the placement of its glyphs, so the stroke needs the
            // text's plain transform.
            painter->setWorldTransform(base);
        }
        if (m_pStroke) {
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->strokePath(m_outline, *m_pStroke);
        }
    });
    painter->restore();
}
