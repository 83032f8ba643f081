/*
 * Runs the work on a new thread while a local event loop in the calling thread keeps the windows
 * painting. An event filter on the application drops input for that time, and the filter and the
 * busy cursor are taken away once the thread has ended.
 */
#include "BusyWork.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QThread>

namespace {

// Swallows what a user could start something with.
class InputBlocker : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::DragEnter:
        case QEvent::Drop:
            return true;
        case QEvent::Close:
            // The window system's close request; the program's own closes go on.
            return event->spontaneous();
        default:
            return false;
        }
    }
};

} // namespace

namespace BusyWork {

void Run(const std::function<void()>& work)
{
    InputBlocker blocker;
    qApp->installEventFilter(&blocker);
    QApplication::setOverrideCursor(Qt::WaitCursor);

    QEventLoop loop;
    QThread* thread = QThread::create(work);
    // The signal comes from the worker, so the quit is queued to this thread. Work that ends
    // before exec() starts leaves its quit waiting in the queue, and the loop still ends.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec();
    // finished is emitted shortly before the thread itself ends, and a QThread must not be deleted
    // while it runs.
    thread->wait();
    delete thread;

    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(&blocker);
}

} // namespace BusyWork
