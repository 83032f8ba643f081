/*
 * Gives each job to a sleeping thread, else to a new one, else to the queue. Start makes that
 * choice under m_mutex; Loop, which each thread runs, works the queue down and sleeps only once it
 * is empty. The queue, the idle list and the active count change under the same mutex, so
 * WaitForDone and the destructor see them agree.
 */
#include "WorkerPool.h"

#include <QSemaphore>
#include <QThread>

struct WorkerPool::Worker {
    QSemaphore wake;
    // Set by Start before it wakes the thread; empty means end.
    std::function<void()> job;
    std::unique_ptr<QThread> thread;
};

WorkerPool::WorkerPool(int maxThreads) : m_nMax(maxThreads > 0 ? maxThreads : 1) {}

WorkerPool::~WorkerPool()
{
    Clear();
    WaitForDone();
    {
        // With no job running or queued, each worker has put itself in m_idle, so waking those
        // with an empty job reaches every thread.
        QMutexLocker lock(&m_mutex);
        for (Worker* idle : m_idle) {
            idle->job = nullptr;
            idle->wake.release();
        }
        m_idle.clear();
    }
    for (auto& worker : m_workers)
        worker->thread->wait();
}

void WorkerPool::SetMaxThreads(int maxThreads)
{
    QMutexLocker lock(&m_mutex);
    m_nMax = maxThreads > 0 ? maxThreads : 1;
}

void WorkerPool::Start(std::function<void()> job)
{
    QMutexLocker lock(&m_mutex);
    if (!m_idle.empty()) {
        // The thread that slept last is the one most likely still in cache.
        Worker* worker = m_idle.back();
        m_idle.pop_back();
        worker->job = std::move(job);
        // Counted here and not by the woken thread, or WaitForDone could see zero between the
        // hand-over and the run.
        ++m_nActive;
        lock.unlock();
        worker->wake.release();
        return;
    }
    if (static_cast<int>(m_workers.size()) < m_nMax) {
        auto worker = std::make_unique<Worker>();
        Worker* raw = worker.get();
        raw->job = std::move(job);
        raw->thread.reset(QThread::create([this, raw]() { Loop(raw); }));
        raw->thread->setObjectName(QStringLiteral("request worker"));
        m_workers.push_back(std::move(worker));
        ++m_nActive;
        raw->thread->start();
        return;
    }
    m_queue.push_back(std::move(job));
}

void WorkerPool::Loop(Worker* worker)
{
    for (;;) {
        worker->job();
        QMutexLocker lock(&m_mutex);
        // A worker that goes on with a queued job stays counted in m_nActive.
        if (!m_queue.empty()) {
            worker->job = std::move(m_queue.front());
            m_queue.pop_front();
            continue;
        }
        worker->job = nullptr;
        --m_nActive;
        m_idle.push_back(worker);
        if (m_nActive == 0)
            m_idleAll.wakeAll();
        lock.unlock();
        // A release that comes between the unlock and this call is kept by the semaphore, so no
        // wake-up is lost.
        worker->wake.acquire();
        if (!worker->job)
            return;
    }
}

void WorkerPool::Clear()
{
    std::deque<std::function<void()>> dropped;
    QMutexLocker lock(&m_mutex);
    dropped.swap(m_queue);
    lock.unlock();
    // The jobs' captures are released outside the lock.
}

void WorkerPool::WaitForDone()
{
    QMutexLocker lock(&m_mutex);
    while (m_nActive > 0 || !m_queue.empty())
        m_idleAll.wait(&m_mutex);
}

int WorkerPool::ActiveCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_nActive;
}

int WorkerPool::ThreadCount() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_workers.size());
}
