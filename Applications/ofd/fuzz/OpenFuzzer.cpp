// Fuzz target: a package in memory is opened and every page read in full.
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "PaginEx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IPaginEx* p = CreatePaginEx(nullptr);
    if (!p)
        return 0;
    if (p->OpenStream(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)))) {
        for (int i = 0; i < p->GetPageCount(); ++i) {
            p->GetPageSize(i);
            p->ReadPageContent(i);
        }
        for (int i = 0; i < p->GetSignatureCount(); ++i)
            p->GetSignatureTime(i);
    }
    DestroyPaginEx(p);
    return 0;
}
