// Draws every page of an OFD package at 100 % as the page view's items do
// (content read on first paint, then drawn), each on its own white picture.
// Prints the pages drawn, the ink (pixels not white, summed over the pages)
// for the caller to check, and the drawing time in milliseconds (opening
// excluded).
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cstdio>

#include "OFDView/GraphicsOfdItem.h"
#include "PaginEx.h"
#include "util.h"

namespace {

long long Ink(const QImage& image)
{
    long long ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            ink += (line[x] & 0xFFFFFF) != 0xFFFFFF;
    }
    return ink;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: %s PACKAGE.ofd\n", argv[0]);
        return 2;
    }
    IPaginEx* library = CreatePaginEx(nullptr);
    if (!library->Open(QString::fromLocal8Bit(argv[1]))) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        DestroyPaginEx(library);
        return 1;
    }
    Document* document = library->GetOFD()->DocBodies[0]->Document;
    const int pages = library->GetPageCount();
    long long ink = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < pages; ++i) {
        const QSizeF mm = library->GetPageSize(i);
        GraphicsOfdItem item(QRectF(0, 0, mm.width() * OfdUnits::K, mm.height() * OfdUnits::K), document, library);
        item.SetPageIndex(i);
        item.SetPage(library->GetPage(i));
        QImage image(int(item.boundingRect().width()), int(item.boundingRect().height()), QImage::Format_RGB32);
        QPainter painter(&image);
        item.paint(&painter, nullptr, nullptr);
        painter.end();
        ink += Ink(image);
    }
    const qint64 ms = timer.elapsed();
    library->Close();
    DestroyPaginEx(library);
    printf("pages %d ink %lld ms %lld\n", pages, ink, static_cast<long long>(ms));
    return 0;
}
