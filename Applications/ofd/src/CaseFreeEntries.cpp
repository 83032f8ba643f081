/*
 * Walks a relative path one part at a time through folder listings, which Names keeps in a cache
 * guarded by the mutex.
 */
#include "CaseFreeEntries.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>

#include <sys/stat.h>

namespace {

// Modification time in nanoseconds; -1 when the folder cannot be read.
qint64 Modified(const QString& folder)
{
    struct stat st;
    // lstat does not follow links, so a link to a folder yields no names.
    if (lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

QString CaseFreeEntries::Find(const QString& folder, const QString& relative, bool* several)
{
    if (several)
        *several = false;
    QStringList candidates{QDir::cleanPath(folder)};
    for (const QString& part : relative.split('/', Qt::SkipEmptyParts)) {
        QStringList next;
        // Every match stays a candidate: for "a/b" with folders "A" and "a", the result is still
        // unique if only "A" holds a "b".
        for (const QString& parent : candidates) {
            for (const QString& name : Names(parent)) {
                if (name.compare(part, Qt::CaseInsensitive) == 0)
                    next.append(parent + "/" + name);
            }
        }
        if (next.isEmpty())
            return QString();
        candidates = next;
    }
    if (several)
        *several = candidates.size() > 1;
    // An empty relative path skips the loop and returns the cleaned folder unchecked.
    return candidates.size() == 1 ? candidates.first() : QString();
}

void CaseFreeEntries::Clear()
{
    QMutexLocker lock(&m_mutex);
    m_listings.clear();
}

QStringList CaseFreeEntries::Names(const QString& folder)
{
    // Taken before listing, so a change that moves the time meanwhile causes a new listing next
    // call.
    const qint64 modified = Modified(folder);
    if (modified < 0)
        return QStringList();
    QMutexLocker lock(&m_mutex);
    Listing& listing = m_listings[folder];
    // A new entry holds -1, which no time reaching here equals, so it gets listed.
    if (listing.modified != modified) {
        listing.names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        listing.modified = modified;
    }
    return listing.names;
}
