/*
 * Draws a signature's seal on a page and lays a mark over it that depends on the verdict. The
 * constructor just computes boxes in page pixels; Draw calls Init while nothing is loaded, and
 * Init turns either a picture or the first page of a nested document into drawing nodes. These
 * nodes are placed relative to the box, so Draw moves the painter to the box corner before using
 * them. The mark is drawn afterwards in page coordinates and depends on the box and the verdict,
 * not on whether the picture could be loaded.
 */
#include "OfdSealItem.h"

#include "../util.h"
#include "OfdNode.h"
#include "PaginEx.h"
#include "TLog.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPen>

using OfdUnits::Bounded;
using OfdUnits::K;

OfdSealItem::OfdSealItem(StampAnnot* annot, Signature* signature, Signatures_Signature* entry, IPaginEx* library)
    : m_pAnnot(annot), m_pSignature(signature), m_pEntry(entry), m_pLibrary(library)
{
    // Both boxes stay empty without an annotation, and DrawMark then draws nothing.
    if (!annot)
        return;
    const QRectF& b = annot->Boundary;
    const QRectF& c = annot->Clip;
    m_box = QRectF(Bounded(b.x() * K), Bounded(b.y() * K), Bounded(b.width() * K), Bounded(b.height() * K));
    // The clip is given relative to the boundary, so the box corner is added to get page pixels
    // for TestHit.
    m_clipBox = QRectF(m_box.x() + Bounded(c.x() * K), m_box.y() + Bounded(c.y() * K), Bounded(c.width() * K),
                       Bounded(c.height() * K));
}

OfdSealItem::~OfdSealItem()
{
    // The nodes belong to this item; the annotation, signature, entry and library are not deleted
    // here.
    qDeleteAll(m_nodes);
}

int OfdSealItem::GetSignId() const
{
    return m_pEntry ? m_pEntry->ID : -1;
}

bool OfdSealItem::TestHit(const QPointF& point) const
{
    const QRectF& r = (m_clipBox.width() > 0 && m_clipBox.height() > 0) ? m_clipBox : m_box;
    // Edges count as inside.
    return point.x() >= r.left() && point.x() <= r.right() && point.y() >= r.top() && point.y() <= r.bottom();
}

void OfdSealItem::Init()
{
    // The early returns leave m_bLoaded false, so the next Draw tries again.
    if (!m_pAnnot || !m_pSignature || !m_pSignature->SignedInfo) {
        TLOG_ERROR << "Not Stamp Info";
        return;
    }
    SealImage* picture = m_pSignature->SignedInfo->SealImage;
    if (!picture) {
        if (!m_pLibrary || !m_pEntry || !m_pLibrary->ParserESeal(m_pEntry->ID)) {
            TLOG_INFO << "ParserESeal Failed";
            return;
        }
        // The picture is read again because the pointer fetched before ParserESeal was null.
        picture = m_pSignature->SignedInfo->SealImage;
        if (!picture)
            return;
    }
    if (picture->Type.compare(QLatin1String("ofd"), Qt::CaseInsensitive) == 0 && picture->SealOfd) {
        IPaginEx* nested = picture->SealOfd;
        OFD* model = nested->GetOFD();
        if (model && !model->DocBodies.isEmpty() && model->DocBodies[0])
            m_pSealDocument = model->DocBodies[0]->Document;
        Page* page = nested->GetPage(0);
        // Layers must be filled before the nodes are built from them, so the content is read first
        // if there are none yet.
        if (page && page->Layers.isEmpty())
            nested->ReadPageContent(0);
        if (page)
            OfdUnits::AddBlockNodes(OfdUnits::DrawingOrder(page->Layers), m_pSealDocument, m_nodes);
        FitSealPage(nested->GetPageSize(0), *picture);
        m_bLoaded = true;
        return;
    }
    if (!picture->Image)
        return;
    OfdImageNode* node = new OfdImageNode;
    node->SetPicture(picture->Image);
    // The target starts at (0, 0) because Draw has already moved the painter to the box corner.
    node->SetTarget(QRectF(0, 0, OfdUnits::ToInt(m_box.width()), OfdUnits::ToInt(m_box.height())));
    const QRectF& clip = m_pAnnot->Clip;
    if (clip.width() > 0 && clip.height() > 0) {
        node->SetTarget(QRectF(Bounded(clip.x() * K), Bounded(clip.y() * K), Bounded(clip.width() * K),
                               Bounded(clip.height() * K)));
        // A seal without a size in mm cannot map the clip: its whole picture is shown.
        if (picture->Width > 0 && picture->Height > 0) {
            const double w = picture->Image->width();
            const double h = picture->Image->height();
            // The clip in mm becomes a part of the picture in its own pixels: for a picture 400
            // pixels and 40 mm wide, a clip starting at 10 mm starts at pixel 100.
            node->SetSource(QRectF(OfdUnits::ToInt(w * clip.x() / picture->Width),
                                   OfdUnits::ToInt(h * clip.y() / picture->Height),
                                   OfdUnits::ToInt(w * clip.width() / picture->Width),
                                   OfdUnits::ToInt(h * clip.height() / picture->Height)));
        }
    }
    m_nodes.append(node);
    m_bLoaded = true;
}

