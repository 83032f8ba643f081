#pragma once

#include <QAbstractScrollArea>
#include <QPoint>
#include <QRect>
#include <QSize>

class PdfViewPrivate;

// Continuous view of all pages of one PDF, one below the other, centred,
// at a zoom factor between 0.2 and 8. Reports the current page and every
// mouse press on a page (in pixels from the page's top-left corner).
class PdfView : public QAbstractScrollArea
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(PdfView)

public:
    explicit PdfView(QWidget* parent = nullptr);
    ~PdfView() override;

    // Opens `path` (local 8-bit encoding) at zoom 1.0. On success page 0
    // becomes current; on failure the document shown before stays as it
    // was. The other pages' sizes follow from a thread of their own.
    // Returns the load result.
    bool loadDocument(const char* path);
    // The last loadDocument failed on a document that needs a password.
    bool needsPassword() const;
    // Shows new bytes of the same document (after signing), keeping page
    // and zoom. False when the bytes cannot be opened (the document shown
    // before stays).
    bool reload(const uchar* data, int len);
    // Leaves the view without a document.
    void closeDocument();

    int pageCount() const;
    // Every page's own size is known (none laid out at the first page's).
    bool allPageSizesRead() const;
    int currentPage() const;
    double zoomFactor() const;
    // Size in pixels of the page's rectangle; (-1, -1) out of range.
    QSize GetPageSize(int page) const;
    // The page's rectangle in document pixels; null out of range.
    QRect pageGeometry(int page) const;
    QSize documentSize() const;

public slots:
    void setZoomFactor(double factor);
    void showPage(int page);
    void nextPage();
    void prePage();

signals:
    void zoomFactorChanged(double zoomFactor);
    void pageNOChanged(int nPage);
    void pageClick(int nPage, QPoint point, Qt::MouseButton b);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
