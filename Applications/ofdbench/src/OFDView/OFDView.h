// The main window's page view: holds the graphics view of the open document
// and its zoom factor, and forwards its signals.
#pragma once

#include <QHash>
#include <QPointF>
#include <QWidget>

class IPaginEx;
class OFDGraphicsView;

class OFDView : public QWidget {
    Q_OBJECT

public:
    explicit OFDView(QWidget* parent = nullptr);
    // The graphics view goes first, while its signals still reach a whole wrapper.
    ~OFDView() override;

    void Open(IPaginEx* library);
    void Close();
    // 1.25 per step until the factor exceeds 6.0.
    void ZoomIn();
    // 0.8 per step until the factor is below 0.2.
    void ZooOut();
    double GetZoomFactor() const { return m_dZoom; }
    void LoadLastSignature();
    // See OFDGraphicsView::SetSealMarks.
    void SetSealMarks(const QHash<int, int>& marks);
    void NextPage();
    void PrePage();
    void ShowPage(int index);
    // Null while closed.
    OFDGraphicsView* GetGraphicsView() const { return m_pView; }

signals:
    void SealSelected(int signId);
    void PageClick(int nPage, QPointF point, Qt::MouseButton button);
    void PageNOChanged(int page);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    OFDGraphicsView* m_pView = nullptr;
    double m_dZoom = 1.0;
};
