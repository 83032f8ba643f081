/*
 * Reads page bounds on a worker thread and delivers them in batches through queued calls to the
 * object that started it. Start makes a Job that the reader and the thread share; Run fills
 * batches and posts them, and Deliver emits the signals on the receiver's thread. Stop detaches
 * the job without waiting, and threads are joined later, by the next Start once they have finished
 * or by the destructor.
 */
#include "PageSizeReader.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include <atomic>
#include <mutex>

struct PageSizeReader::Job
{
    QByteArray path;
    QByteArray data;
    int pages = 0;
    int first = 0;
    quint64 id = 0;
    std::atomic<bool> stopped{false};
    std::atomic<bool> returned{false};
    // Null once the read is stopped: nothing is posted after that.
    std::mutex mutex;
    PageSizeReader* receiver = nullptr;

    void Post(int from, const QVector<PDFConvert::Bounds>& bounds, int endsBefore, bool done)
    {
        // Held until the call is queued, so Stop cannot return, nor the receiver be destroyed,
        // halfway through a post.
        std::lock_guard<std::mutex> lock(mutex);
        if (!receiver)
            return;
        PageSizeReader* to = receiver;
        const quint64 job = id;
        QMetaObject::invokeMethod(
            to, [to, job, from, bounds, endsBefore, done] { to->Deliver(job, from, bounds, endsBefore, done); },
            Qt::QueuedConnection);
    }
};

namespace {

quint64 g_nextJob = 0;  // used on the receivers' thread only

}  // namespace

PageSizeReader::PageSizeReader(QObject* parent)
    : QObject(parent)
{
}

PageSizeReader::~PageSizeReader()
{
    // Stopping first makes the join short: the thread leaves its loop after the page it is on.
    Stop();
    JoinFinished(true);
}

void PageSizeReader::Start(const QByteArray& path, const QByteArray& data, int pages, int first)
{
    Stop();
    JoinFinished(false);
    // Nothing is left to read, as for a one-page document whose first page is known, so no thread
    // is started.
    if (first >= pages)
        return;
    auto job = std::make_shared<Job>();
    job->path = path;
    job->data = data;
    job->pages = pages;
    job->first = first;
    job->id = ++g_nextJob;
    job->receiver = this;
    m_job = job;
    m_workers.push_back(Worker{job, std::thread(&PageSizeReader::Run, job)});
}

void PageSizeReader::Stop()
{
    if (!m_job)
        return;
    m_job->stopped = true;
    {
        std::lock_guard<std::mutex> lock(m_job->mutex);
        // From here the worker can post nothing more; calls already queued are turned away by
        // Deliver.
        m_job->receiver = nullptr;
    }
    m_job.reset();
}

void PageSizeReader::JoinFinished(bool all)
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        // Unless `all` is set, only threads at the end of Run are joined, so Start does not wait
        // for a slow page.
        if (all || it->job->returned) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void PageSizeReader::Run(std::shared_ptr<Job> job)
{
    PDFConvert pdf;
    const bool open = pdf.Init()
                      && (job->path.isEmpty()
                              ? pdf.LoadPDF(job->data) : pdf.LoadPDF(job->path.constData()))
                      && pdf.GetPageCount() == job->pages;
    if (open)
        pdf.MapPages();
    QVector<PDFConvert::Bounds> batch;
    int batchFirst = job->first;
    int page = job->first;
    QElapsedTimer clock;
    clock.start();
    for (; open && page < job->pages && !job->stopped; ++page) {
        PDFConvert::Bounds bounds;
        // Called for its reading; the size itself is not used. KnownBounds then tells whether the
        // read succeeded.
        pdf.GetPageSize(page);
        if (!pdf.KnownBounds(page, &bounds))
            break;
        batch.append(bounds);
        if (clock.elapsed() >= kBatchMs) {
            job->Post(batchFirst, batch, -1, false);
            batch.clear();
            batchFirst = page + 1;
            clock.restart();
        }
    }
    // A stopped loop also leaves pages over, so that case is excluded. If page 7 of 10 fails, the
    // last batch ends with page 6 and endsBefore is 7.
    const bool ended = open && !job->stopped && page < job->pages;
    // Posted even with an empty batch or a document that did not open, so that the reader lets go
    // of its job.
    job->Post(batchFirst, batch, ended ? page : -1, true);
    job->returned = true;
}

void PageSizeReader::Deliver(quint64 job, int first, const QVector<PDFConvert::Bounds>& bounds, int endsBefore,
                             bool done)
{
    // Ids are not reused between jobs, so a call queued by an earlier job does not match the
    // present one.
    if (!m_job || m_job->id != job)
        return;  // posted before a later Start or Stop
    if (!bounds.isEmpty())
        emit Read(first, bounds);
    if (endsBefore >= 0)
        emit EndsBefore(endsBefore);
    if (done)
        m_job.reset();
}
