#include "WorkFolder.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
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

} // namespace WorkFolder
