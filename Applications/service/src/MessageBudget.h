// Bytes of request messages the service holds at once, counted by web origin
// (the local programs, which send none, as one): parts of messages not yet
// whole (in the socket's buffer or Qt's fragments) and whole ones being
// decoded and parsed. One origin, whatever number of connections it opens,
// holds at most its share; pages together hold at most twice that; the local
// programs have a share of their own, which pages never take.
#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

class MessageBudget {
public:
    // perOrigin: what one origin (and the local programs together) may hold.
    void SetShare(qint64 perOrigin);
    qint64 Share() const;
    // Whether origin may hold more bytes on top of what it holds now.
    bool Fits(const QString& origin, qint64 more) const;
    // Counts bytes taken (positive) or given back (negative).
    void Add(const QString& origin, qint64 delta);
    qint64 Held(const QString& origin) const;

private:
    mutable QMutex m_mutex;
    QHash<QString, qint64> m_held;
    qint64 m_pages = 0;
    qint64 m_share = 160LL * 1024 * 1024;
};
