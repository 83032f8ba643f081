/*
 * Counts bytes per origin, plus a sum over the non-empty origins, under one mutex; Fits only
 * answers a question, and nothing is counted until Add.
 */
#include "MessageBudget.h"

void MessageBudget::SetShare(qint64 perOrigin)
{
    QMutexLocker lock(&m_mutex);
    m_share = perOrigin > 0 ? perOrigin : 1;
}

qint64 MessageBudget::Share() const
{
    QMutexLocker lock(&m_mutex);
    return m_share;
}

bool MessageBudget::Fits(const QString& origin, qint64 more) const
{
    QMutexLocker lock(&m_mutex);
    if (m_held.value(origin) + more > m_share)
        return false;
    return origin.isEmpty() || m_pages + more <= 2 * m_share;
}

void MessageBudget::Add(const QString& origin, qint64 delta)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_held.find(origin);
    if (it == m_held.end())
        it = m_held.insert(origin, 0);
    *it += delta;
    if (!origin.isEmpty())
        m_pages += delta;
    // An origin back at zero leaves the table, so the table does not grow with origins long gone.
    if (*it <= 0)
        m_held.erase(it);
}

qint64 MessageBudget::Held(const QString& origin) const
{
    QMutexLocker lock(&m_mutex);
    return m_held.value(origin);
}
