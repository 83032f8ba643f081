/*
 * Keeps a note of output paths per process and cleans up after processes that ended without
 * removing theirs. The constructor writes the note and the destructor deletes it, so a note whose
 * pid is gone marks an interrupted task. RemoveLeftovers finds such notes, and RemoveTemporaries
 * searches the folder of each output listed.
 */
#include "outputjournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keybackup.h"
#include "keyctrl.h"

namespace {

const char* kNotePrefix = "outputs-";
const char* kTempInfix = ".tmp-";
const int kTempRandom = 6;

bool Running(qint64 pid)
{
    // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs
    // to another user.
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Only regular files of this user named "<output>.tmp-" + six characters.
int RemoveTemporaries(const QString& output)
{
    const QFileInfo target(output);
    const QString prefix = target.fileName() + kTempInfix;
    int removed = 0;
    const QDir dir = target.absoluteDir();
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        // The exact length protects longer names: for "report.pdf" the prefix has 15 characters,
        // so only names of 21 match.
        if (!name.startsWith(prefix) || name.size() != prefix.size() + kTempRandom)
            continue;
        const QString path = dir.filePath(name);
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link is not taken for the file it points
        // to.
        if (lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
            QFile::remove(path))
            ++removed;
    }
    return removed;
}

} // namespace

OutputJournal::OutputJournal(const QStringList& outputs)
{
    const QString dir = KeyBackup::PrivateDataFolder("monitor-outputs");
    if (dir.isEmpty())
        return;
    m_path = dir + "/" + kNotePrefix + QString::number(getpid()) + ".list";
    // Without a written note the path stays empty and the destructor has nothing to remove; the
    // caller is not told.
    if (KeyCtrl::WriteFileToLocal(m_path, outputs.join('\n').toUtf8()) != 0)
        m_path.clear();
}

OutputJournal::~OutputJournal()
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

int OutputJournal::RemoveLeftovers()
{
    const QString dir = KeyBackup::PrivateDataFolder("monitor-outputs");
    if (dir.isEmpty())
        return 0;
    int removed = 0;
    for (const QString& name : QDir(dir).entryList({QString(kNotePrefix) + "*.list"}, QDir::Files)) {
        bool number = false;
        // "outputs-4312.list" loses its prefix and the five characters of ".list", leaving 4312.
        const qint64 pid = name.mid(qstrlen(kNotePrefix)).chopped(5).toLongLong(&number);
        if (!number || Running(pid))
            continue;
        QFile note(dir + "/" + name);
        if (!note.open(QIODevice::ReadOnly))
            continue;
        for (const QString& output : QString::fromUtf8(note.readAll()).split('\n', Qt::SkipEmptyParts))
            removed += RemoveTemporaries(output);
        note.close();
        // The note goes last, so a cleanup cut short is repeated at a later start.
        note.remove();
    }
    return removed;
}
