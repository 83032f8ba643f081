// Opens an OFD package as the program does, has every page item drawn (as
// scrolling through the document would; at a tenth of its size, or at the
// scale given after the package) and prints the process's peak
// memory in MiB, the drawing nodes made over all pages, the seconds taken,
// the pages that note content not drawn, the longest paint of a page in
// seconds and the library's budget messages, one per line.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <sys/resource.h>

#include "OFDView/GraphicsOfdItem.h"
#include "OFDView/OFDGraphicsView.h"
#include "OFDView/OFDView.h"
#include "PaginEx.h"

int main(int argc, char* argv[])
{
    // A reader that runs away fails here instead of swapping.
    const rlim_t cap = 3ULL << 30;
    rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QElapsedTimer clock;
    clock.start();
    IPaginEx* library = CreatePaginEx(nullptr);
    if (!library->Open(QString::fromLocal8Bit(argv[1])))
        return 3;
    qint64 nodes = 0;
    int partMissing = 0;
    qint64 longestPaint = 0;
    {
        OFDView view;
        view.resize(1000, 800);
        view.Open(library);
        const double scale = argc > 2 ? QString::fromLocal8Bit(argv[2]).toDouble() : 0.1;
        QImage image;
        for (GraphicsOfdItem* item : view.GetGraphicsView()->GetPageItems()) {
            const QSize size = (item->boundingRect().size() * scale).toSize().expandedTo(QSize(1, 1));
            if (image.width() < size.width() || image.height() < size.height())
                image = QImage(size.expandedTo(image.size()), QImage::Format_RGB32);
            QElapsedTimer paint;
            paint.start();
            QPainter painter(&image);
            painter.scale(scale, scale);
            // Each page on the image, not where the view places it.
            painter.translate(-item->boundingRect().topLeft());
            item->paint(&painter, nullptr, nullptr);
            longestPaint = qMax(longestPaint, paint.elapsed());
            nodes += item->GetNodeCount();
            partMissing += item->IsPartMissing();
        }
    }
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    QTextStream out(stdout);
    out << "peak " << usage.ru_maxrss / 1024 << "\n";
    out << "nodes " << nodes << "\n";
    out << "seconds " << clock.elapsed() / 1000.0 << "\n";
    out << "partMissing " << partMissing << "\n";
    out << "longestPaint " << longestPaint / 1000.0 << "\n";
    for (const QString& message : library->BudgetMessages())
        out << message << "\n";
    out.flush();
    DestroyPaginEx(library);
    return 0;
}
