// Finding an entry of the unpacked package whose name is written in another
// letter case. Folder listings are kept and reused while the folder is
// unchanged (its modification time), so a package of many such locations
// costs one listing per folder. Safe to call from several threads.
#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

class CaseFreeEntries {
public:
    // The one existing path below folder whose parts equal those of relative
    // ("a/b/c") without regard to case; empty when there is none, or more
    // than one (then *several is set, when given).
    QString Find(const QString& folder, const QString& relative, bool* several = nullptr);
    // Forgets every listing (the folder's content is about to be replaced).
    void Clear();

private:
    struct Listing {
        qint64 modified = -1;
        QStringList names;
    };
    QStringList Names(const QString& folder);

    QMutex m_mutex;
    QHash<QString, Listing> m_listings;
};
