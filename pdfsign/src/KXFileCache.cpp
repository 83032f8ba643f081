/*
 * Clears the per-offset ends and texts when the bytes' address or length changes, tested before
 * uses.For runs.
 */
#include "KXFileCache.h"

void CKXFileCache::For(PoDoFo::PdfMemDocument* whole, const char* bytes, size_t length) {
    const bool same = uses.Data() == bytes && uses.Size() == length;
    uses.For(whole, bytes, length);
    pages.For(whole);
    if (same) return;
    ends.clear();
    texts.clear();
}
