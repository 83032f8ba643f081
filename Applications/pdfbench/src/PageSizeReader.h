#pragma once

#include "PDFConvert.h"

#include <QByteArray>
#include <QObject>
#include <QVector>

#include <memory>
#include <thread>
#include <vector>

// Reads the page bounds of a document on a thread of its own, with its own
// MuPDF context and document, and hands them to this object's thread in
// batches: however long MuPDF takes to look a page up, the window that
// shows the document goes on drawing.
class PageSizeReader : public QObject
{
    Q_OBJECT

public:
    // A batch goes out after this much reading, or at the end.
    static constexpr int kBatchMs = 40;

    explicit PageSizeReader(QObject* parent = nullptr);
    // Stops reading and waits for the threads (at most one page each).
    ~PageSizeReader() override;

    // Reads the bounds of pages `first` to `pages` - 1 of the document at
    // `path` (local 8-bit encoding), or of `data` when `path` is empty; the
    // document must count `pages` pages, else nothing is reported. Stops a
    // read under way: nothing more of it is reported.
    void Start(const QByteArray& path, const QByteArray& data, int pages, int first);
    void Stop();

signals:
    // Bounds of pages `first`, `first` + 1, ... in order.
    void Read(int first, const QVector<PDFConvert::Bounds>& bounds);
    // Page `page` cannot be read: the document ends before it.
    void EndsBefore(int page);

private:
    struct Job;
    static void Run(std::shared_ptr<Job> job);
    // Runs on this object's thread for what the job posted.
    void Deliver(quint64 job, int first, const QVector<PDFConvert::Bounds>& bounds, int endsBefore, bool done);
    void JoinFinished(bool all);

    std::shared_ptr<Job> m_job;
    struct Worker
    {
        std::shared_ptr<Job> job;
        std::thread thread;
    };
    std::vector<Worker> m_workers;
};
