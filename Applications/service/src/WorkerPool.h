// Ready threads that run one request each. A request goes straight to an
// idle thread, which sleeps on its own semaphore, so that handing it over
// takes one wake-up and no lock is held while the thread wakes; a thread
// is started only when none is idle and fewer than the limit exist; further
// requests wait in order. Threads stay until the pool is destroyed.
#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class WorkerPool {
public:
    explicit WorkerPool(int maxThreads = 16);
    // Drops queued jobs, waits for running ones and ends the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Takes effect for threads started afterwards (at least one).
    void SetMaxThreads(int maxThreads);
    void Start(std::function<void()> job);
    // Drops the jobs that wait for a thread; running ones go on.
    void Clear();
    // Returns when no job runs or waits.
    void WaitForDone();
    // Jobs running now.
    int ActiveCount() const;
    // Threads made so far (idle or busy).
    int ThreadCount() const;

private:
    struct Worker;
    void Loop(Worker* worker);

    mutable QMutex m_mutex;
    QWaitCondition m_idleAll;
    std::deque<std::function<void()>> m_queue;
    std::vector<Worker*> m_idle;
    std::vector<std::unique_ptr<Worker>> m_workers;
    int m_nActive = 0;
    int m_nMax;
};
