// The verification results of one document by signature ID (ascending), with
// the search for the seal under a point of a page. Not locked: the owner
// serialises access.
#pragma once

#include <map>

#ifndef TIRVO_SERVICE_BUILD
#include <QPoint>
#endif

#include "VerifyResult.h"

class VerifyResultManager {
public:
    VerifyResultManager();
    virtual ~VerifyResultManager();

    // NULL for a negative or unknown ID.
    VerifyResult* GetVerifyResult(int id);
    // The stored result of id, or a new one stored under it; NULL for id < 0.
    VerifyResult* AppendVerifyResult(int id);
    // 1 when a result was deleted, 0 for a negative or unknown ID.
    int RemoveVerifyResult(int id);
    void Clear();
    unsigned int GetCount() const;

#ifndef TIRVO_SERVICE_BUILD
    // The result with the lowest ID that has a seal on page whose rectangle
    // holds point strictly inside; NULL when none.
    VerifyResult* HitTest(int page, QPoint point);
    // The results, by ascending ID, that show no seal: none of their places
    // is a box of some size on one of the document's pages.
    QList<VerifyResult*> WithoutSeal(int pages) const;
#endif

private:
    VerifyResultManager(const VerifyResultManager&) = delete;
    VerifyResultManager& operator=(const VerifyResultManager&) = delete;

    std::map<int, VerifyResult*> m_results;
};
