// How long the page view goes without drawing: asks it for a repaint every
// tick and keeps the longest stretch between two paints, in the window
// thread's own CPU time (a loaded machine stretches the wall clock, not
// the work done without drawing) and on the wall clock.
#pragma once

#include "PdfView.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <time.h>

// CPU time of the calling thread, in milliseconds.
inline double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

class FrozenProbe : public QObject
{
public:
    explicit FrozenProbe(PdfView* view) : m_view(view)
    {
        view->viewport()->installEventFilter(this);
        m_last = ThreadCpuMs();
        m_wall.start();
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_view->viewport()->update(); });
        m_timer.start();
    }
    ~FrozenProbe() override { m_view->viewport()->removeEventFilter(this); }

    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            const double now = ThreadCpuMs();
            longestCpuMs = std::max(longestCpuMs, now - m_last);
            longestWallMs = std::max(longestWallMs, m_wall.restart());
            m_last = now;
            ++paints;
        }
        return false;
    }

    double longestCpuMs = 0;
    qint64 longestWallMs = 0;
    int paints = 0;

private:
    PdfView* m_view;
    QTimer m_timer;
    QElapsedTimer m_wall;
    double m_last = 0;
};
