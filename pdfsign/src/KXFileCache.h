// What the checks of one loaded file's signatures share, read once from
// its bytes and its whole document whatever signature asks: the
// references each definition makes, the page tree, the texts and ends of
// definitions. Belongs to one parse of one file's bytes.
#ifndef KX_FILE_CACHE_H
#define KX_FILE_CACHE_H

#include <podofo/podofo.h>

#include <map>
#include <string>

#include "KXPageTree.h"
#include "KXUseIndex.h"

class CKXFileCache {
public:
    // Starts over unless it already serves `whole` loaded from these bytes.
    void For(PoDoFo::PdfMemDocument* whole, const char* bytes, size_t length);
    const char* Data() const { return uses.Data(); }
    size_t Size() const { return uses.Size(); }

    CKXUseIndex uses;
    CKXPageTree pages;
    // Where the definition read at an offset ends (0: not known), for
    // documents not loaded by this layer's own loader.
    std::map<PoDoFo::pdf_int64, size_t> ends;
    // The text of the whole file's definition read at an offset: each
    // signed revision's own definition is compared with it.
    std::map<PoDoFo::pdf_int64, std::string> texts;
};

#endif
