#include "keybackup.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "httpctrl.h"

namespace {

const qint64 kMaxBackup = 256 * 1024 * 1024;

bool PrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    return (st.st_mode & 0777) == 0700 || chmod(native.constData(), 0700) == 0;
}

} // namespace

namespace KeyBackup {

QString Folder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty() || !QDir().mkpath(base + "/tirvo"))
        return QString();
    const QString dir = base + "/tirvo/monitor-backup";
    return PrivateFolder(dir) ? dir : QString();
}

QString FilePath(const std::string& keySN)
{
    const QString dir = Folder();
    if (dir.isEmpty())
        return QString();
    static const char* hex = "0123456789ABCDEF";
    QString name;
    for (unsigned char c : keySN) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
            name += QChar(c);
        else
            name += QString("%") + hex[c >> 4] + hex[c & 15];
    }
    return dir + "/" + name + ".dat";
}

bool Read(const QString& path, KeyInfoSave& save)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() <= 0 || file.size() > kMaxBackup)
        return false;
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return HttpCtrl::JsonToFileSave(QString::fromUtf8(bytes), save) == 0;
}

} // namespace KeyBackup
