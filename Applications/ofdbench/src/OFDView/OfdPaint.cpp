/*
 * Turns the model's colours and line parameters into Qt colours and pens, and rations what one
 * page may cost. StyleOf gathers the attributes in effect from an object and its chain of
 * parameters; Color and Pen then convert the parts of that style. The Take methods and Masked draw
 * on counters that are mutable, so nodes holding a const reference to one OfdPaint share its
 * budgets and its cache of masked pictures. Results therefore depend on build order: what is asked
 * for first is granted first.
 */
#include "OfdPaint.h"

#include "../util.h"
#include "OFDTypes.h"

#include <QPainterPath>

#include <cmath>

static_assert(OfdPaint::kMaxDashes >= CT_GraphicUnit::kMaxDashes, "a pen takes every length the model keeps");

namespace {

const QMap<int, CT_Font*> kNoFonts;
const QMap<int, CT_DrawParm*> kNoParams;
const QMap<int, CT_ColorSpace*> kNoSpaces;

// A component of 0 .. top as 0 .. 1.
double Unit(double value, double top)
{
    // Tested before qBound, because a NaN passes through comparisons unpredictably; it counts as
    // 0.
    return std::isfinite(value) ? qBound(0.0, value / top, 1.0) : 0.0;
}

int Byte(double unit)
{
    return qBound(0, static_cast<int>(std::lround(unit * 255)), 255);
}

}  // namespace

OfdPaint::OfdPaint(const Document* document)
    : m_fonts(document ? &document->Fonts : &kNoFonts),
      m_params(document ? &document->DrawParams : &kNoParams),
      m_spaces(document ? &document->ColorSpaces : &kNoSpaces)
{
    // Without common data the default stays -1, which Space takes as none.
    if (document && document->CommonData)
        m_defaultSpace = document->CommonData->DefaultCS;
}

OfdPaint::OfdPaint(const QMap<int, CT_Font*>& fonts, const QMap<int, CT_DrawParm*>& params)
    : m_fonts(&fonts), m_params(&params), m_spaces(&kNoSpaces)
{
}

const CT_ColorSpace* OfdPaint::Space(int id) const
{
    // An ID the map lacks falls back to the document's default space, just like an absent one. A
    // null result is valid and makes Color read 8-bit RGB.
    if (id > 0)
        if (const CT_ColorSpace* space = m_spaces->value(id, nullptr))
            return space;
    return m_defaultSpace > 0 ? m_spaces->value(m_defaultSpace, nullptr) : nullptr;
}

bool OfdPaint::Color(const CT_Color* color, QColor* out) const
{
    // On each false return *out is untouched, so callers can set their fallback colour beforehand.
    if (!color)
        return false;
    const CT_ColorSpace* space = Space(color->ColorSpace);
    QVector<double> value = color->Value;
    // Explicit components win; the palette is consulted just when there are none, and its entry
    // then passes through the same conversion below.
    if (value.isEmpty() && space && space->Palette && color->Index >= 0 &&
        color->Index < space->Palette->CVs.size() && space->Palette->CVs[color->Index]) {
        for (float c : *space->Palette->CVs[color->Index])
            value.append(c);
    }
    const int bits = space ? space->BitsPerComponent : 8;
    // The largest component value: 4 bits give 15, so 15 maps to 255. Depths not listed, 8 among
    // them, use 255.
    const double top = (bits == 1 || bits == 2 || bits == 4 || bits == 16) ? (1 << bits) - 1 : 255;
    const QString type = space ? space->Type : QString();
    int red, green, blue;
    if (type.compare(QLatin1String("GRAY"), Qt::CaseInsensitive) == 0) {
        if (value.isEmpty())
            return false;
        red = green = blue = Byte(Unit(value[0], top));
    } else if (type.compare(QLatin1String("CMYK"), Qt::CaseInsensitive) == 0) {
        if (value.size() < 4)
            return false;
        // The share of light that black leaves. With black at 51 of 255 this is 0.8, so a cyan of
        // 0 gives red 0.8 * 255 = 204.
        const double k = 1 - Unit(value[3], top);
        red = Byte((1 - Unit(value[0], top)) * k);
        green = Byte((1 - Unit(value[1], top)) * k);
        blue = Byte((1 - Unit(value[2], top)) * k);
    } else {
        // Reached for any type other than the two above, including an empty one; components past
        // the third are ignored.
        if (value.size() < 3)
            return false;
        red = Byte(Unit(value[0], top));
        green = Byte(Unit(value[1], top));
        blue = Byte(Unit(value[2], top));
    }
    // An alpha that is not finite makes the colour fully transparent.
    const double alpha = std::isfinite(color->Alpha) ? color->Alpha : 0;
    *out = QColor(red, green, blue, qBound(0, static_cast<int>(alpha), 255));
    return true;
}

