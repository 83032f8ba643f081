#include "OriginShare.h"

#include <algorithm>

#include "WorkerPool.h"

OriginShare::OriginShare(WorkerPool& pool) : m_pool(pool) {}

void OriginShare::SetWorkers(int maxWorkers)
{
    QMutexLocker lock(&m_mutex);
    m_workers = std::max(maxWorkers, 1);
    m_share = ShareOf(m_workers);
    m_pagesShare = PagesShareOf(m_workers);
}

int OriginShare::ShareOf(int maxWorkers)
{
    return maxWorkers > 1 ? maxWorkers / 2 : 1;
}

int OriginShare::PagesShareOf(int maxWorkers)
{
    return std::max(maxWorkers - std::max(maxWorkers / 4, 1), 1);
}

bool OriginShare::HasRoom(const QString& origin, const Origin& entry) const
{
    return m_running < m_workers && entry.running < m_share && (origin.isEmpty() || m_pagesRunning < m_pagesShare);
}

void OriginShare::Start(const QString& origin, qint64 client, std::function<void()> job)
{
    {
        QMutexLocker lock(&m_mutex);
        Origin& entry = m_origins[origin];
        if (!entry.waiting.empty() || !HasRoom(origin, entry)) {
            entry.waiting.push_back(Job{client, std::move(job)});
            return;
        }
        ++entry.running;
        ++m_running;
        if (!origin.isEmpty())
            ++m_pagesRunning;
    }
    Run(origin, std::move(job));
}

void OriginShare::Run(const QString& origin, std::function<void()> job)
{
    m_pool.Start([this, origin, job = std::move(job)]() {
        job();
        Finished(origin);
    });
}

bool OriginShare::TakeNext(QString* origin, Job* job)
{
    // Local programs first: the reserve is theirs.
    auto take = [&](QHash<QString, Origin>::iterator it) {
        if (it == m_origins.end() || it->waiting.empty() || !HasRoom(it.key(), *it))
            return false;
        *origin = it.key();
        *job = std::move(it->waiting.front());
        it->waiting.pop_front();
        ++it->running;
        ++m_running;
        if (!origin->isEmpty())
            ++m_pagesRunning;
        return true;
    };
    if (take(m_origins.find(QString())))
        return true;
    for (auto it = m_origins.begin(); it != m_origins.end(); ++it)
        if (take(it))
            return true;
    return false;
}

void OriginShare::Finished(const QString& origin)
{
    QString nextOrigin;
    Job next{0, nullptr};
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_origins.find(origin);
        if (it == m_origins.end())
            return;
        --it->running;
        --m_running;
        if (!origin.isEmpty())
            --m_pagesRunning;
        if (it->running == 0 && it->waiting.empty())
            m_origins.erase(it);
        if (!TakeNext(&nextOrigin, &next))
            return;
    }
    Run(nextOrigin, std::move(next.run));
}

int OriginShare::DropClient(qint64 client)
{
    std::deque<Job> dropped;
    QMutexLocker lock(&m_mutex);
    for (auto it = m_origins.begin(); it != m_origins.end();) {
        std::deque<Job> kept;
        for (Job& job : it->waiting)
            (job.client == client ? dropped : kept).push_back(std::move(job));
        it->waiting.swap(kept);
        it = it->running == 0 && it->waiting.empty() ? m_origins.erase(it) : std::next(it);
    }
    lock.unlock();
    // The jobs' captures are released outside the lock.
    return static_cast<int>(dropped.size());
}

void OriginShare::Clear()
{
    QHash<QString, Origin> dropped;
    QMutexLocker lock(&m_mutex);
    for (auto it = m_origins.begin(); it != m_origins.end(); ++it)
        dropped[it.key()].waiting.swap(it->waiting);
    lock.unlock();
    // The jobs' captures are released outside the lock.
}
