// One page on the page view's scene: a white page of its size with the
// page's drawing nodes and its seals. The content is read on first paint.
#pragma once

#include <QGraphicsObject>
#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QVector>

#include <memory>

class CT_GraphicUnit;
class CT_Image;
class CT_Path;
class CT_Text;
class Document;
class IPaginEx;
class NodeKeeper;
class OfdNode;
class OfdSealItem;
class Page;
class Signature;
class Signatures_Signature;
class StampAnnot;

class GraphicsOfdItem : public QGraphicsObject {
    Q_OBJECT

public:
    // rect: the page's place and size in scene pixels; the item stays at (0, 0).
    GraphicsOfdItem(const QRectF& rect, Document* document, IPaginEx* library, QGraphicsItem* parent = nullptr);
    ~GraphicsOfdItem() override;

    QRectF boundingRect() const override;
    int type() const override { return UserType + 4; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    virtual void Init();
    // Drops the drawing nodes and has the library release the page's
    // content; the next paint reads and makes them again.
    void Unload();
    // The keeper that bounds the nodes of the view's pages (none: unbounded).
    void SetKeeper(const std::shared_ptr<NodeKeeper>& keeper) { m_keeper = keeper; }

    // Null: a blank page that never loads.
    void SetPage(Page* page) { m_pPage = page; }
    Page* GetPage() const { return m_pPage; }
    void SetPageIndex(int index) { m_nPageIndex = index; }
    int GetPageIndex() const { return m_nPageIndex; }
    void SetSeal(StampAnnot* annot, Signature* signature, Signatures_Signature* entry);
    int GetSealCount() const { return m_seals.size(); }
    // Each seal's mark from its signature's verdict (absent: pending).
    void SetSealMarks(const QHash<int, int>& marks);
    const QVector<OfdSealItem*>& GetSeals() const { return m_seals; }
    int GetNodeCount() const { return m_nodes.size(); }
    // What the page's nodes weigh in nodes: a character drawn costs about a
    // 64th of a node (its position and text).
    int GetWeight() const { return m_weight; }
    bool IsLoaded() const { return m_bLoaded; }
    // A template the page names could not be drawn, or the page's drawing
    // budgets left content out (a note says so on the page).
    bool IsPartMissing() const { return m_bPartMissing; }

    void AddPathNode(CT_Path* path);
    void AddImageNode(CT_Image* image);
    void AddTextNode(CT_Text* text);

signals:
    void SealSelected(int signId);
    void PageClick(int nPage, QPointF point, Qt::MouseButton button);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void DrawMissingNote(QPainter* painter) const;

    QRectF m_rect;
    QVector<OfdNode*> m_nodes;
    int m_weight = 0;
    QVector<OfdSealItem*> m_seals;
    Page* m_pPage = nullptr;
    Document* m_pDocument;
    bool m_bLoaded = false;
    bool m_bPartMissing = false;
    IPaginEx* m_pLibrary;
    int m_nPageIndex = -1;
    std::shared_ptr<NodeKeeper> m_keeper;
};
