// Each web origin (and the local programs, which send none) gets only part
// of the worker pool: a request waits in its origin's own queue, holding no
// worker, while that origin already has its share running. A page whose
// requests wait (for its signer's lock while its dialog is open, for a time
// stamp server that does not answer) so cannot keep another page out.
#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <deque>
#include <functional>

class WorkerPool;

class OriginShare {
public:
    explicit OriginShare(WorkerPool& pool);
    OriginShare(const OriginShare&) = delete;
    OriginShare& operator=(const OriginShare&) = delete;

    // Requests of one origin that may run at once (at least one).
    void SetShare(int share);
    // Runs job on the pool now or once a request of the same origin ends.
    void Start(const QString& origin, std::function<void()> job);
    // Drops the jobs that wait (shutdown); running ones go on.
    void Clear();
    // The share for a pool of maxWorkers threads: half of it, at least one.
    static int ShareOf(int maxWorkers);

private:
    void Run(const QString& origin, std::function<void()> job);
    void Finished(const QString& origin);

    struct Origin {
        int running = 0;
        std::deque<std::function<void()>> waiting;
    };
    WorkerPool& m_pool;
    QMutex m_mutex;
    QHash<QString, Origin> m_origins;
    int m_share = 8;
};
