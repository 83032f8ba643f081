// What walks over the page tree of one loaded file may skip, read once from
// its bytes: the objects whose value, as the object library reads it, holds
// neither "Kids" nor "Annots" (the leaves of a page tree, mostly), where a
// walk that follows kids to collect annotations finds nothing. Also what
// such a walk collects from the whole document, for all its signatures.
#ifndef KX_PAGE_TREE_H
#define KX_PAGE_TREE_H

#include <podofo/podofo.h>

#include <cstdint>
#include <set>
#include <vector>

class CKXPageTree {
public:
    // Starts over unless it already serves `whole`.
    void For(PoDoFo::PdfMemDocument* whole);
    // The object `ref` names in `doc` (the whole document, or a revision
    // read against it that holds `ref` as the whole document does) is such
    // an object, read from the file's bytes as the library reads it, and
    // unchanged since. False whenever that is not certain.
    bool Bare(PoDoFo::PdfMemDocument& doc, const PoDoFo::PdfReference& ref);

    // The whole document's pages' "Annots" held as objects of their own,
    // once collected.
    bool annotsRead = false;
    std::set<PoDoFo::PdfReference> annotArrays;

private:
    enum Fact : uint8_t { kUnknown, kBare, kOther };
    Fact FactAt(size_t pos);

    PoDoFo::PdfMemDocument* m_whole = nullptr;
    size_t m_count = 0;
    std::vector<uint8_t> m_facts;  // by place among the whole document's objects
};

#endif
