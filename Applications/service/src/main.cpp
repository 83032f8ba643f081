#include <QApplication>

#include <sys/resource.h>

#include "StopSignals.h"
#include "mainwindow.h"

int main(int argc, char* argv[])
{
    // The window is never shown: without a display the service still runs.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every idle connection holds a descriptor: the soft open-files limit
    // goes up to the hard one (the server caps connections below it).
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // Worker threads never get a GLib dispatcher (GLib aborts the process
    // when it cannot make its wake-up pipe); set before any thread starts.
    qputenv("QT_NO_THREADED_GLIB", "1");
    // Qt's own poll loop instead of GLib's: fewer system calls and wake-ups
    // for every message. Programs started later keep their default.
    const bool noGlibHere = qEnvironmentVariableIsEmpty("QT_NO_GLIB");
    if (noGlibHere)
        qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    if (noGlibHere)
        qunsetenv("QT_NO_GLIB");

    // SIGTERM and SIGINT end the event loop, so shutdown runs in order.
    StopSignals::Install(&app);

    MainWindow window;
    return app.exec();
}
