#include "WorkFolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "TLog.h"

namespace {

// Makes path a folder of this user with mode 0700; false when something else
// (another user's folder, a link, a file) is there.
bool EnsurePrivateFolder(const QString& path)
{
    QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(native.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        TLOG_ERROR << "working folder is not a private folder of this user: " << native.constData();
        return false;
    }
    if ((st.st_mode & 0777) != 0700 && chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

// True only when no process has that id (a process of another user still counts).
bool ProcessGone(qint64 pid)
{
    return pid > 0 && pid <= INT_MAX && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The files and folders of dir named by UniqueName for a process that no
// longer runs, perhaps with a further suffix of a file made beside one
// ("x-12-3.ofd.new"); links are left out.
QFileInfoList StaleEntries(const QString& dir)
{
    QFileInfoList stale;
    if (dir.isEmpty())
        return stale;
    // <stamp>-<pid>-<counter><suffix>, as UniqueName writes them.
    static const QRegularExpression name("-([0-9]{1,10})-[0-9]+(\\.[A-Za-z0-9]+)*$");
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch match = name.match(entry.fileName());
        if (!entry.isSymLink() && match.hasMatch() && ProcessGone(match.captured(1).toLongLong()))
            stale << entry;
    }
    return stale;
}

} // namespace

namespace WorkFolder {

QString PrivateDir()
{
    QString dir = QDir::tempPath() + QString("/tirvo-%1").arg(getuid());
    return EnsurePrivateFolder(dir) ? dir : QString();
}

QString SubDir(const QString& name)
{
    QString base = PrivateDir();
    if (base.isEmpty() || name.isEmpty() || name.contains('/') || name == "." || name == "..")
        return QString();
    QString dir = base + "/" + name;
    return EnsurePrivateFolder(dir) ? dir + "/" : QString();
}

QString UniqueName(const QString& dir, const QString& stamp, const QString& suffix)
{
    static std::atomic<unsigned long> counter(0);
    return QString("%1%2-%3-%4%5")
        .arg(dir, stamp)
        .arg(static_cast<qint64>(getpid()))
        .arg(static_cast<qulonglong>(++counter))
        .arg(suffix);
}

QStringList StaleFiles(const QString& dir)
{
    QStringList files;
    for (const QFileInfo& entry : StaleEntries(dir))
        if (entry.isFile())
            files << entry.absoluteFilePath();
    return files;
}

int RemoveStale(const QString& dir)
{
    int removed = 0;
    for (const QFileInfo& entry : StaleEntries(dir)) {
        const bool done = entry.isDir() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                        : QFile::remove(entry.absoluteFilePath());
        if (done)
            ++removed;
    }
    return removed;
}

} // namespace WorkFolder
