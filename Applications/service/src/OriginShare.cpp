/*
 * Queues jobs by origin and passes them to the worker pool as the counters allow. Start counts a
 * job and runs it, or leaves it waiting. Run wraps the job so that Finished follows it, which
 * gives the place back and starts at most one waiting job, chosen by TakeNext. Counters and queues
 * change only under m_mutex, while the pool is called and dropped jobs are destroyed with it
 * released.
 */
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
    // 16 gives 8, 5 gives 2, and 1 gives 1 rather than 0, which would let nothing run.
    return maxWorkers > 1 ? maxWorkers / 2 : 1;
}

int OriginShare::PagesShareOf(int maxWorkers)
{
    // 16 keeps 4 back and gives 12; 3 keeps 1 and gives 2; 1 would give 0, so it is raised to 1.
    return std::max(maxWorkers - std::max(maxWorkers / 4, 1), 1);
}

bool OriginShare::HasRoom(const QString& origin, const Origin& entry) const
{
    if (m_running >= m_workers || entry.running >= m_share)
        return false;
    if (origin.isEmpty())
        return true;
    // The last of the pages' workers waits for an origin with none running.
    const int pagesLimit = entry.running > 0 && m_pagesShare > 1 ? m_pagesShare - 1 : m_pagesShare;
    // With a pages' share of 12, an origin that has a request running may start another while
    // fewer than 11 run, one with none while fewer than 12.
    return m_pagesRunning < pagesLimit;
}

void OriginShare::Start(const QString& origin, qint64 client, std::function<void()> job)
{
    {
        QMutexLocker lock(&m_mutex);
        Origin& entry = m_origins[origin];
        // A job queues behind earlier ones of its origin even when there is room, so it cannot
        // overtake them.
        if (!entry.waiting.empty() || !HasRoom(origin, entry)) {
            entry.waiting.push_back(Job{client, std::move(job), ++m_order});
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
    // Local programs first: the reserve is theirs. Then the page origin
    // with fewest running (none first), the longest waiting among equals.
    auto best = m_origins.find(QString());
    if (best == m_origins.end() || best->waiting.empty() || !HasRoom(best.key(), *best)) {
        best = m_origins.end();
        for (auto it = m_origins.begin(); it != m_origins.end(); ++it) {
            if (it.key().isEmpty() || it->waiting.empty() || !HasRoom(it.key(), *it))
                continue;
            // Of two origins with none running, order 4 goes before order 7; order 2 of an origin
            // with one running comes after both.
            if (best == m_origins.end() || it->running < best->running ||
                (it->running == best->running && it->waiting.front().order < best->waiting.front().order))
                best = it;
        }
    }
    if (best == m_origins.end())
        return false;
    *origin = best.key();
    *job = std::move(best->waiting.front());
    best->waiting.pop_front();
    // Counted under the same lock that chose the job, so a Start on another thread cannot take the
    // place before Run.
    ++best->running;
    ++m_running;
    if (!origin->isEmpty())
        ++m_pagesRunning;
    return true;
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
    // Only the queues move out: the entries keep their running counts, which Finished still has to
    // lower.
    for (auto it = m_origins.begin(); it != m_origins.end(); ++it)
        dropped[it.key()].waiting.swap(it->waiting);
    lock.unlock();
    // The jobs' captures are released outside the lock.
}
