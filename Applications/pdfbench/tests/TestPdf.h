#pragma once

#include <QByteArray>
#include <QColor>
#include <QRectF>
#include <QString>
#include <QVector>

// Writes small PDFs for tests: pages of any size, media box origin and
// /Rotate, filled with solid boxes given in PDF user space.
struct TestBox
{
    QRectF rect;  // x, y from the media box's lower-left corner, in points
    QColor color;
};

struct TestPage
{
    double width = 595;
    double height = 842;
    int rotate = 0;
    double originX = 0;  // lower-left corner of the media box
    double originY = 0;
    QVector<TestBox> boxes;
};

namespace TestPdf {
// A complete PDF with a classic cross-reference table. `declaredCount`
// overrides the page tree's /Count (to make broken trees); -1 keeps it true.
QByteArray Make(const QVector<TestPage>& pages, int declaredCount = -1);
// `count` A4 pages, each with a box whose colour depends on the page.
QByteArray MakeA4(int count);
bool Write(const QString& path, const QByteArray& bytes);
}