OfdPaint::Style OfdPaint::StyleOf(const CT_GraphicUnit* unit, const CT_Color* fill, const CT_Color* stroke) const
{
    Style style;
    style.fill = fill;
    style.stroke = stroke;
    QString cap, join;
    quint8 have = 0;
    // Takes what the source wrote and the style lacks so far.
    auto take = [&](quint8 written, float width, const QString& c, const QString& j, float miter, float offset,
                    const QVector<float>& dashes) {
        // The bits not settled by an earlier source. If the object wrote its width and a parameter
        // has width and cap, just the cap is taken from the parameter.
        const quint8 fresh = written & ~have;
        if (fresh & CT_GraphicUnit::WROTE_LINE_WIDTH)
            style.lineWidth = width;
        if (fresh & CT_GraphicUnit::WROTE_CAP)
            cap = c;
        if (fresh & CT_GraphicUnit::WROTE_JOIN)
            join = j;
        if (fresh & CT_GraphicUnit::WROTE_MITER_LIMIT)
            style.miterLimit = miter;
        if (fresh & CT_GraphicUnit::WROTE_DASH_OFFSET)
            style.dashOffset = offset;
        if (fresh & CT_GraphicUnit::WROTE_DASH_PATTERN)
            style.dashPattern = dashes;
        // Set even for a value that is later not recognised: an object's unknown cap name still
        // keeps a parameter's cap from being used.
        have |= written;
    };
    take(unit->Written, unit->LineWidth, unit->Cap, unit->Join, unit->MiterLimit, unit->DashOffset,
         unit->DashPattern);
    int id = unit->DrawParam;
    // The step limit also ends a chain of parameters that refer back to each other.
    for (int step = 0; id > 0 && step < kMaxRelatives; ++step) {
        const CT_DrawParm* param = m_params->value(id, nullptr);
        if (!param)
            break;
        take(param->Written, param->LineWidth, param->Cap, param->Join, param->MiterLimit, param->DashOffset,
             param->DashPattern);
        // Colours are inherited by null pointer, not by the written bits. They still belong to the
        // model, so a Style must not outlive it.
        if (!style.fill)
            style.fill = param->FillColor;
        if (!style.stroke)
            style.stroke = param->StrokeColor;
        id = param->Relative;
    }
    // Names are compared once the chain is done; anything else keeps the flat cap and mitred join
    // Style starts with.
    if (cap == QLatin1String("Round"))
        style.cap = Qt::RoundCap;
    else if (cap == QLatin1String("Square"))
        style.cap = Qt::SquareCap;
    if (join == QLatin1String("Round"))
        style.join = Qt::RoundJoin;
    else if (join == QLatin1String("Bevel"))
        style.join = Qt::BevelJoin;
    return style;
}

QPen OfdPaint::Pen(const Style& style, const QBrush& brush, const QPainterPath& path)
{
    // Negative and non-finite widths become 0, which Qt draws one pixel wide at any zoom.
    const double width = std::isfinite(style.lineWidth) ? OfdUnits::Bounded(std::max(0.0, style.lineWidth * OfdUnits::K)) : 0;
    QPen pen(brush, width, Qt::SolidLine, style.cap, style.join);
    // A limit below 1 is not passed on, leaving QPen's own default.
    if (std::isfinite(style.miterLimit) && style.miterLimit >= 1)
        pen.setMiterLimit(qMin(style.miterLimit, 1000.0));
    // Qt counts dashes in pen widths (a cosmetic pen's width is a pixel).
    const double unit = width > 0 ? width : 1;
    QVector<qreal> dashes;
    double period = 0;
    for (int i = 0; i < style.dashPattern.size() && i < kMaxDashes; ++i) {
        const double d = std::isfinite(style.dashPattern[i]) ? qBound(0.0, style.dashPattern[i] * OfdUnits::K, OfdUnits::kMaxPixels) : 0;
        // Sums the true lengths, before the minimum applied to each entry, so a pattern of zeros
        // has no period and draws solid.
        period += d;
        dashes.append(qMax(d / unit, 1e-3));
    }
    // A period of 0.01 pixels on a path of 1,000 would repeat 100,000 times, above 65,536, and
    // draws solid. An empty path has length 0 and keeps its dashes.
    if (period > 0 && path.length() / period <= kMaxDashRepeats) {
        if (dashes.size() % 2)
            dashes += dashes;  // an odd list repeats to pair drawn and skipped
        pen.setDashPattern(dashes);
        const double offset = std::isfinite(style.dashOffset) ? OfdUnits::Bounded(style.dashOffset * OfdUnits::K) : 0;
        pen.setDashOffset(offset / unit);
    }
    return pen;
}

