#include "SealPickRunner.h"

#include <QCoreApplication>
#include <QMutex>
#include <QProcess>
#include <QFile>
#include <QRandomGenerator>
#include <QSharedMemory>

#include <fcntl.h>
#include <set>
#include <signal.h>
#include <sys/shm.h>
#include <unistd.h>

#include "KeySealExchange.h"
#include "ServerCache.h"
#include "TLog.h"
#include "WorkFolder.h"

namespace {

QMutex g_mutex;
std::set<qint64> g_running;
bool g_ending = false;
// One dialog at a time: a dialog waits for the user, and its worker with it.
bool g_dialogOpen = false;

// A key file whose name is taken or a key whose segment exists is passed
// over for the next fresh name.
const int kCreateTries = 16;

// Marks this user's segment under the key file for removal (it goes once
// the last process detaches) and removes the file.
void RemoveSegmentAndKeyFile(const QString& keyFile)
{
    const int id = KeySealExchange::SegmentId(keyFile);
    shmid_ds status;
    if (id != -1 && shmctl(id, IPC_STAT, &status) == 0 && status.shm_perm.cuid == geteuid())
        shmctl(id, IPC_RMID, nullptr);
    QFile::remove(keyFile);
}

// Random, not guessable: 128 bits from the system's generator.
QString RandomStamp()
{
    QRandomGenerator* random = QRandomGenerator::system();
    return QString::number(random->generate64(), 16) + QString::number(random->generate64(), 16);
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

QString KeyFolder()
{
    // Kept across runs, so that the next start finds what a killed one left.
    const QString dir = WorkFolder::StateDir(QStringLiteral("sealpick"));
    return dir.isEmpty() ? dir : dir + QLatin1Char('/');
}

std::unique_ptr<QSharedMemory> CreateSegment(QString* keyFile)
{
    const QString dir = KeyFolder();
    if (dir.isEmpty()) {
        TLOG_ERROR << "shared memory: no private folder for the key file";
        return nullptr;
    }
    // Key files whose segment key was taken stay until the end, so that the
    // next file gets another inode (the key comes from it) and another key.
    QStringList taken;
    std::unique_ptr<QSharedMemory> made;
    for (int i = 0; i < kCreateTries && !made; ++i) {
        const QString path = WorkFolder::UniqueName(dir, RandomStamp(), QString());
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
        if (fd < 0)
            continue;
        ::close(fd);
        // A fresh object each time: one whose create failed keeps its key.
        auto segment = std::make_unique<QSharedMemory>();
        segment->setNativeKey(path);
        // Qt makes System V segments with mode 0600, exclusively.
        if (segment->create(KeySealExchange::kSegmentSize, QSharedMemory::ReadWrite)) {
            *keyFile = path;
            made = std::move(segment);
        } else {
            taken << path;
            if (segment->error() != QSharedMemory::AlreadyExists) {
                TLOG_ERROR << "shared memory: " << segment->errorString().toUtf8().constData();
                break;
            }
        }
    }
    for (const QString& path : taken)
        QFile::remove(path);
    if (!made)
        TLOG_ERROR << "shared memory: no free segment key after " << taken.size() << " taken";
    return made;
}

int RemoveLeftovers()
{
    int removed = 0;
    for (const QString& keyFile : WorkFolder::StaleFiles(KeyFolder())) {
        RemoveSegmentAndKeyFile(keyFile);
        ++removed;
    }
    return removed;
}

QByteArray Exchange(const QByteArray& request, bool* busy)
{
    if (busy)
        *busy = false;
    {
        QMutexLocker lock(&g_mutex);
        if (g_ending)
            return QByteArray();
        if (g_dialogOpen) {
            if (busy)
                *busy = true;
            return QByteArray();
        }
        g_dialogOpen = true;
    }
    struct Closed {
        ~Closed()
        {
            QMutexLocker lock(&g_mutex);
            g_dialogOpen = false;
        }
    } closed;
    QString keyFile;
    const std::unique_ptr<QSharedMemory> made = CreateSegment(&keyFile);
    if (!made)
        return QByteArray();
    QSharedMemory& segment = *made;
    struct Release {
        QSharedMemory& segment;
        const QString& keyFile;
        ~Release()
        {
            if (segment.isAttached())
                segment.detach();
            RemoveSegmentAndKeyFile(keyFile);
        }
    } release{segment, keyFile};
    // sealpick runs only between this write and the read after it has
    // ended, so no lock is taken (a native key has none).
    const bool written = KeySealExchange::WriteRequest(segment.data(), segment.size(), request);
    if (!written) {
        TLOG_ERROR << "The selection request of " << request.size() << " bytes does not fit the exchange";
        return QByteArray();
    }

    QProcess program;
    program.setProgram(ProgramPath());
    program.setArguments({segment.nativeKey()});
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

    QByteArray answer = KeySealExchange::ReadText(segment.data(), segment.size());
    if (answer.isNull())
        answer = QByteArray("");
    KeySealExchange::Wipe(segment.data(), segment.size());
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
