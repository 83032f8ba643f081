// The pages of the open document one below the other, centred on the view
// width at opening; reports the page at the reading line (40 % down).
#pragma once

#include <QGraphicsView>
#include <QHash>
#include <QPointF>
#include <QVector>

#include <memory>

class GraphicsOfdItem;
class NodeKeeper;
class IPaginEx;
class OFDScene;
class OFDView;

class OFDGraphicsView : public QGraphicsView {
    Q_OBJECT

public:
    // The wrapper gets the zoom steps of Control + wheel.
    explicit OFDGraphicsView(OFDView* wrapper);
    ~OFDGraphicsView() override;

    // One item per page of the document's page list; nothing without a model.
    void Open(IPaginEx* library);
    // Adds the seals of the newest signature to their pages.
    void LoadLastSignature();
    // Signature ID -> OfdSealItem::Mark for every seal shown; absent: pending.
    void SetSealMarks(const QHash<int, int>& marks);
    void ShowPage(int index);
    void NextPage();
    void PrePage();
    void Zoom(double factor);

    const QVector<GraphicsOfdItem*>& GetPageItems() const { return m_items; }
    int GetCurrentPage() const { return m_nCurrentPage; }

signals:
    void SealSelected(int signId);
    void PageClick(int nPage, QPointF point, Qt::MouseButton button);
    void PageNOChanged(int page);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    OFDScene* m_pScene;
    IPaginEx* m_pLibrary = nullptr;
    int m_nCurrentPage = -1;
    QVector<GraphicsOfdItem*> m_items;
    // Shared with the page items, which may outlive the view's members.
    std::shared_ptr<NodeKeeper> m_keeper;
    OFDView* m_pWrapper;
};