void OfdSealItem::FitSealPage(const QSizeF& page, const SealImage& picture)
{
    // Without a usable page size the scale stays 1 and m_sealClip stays empty, so Draw sets no
    // clip. It also saves the divisions below from a zero.
    if (page.width() <= 0 || page.height() <= 0)
        return;
    // Like a picture seal: the whole page in the box, or, with a clip, the
    // page at the seal's size in mm showing only the clipped part.
    const QRectF& clip = m_pAnnot->Clip;
    QSizeF size = m_pAnnot->Boundary.size();
    m_sealClip = QRectF(0, 0, m_box.width(), m_box.height());
    if (clip.width() > 0 && clip.height() > 0) {
        m_sealClip = QRectF(Bounded(clip.x() * K), Bounded(clip.y() * K), Bounded(clip.width() * K),
                            Bounded(clip.height() * K));
        if (picture.Width > 0 && picture.Height > 0)
            size = QSizeF(picture.Width, picture.Height);
    }
    // The axes are scaled separately: a size of 40 by 40 over a page of 20 by 80 gives 2 and 0.5,
    // which stretches the page to fill the box.
    m_scale = QSizeF(size.width() / page.width(), size.height() / page.height());
}

void OfdSealItem::Draw(QPainter* painter)
{
    if (!m_bLoaded)
        Init();
    painter->save();
    painter->translate(m_box.topLeft());
    painter->setOpacity(0.85);
    // The clip is set before scaling because m_sealClip is in box pixels, not in those of the
    // seal's page. For a picture seal it is empty and the node's target does the limiting.
    if (!m_sealClip.isEmpty())
        painter->setClipRect(m_sealClip, Qt::IntersectClip);
    painter->scale(m_scale.width(), m_scale.height());
    for (OfdNode* node : m_nodes)
        node->Draw(painter);
    // Restoring first brings back page coordinates and drops the seal's clip and opacity, which
    // DrawMark relies on.
    painter->restore();
    DrawMark(painter);
}

void OfdSealItem::DrawMark(QPainter* painter) const
{
    if (m_mark == VALID || m_box.isEmpty())
        return;
    // Indexed by Mark, so the order must follow the enum; the empty entry holds the place of
    // VALID, which has returned above.
    static const struct {
        QColor colour;
        const char* text;
    } marks[] = {{QColor(110, 110, 110), "未验证"}, {}, {QColor(200, 0, 0), "签名无效"}, {QColor(230, 120, 0), "未全覆盖"}};
    const auto& mark = marks[m_mark];
    painter->save();
    painter->setOpacity(1.0);
    const qreal width = qMax<qreal>(2, qMin(m_box.width(), m_box.height()) / 20);
    painter->setPen(QPen(mark.colour, width, m_mark == PENDING ? Qt::DashLine : Qt::SolidLine));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(m_box);
    if (m_mark == INVALID) {
        painter->drawLine(m_box.topLeft(), m_box.bottomRight());
        painter->drawLine(m_box.topRight(), m_box.bottomLeft());
    }
    QFont font = painter->font();
    font.setPixelSize(qBound(10, int(m_box.height() / 6), 40));
    font.setBold(true);
    painter->setFont(font);
    const QString text = QString::fromUtf8(mark.text);
    // Measured after setFont, since the metrics follow the painter's current font.
    QRectF label = painter->fontMetrics().boundingRect(text);
    label.adjust(-3, -1, 3, 1);
    // The label's lower edge ends one line width above the box's: with the bottom at 200, a height
    // of 22 and a width of 3, the centre is at 186 and the edge at 197.
    label.moveCenter(QPointF(m_box.center().x(), m_box.bottom() - label.height() / 2 - width));
    painter->fillRect(label, QColor(255, 255, 255, 220));
    painter->setPen(mark.colour);
    painter->drawText(label, Qt::AlignCenter, text);
    painter->restore();
}
