/*
 * Keeps applications and signers in two maps under one mutex, each with the origin it was added
 * for, and hands them out by ID as shared pointers. Finding or destroying needs both ID and origin
 * to match; a wrong origin looks just like an unknown ID. Destroying drops only the map's
 * reference, so a caller still holding the pointer keeps the object alive.
 */
#include "ServerCache.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <vector>

#include "ConnectApp.h"

ServerCache::ServerCache() {}

ServerCache::~ServerCache()
{
    ResetState();
}

QString ServerCache::GenerateID()
{
    static QMutex mutex;
    static qint64 last = 0;
    QMutexLocker lock(&mutex);
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    // IDs strictly increase even within one millisecond or after the clock is set back: with last
    // at 1000 and now at 1000 or 990, the next is 1001.
    last = now > last ? now : last + 1;
    return QString::number(last);
}

QString ServerCache::MakeKeyID(const QString& applyID, const QString& serial)
{
    return QStringLiteral("%1:%2").arg(applyID, serial);
}

bool ServerCache::SplitKeyID(const QString& id, QString& first, QString& second)
{
    // Only the first colon splits, so "5:A:B" gives "5" and "A:B"; without a colon both outputs
    // stay untouched.
    int colon = id.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    first = id.left(colon);
    second = id.mid(colon + 1);
    return true;
}

std::shared_ptr<ConnectApp> ServerCache::CreateApp(const QString& origin)
{
    std::shared_ptr<ConnectApp> app = std::make_shared<ConnectApp>(GenerateID(), origin);
    // Made on a worker that ends soon; its queued signals need a living thread.
    if (QCoreApplication::instance())
        app->moveToThread(QCoreApplication::instance()->thread());
    // The move to the main thread comes before this, since a QObject can only be pushed from its
    // current thread and others can find the app once it is in the map.
    QMutexLocker lock(&m_mutexCache);
    m_mapApps[app->ApplyID()] = Entry<ConnectApp>{app, origin};
    return app;
}

std::shared_ptr<ConnectApp> ServerCache::FindApp(const QString& applyID, const QString& origin)
{
    QMutexLocker lock(&m_mutexCache);
    auto it = m_mapApps.find(applyID);
    if (it == m_mapApps.end() || it->second.origin != origin)
        return nullptr;
    return it->second.object;
}

bool ServerCache::DestroyApp(const QString& applyID, const QString& origin)
{
    std::shared_ptr<ConnectApp> gone;
    {
        QMutexLocker lock(&m_mutexCache);
        auto it = m_mapApps.find(applyID);
        if (it == m_mapApps.end() || it->second.origin != origin)
            return false;
        gone = it->second.object;
        m_mapApps.erase(it);
    }
    // Released outside the lock: unhooking key events may wait for a callback.
    return true;
}

QString ServerCache::AddSigner(std::shared_ptr<DocSignServer> signer, const QString& origin)
{
    QString id = GenerateID();
    QMutexLocker lock(&m_mutexCache);
    m_mapSigners[id] = Entry<DocSignServer>{std::move(signer), origin};
    return id;
}

std::shared_ptr<DocSignServer> ServerCache::FindSigner(const QString& signID, const QString& origin)
{
    QMutexLocker lock(&m_mutexCache);
    auto it = m_mapSigners.find(signID);
    if (it == m_mapSigners.end() || it->second.origin != origin)
        return nullptr;
    return it->second.object;
}

bool ServerCache::DestroySigner(const QString& signID, const QString& origin)
{
    // Declared outside the block so that it outlives the lock, and a last reference is dropped
    // only on return.
    std::shared_ptr<DocSignServer> gone;
    {
        QMutexLocker lock(&m_mutexCache);
        auto it = m_mapSigners.find(signID);
        if (it == m_mapSigners.end() || it->second.origin != origin)
            return false;
        gone = it->second.object;
        m_mapSigners.erase(it);
    }
    return true;
}

void ServerCache::ResetState()
{
    std::map<QString, Entry<DocSignServer>> signers;
    std::map<QString, Entry<ConnectApp>> apps;
    {
        QMutexLocker lock(&m_mutexCache);
        signers.swap(m_mapSigners);
        apps.swap(m_mapApps);
    }
    // Cleared explicitly to release signers before apps; as locals, they would be destroyed in the
    // reverse order.
    signers.clear();
    apps.clear();
}
