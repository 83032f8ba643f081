/*
 * Owns the verification results of a document in a map from signature ID to object. Results are
 * created on first request and deleted by RemoveVerifyResult, Clear or the destructor, so a
 * pointer handed out is good only until then. The two seal searches walk the map in ascending ID
 * order and read the positions stored in each result.
 */
#include "VerifyResultManager.h"

VerifyResultManager::VerifyResultManager() {}

VerifyResultManager::~VerifyResultManager()
{
    Clear();
}

VerifyResult* VerifyResultManager::GetVerifyResult(int id)
{
    if (id < 0)
        return nullptr;
    auto it = m_results.find(id);
    return it == m_results.end() ? nullptr : it->second;
}

VerifyResult* VerifyResultManager::AppendVerifyResult(int id)
{
    if (id < 0)
        return nullptr;
    // Indexing the map inserts a null entry for a new ID, and the reference lets the new object be
    // stored without a second lookup.
    VerifyResult*& slot = m_results[id];
    if (!slot) {
        slot = new VerifyResult();
        slot->m_nSignID = id;
    }
    return slot;
}

int VerifyResultManager::RemoveVerifyResult(int id)
{
    if (id < 0)
        return 0;
    auto it = m_results.find(id);
    if (it == m_results.end())
        return 0;
    // The map holds plain pointers, so erasing the entry alone would leak the object.
    delete it->second;
    m_results.erase(it);
    return 1;
}

void VerifyResultManager::Clear()
{
    for (auto& entry : m_results)
        delete entry.second;
    m_results.clear();
}

unsigned int VerifyResultManager::GetCount() const
{
    return static_cast<unsigned int>(m_results.size());
}

#ifndef TIRVO_SERVICE_BUILD
VerifyResult* VerifyResultManager::HitTest(int page, QPoint point)
{
    for (auto& entry : m_results) {
        VerifyResult* result = entry.second;
        for (unsigned int i = 0; i < result->GetPositionCount(); ++i) {
            const VerifyResult::KXSignPos* pos = result->GetSignPosition(i);
            // Strictly inside: a point on the border does not count.
            const QRect& r = pos->rcPos;
            // QRect::right() is left + width - 1: a box at x 200 with width 100 accepts 201 to
            // 298.
            if (pos->nPage == page && point.x() > r.left() && point.x() < r.right() &&
                point.y() > r.top() && point.y() < r.bottom())
                return result;
        }
    }
    return nullptr;
}

QList<VerifyResult*> VerifyResultManager::WithoutSeal(int pages) const
{
    QList<VerifyResult*> unseen;
    for (const auto& entry : m_results) {
        VerifyResult* result = entry.second;
        bool shown = false;
        for (unsigned int i = 0; i < result->GetPositionCount() && !shown; ++i) {
            const VerifyResult::KXSignPos* pos = result->GetSignPosition(i);
            // Pages count from 0, so a document of 3 pages accepts 0 to 2. One visible place is
            // enough and ends the loop; a result without any place is listed as unseen.
            shown = pos->nPage >= 0 && pos->nPage < pages && pos->rcPos.width() > 0 && pos->rcPos.height() > 0;
        }
        if (!shown)
            unseen.append(result);
    }
    return unseen;
}
#endif
