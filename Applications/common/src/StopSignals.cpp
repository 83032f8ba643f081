/*
 * Turns SIGTERM and SIGINT into a normal quit of the Qt event loop. The handler only writes a byte
 * to a socket pair; a notifier in the event loop reads it and calls quit, which would not be
 * allowed inside a signal handler.
 */
#include "StopSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

void OnStopSignal(int)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char c = 1;
    ssize_t ignored = ::write(g_pipe[1], &c, 1);
    (void)ignored;
    errno = saved;
}

} // namespace

bool StopSignals::Install(QCoreApplication* app)
{
    if (!app || g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return false;
    QSocketNotifier* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof(buffer)) > 0) {
        }
        QCoreApplication::quit();
    });
    // Handlers come last, once the descriptor they write to exists.
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}
