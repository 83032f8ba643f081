/*
 * Draws a page item into an image without a window and measures how far two images differ.
 * RenderPage builds an item for one page and passes it to Render; SvgShare runs rsvg-convert on an
 * SVG at the same pixel size, stores both pictures through Keep and compares them with
 * DifferingShare. A failed step in SvgShare gives 1.0, the largest share, so it cannot pass for
 * agreement.
 */
#include "PagePixels.h"

#include "OFDView/GraphicsOfdItem.h"
#include "OfdTestDoc.h"
#include "PaginEx.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>

namespace PagePixels {

QImage Render(GraphicsOfdItem* item)
{
    const QRectF r = item->boundingRect();
    // Adding 0.5 before the cut rounds to the nearest pixel: 793.70 becomes 794.
    QImage image(int(r.width() + 0.5), int(r.height() + 0.5), QImage::Format_ARGB32);
    image.fill(Qt::gray);
    QPainter painter(&image);
    // The rectangle may start far from (0, 0), such as at y 1142 for a second page; unshifted,
    // that page would miss the image.
    painter.translate(-r.topLeft());
    item->paint(&painter, nullptr, nullptr);
    return image;
}

QImage RenderPage(OfdTestDoc& doc, int page, const QSizeF& mm)
{
    Document* d = doc.Library()->GetOFD()->DocBodies[0]->Document;
    GraphicsOfdItem item(QRectF(0, 0, mm.width() * K, mm.height() * K), d, doc.Library());
    item.SetPageIndex(page);
    item.SetPage(doc.Library()->GetPage(page));
    return Render(&item);
}

double DifferingShare(const QImage& a, const QImage& b, int tolerance)
{
    if (a.size() != b.size())
        return 1.0;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            differing += std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                         std::abs(qBlue(p) - qBlue(q)) > tolerance;
        }
    }
    return double(differing) / (a.width() * a.height());
}

void Keep(const QImage& image, const QString& name)
{
    QDir().mkpath(TIRVO_BINARY_DIR "/screenshots");
    image.save(QString(TIRVO_BINARY_DIR "/screenshots/ofdbench-%1.png").arg(name));
}

bool HaveRsvg()
{
    return !QStandardPaths::findExecutable("rsvg-convert").isEmpty();
}

double SvgShare(const QImage& ours, const QByteArray& svg, const QString& name)
{
    QTemporaryDir tmp;
    const QString in = tmp.filePath("page.svg");
    const QString out = tmp.filePath("page.png");
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(svg) != svg.size())
        return 1.0;
    // Closing flushes the text to disk before the other process reads it.
    file.close();
    QProcess p;
    p.start(QStandardPaths::findExecutable("rsvg-convert"),
            {"-w", QString::number(ours.width()), "-h", QString::number(ours.height()), "-b", "white", "-f", "png",
             "-o", out, in});
    // False also when the program did not start or ran longer than 60 seconds.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return 1.0;
    const QImage mine = ours.convertToFormat(QImage::Format_RGB32);
    // A picture that cannot be loaded becomes a null image; its size differs, so the share is 1.0.
    const QImage theirs = QImage(out).convertToFormat(QImage::Format_RGB32);
    Keep(mine, QString("svg-%1-ours").arg(name));
    Keep(theirs, QString("svg-%1-svg").arg(name));
    return DifferingShare(mine, theirs, 48);
}

}  // namespace PagePixels
