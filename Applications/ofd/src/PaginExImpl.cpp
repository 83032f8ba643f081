/*
 * Opens a package by unpacking it into a private working folder, and answers questions about the
 * document read from there. Open and OpenStream first call Close, then unpack, then let ReadOFD
 * build the model. What a document takes from its budgets is counted here as well, so that Close
 * can give back exactly that much. Locations in the package's files become absolute paths through
 * RelativePath, which keeps them inside the working folder. m_resMutex guards the records of
 * loaded files, ids and fonts.
 */
#include "PaginExImpl.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QRandomGenerator>
#include <QMutexLocker>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PackageUnzip.h"
#include "TLog.h"
#include "util.h"

namespace {

// Removes everything inside folder, never following links; the folder stays.
void EmptyFolder(const QString& folder)
{
    // QDir takes an empty path as the current directory, so without this test the program's own
    // directory would be emptied.
    if (folder.isEmpty())
        return;
    QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // isDir follows links, so a link to a folder must be told apart and removed as a file.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

bool CopyStream(int from, int to)
{
    // Inside the kernel where it can; by hand where it cannot (then nothing
    // has been copied yet).
    for (bool copied = false;;) {
        // With null offsets the call uses and advances both files' own positions, so each round
        // goes on where the last one ended. It may copy less than the 1 GiB asked for.
        ssize_t n = copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return true;
        // Once part of the data has gone over, an error is final; the copy by hand is for a kernel
        // or file system that refuses the very first call.
        if (n < 0 && copied)
            return false;
        if (n < 0)
            break;
        copied = true;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = read(from, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // write may take only part of the buffer, so done marks where the next call goes on.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

// Copies source into a new file at target, created exclusively with mode
// (less the umask); durable: flushed to disk before the call returns.
bool CopyToNewFile(const QString& source, const QString& target, mode_t mode, bool durable)
{
    int in = open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   mode);
    bool ok = out >= 0 && CopyStream(in, out);
    if (out >= 0 && ((durable && fsync(out) != 0) || close(out) != 0))
        ok = false;
    close(in);
    // Removes only a file made by this call: if target existed already, the exclusive open failed,
    // out is negative and the existing file stays.
    if (!ok && out >= 0)
        unlink(QFile::encodeName(target).constData());
    return ok;
}

} // namespace

// A working folder that could not be made leaves the path empty; Open and OpenStream then try
// again.
PaginImpl::PaginImpl(IOfdEvent* event) : m_pEvent(event)
{
    GetTempDir(m_strWorkDir);
    // No document can name another's fonts: their families are unguessable.
    m_fontPrefix = QString::number(QRandomGenerator::system()->generate64(), 16);
}

// rmdir removes only an empty folder, so Close must have emptied it before.
PaginImpl::~PaginImpl()
{
    Close();
    if (!m_strWorkDir.isEmpty())
        rmdir(QFile::encodeName(m_strWorkDir).constData());
}

// Brings the object back to the state without a document. It also runs before every opening and
// from the destructor, so it must work when nothing is open and when called twice.
void PaginImpl::Close()
{
    delete m_pOfd;
    m_pOfd = nullptr;
    QVector<int> fonts;
    {
        QMutexLocker lock(&m_resMutex);
        m_loaded.clear();
        m_ambiguous.clear();
        m_ids.Clear();
        m_pageCharges.clear();
        // The ids are moved out under the lock and the fonts removed after it is released, so the
        // font database is not called with the mutex held.
        fonts.swap(m_fontIds);
        m_fontFiles.clear();
    }
    for (int id : fonts)
        QFontDatabase::removeApplicationFont(id);
    {
        QMutexLocker lock(&m_resMutex);
        m_media.clear();
    }
    // exchange reads and clears the count in one step, so a second Close gives nothing back twice.
    for (int kind = 0; kind < DocumentBudget::KINDS; ++kind)
        m_budget->Give(static_cast<DocumentBudget::Kind>(kind), m_taken[kind].exchange(0));
    m_sealBudget->Give(DocumentBudget::PIXELS, m_sealPixels.exchange(0));
    // The notes of a shared budget may come from other documents and are left alone.
    if (!m_bSharedBudget) {
        m_budget->ClearNotes();
        m_sealBudget->ClearNotes();
    }
    EmptyFolder(m_strWorkDir);
    m_caseFree.Clear();
    if (!m_strWorkOfd.isEmpty())
        QFile::remove(m_strWorkOfd);
}

// The declared size is charged before the first file is written. After a refusal the folder is
// emptied at once, but a charge already made stays until the next Close.
bool PaginImpl::Unpack(QIODevice* zip)
{
    QString error;
    if (PackageUnzip::Extract(zip, m_strWorkDir, &error,
                              [this](qint64 bytes) { return Take(DocumentBudget::UNPACKED, bytes); }))
        return true;
    TLOG_ERROR << "package refused: " << error.toUtf8().constData();
    EmptyFolder(m_strWorkDir);
    return false;
}

bool PaginImpl::Open(const QString& path)
{
    Close();
    if (m_strWorkDir.isEmpty())
        GetTempDir(m_strWorkDir);
    // Close has removed the former copy, and CopyToNewFile below accepts only a name that does not
    // exist yet.
    MakeTempOfdath(m_strWorkOfd);
    if (m_strWorkDir.isEmpty() || m_strWorkOfd.isEmpty())
        return false;
    // Everything below reads the private copy, so the file cannot change
    // between the checks and the unpacking.
    if (!CopyToNewFile(path, m_strWorkOfd, 0600, false))
        return false;
    QFile copy(m_strWorkOfd);
    if (!copy.open(QIODevice::ReadOnly) || !Unpack(&copy))
        return false;
    copy.close();
    return ReadOFD();
}

// As Open, but from memory and without a working copy of the package on disk.
bool PaginImpl::OpenStream(const QByteArray& zip)
{
    Close();
    if (m_strWorkDir.isEmpty())
        GetTempDir(m_strWorkDir);
    if (m_strWorkDir.isEmpty())
        return false;
    // QBuffer wants an array it could change; this one shares its data with zip, so the bytes are
    // not doubled.
    QByteArray bytes(zip);
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly) || !Unpack(&buffer))
        return false;
    return ReadOFD();
}

// Saves the package as it was opened, from the working copy; the model in memory is not written.
// An existing target is refused.
bool PaginImpl::SaveFile(const QString& path)
{
    if (m_strWorkOfd.isEmpty() || !QFileInfo::exists(m_strWorkOfd) || path.isEmpty())
        return false;
    QByteArray target = QFile::encodeName(path);
    struct stat st;
    // lstat does not follow links, so a link that leads nowhere counts as an existing target too.
    if (lstat(target.constData(), &st) == 0)
        return false;
    // Written beside the target and moved there only when complete; the move
    // refuses to replace a file that appeared meanwhile.
    QByteArray temp = target + ".XXXXXX";
    // mkstemp serves to find a free name in the target's folder, which keeps the later move within
    // one file system. Its file has mode 0600 and is removed again, because CopyToNewFile must
    // create the file itself to give it the usual mode.
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    close(fd);
    unlink(temp.constData());
    // A document of the user's, made as any new file of theirs is.
    bool ok = CopyToNewFile(m_strWorkOfd, QFile::decodeName(temp), 0666, true) &&
              renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0;
    if (!ok) {
        const int cause = errno;  // for the caller's message (a full disk)
        unlink(temp.constData());
        errno = cause;
    }
    return ok;
}

OFD* PaginImpl::GetOFD()
{
    return m_pOfd;
}

// Only the first body of a package is served; page counts, sizes and the document all come from
// it.
DocBody* PaginImpl::FirstBody() const
{
    return m_pOfd && !m_pOfd->DocBodies.isEmpty() ? m_pOfd->DocBodies.first() : nullptr;
}

Document* PaginImpl::FirstDocument() const
{
    DocBody* body = FirstBody();
    return body ? body->Document : nullptr;
}

// Gives -1 without a document, to tell that from a document with no pages.
int PaginImpl::GetPageCount()
{
    Document* doc = FirstDocument();
    return doc ? doc->Pages.size() : -1;
}

// The page's own physical box is used when both its sides are positive, otherwise the one common
// to the document. QSizeF(-1, -1) means no such page or no common box.
QSizeF PaginImpl::GetPageSize(int page)
{
    Page* p = GetPage(page);
    if (!p)
        return QSizeF(-1, -1);
    if (p->Area && p->Area->PhysicalBox.width() > 0 && p->Area->PhysicalBox.height() > 0)
        return p->Area->PhysicalBox.size();
    Document* doc = FirstDocument();
    if (!doc || !doc->CommonData || !doc->CommonData->PageArea)
        return QSizeF(-1, -1);
    return doc->CommonData->PageArea->PhysicalBox.size();
}

// Turns loc into an absolute path, or clears it when it leads out of the package. A leading "/"
// means the package's root; otherwise it counts from base's folder, so "Pages/P.xml" named in
// Doc_0/Document.xml becomes Doc_0/Pages/P.xml below the working folder. several, if given, tells
// whether more than one entry matched when case was ignored.
void PaginImpl::RelativePath(const QString& base, QString& loc, bool* several) const
{
    if (several)
        *several = false;
    QString path;
    if (loc.startsWith('/')) {
        path = m_strWorkDir + loc;
    } else {
        QFileInfo info(base);
        path = (info.isDir() ? base : info.path()) + "/" + loc;
    }
    // The ".." steps must be resolved before the test below, which compares only the beginning of
    // the path. That test also needs m_strWorkDir to end with "/", or a neighbour folder whose
    // name merely begins the same would pass.
    path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Locations never leave the package (the unpacker makes no links, so
    // the folder holds none).
    if (m_strWorkDir.isEmpty() || !path.startsWith(m_strWorkDir)) {
        loc.clear();
        return;
    }
    // Packages written where file names ignore case may name an entry in
    // another case: the one entry that matches so is taken when no entry
    // matches exactly.
    if (!QFileInfo::exists(path)) {
        const QString entry = m_caseFree.Find(m_strWorkDir, path.mid(m_strWorkDir.size()), several);
        if (!entry.isEmpty())
            path = entry;
    }
    loc = path;
}

// Counts in m_taken only what the budget granted, since Close gives back that count.
bool PaginImpl::Take(DocumentBudget::Kind kind, qint64 n)
{
    if (!m_budget->Take(kind, n))
        return false;
    m_taken[kind] += n;
    return true;
}

void PaginImpl::GiveBack(DocumentBudget::Kind kind, qint64 n)
{
    m_taken[kind] -= n;
    m_budget->Give(kind, n);
}

// Takes all three kinds or none, so a refusal leaves the budget as it was.
bool PaginImpl::TakeWeight(const ModelWeight& weight)
{
    const struct {
        DocumentBudget::Kind kind;
        qint64 n;
    } parts[] = {{DocumentBudget::CHARACTERS, weight.characters},
                 {DocumentBudget::PATHS, weight.paths},
                 {DocumentBudget::NODES, weight.nodes}};
    int taken = 0;
    while (taken < 3 && (parts[taken].n == 0 || Take(parts[taken].kind, parts[taken].n)))
        ++taken;
    if (taken == 3)
        return true;
    // taken is the index of the refused part, and the loop undoes those before it: if nodes (2)
    // are refused, paths (1) and then characters (0) are given back.
    while (taken-- > 0)
        if (parts[taken].n)
            GiveBack(parts[taken].kind, parts[taken].n);
    return false;
}

void PaginImpl::NotePassed(DocumentBudget::Kind kind)
{
    m_budget->Note(kind);
}

// Close comes first, so that what was taken goes back to the budget it came from before that one
// is replaced. Pages and seals then draw on the same budget.
void PaginImpl::ShareBudget(const std::shared_ptr<DocumentBudget>& budget)
{
    Close();
    m_budget = budget;
    m_sealBudget = budget;
    m_bSharedBudget = true;
}

bool PaginImpl::TakeSealPixels(qint64 n)
{
    // Largest seal picture: far above a seal's print at any resolution.
    static const qint64 kMaxSealPixels = 16LL * 1024 * 1024;
    // A picture of 4096 by 4096 pixels is just allowed. A larger or negative count is refused
    // without asking the budget, so the refusal has to be noted here.
    if (n > kMaxSealPixels || n < 0) {
        m_sealBudget->Note(DocumentBudget::PIXELS);
        return false;
    }
    if (!m_sealBudget->Take(DocumentBudget::PIXELS, n))
        return false;
    m_sealPixels += n;
    return true;
}

QStringList PaginImpl::BudgetMessages()
{
    QStringList messages = m_budget->Messages();
    // With a shared budget both pointers are the same, and its messages would otherwise be listed
    // twice.
    if (m_sealBudget != m_budget)
        for (const QString& message : m_sealBudget->Messages())
            messages.append(QString::fromUtf8("印章：") + message);
    for (const QString& location : AmbiguousLocations())
        messages.append(QString::fromUtf8("%1 与多个文件相符").arg(location));
    for (const QString& location : AmbiguousDefinitions())
        messages.append(QString::fromUtf8("%1 中的标识有重复定义").arg(location));
    return messages;
}

bool PaginImpl::ClaimId(DefinedIds::Kind kind, int id, const QString& file)
{
    QMutexLocker lock(&m_resMutex);
    return m_ids.Claim(kind, id, file);
}

QStringList PaginImpl::AmbiguousDefinitions() const
{
    QStringList locations;
    {
        QMutexLocker lock(&m_resMutex);
        for (const QString& path : m_ids.AmbiguousFiles())
            locations.append(ConvertStlocWithRoot(path));
    }
    locations.sort();
    return locations;
}

// Resolves as RelativePath does and also records the result: every path that stays in the package
// as loaded, and those with several matches as ambiguous for BudgetMessages.
void PaginImpl::LoadedPath(const QString& base, QString& loc)
{
    bool several = false;
    RelativePath(base, loc, &several);
    if (loc.isEmpty())
        return;
    QMutexLocker lock(&m_resMutex);
    m_loaded.insert(loc);
    if (several)
        m_ambiguous.insert(loc);
}

QStringList PaginImpl::AmbiguousLocations() const
{
    QStringList locations;
    {
        QMutexLocker lock(&m_resMutex);
        for (const QString& path : m_ambiguous)
            locations.append(ConvertStlocWithRoot(path));
    }
    // Sorted so that the messages do not depend on the order in which the container holds the
    // paths.
    locations.sort();
    return locations;
}

// The reverse of resolving: cuts off the working folder but keeps its closing slash as the
// package's root. With "/tmp/w/" (7 characters) "/tmp/w/Doc_0/a.xml" is cut at 6 and gives
// "/Doc_0/a.xml". Other paths come back unchanged.
QString PaginImpl::ConvertStlocWithRoot(const QString& path) const
{
    int i = path.indexOf(m_strWorkDir);
    if (i < 0 || m_strWorkDir.isEmpty())
        return path;
    return path.mid(i + m_strWorkDir.size() - 1);
}

// The size is tested before reading, so a file beyond the unpacker's limit for one entry is not
// brought into memory. On false, content is left as it was.
bool PaginImpl::GetContent(const QString& path, QByteArray& content)
{
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > PackageUnzip::kMaxEntryBytes)
        return false;
    content = file.readAll();
    return true;
}
