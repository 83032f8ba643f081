#include "WorkFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SafePath.h"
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

// The same inside the folder parent (a descriptor): the name is looked up
// there, whatever the parent's path leads to now.
bool EnsurePrivateFolderAt(int parent, const QString& name)
{
    const QByteArray native = QFile::encodeName(name);
    if (mkdirat(parent, native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = openat(parent, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const bool ok = fstat(fd, &st) == 0 && st.st_uid == getuid() && ((st.st_mode & 0777) == 0700 || fchmod(fd, 0700) == 0);
    close(fd);
    if (!ok)
        TLOG_ERROR << "working folder is not a private folder of this user: " << native.constData();
    return ok;
}

// True only when no process has that id (a process of another user still counts).
bool ProcessGone(qint64 pid)
{
    return pid > 0 && pid <= INT_MAX && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// An absolute path of a folder (no link) of this user that no one else may
// enter.
bool IsPrivateFolder(const QString& path)
{
    struct stat st;
    return path.startsWith('/') && lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

const char kRandomPrefix[] = "tirvo-";

// The random folder of a run, held open so that a folder put in its place
// under the same name is noticed.
struct HeldFolder {
    QString path;
    int fd = -1;
};

// "tirvo-<uid>-" and six random letters or digits.
QByteArray RandomName()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = kRandomPrefix + QByteArray::number(getuid()) + "-";
    for (int i = 0; i < 6; ++i)
        name += kLetters[QRandomGenerator::system()->bounded(static_cast<int>(sizeof kLetters - 1))];
    return name;
}

// "<temp>/tirvo-<uid>-XXXXXX", made exclusively (mode 0700) inside the
// temporary folder's descriptor, never through its name again, and held by
// its own descriptor; its path is the temporary folder's resolved one, whose
// folders only the user or root may change. Nothing when another account
// could rename what temp holds or point a link on its way elsewhere.
HeldFolder MakeRandomFolder(const QString& temp)
{
    QByteArray why;
    const QByteArray resolved = SafePath::Resolve(QFile::encodeName(temp), &why);
    const int parent = why.isEmpty() ? SafePath::OpenFolder(resolved, &why) : -1;
    if (parent < 0) {
        TLOG_ERROR << "temporary folder " << why.constData();
        return HeldFolder();
    }
    HeldFolder made;
    for (int tries = 0; tries < 100 && made.fd < 0; ++tries) {
        const QByteArray name = RandomName();
        if (mkdirat(parent, name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        made.fd = openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        made.path = QFile::decodeName((resolved == "/" ? QByteArray() : resolved) + "/" + name);
    }
    close(parent);
    struct stat st;
    if (made.fd >= 0 && (fstat(made.fd, &st) != 0 || st.st_uid != getuid() || (st.st_mode & 077) != 0)) {
        close(made.fd);
        made.fd = -1;
    }
    if (made.fd < 0)
        TLOG_ERROR << "cannot make a working folder in " << resolved.constData();
    return made;
}

// Whether the name still leads to the very folder held, private as made.
bool StillHeld(const HeldFolder& held)
{
    struct stat byName, byDescriptor;
    return held.fd >= 0 && lstat(QFile::encodeName(held.path).constData(), &byName) == 0 &&
           fstat(held.fd, &byDescriptor) == 0 && S_ISDIR(byName.st_mode) && byName.st_dev == byDescriptor.st_dev &&
           byName.st_ino == byDescriptor.st_ino && byDescriptor.st_nlink > 0 && byDescriptor.st_uid == getuid() &&
           (byDescriptor.st_mode & 077) == 0;
}

// A folder MakeRandomFolder made for this user: its name, a real folder of
// this user, mode 0700.
bool IsRandomFolder(const QString& path)
{
    static const QRegularExpression name(QStringLiteral("^%1%2-[A-Za-z0-9]{6}$").arg(kRandomPrefix).arg(getuid()));
    return name.match(QFileInfo(path).fileName()).hasMatch() && IsPrivateFolder(path);
}

// Where each run notes its random folder; empty when there is no such place.
QString NotesFolder()
{
    return WorkFolder::StateDir(QStringLiteral("work-folders"));
}

void NoteFolder(const QString& dir)
{
    const QString notes = NotesFolder();
    if (notes.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(notes + "/" + QString::number(getpid()));
    const QByteArray text = dir.toUtf8() + '\n';
    // One line per folder: a run may use more than one temporary directory.
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (write(fd, text.constData(), static_cast<size_t>(text.size())) != text.size())
        TLOG_ERROR << "cannot note the working folder in " << path.constData();
    close(fd);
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

// The private folder and, for a random one, a copy of the descriptor it is
// held by (the caller closes it); -1 otherwise.
QString PrivateBase(int* heldFd)
{
    *heldFd = -1;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (IsPrivateFolder(runtime)) {
        const QString dir = runtime + "/tirvo";
        return EnsurePrivateFolder(dir) ? dir : QString();
    }
    // As the user gave it, its links followed here: Qt's temporary path
    // may have them resolved already, a link of another account unseen. A
    // relative one is taken from the current folder.
    QString temp = qEnvironmentVariable("TMPDIR");
    if (temp.isEmpty())
        temp = QStringLiteral("/tmp");
    else if (!temp.startsWith('/'))
        temp = QDir::currentPath() + '/' + temp;
    static QMutex mutex;
    static QHash<QString, HeldFolder> chosen;
    static bool swept = false;
    QMutexLocker lock(&mutex);
    const auto known = chosen.constFind(temp);
    if (known != chosen.constEnd()) {
        if (StillHeld(*known)) {
            *heldFd = fcntl(known->fd, F_DUPFD_CLOEXEC, 0);
            return known->path;
        }
        TLOG_ERROR << "the working folder was removed or replaced: " << QFile::encodeName(known->path).constData();
        if (known->fd >= 0)
            close(known->fd);
        chosen.remove(temp);
    }
    if (!swept) {
        swept = true;
        WorkFolder::RemoveLeftoverFolders();
    }
    const HeldFolder made = MakeRandomFolder(temp);
    if (made.fd < 0)
        return QString();
    chosen.insert(temp, made);
    NoteFolder(made.path);
    *heldFd = fcntl(made.fd, F_DUPFD_CLOEXEC, 0);
    return made.path;
}

} // namespace

namespace WorkFolder {

QString PrivateDir()
{
    int held = -1;
    const QString dir = PrivateBase(&held);
    if (held >= 0)
        close(held);
    return dir;
}

int RemoveLeftoverFolders()
{
    const QString notes = NotesFolder();
    if (notes.isEmpty())
        return 0;
    int removed = 0;
    for (const QString& name : QDir(notes).entryList(QDir::Files | QDir::Hidden)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number || !ProcessGone(pid))
            continue;
        QFile note(notes + "/" + name);
        if (note.size() > 65536 || !note.open(QIODevice::ReadOnly))
            continue;
        const QStringList dirs = QString::fromUtf8(note.readAll()).split('\n', Qt::SkipEmptyParts);
        note.close();
        for (const QString& dir : dirs) {
            if (IsRandomFolder(dir) && QDir(dir).removeRecursively())
                ++removed;
        }
        note.remove();
    }
    return removed;
}

QString StateDir(const QString& name)
{
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
        return QString();
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!IsPrivateFolder(runtime))
        return DataDir(name);
    const QString base = runtime + "/tirvo";
    const QString dir = base + "/" + name;
    return EnsurePrivateFolder(base) && EnsurePrivateFolder(dir) ? dir : QString();
}

QString DataDir(const QString& name)
{
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
        return QString();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir().mkpath(data + "/tirvo"))
        return QString();
    const QString dir = data + "/tirvo/" + name;
    return EnsurePrivateFolder(dir) ? dir : QString();
}

QString SubDir(const QString& name)
{
    int held = -1;
    const QString base = PrivateBase(&held);
    bool ok = !base.isEmpty() && !name.isEmpty() && !name.contains('/') && name != "." && name != "..";
    // Made and checked inside the very folder held, not by its name.
    if (ok)
        ok = held >= 0 ? EnsurePrivateFolderAt(held, name) : EnsurePrivateFolder(base + "/" + name);
    if (held >= 0)
        close(held);
    return ok ? base + "/" + name + "/" : QString();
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
