#include "UnseenSignatures.h"

#include "PaginEx.h"

#include <QSet>

QVector<UnseenSignatures::Item> UnseenSignatures::Find(IPaginEx* library)
{
    QVector<Item> items;
    OFD* model = library ? library->GetOFD() : nullptr;
    const DocBody* body = model && !model->DocBodies.isEmpty() ? model->DocBodies[0] : nullptr;
    if (!body || !body->Signatures)
        return items;
    QSet<int> pages;
    if (body->Document)
        for (const CT_Page* page : body->Document->Pages)
            if (page)
                pages.insert(page->ID);
    for (const auto& entry : body->Signatures->Entries) {
        bool placed = false;
        if (entry.second && entry.second->SignedInfo)
            for (const StampAnnot* stamp : entry.second->SignedInfo->StampAnnots)
                placed = placed || (stamp && pages.contains(stamp->PageRef) && !stamp->Boundary.isEmpty());
        // A seal is drawn only with a picture; a value of type "Sign" has none.
        const bool drawn = placed && library->ParserESeal(entry.first->ID);
        // Numbered in the order they were added, without the gaps of their IDs.
        items.append({entry.first->ID, QString::number(items.size() + 1), CHECKING, drawn});
    }
    return items;
}
