#include "OriginShare.h"

#include "WorkerPool.h"

OriginShare::OriginShare(WorkerPool& pool) : m_pool(pool) {}

void OriginShare::SetShare(int share)
{
    QMutexLocker lock(&m_mutex);
    m_share = share > 0 ? share : 1;
}

int OriginShare::ShareOf(int maxWorkers)
{
    return maxWorkers > 1 ? maxWorkers / 2 : 1;
}

void OriginShare::Start(const QString& origin, std::function<void()> job)
{
    {
        QMutexLocker lock(&m_mutex);
        Origin& entry = m_origins[origin];
        if (entry.running >= m_share) {
            entry.waiting.push_back(std::move(job));
            return;
        }
        ++entry.running;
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

void OriginShare::Finished(const QString& origin)
{
    std::function<void()> next;
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_origins.find(origin);
        if (it == m_origins.end())
            return;
        if (it->waiting.empty()) {
            if (--it->running == 0)
                m_origins.erase(it);
            return;
        }
        next = std::move(it->waiting.front());
        it->waiting.pop_front();
    }
    // The origin's place passes to its next request.
    Run(origin, std::move(next));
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
