// One whole open of an OFD package through libPaginEx, as a program that
// shows it would do: open, read every page in full, close. Prints what was
// read so that the caller can check it; timing is the caller's (run.sh
// times whole processes).
#include <QCoreApplication>

#include <cstdio>

#include "PaginEx.h"

namespace {

int CountUnits(const CT_PageBlock* block)
{
    int count = block->GraphicUnits.size();
    for (const PageBlock* inner : block->PageBlocks)
        count += CountUnits(inner);
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: %s PACKAGE.ofd\n", argv[0]);
        return 2;
    }
    IPaginEx* p = CreatePaginEx(nullptr);
    if (!p->Open(QString::fromLocal8Bit(argv[1]))) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        DestroyPaginEx(p);
        return 1;
    }
    const int pages = p->GetPageCount();
    long long units = 0;
    for (int i = 0; i < pages; ++i) {
        p->ReadPageContent(i);
        if (const Page* page = p->GetPage(i))
            for (const Layer* layer : page->Layers)
                units += CountUnits(layer);
    }
    p->Close();
    DestroyPaginEx(p);
    printf("pages %d units %lld\n", pages, units);
    return 0;
}
