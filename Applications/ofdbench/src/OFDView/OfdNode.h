// Drawing nodes: one graphic object of the page model prepared once as Qt
// objects and replayed on every paint. Coordinates are page pixels from the
// page's (or seal's) corner; each node sits at its object's Boundary origin.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QMap>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <QVector>

class CT_DrawParm;
class CT_Font;
class CT_GraphicUnit;
class CT_Image;
class CT_MultiMedia;
class CT_Path;
class CT_Text;
class QImage;
class QPainter;

class OfdNode {
public:
    virtual ~OfdNode() = default;
    // Saves and restores the painter state.
    virtual void Draw(QPainter* painter) = 0;

protected:
    // The object's Alpha (0..255) and its Boundary in page pixels; a
    // Boundary without area clips nothing.
    void SetUnit(const CT_GraphicUnit* unit, const QRectF& boundary);
    // Applies opacity and clip to a saved painter, before any translation.
    void BeginUnit(QPainter* painter) const;

private:
    double m_opacity = 1.0;
    QRectF m_clip;
};

class OfdPathNode : public OfdNode {
public:
    // A null path draws nothing. The path must outlive the node.
    explicit OfdPathNode(CT_Path* path);
    ~OfdPathNode() override;
    void Draw(QPainter* painter) override;

    const QPainterPath& GetPath() const { return m_path; }
    const QPen* GetPen() const { return m_pPen; }
    const QBrush* GetBrush() const { return m_pBrush; }

private:
    OfdPathNode(const OfdPathNode&) = delete;
    OfdPathNode& operator=(const OfdPathNode&) = delete;

    QPainterPath m_path;
    QPen* m_pPen = nullptr;
    QBrush* m_pBrush = nullptr;
    QTransform* m_pTransform = nullptr;
    QPointF m_origin;
};

class OfdImageNode : public OfdNode {
public:
    // Every field empty: the seal item fills picture and rectangles.
    OfdImageNode() = default;
    OfdImageNode(CT_Image* image, const QMap<int, CT_MultiMedia*>& media);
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
    QRectF m_box;
    QRectF m_target;
    QRectF m_source;
    QTransform* m_pTransform = nullptr;
};

class OfdTextNode : public OfdNode {
public:
    // A null text draws nothing; a font ID the map lacks gives "New Sun".
    OfdTextNode(CT_Text* text, const QMap<int, CT_Font*>& fonts, const QMap<int, CT_DrawParm*>& params);
    ~OfdTextNode() override;
    void Draw(QPainter* painter) override;
    // Baseline origin of every character, in order across all text codes. A
    // code's offset list shorter than its text repeats its last offset.
    void FillTextItem();

    const QFont& GetFont() const { return m_font; }
    const QColor& GetColor() const { return m_color; }
    const QVector<QPointF>& GetPositions() const { return m_positions; }

private:
    OfdTextNode(const OfdTextNode&) = delete;
    OfdTextNode& operator=(const OfdTextNode&) = delete;

    CT_Text* m_pText = nullptr;
    QFont m_font;
    QColor m_color = Qt::black;
    QRectF m_box;
    QTransform* m_pTransform = nullptr;
    QVector<QPointF> m_positions;
    QVector<QString> m_characters;
};
