/*
 * Records on disk which outputs a task is writing, so that temporaries left by a process that died
 * can be removed later. The constructor writes a note and the destructor deletes it; a note whose
 * process no longer runs therefore marks an unfinished task. RemoveLeftovers looks for such notes,
 * deletes the temporaries next to each listed output and then the note itself.
 */
#include "OutputJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TFile.h"
#include "WorkFolder.h"

namespace {

const char* kNotePrefix = "outputs-";
const int kTempRandom = 6;

// Signal 0 delivers nothing and only tests for existence; EPERM means the process exists under
// another account. Zero and negative numbers would address process groups, so they count as not
// running.
bool Running(qint64 pid)
{
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The output's file name as its temporary starts (the pattern without its
// random part).
QString TempPrefix(const QString& fileName)
{
    const std::string pattern = TCommon::TTempPattern(QFile::encodeName(fileName).toStdString());
    return QFile::decodeName(QByteArray::fromStdString(pattern.substr(0, pattern.size() - kTempRandom)));
}

bool WriteNote(const QString& path, const QByteArray& text)
{
    // O_EXCL makes an existing file or link of this name an error, so nothing is overwritten.
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as failure, and the partial note is deleted.
    const bool written = write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    if (close(fd) != 0 || !written) {
        unlink(QFile::encodeName(path).constData());
        return false;
    }
    return true;
}

// Only regular files of this user named "<output>.tmp-" + six characters.
int RemoveTemporaries(const QString& output)
{
    const QFileInfo target(output);
    const QString prefix = TempPrefix(target.fileName());
    int removed = 0;
    const QDir dir = target.absoluteDir();
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!name.startsWith(prefix) || name.size() != prefix.size() + kTempRandom)
            continue;
        const QString path = dir.filePath(name);
        struct stat st;
        // lstat looks at the entry itself, so a link with a matching name is skipped, whatever it
        // points to.
        if (lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
            QFile::remove(path))
            ++removed;
    }
    return removed;
}

} // namespace

OutputJournal::OutputJournal(const QString& name, const QStringList& outputs)
{
    const QString dir = WorkFolder::DataDir(name);
    if (dir.isEmpty())
        return;
    // "outputs-<pid>-<counter>.list": one note per task.
    m_path = WorkFolder::UniqueName(dir + "/", QString(kNotePrefix).chopped(1), ".list");
    // With an empty m_path the destructor removes nothing; otherwise it could delete a file that
    // already had this name. The task gets no error and simply runs without a note.
    if (!WriteNote(m_path, outputs.join('\n').toUtf8()))
        m_path.clear();
}

OutputJournal::~OutputJournal()
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

int OutputJournal::RemoveLeftovers(const QString& name)
{
    const QString dir = WorkFolder::DataDir(name);
    if (dir.isEmpty())
        return 0;
    int removed = 0;
    // The first group is the process id: "outputs-1234-7.list" gives 1234. Ten digits at most
    // always fit a qint64.
    static const QRegularExpression noteName(QString("^%1([0-9]{1,10})(-[0-9]+)?\\.list$").arg(kNotePrefix));
    for (const QString& file : QDir(dir).entryList({QString(kNotePrefix) + "*.list"}, QDir::Files)) {
        const QRegularExpressionMatch match = noteName.match(file);
        if (!match.hasMatch() || Running(match.captured(1).toLongLong()))
            continue;
        QFile note(dir + "/" + file);
        if (!note.open(QIODevice::ReadOnly))
            continue;
        for (const QString& output : QString::fromUtf8(note.readAll()).split('\n', Qt::SkipEmptyParts))
            removed += RemoveTemporaries(output);
        note.close();
        note.remove();
    }
    return removed;
}
