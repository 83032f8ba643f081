// Opens an OFD package through libPaginEx and reads every page in full,
// printing the wall time and the peak resident memory.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <sys/resource.h>

#include "PaginEx.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: %s PACKAGE.ofd [rounds]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? atoi(argv[2]) : 1;
    IPaginEx* p = CreatePaginEx(nullptr);
    QElapsedTimer timer;
    qint64 best = -1;
    int pages = 0;
    for (int r = 0; r < rounds; ++r) {
        timer.start();
        if (!p->Open(QString::fromLocal8Bit(argv[1]))) {
            fprintf(stderr, "cannot open %s\n", argv[1]);
            return 1;
        }
        pages = p->GetPageCount();
        for (int i = 0; i < pages; ++i)
            p->ReadPageContent(i);
        qint64 ms = timer.elapsed();
        best = best < 0 || ms < best ? ms : best;
        p->Close();
    }
    DestroyPaginEx(p);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("pages %d  open+read %lld ms (best of %d)  peak RSS %ld MiB\n", pages, static_cast<long long>(best),
           rounds, usage.ru_maxrss / 1024);
    return 0;
}
