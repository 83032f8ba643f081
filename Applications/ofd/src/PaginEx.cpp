/*
 * Creates and destroys the implementation behind IPaginEx; a failed creation gives null, not an
 * exception.
 */
#include "PaginEx.h"

#include "PaginExImpl.h"

IPaginEx* CreatePaginEx(IOfdEvent* event)
{
    try {
        return new PaginImpl(event);
    } catch (...) {
        return nullptr;
    }
}

void DestroyPaginEx(IPaginEx*& p)
{
    if (!p)
        return;
    delete p;
    p = nullptr;
}