namespace {

// Up to `wanted` items of `cost` each from what is left below `limit` of
// `used`; a grant short of `wanted` sets *leftOut.
int TakeFrom(qint64 limit, qint64* used, int wanted, qint64 cost, bool* leftOut)
{
    // Rounded down to whole items: with a limit of 10, 4 used, a cost of 4 and 3 wanted, one is
    // granted and used becomes 8. Thus *used never passes the limit, and a later cheaper request
    // may still fit.
    const qint64 granted = qBound<qint64>(0, (limit - *used) / qMax<qint64>(1, cost), qMax(0, wanted));
    *used += granted * cost;
    if (granted < wanted)
        *leftOut = true;
    return static_cast<int>(granted);
}

// The cost of a glyph `pixels` high, in units of one `unit` pixels high:
// their ratio, squared for an area; at least one, at most past any budget.
qint64 GlyphCost(double pixels, double unit, bool area)
{
    // 100 pixels against a unit of 32 is 3.125, rounded up to 4, or 16 as an area. The cap of 1e6
    // keeps the square within 64 bits, and a height that is not finite costs that much.
    const double ratio = std::isfinite(pixels) ? qBound(1.0, std::ceil(pixels / unit), 1e6) : 1e6;
    return static_cast<qint64>(area ? ratio * ratio : ratio);
}

}  // namespace

int OfdPaint::TakePieces(int wanted) const
{
    // A negative request is taken as 0, so it cannot give pieces back.
    const int granted = qBound(0, kMaxShadingPieces - m_pieces, qMax(0, wanted));
    m_pieces += granted;
    return granted;
}

int OfdPaint::TakeOutlineGlyphs(int wanted, double pixels) const
{
    // A glyph 128 pixels high costs 2, so 4,096 of them use up the budget.
    return TakeFrom(kMaxOutlineGlyphs, &m_glyphs, wanted, GlyphCost(pixels, 64, false), &m_leftOut);
}

int OfdPaint::TakeCharacters(int wanted, double pixels) const
{
    return TakeFrom(kMaxCharacters, &m_characters, wanted, GlyphCost(pixels, 32, true), &m_leftOut);
}

bool OfdPaint::TakePicturePixels(double pixels) const
{
    // A non-finite area is set just above the whole budget so that the test below refuses it.
    const double area = std::isfinite(pixels) ? qMax(0.0, pixels) : double(kMaxPicturePixels) + 1;
    // A picture is granted whole or not at all; a refused one uses nothing, leaving room for
    // smaller ones later.
    if (m_picturePixels + area > kMaxPicturePixels) {
        m_leftOut = true;
        return false;
    }
    m_picturePixels += area;
    return true;
}

QImage OfdPaint::Masked(const QImage* picture, const QImage* mask) const
{
    if (!picture || picture->isNull() || !mask || mask->isNull())
        return QImage();
    const auto key = qMakePair(picture, mask);
    // Looked up before the budget, so a pair drawn many times is paid for once. The key is the two
    // addresses, so both images must stay in place during the build.
    auto found = m_masked.constFind(key);
    if (found != m_masked.constEnd())
        return *found;
    // Widened before multiplying, as the product of two ints could overflow.
    const qint64 pixels = qint64(picture->width()) * picture->height();
    if (m_maskedPixels + pixels > kMaxMaskedPixels)
        return QImage();
    m_maskedPixels += pixels;
    // Brought to the picture's size so that both are read at the same x and y below.
    const QImage grey = mask->scaled(picture->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_Grayscale8);
    // This format keeps colours unmultiplied, so changing alpha leaves red, green and blue as they
    // were.
    QImage masked = picture->convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < masked.height(); ++y) {
        // scanLine detaches shared data, so the model's picture is untouched even when the
        // conversion had nothing to change.
        QRgb* line = reinterpret_cast<QRgb*>(masked.scanLine(y));
        const uchar* level = grey.constScanLine(y);
        // The mask reduces opacity the picture already has: alpha 200 under level 128 gives 25600
        // / 255 = 100.
        for (int x = 0; x < masked.width(); ++x)
            line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), qAlpha(line[x]) * level[x] / 255);
    }
    m_masked.insert(key, masked);
    return masked;
}
