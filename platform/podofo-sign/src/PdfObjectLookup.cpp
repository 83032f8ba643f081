/*
 * Finds objects by reference or by number with a binary search over a sorted object list. The
 * calls that take a document first test whether it is a PdfFileDocument, which answers through its
 * own methods; any other document has its object list searched.
 */
#include "PdfObjectLookup.h"

#include <algorithm>

#include "PdfFileDocument.h"

namespace PoDoFo {

namespace {

// The search needs the list in order, so Sort runs first, through a const_cast: a lookup may
// reorder a list passed as const, and an index held from before may no longer fit.
TCIVecObjects LowerBound(const PdfVecObjects& objects, const PdfReference& ref) {
    const_cast<PdfVecObjects&>(objects).Sort();
    return std::lower_bound(objects.begin(), objects.end(), ref,
                            [](const PdfObject* obj, const PdfReference& r) { return obj->Reference() < r; });
}

}  // namespace

// An absent ref gives the list's size, one past the last index.
size_t PdfObjectLookup::Place(const PdfVecObjects& objects, const PdfReference& ref) {
    const TCIVecObjects it = LowerBound(objects, ref);
    if (it == objects.end() || (*it)->Reference() != ref) return objects.GetSize();
    return static_cast<size_t>(it - objects.begin());
}

PdfObject* PdfObjectLookup::In(const PdfVecObjects& objects, const PdfReference& ref) {
    const TCIVecObjects it = LowerBound(objects, ref);
    return it != objects.end() && (*it)->Reference() == ref ? *it : nullptr;
}

PdfObject* PdfObjectLookup::Number(const PdfVecObjects& objects, uint32_t number) {
    // References order by number, then generation, so generation 0 leads to the lowest one held:
    // with only 7 2 in the list, asking for 7 finds it.
    const TCIVecObjects it = LowerBound(objects, PdfReference(number, 0));
    return it != objects.end() && (*it)->Reference().ObjectNumber() == number ? *it : nullptr;
}

PdfObject* PdfObjectLookup::In(PdfMemDocument& doc, const PdfReference& ref) {
    if (PdfFileDocument* file = dynamic_cast<PdfFileDocument*>(&doc)) return file->Find(ref);
    return In(doc.GetObjects(), ref);
}

PdfObject* PdfObjectLookup::Number(PdfMemDocument& doc, uint32_t number) {
    if (PdfFileDocument* file = dynamic_cast<PdfFileDocument*>(&doc)) return file->FindNumber(number);
    return Number(doc.GetObjects(), number);
}

const PdfObject* PdfObjectLookup::Peek(PdfMemDocument& doc, const PdfReference& ref) {
    if (PdfFileDocument* file = dynamic_cast<PdfFileDocument*>(&doc)) return file->Peek(ref);
    return In(doc.GetObjects(), ref);
}

const PdfObject* PdfObjectLookup::PeekNumber(PdfMemDocument& doc, uint32_t number) {
    if (PdfFileDocument* file = dynamic_cast<PdfFileDocument*>(&doc)) return file->PeekNumber(number);
    return Number(doc.GetObjects(), number);
}

}  // namespace PoDoFo
