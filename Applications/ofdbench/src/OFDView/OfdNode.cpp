#include "OfdNode.h"

#include "../util.h"
#include "PageTypes.h"
#include "ResTypes.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

using OfdUnits::Bounded;
using OfdUnits::K;

namespace {

// Runs a node's drawing inside its own transform, restoring the painter.
template <typename F>
void WithTransform(QPainter* painter, const QTransform* transform, F draw)
{
    if (transform) {
        const QTransform previous = painter->worldTransform();
        painter->setWorldTransform(*transform * previous);
        draw();
        painter->setWorldTransform(previous);
    } else {
        draw();
    }
}

QPainterPath ParsePath(const QString& data)
{
    const QVector<QStringRef> tokens = OfdUnits::PathItems(data);
    QPainterPath path;
    auto num = [&](int i) { return Bounded(tokens[i].toDouble() * K); };
    int i = 0;
    while (i < tokens.size()) {
        const QStringRef& t = tokens[i];
        const int left = tokens.size() - i - 1;
        if (t == "S" || t == "M" || t == "L") {
            if (left < 2)
                break;
            if (t == "L")
                path.lineTo(num(i + 1), num(i + 2));
            else
                path.moveTo(num(i + 1), num(i + 2));
            i += 3;
        } else if (t == "Q") {
            if (left < 4)
                break;
            path.quadTo(num(i + 1), num(i + 2), num(i + 3), num(i + 4));
            i += 5;
        } else if (t == "B") {
            if (left < 6)
                break;
            path.cubicTo(num(i + 1), num(i + 2), num(i + 3), num(i + 4), num(i + 5), num(i + 6));
            i += 7;
        } else if (t == "A") {
            // Arcs are not drawn; their seven numbers are skipped.
            if (left < 7)
                break;
            i += 8;
        } else if (t == "C") {
            path.closeSubpath();
            i += 1;
        } else {
            i += 1;
        }
    }
    return path;
}

// The offset of character k: beyond the list's end its last offset again
// (element 0, the first character's, is always 0).
double Offset(const QVector<double>& offsets, int k)
{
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

void OfdNode::SetUnit(const CT_GraphicUnit* unit, const QRectF& boundary)
{
    m_opacity = qBound(0, unit->Alpha, 255) / 255.0;
    m_clip = boundary.width() > 0 && boundary.height() > 0 ? boundary : QRectF();
}

void OfdNode::BeginUnit(QPainter* painter) const
{
    if (m_opacity < 1.0)
        painter->setOpacity(painter->opacity() * m_opacity);
    if (!m_clip.isNull())
        painter->setClipRect(m_clip, Qt::IntersectClip);
}

OfdPathNode::OfdPathNode(CT_Path* path)
{
    if (!path)
        return;
    SetUnit(path, Pixels(path->Boundary));
    m_origin = QPointF(Bounded(path->Boundary.x() * K), Bounded(path->Boundary.y() * K));
    if (path->Stroke) {
        QColor colour = Qt::black;
        OfdUnits::ColorOf(path->StrokeColor, &colour);
        m_pPen = new QPen(colour);
        m_pPen->setWidth(OfdUnits::ToInt(static_cast<float>(path->LineWidth * static_cast<float>(K))));
    }
    if (path->Fill) {
        QColor colour = Qt::transparent;
        OfdUnits::ColorOf(path->FillColor, &colour);
        m_pBrush = new QBrush(colour, Qt::SolidPattern);
    }
    m_path = ParsePath(path->AbbreviatedData);
    m_path.setFillRule(path->Rule == QLatin1String("Even-Odd") ? Qt::OddEvenFill : Qt::WindingFill);
    m_pTransform = OfdUnits::TransformOf(path->CTM);
}

OfdPathNode::~OfdPathNode()
{
    delete m_pPen;
    delete m_pBrush;
    delete m_pTransform;
}

void OfdPathNode::Draw(QPainter* painter)
{
    painter->save();
    BeginUnit(painter);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(m_pPen ? *m_pPen : QPen(Qt::NoPen));
    painter->setBrush(m_pBrush ? *m_pBrush : QBrush(Qt::NoBrush));
    painter->translate(m_origin);
    WithTransform(painter, m_pTransform, [&] { painter->drawPath(m_path); });
    painter->restore();
}

OfdImageNode::OfdImageNode(CT_Image* image, const QMap<int, CT_MultiMedia*>& media)
    : m_pImage(image)
{
    if (!image)
        return;
    const CT_MultiMedia* entry = media.value(image->ResourceID, nullptr);
    m_pPicture = entry ? entry->Image.get() : nullptr;
    const QRectF& b = image->Boundary;
    m_box = QRectF(OfdUnits::ToInt(b.x() * K), OfdUnits::ToInt(b.y() * K), OfdUnits::ToInt(b.width() * K),
                   OfdUnits::ToInt(b.height() * K));
    // Clipped from the box corner where the picture starts, at full size.
    SetUnit(image, QRectF(m_box.topLeft(), Pixels(b).size()));
    m_pTransform = OfdUnits::TransformOf(image->CTM);
    m_target = m_pTransform ? QRectF(0, 0, K, K) : QRectF(0, 0, m_box.width(), m_box.height());
}

OfdImageNode::~OfdImageNode()
{
    delete m_pTransform;
}

void OfdImageNode::Draw(QPainter* painter)
{
    if (!m_pPicture || m_pPicture->isNull())
        return;
    QRectF source = m_source;
    if (source.width() == 0)
        source.setWidth(m_pPicture->width());
    if (source.height() == 0)
        source.setHeight(m_pPicture->height());
    painter->save();
    BeginUnit(painter);
    painter->translate(m_box.topLeft());
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    WithTransform(painter, m_pTransform, [&] { painter->drawImage(m_target, *m_pPicture, source); });
    painter->restore();
}

OfdTextNode::OfdTextNode(CT_Text* text, const QMap<int, CT_Font*>& fonts, const QMap<int, CT_DrawParm*>& params)
    : m_pText(text)
{
    if (!text)
        return;
    const CT_Font* font = fonts.value(text->Font, nullptr);
    if (font) {
        m_font.setFamily(font->PrivateFamily.isEmpty() ? font->FontName : font->PrivateFamily);
        m_font.setWeight(font->Bold ? QFont::Bold : QFont::Normal);
        m_font.setItalic(font->Italic);
    } else {
        m_font.setFamily(QStringLiteral("New Sun"));
    }
    m_font.setPixelSize(qMax(1, OfdUnits::ToInt(text->Size * K)));
    m_font.setWeight(qBound(0, text->Weight / 10, 99));
    if (!OfdUnits::ColorOf(text->FillColor, &m_color) && text->DrawParam > 0) {
        const CT_DrawParm* param = params.value(text->DrawParam, nullptr);
        if (param)
            OfdUnits::ColorOf(param->FillColor, &m_color);
    }
    m_box = Pixels(text->Boundary);
    SetUnit(text, m_box);
    m_pTransform = OfdUnits::TransformOf(text->CTM);
    FillTextItem();
}

OfdTextNode::~OfdTextNode()
{
    delete m_pTransform;
}

void OfdTextNode::FillTextItem()
{
    m_positions.clear();
    m_characters.clear();
    if (!m_pText)
        return;
    const QFontMetricsF metrics(m_font);
    for (const TextCode* code : m_pText->TextCodes) {
        if (!code)
            continue;
        const double x0 = Bounded(code->X * K);
        const double y0 = Bounded(code->Y * K);
        const QVector<uint> chars = code->Text.toUcs4();
        const bool placed = code->DeltaX.size() > 1 || code->DeltaY.size() > 1;
        double sumX = 0, sumY = 0, advance = 0;
        for (int k = 0; k < chars.size(); ++k) {
            const QString ch = QString::fromUcs4(&chars[k], 1);
            if (placed) {
                sumX += Offset(code->DeltaX, k);
                sumY += Offset(code->DeltaY, k);
                m_positions.append(QPointF(Bounded(x0 + K * sumX), Bounded(y0 + K * sumY)));
            } else {
                // Without spacing, further characters follow at their font advance.
                m_positions.append(QPointF(x0 + advance, y0));
                advance += metrics.horizontalAdvance(ch);
            }
            m_characters.append(ch);
        }
    }
}

void OfdTextNode::Draw(QPainter* painter)
{
    if (m_characters.isEmpty())
        return;
    painter->save();
    BeginUnit(painter);
    painter->setFont(m_font);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    painter->translate(m_box.topLeft());
    painter->setPen(m_color);
    WithTransform(painter, m_pTransform, [&] {
        for (int n = 0; n < m_characters.size(); ++n)
            painter->drawText(m_positions[n], m_characters[n]);
    });
    painter->restore();
}
