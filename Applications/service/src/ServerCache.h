// The client applications and PDF signers of the service, by identifier.
// One mutex guards both maps, held only for the map operation itself;
// entries are handed out as shared references, so an object removed from
// the cache lives on until the last worker using it lets go.
#pragma once

#include <QMutex>
#include <QString>

#include <map>
#include <memory>

class ConnectApp;
class DocSignServer;

class ServerCache {
public:
    ServerCache();
    ~ServerCache();

    // A new identifier: milliseconds since the epoch in decimal, moved on
    // past the last one handed out, so no two are ever alike in a process.
    static QString GenerateID();
    static QString MakeKeyID(const QString& applyID, const QString& serial);
    // false (outputs untouched) when id holds no ":"; else split at the first.
    static bool SplitKeyID(const QString& id, QString& first, QString& second);

    // Makes an application with its own key box for origin, under a new applyID.
    std::shared_ptr<ConnectApp> CreateApp(const QString& origin);
    // null when unknown or made by another origin.
    std::shared_ptr<ConnectApp> FindApp(const QString& applyID, const QString& origin);
    // false when unknown or made by another origin; else removed.
    bool DestroyApp(const QString& applyID, const QString& origin);

    // Enters a signer made for origin under a new signID and returns the id.
    QString AddSigner(std::shared_ptr<DocSignServer> signer, const QString& origin);
    std::shared_ptr<DocSignServer> FindSigner(const QString& signID, const QString& origin);
    bool DestroySigner(const QString& signID, const QString& origin);

    // Removes every signer, then every application (shutdown).
    void ResetState();

private:
    template <class T>
    struct Entry {
        std::shared_ptr<T> object;
        QString origin;
    };

    std::map<QString, Entry<ConnectApp>> m_mapApps;
    std::map<QString, Entry<DocSignServer>> m_mapSigners;
    QMutex m_mutexCache;
};
