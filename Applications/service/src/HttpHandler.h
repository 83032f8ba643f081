// The WebSocket server of the service: listens on 127.0.0.1 and [::1], admits
// connections of its own account only (the peer socket's owner in the
// kernel's socket table), and of those browsers from the allowed web origins
// (OriginList) and local programs without an origin; answers the handshake
// itself and reads each connection's frames as they arrive (WsConnection),
// within its origin's budget of bytes held; decodes a small message on the
// loop and a large one on the one reader thread (one large message decoded
// at a time); answers the protocol errors and registListener itself, as well
// as signP1 of small data while nothing else waits or is worked on, and hands
// every other request to a worker; replies and key events come back queued
// and go to the connection they are for.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

#include <poll.h>

#include "MessageBudget.h"
#include "OriginList.h"
#include "OriginShare.h"
#include "ServerCache.h"
#include "TransProc.h"
#include "WorkerPool.h"

class QTcpServer;
class QTcpSocket;
class WsConnection;

class httpHandler : public QObject {
    Q_OBJECT
public:
    httpHandler();
    // Waits for running workers, then releases signers, applications and
    // the cryptography engines.
    ~httpHandler() override;

    // Listens on 127.0.0.1 and [::1] at Server/HttpPort; false (logged, and
    // told by StartError) when either is taken or cannot be listened on.
    bool Start();
    // Why Start failed: the address, and who holds it where the system says.
    QString StartError() const { return m_startError; }
    // Closes the server; queued requests are dropped, running ones finish.
    void Stop();
    quint16 Port() const;
    // Whether the names of the allowed origins have been looked up (until
    // then an entry with a name admits nothing).
    bool OriginsSettled() const { return m_origins.Settled(); }

    qint64 GenClientID();
    // Requests being worked on now.
    int ActiveWorkers() const { return m_workers.ActiveCount(); }
    // Connections open now (TCP, handshake done or not).
    int OpenConnections() const { return m_nConnections; }
    // The connection cap for a soft open-files limit and worker count: the
    // limit less a reserve for workers, files and the dialog program.
    static int ConnectionCap(quint64 openFilesLimit, int maxWorkers);

