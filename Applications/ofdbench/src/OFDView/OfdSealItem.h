// One seal appearance of one signature on one page: the seal picture,
// decoded through the library on first draw, drawn at 85 % opacity. A seal
// that is an OFD package has its first page fitted into the box, as a
// picture is. Until its signature reads valid a mark over it says so.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVector>

class CT_GraphicUnit;
class CT_Image;
class CT_Path;
class CT_Text;
class Document;
class IPaginEx;
class OfdNode;
class QPainter;
class SealImage;
class Signature;
class Signatures_Signature;
class StampAnnot;

class OfdSealItem {
public:
    // The signature's verdict as the seal shows it: a valid one is drawn as
    // it is, the others carry a mark over the picture.
    enum Mark { PENDING, VALID, INVALID, UNCOVERED };

    // Nothing is decoded yet; null pointers make an item that draws nothing.
    OfdSealItem(StampAnnot* annot, Signature* signature, Signatures_Signature* entry, IPaginEx* library);
    ~OfdSealItem();

    // point in page pixels; the clip decides when it is not empty.
    bool TestHit(const QPointF& point) const;
    // The painter is at the page's top-left corner.
    void Draw(QPainter* painter);
    // The signature ID; -1 without an entry.
    int GetSignId() const;
    bool IsLoaded() const { return m_bLoaded; }
    Mark GetMark() const { return m_mark; }
    void SetMark(Mark mark) { m_mark = mark; }

    void Init();

private:
    void FitSealPage(const QSizeF& page, const SealImage& picture);
    void DrawMark(QPainter* painter) const;
    OfdSealItem(const OfdSealItem&) = delete;
    OfdSealItem& operator=(const OfdSealItem&) = delete;

    StampAnnot* m_pAnnot;
    Signature* m_pSignature;
    Signatures_Signature* m_pEntry;
    QVector<OfdNode*> m_nodes;
    QRectF m_box;
    QRectF m_clipBox;
    Document* m_pSealDocument = nullptr;
    // An OFD seal's page pixels to box pixels, and the part of the box shown.
    QSizeF m_scale{1, 1};
    QRectF m_sealClip;
    bool m_bLoaded = false;
    Mark m_mark = PENDING;
    IPaginEx* m_pLibrary;
};
