#include "SealPickRunner.h"

#include <QCoreApplication>
#include <QMutex>
#include <QProcess>
#include <QSharedMemory>

#include <set>
#include <signal.h>

#include "KeySealExchange.h"
#include "ServerCache.h"
#include "TLog.h"

namespace {

QMutex g_mutex;
std::set<qint64> g_running;
bool g_ending = false;

// Keys are fresh identifiers; one taken by a segment of someone else is
// passed over for the next.
const int kCreateTries = 16;

bool CreateSegment(QSharedMemory& segment)
{
    for (int i = 0; i < kCreateTries; ++i) {
        segment.setKey(ServerCache::GenerateID());
        // Qt makes System V segments with mode 0600.
        if (segment.create(KeySealExchange::kSegmentSize, QSharedMemory::ReadWrite))
            return true;
        if (segment.error() != QSharedMemory::AlreadyExists) {
            TLOG_ERROR << "shared memory: " << segment.errorString().toUtf8().constData();
            return false;
        }
    }
    return false;
}

} // namespace

namespace SealPickRunner {

QString ProgramPath()
{
    const QByteArray chosen = qgetenv("TIRVO_SEALPICK");
    if (!chosen.isEmpty())
        return QString::fromLocal8Bit(chosen);
    return QCoreApplication::applicationDirPath() + QStringLiteral("/sealpick");
}

QByteArray Exchange(const QByteArray& request)
{
    QSharedMemory segment;
    if (!CreateSegment(segment))
        return QByteArray();
    segment.lock();
    const bool written = KeySealExchange::WriteRequest(segment.data(), segment.size(), request);
    segment.unlock();
    if (!written)
        return QByteArray();

    QProcess program;
    program.setProgram(ProgramPath());
    program.setArguments({segment.key()});
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    qint64 pid = 0;
    {
        QMutexLocker lock(&g_mutex);
        if (g_ending)
            return QByteArray();
        program.start();
        if (program.waitForStarted(-1)) {
            pid = program.processId();
            g_running.insert(pid);
        }
    }
    if (pid != 0) {
        program.waitForFinished(-1);
        QMutexLocker lock(&g_mutex);
        g_running.erase(pid);
    } else {
        TLOG_ERROR << "sealpick could not be started: " << program.errorString().toUtf8().constData();
    }

    segment.lock();
    QByteArray answer = KeySealExchange::ReadText(segment.data(), segment.size());
    if (answer.isNull())
        answer = QByteArray("");
    KeySealExchange::Wipe(segment.data(), segment.size());
    segment.unlock();
    segment.detach();
    return answer;
}

void EndAll()
{
    QMutexLocker lock(&g_mutex);
    g_ending = true;
    for (qint64 pid : g_running)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
}

} // namespace SealPickRunner
