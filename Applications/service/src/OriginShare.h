// Each web origin (and the local programs, which send none) gets only part
// of the worker pool: a request waits in its origin's own queue, holding no
// worker, while that origin already has its share running. A page whose
// requests wait (for its signer's lock while its dialog is open, for a time
// stamp server that does not answer) so cannot keep another page out. Pages
// together, however many origins they show (a page and its frames), leave a
// reserve of the pool to the local programs, and an origin that has a
// request running leaves one of the pages' workers to an origin with none:
// a page that comes while others hold their workers (time stamp servers that
// never answer) starts at once, and the next free worker goes to an origin
// with nothing running, then to the one with fewest running, then in the
// order requests came. Requests still waiting when their connection closes
// are dropped, since no one would read the answers.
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

    // The pool's size (at least one), from which the shares follow.
    void SetWorkers(int maxWorkers);
    // Runs job for the connection client now or once there is room.
    void Start(const QString& origin, qint64 client, std::function<void()> job);
    // Drops the waiting jobs of a connection that closed; returns how many.
    int DropClient(qint64 client);
    // Drops the jobs that wait (shutdown); running ones go on.
    void Clear();
    // Requests one origin may run at once: half the pool, at least one.
    static int ShareOf(int maxWorkers);
    // Requests all pages together may run at once: the pool less a quarter
    // (at least one) kept for local programs; one with a pool of one.
    static int PagesShareOf(int maxWorkers);

private:
    struct Job {
        qint64 client;
        std::function<void()> run;
        quint64 order = 0;  // when it came, among all origins
    };
    struct Origin {
        int running = 0;
        std::deque<Job> waiting;
    };
    // Whether a request of origin may start now (the lock held).
    bool HasRoom(const QString& origin, const Origin& entry) const;
    // Takes the next waiting job that may start, local programs first, then
    // pages as the header says, and counts it as running; false when none
    // may (the lock held).
    bool TakeNext(QString* origin, Job* job);
    void Run(const QString& origin, std::function<void()> job);
    void Finished(const QString& origin);

    WorkerPool& m_pool;
    QMutex m_mutex;
    QHash<QString, Origin> m_origins;
    int m_workers = 16;
    int m_share = 8;
    int m_pagesShare = 12;
    int m_running = 0;
    int m_pagesRunning = 0;
    quint64 m_order = 0;
};