    // Whether a page of this web origin may connect: it is listed (":*"
    // for any port, but never for a loopback host), and a page of this
    // computer only by the address listed, never by a name (localhost and
    // its subdomains admit nothing); an empty origin (a program, not a
    // browser) may.
    static bool IsOriginAllowed(const QString& origin, const QStringList& allowed);
    // Whether an HTTP request head names this computer by its loopback name
    // in its Host header (127.0.0.1, localhost or [::1], any port).
    static bool IsLoopbackHost(const QByteArray& head);
    // Whether a host name of an origin reaches this computer (localhost and
    // its subdomains, 127.0.0.0/8, [::1], the any addresses): any account
    // can serve pages there, so such an origin is admitted only when listed
    // with its port, by address.
    static bool IsLoopbackName(const QString& host);
    // Bytes of messages not yet dispatched that an origin's connections
    // hold now ("" for the local programs).
    qint64 HeldMessageBytes(const QString& origin) const { return m_budget.Held(OriginKey(origin)); }
    // The key of an origin's budget and shares: scheme and host in lower
    // case, the port only when not the scheme's default.
    static QString OriginKey(const QString& origin);
    // Connections refused so far (other accounts, origins, hosts, the cap).
    qint64 RefusedConnections() const { return m_nRefused; }
    // Whether the request is signP1 of data small enough to be signed on
    // the event loop's turn when no other request is being worked on.
    static bool IsOneSignature(const QJsonObject& request);

public slots:
    void OnTransResult(qint64 nClient, QString strResult);

private:
    // Whether the peer's socket belongs to this service's own account.
    bool IsOwnUser(const QTcpSocket* socket);
    // Counts a refused connection and logs it, at most one line a second
    // (the others of that second as a count).
    void NoteRefused(const QString& why);
    void OnTcpConnection(QTcpServer* listener);
    bool Listen(quint16 port);
    // What one origin may hold beyond three of the largest messages.
    static constexpr quint64 kMessageSlack = 16ULL * 1024 * 1024;
    // Refuses a connection above the cap with "503 Service Unavailable".
    static void RefuseBusy(QTcpSocket* socket);
    // Reads the handshake head; answers it when the Host header names this
    // computer, the request is a WebSocket handshake and its origin is
    // allowed, and then serves the connection; refuses it otherwise.
    void InspectHandshake(QTcpSocket* socket);
    // Serves a connection whose handshake was accepted.
    void Admit(QTcpSocket* socket, const QString& origin);
    void OnWsMessage(WsConnection* socket, const QByteArray& text);
    void OnEnded(WsConnection* socket);
    // A request message decoded and parsed, or the error code it gets.
    struct ReadRequest {
        int code = 0;
        bool tooLarge = false;  // closed with 1009 after the reply
        bool badText = false;   // not UTF-8: closed with 1007, no reply
        // Small enough to be looked into on the loop; its name (fun).
        bool small = false;
        QString fun;
        QJsonObject request;
        QString summary;        // for the log, when it is kept
    };
    // Checks, counts and parses a message: on any thread.
    static ReadRequest Read(const QByteArray& text, qint64 maxBytes, bool summarize);
    // A message's bytes counted against its origin, given back when the
    // last copy goes.
    using Charge = std::shared_ptr<void>;
    // What a whole message holds: its bytes, and as much again for what is
    // parsed from it.
    static qint64 HeldSize(const QByteArray& text) { return 2 * static_cast<qint64>(text.size()); }
    // Counts bytes against origin until the charge's last copy goes.
    Charge Take(const QString& origin, qint64 bytes);
    // Answers a read request on the loop or hands it to a worker, which
    // keeps the charge until it is done with the request.
    void Dispatch(WsConnection* socket, qint64 clientID, const QString& origin, const ReadRequest& read,
                  const Charge& charge);
    // Messages longer than this are decoded on the reader thread, not the loop.
    static constexpr int kReadOnLoop = 256 * 1024;
    // Counts what a connection holds of messages not yet whole and of
    // output not yet read against its origin's budget; a connection above
    // it is refused as too large, or dropped when its output piles up
    // unread. False when it was refused.
    bool Account(WsConnection* socket);
    // Answers code 617 and closes with 1009: a message above
    // Server/MaxMessageSize, or above what its origin may hold. No later
    // reply goes out.
    void RefuseTooLarge(WsConnection* socket);
    // Ends a connection whose unsent output took its origin past its
    // budget: the peer reads nothing.
    void DropUnread(WsConnection* socket);
    // Sends one text message and writes it out at once, not at the next
    // turn of the event loop; what stays unsent counts against the origin.
    void Send(WsConnection* socket, const QString& text);
    QString OnRegistListener(QJsonObject& request, qint64 clientID, const QString& origin);
    void WsWorkThread(qint64 clientID, QJsonObject request, QString origin, Charge charge);
    // Whether no request is being worked on and no connection has anything
    // waiting to be read (by Qt or in the kernel) or accepted: then a request
    // answered on the event loop's turn keeps no one else waiting.
    bool NoOneElseWaits() const;
    // The poll set of NoOneElseWaits (listeners and connections); false when
    // a request is being worked on or a connection has a message read.
    bool QuietSet(std::vector<pollfd>* fds) const;
    // After a signature answered on the loop's turn: a page that signs one
    // item after another sends its next request a moment after the reply,
    // and a core that went to sleep meanwhile takes long to wake (on a
    // virtual machine each idle halt leaves the guest, tens to hundreds of
    // microseconds). The loop looks at its sockets without sleeping until
    // one has something or kStayAwakeNs passed; then it goes on as usual.
    void StayAwake() const;
    static constexpr qint64 kStayAwakeNs = 300 * 1000;

    struct Client {
        qint64 id;
        QString origin;
        // Bytes of messages not yet whole it holds, as counted in m_budget.
        qint64 held = 0;
        // Bytes it has not read of what was sent to it, as counted.
        qint64 unsent = 0;
        // Whether a message of it is being decoded away from the loop, and
        // the messages that came behind it meanwhile.
        bool reading = false;
        std::deque<QByteArray> behind;
    };
    // Decodes a message of client on the loop, or on the reader thread when
    // it is large, and dispatches it.
    void Handle(WsConnection* socket, Client& client, const QByteArray& text);
    // A message decoded on the reader thread, back on the loop.
    void OnRead(qint64 clientID, const QString& origin, const ReadRequest& read, const Charge& charge);
    static bool LogsRequests();

    // 127.0.0.1, then [::1].
    QList<QTcpServer*> m_listeners;
    QString m_startError;
    QHash<WsConnection*, Client> m_hashClients;
    QHash<qint64, WsConnection*> m_hashSockets;
    ServerCache m_cache;
    qint64 m_nClientID;
    QMutex m_mutexClientID;
    TransProc m_transProc;
    WorkerPool m_workers;
    // The thread that decodes large messages, one at a time, shared by
    // origin as the workers are (local programs first).
    WorkerPool m_readers{1};
    OriginShare m_readerShares{m_readers};
    MessageBudget m_budget;
    // Each origin's part of m_workers.
    OriginShare m_shares{m_workers};
    OriginList m_origins;
    qint64 m_nMaxMessageSize;
    // Connections open now, and the most allowed (below the open-files limit).
    int m_nConnections = 0;
    int m_nMaxConnections = 1024;
    qint64 m_nRefused = 0;
    qint64 m_nRefusedUnlogged = 0;
    QElapsedTimer m_refusalLog;
    bool m_refusalFlushPending = false;
};
