#include "HttpHandler.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "ConnectApp.h"
#include "JsonBudget.h"
#include "LogQuota.h"
#include "LoopbackListen.h"
#include "OutputJournal.h"
#include "PeerOwner.h"
#include "RequestSummary.h"
#include "ResponseHelper.h"
#include "SealPickRunner.h"
#include "SysConfig.h"
#include "TLog.h"
#include "WorkFolder.h"
#include "WsConnection.h"
#include "WsHandshake.h"
#include "tirvo_crypto.h"

namespace {

// Close codes (RFC 6455): a message too big, a text message that is no text.
const int kCloseTooBig = 1009;
const int kCloseNotText = 1007;

int DefaultPort(const QString& scheme)
{
    return scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
}

} // namespace

httpHandler::httpHandler() : m_nClientID(0), m_nMaxMessageSize(64LL * 1024 * 1024)
{
    for (int i = 0; i < 2; ++i) {
        QTcpServer* listener = new QTcpServer(this);
        m_listeners.append(listener);
        connect(listener, &QTcpServer::newConnection, this, [this, listener]() { OnTcpConnection(listener); });
        // Qt stops accepting after an error such as too many open files:
        // accept again a moment later, without spinning.
        connect(listener, &QTcpServer::acceptError, this, [listener](QAbstractSocket::SocketError) {
            TLOG_WARNING << "Accept failed: " << listener->errorString().toUtf8().constData();
            QTimer::singleShot(200, listener, [listener]() { listener->resumeAccepting(); });
        });
    }
    connect(&m_transProc, &TransProc::transResult, this, &httpHandler::OnTransResult, Qt::QueuedConnection);
}

httpHandler::~httpHandler()
{
    for (QTcpServer* listener : m_listeners)
        listener->close();
    // Connections end before what they hold does; none tells this any more.
    for (WsConnection* socket : m_hashClients.keys()) {
        disconnect(socket, nullptr, this, nullptr);
        delete socket;
    }
    // Readers post their results to this object: none runs past here.
    m_readerShares.Clear();
    m_readers.Clear();
    m_readers.WaitForDone();
    // Results posted and not yet dispatched give their budget back while
    // the budget still exists.
    QCoreApplication::removePostedEvents(this);
    m_shares.Clear();
    m_workers.Clear();
    // A worker waiting for the selection dialog ends when the dialog does.
    SealPickRunner::EndAll();
    m_workers.WaitForDone();
    m_cache.ResetState();
    TIRVO_CRYPTO::UnintEngines();
    LogQuota::Uninstall();
}

bool httpHandler::Start()
{
    SysConfig* config = SysConfig::Instance();
    LogQuota::Install();
    m_origins.Set(config->GetAllowedOrigins());
    m_nMaxMessageSize = std::min(config->GetMaxMessageSize(), WsFrameReader::kMostMessage);
    m_workers.SetMaxThreads(config->GetMaxWorkers());
    m_shares.SetWorkers(config->GetMaxWorkers());
    m_readerShares.SetWorkers(1);
    // One origin may hold two of the largest messages at once: one read,
    // with what is parsed from it, being parsed or waiting for a worker,
    // and the next arriving; and some more.
    m_budget.SetShare(3 * m_nMaxMessageSize + 2 * static_cast<qint64>(kMessageSlack));
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0)
        m_nMaxConnections = ConnectionCap(files.rlim_cur, config->GetMaxWorkers());
    // A service killed during a selection left its segment (the request,
    // perhaps a PIN) behind.
    if (const int removed = SealPickRunner::RemoveLeftovers())
        TLOG_INFO << "Removed " << removed << " selection segments left behind";
    // The working folder now: the folders of runs that are gone go, and so
    // do the signed copies a killed service left in a kept one.
    if (const int removed = WorkFolder::RemoveStale(WorkFolder::SubDir(QStringLiteral("~Cache"))))
        TLOG_INFO << "Removed " << removed << " working copies left behind";
    // Partial outputs of requests a killed service was writing.
    if (const int removed = OutputJournal::RemoveLeftovers(TransProc::kOutputJournal))
        TLOG_INFO << "Removed " << removed << " partial outputs left behind";
    return Listen(config->GetHttpPort());
}

bool httpHandler::Listen(quint16 port)
{
    LoopbackListen::Result held = LoopbackListen::Open(port);
    m_startError = held.error;
    if (held.fds.empty()) {
        TLOG_ERROR << "Listen failed: " << held.error.toUtf8().constData();
        return false;
    }
    for (size_t i = 0; i < held.fds.size(); ++i) {
        if (!m_listeners[static_cast<int>(i)]->setSocketDescriptor(static_cast<qintptr>(held.fds[i]))) {
            m_startError = QStringLiteral("cannot listen: %1").arg(m_listeners[static_cast<int>(i)]->errorString());
            TLOG_ERROR << "Listen failed: " << m_startError.toUtf8().constData();
            for (QTcpServer* listener : m_listeners)
                listener->close();
            for (size_t j = i; j < held.fds.size(); ++j)
                ::close(held.fds[j]);
            return false;
        }
    }
    if (held.ipv6)
        TLOG_INFO << "Listening on 127.0.0.1:" << held.port << " and [::1]:" << held.port;
    else
        TLOG_WARNING << "This machine has no IPv6 loopback: listening on 127.0.0.1:" << held.port << " only";
    return true;
}

void httpHandler::Stop()
{
    for (QTcpServer* listener : m_listeners)
        listener->close();
    m_readerShares.Clear();
    m_readers.Clear();
    m_shares.Clear();
    m_workers.Clear();
}

int httpHandler::ConnectionCap(quint64 openFilesLimit, int maxWorkers)
{
    // Per worker: its thread's wake-up descriptor, the files of a request;
    // beside them the log, the key store, the dialog program's pipes.
    const quint64 reserve = 64 + 8 * static_cast<quint64>(maxWorkers > 0 ? maxWorkers : 1);
    const quint64 kMost = 100000;
    if (openFilesLimit <= reserve + 8)
        return 8;
    return static_cast<int>(std::min(openFilesLimit - reserve, kMost));
}

void httpHandler::RefuseBusy(QTcpSocket* socket)
{
    socket->readAll();
    socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->flush();
    socket->disconnectFromHost();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that never closes does not keep the descriptor.
    QTimer::singleShot(1000, socket, [socket]() { socket->abort(); socket->deleteLater(); });
}

quint16 httpHandler::Port() const
{
    return m_listeners.first()->serverPort();
}

qint64 httpHandler::GenClientID()
{
    QMutexLocker lock(&m_mutexClientID);
    return ++m_nClientID;
}

QString httpHandler::OriginKey(const QString& origin)
{
    const QUrl url(origin, QUrl::StrictMode);
    if (origin.isEmpty() || !url.isValid() || url.host().isEmpty())
        return origin;
    // Admission ignores case in scheme and host, and a default port may be
    // written or not: one origin is one key however it is spelled.
    const QString scheme = url.scheme().toLower();
    QUrl key;
    key.setScheme(scheme);
    key.setHost(url.host().toLower());
    const int port = url.port(DefaultPort(scheme));
    if (port != DefaultPort(scheme))
        key.setPort(port);
    return key.toString();
}

bool httpHandler::IsOriginAllowed(const QString& origin, const QStringList& allowed)
{
    if (origin.isEmpty())
        return true;
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    const int port = url.port(DefaultPort(scheme));
    for (const QString& entry : allowed) {
        QString text = entry;
        bool anyPort = false;
        if (text.endsWith(QLatin1String(":*"))) {
            anyPort = true;
            text.chop(2);
        }
        const QUrl rule(text, QUrl::StrictMode);
        if (!rule.isValid() || rule.scheme().toLower() != scheme
            || rule.host().compare(url.host(), Qt::CaseInsensitive) != 0)
            continue;
        // Any account may serve pages on a loopback port, and who listens
        // now says nothing of who served a page: a loopback origin counts
        // only as the user listed it, address and port; a name such as
        // localhost leads to either loopback address, whichever answers.
        const bool loopback = IsLoopbackName(url.host());
        if (loopback && !OriginList::IsLiteral(url.host()))
            continue;
        if ((anyPort && !loopback) || (!anyPort && rule.port(DefaultPort(scheme)) == port))
            return true;
    }
    return false;
}

void httpHandler::NoteRefused(const QString& why)
{
    ++m_nRefused;
    ++m_nRefusedUnlogged;
    if (m_refusalLog.isValid() && m_refusalLog.elapsed() < 1000) {
        // The rest of this second is told in one line when it ends.
        if (!m_refusalFlushPending) {
            m_refusalFlushPending = true;
            QTimer::singleShot(1000 - static_cast<int>(m_refusalLog.elapsed()), this, [this]() {
                m_refusalFlushPending = false;
                if (m_nRefusedUnlogged > 0) {
                    TLOG_WARNING << "Refused " << m_nRefusedUnlogged << " more connections in the last second";
                    m_nRefusedUnlogged = 0;
                    m_refusalLog.start();
                }
            });
        }
        return;
    }
    TLOG_WARNING << "Refused a connection " << why.toUtf8().constData();
    m_nRefusedUnlogged = 0;
    m_refusalLog.start();
}

bool httpHandler::IsLoopbackName(const QString& host)
{
    QString name = host.toLower();
    // "localhost." and "127.0.0.1." name the same hosts.
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    // Browsers also reach this computer by its any addresses.
    const QHostAddress address(name.startsWith(QLatin1Char('[')) ? name.mid(1, name.size() - 2) : name);
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4)
        return (ip4 >> 24) == 127 || ip4 == 0;
    return address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv6);
}

bool httpHandler::IsLoopbackHost(const QByteArray& head)
{
    int hosts = 0;
    QByteArray host;
    for (const QByteArray& line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "host") {
            ++hosts;
            host = line.mid(colon + 1).trimmed().toLower();
        }
    }
    if (hosts != 1)
        return false;
    const int colon = host.lastIndexOf(':');
    if (colon >= 0 && colon > host.lastIndexOf(']')) {
        bool ok = false;
        const int port = host.mid(colon + 1).toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return false;
        host.truncate(colon);
    }
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool httpHandler::IsOwnUser(const QTcpSocket* socket)
{
    uid_t owner = 0;
    if (!PeerOwner::Lookup(socket->localAddress(), socket->localPort(), socket->peerAddress(), socket->peerPort(),
                           &owner)) {
        NoteRefused(QStringLiteral("whose owner is unknown"));
        return false;
    }
    if (owner != ::geteuid()) {
        NoteRefused(QStringLiteral("of another account: uid %1").arg(owner));
        return false;
    }
    return true;
}

void httpHandler::OnTcpConnection(QTcpServer* listener)
{
    while (QTcpSocket* socket = listener->nextPendingConnection()) {
        // Other accounts of this computer are outsiders: refused before a
        // byte of theirs is read.
        if (!IsOwnUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (m_nConnections >= m_nMaxConnections) {
            NoteRefused(QStringLiteral("above the cap: %1 are open").arg(m_nConnections));
            RefuseBusy(socket);
            continue;
        }
        // Counted while the socket lives: once admitted, its connection
        // holds it until it ends.
        ++m_nConnections;
        connect(socket, &QObject::destroyed, this, [this]() { --m_nConnections; });
        // Replies are small and one per request: no waiting to fill a segment.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { InspectHandshake(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A handshake that never completes does not hold the connection.
        QTimer::singleShot(10000, socket, [socket]() {
            if (socket->property("tirvoHandedOver").isNull())
                socket->abort();
        });
        if (socket->bytesAvailable() > 0)
            InspectHandshake(socket);
    }
}

void httpHandler::InspectHandshake(QTcpSocket* socket)
{
    const qint64 kMaxHead = 16384;
    if (!socket->property("tirvoHandedOver").isNull())
        return;
    const QByteArray head = socket->peek(kMaxHead);
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= kMaxHead)
            socket->abort();
        return;
    }
    const auto refuse = [this, socket](int status, const QString& why) {
        NoteRefused(why);
        socket->setProperty("tirvoHandedOver", false);
        socket->write(WsHandshake::Refusal(status));
        socket->disconnectFromHost();
    };
    // Only pages that asked for this computer by its loopback name: a foreign
    // host name resolved to 127.0.0.1 (DNS rebinding) is refused.
    if (!IsLoopbackHost(head.left(end))) {
        refuse(403, QStringLiteral("for another host"));
        return;
    }
    const WsHandshake::Request request = WsHandshake::Parse(head.left(end));
    if (request.status != 101) {
        refuse(request.status, QStringLiteral("that is no WebSocket handshake"));
        return;
    }
    if (!IsOriginAllowed(request.origin, m_origins.Admitted())) {
        refuse(403, QStringLiteral("from origin ") + RequestSummary::Printable(request.origin));
        return;
    }
    socket->setProperty("tirvoHandedOver", true);
    socket->read(end + 4);
    socket->write(WsHandshake::Accept(request.key));
    socket->flush();
    Admit(socket, request.origin);
}

void httpHandler::Admit(QTcpSocket* socket, const QString& origin)
{
    // The connection owns the socket from now on, and ends it.
    disconnect(socket, nullptr, this, nullptr);
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [this]() { --m_nConnections; });
    const QString key = OriginKey(origin);
    WsConnection* ws = new WsConnection(socket, key, m_nMaxMessageSize, this);
    const qint64 id = GenClientID();
    m_hashClients.insert(ws, Client{id, key, 0, 0, false, {}});
    m_hashSockets.insert(id, ws);
    // What is logged for a connection counts against its origin.
    connect(ws, &WsConnection::TextReceived, this, [this, ws, key](const QByteArray& text) {
        const LogQuota::Scope scope(key);
        OnWsMessage(ws, text);
    });
    connect(ws, &WsConnection::TooLarge, this, [this, ws, key]() {
        const LogQuota::Scope scope(key);
        TLOG_WARNING << "Refused a message above " << m_nMaxMessageSize << " bytes";
        RefuseTooLarge(ws);
    });
    // Bytes read, and output the peer read, change what it holds.
    connect(ws, &WsConnection::Progressed, this, [this, ws, key]() {
        const LogQuota::Scope scope(key);
        Account(ws);
    });
    connect(ws, &WsConnection::Ended, this, [this, ws, key]() {
        const LogQuota::Scope scope(key);
        OnEnded(ws);
    });
    ws->Start();
}

void httpHandler::OnEnded(WsConnection* socket)
{
    auto it = m_hashClients.find(socket);
    if (it != m_hashClients.end()) {
        m_hashSockets.remove(it->id);
        m_budget.Add(it->origin, -it->held - it->unsent);
        for (const QByteArray& text : it->behind)
            m_budget.Add(it->origin, -HeldSize(text));
        // Its requests that wait would answer no one.
        const int dropped = m_shares.DropClient(it->id) + m_readerShares.DropClient(it->id);
        if (dropped > 0)
            TLOG_INFO << "Dropped " << dropped << " waiting requests of a closed connection";
        m_hashClients.erase(it);
    }
    disconnect(socket, nullptr, this, nullptr);
    socket->deleteLater();
}

bool httpHandler::Account(WsConnection* socket)
{
    auto it = m_hashClients.find(socket);
    if (it == m_hashClients.end())
        return true;
    const qint64 now = socket->Held();
    // Replies (and answers to pings) the peer has not read yet.
    const qint64 unsent = socket->Socket()->bytesToWrite();
    const qint64 more = now + unsent - it->held - it->unsent;
    if (more > 0 && !m_budget.Fits(it->origin, more)) {
        // Output piling up unread closes the connection; output to a peer
        // that had read all before (one reply, made already) goes out
        // whole, counted.
        if (unsent > it->unsent && it->unsent > 0) {
            TLOG_WARNING << "Closed a connection that reads no replies: its origin holds "
                         << m_budget.Held(it->origin) << " bytes already";
            DropUnread(socket);
            return false;
        }
        if (now > it->held) {
            TLOG_WARNING << "Refused a message: its origin holds " << m_budget.Held(it->origin)
                         << " bytes of messages already";
            RefuseTooLarge(socket);
            return false;
        }
    }
    if (more != 0)
        m_budget.Add(it->origin, more);
    it->held = now;
    it->unsent = unsent;
    return true;
}

void httpHandler::DropUnread(WsConnection* socket)
{
    auto it = m_hashClients.find(socket);
    if (it != m_hashClients.end())
        m_hashSockets.remove(it->id);
    socket->Drop();
}

void httpHandler::RefuseTooLarge(WsConnection* socket)
{
    if (socket->Closing())
        return;
    // No later reply goes out; the connection reads on only for the close.
    auto it = m_hashClients.find(socket);
    if (it != m_hashClients.end())
        m_hashSockets.remove(it->id);
    socket->SendText(ResponseHelper::Instance()->MakeErrorResponsePreset(QString(), 617).toUtf8());
    socket->Close(kCloseTooBig);
    Account(socket);
}

httpHandler::ReadRequest httpHandler::Read(const QByteArray& text, qint64 maxBytes, bool summarize)
{
    ReadRequest read;
    if (!WsFrameReader::IsValidUtf8(text)) {
        TLOG_WARNING << "Closed a connection that sent a text message that is not UTF-8";
        read.badText = true;
        return read;
    }
    if (text.size() > maxBytes) {
        TLOG_WARNING << "Refused a message of " << text.size() << " bytes";
        read.code = 617;
        read.tooLarge = true;
        return read;
    }
    if (JsonBudget::CountValues(text) > JsonBudget::kMostValues) {
        TLOG_WARNING << "Refused a message of more than " << JsonBudget::kMostValues << " values";
        read.code = 617;
        return read;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        read.code = 601;
        return read;
    }
    read.request = doc.object();
    read.small = text.size() <= kReadOnLoop;
    read.fun = RequestSummary::Name(text);
    if (!read.request.contains(QStringLiteral("fun")) || !read.request.contains(QStringLiteral("arguments"))) {
        read.code = 602;
        return read;
    }
    if (summarize)
        read.summary = RequestSummary::Of(text);
    return read;
}

void httpHandler::OnWsMessage(WsConnection* socket, const QByteArray& text)
{
    auto client = m_hashClients.find(socket);
    if (client == m_hashClients.end())
        return;
    // Requests of a connection start in the order they came: one behind a
    // message being decoded waits for it, counted against the budget.
    if (client->reading) {
        m_budget.Add(client->origin, HeldSize(text));
        client->behind.push_back(text);
        return;
    }
    Handle(socket, client.value(), text);
}

httpHandler::Charge httpHandler::Take(const QString& origin, qint64 bytes)
{
    m_budget.Add(origin, bytes);
    return Charge(nullptr, [this, origin, bytes](void*) { m_budget.Add(origin, -bytes); });
}

void httpHandler::Handle(WsConnection* socket, Client& client, const QByteArray& text)
{
    const qint64 clientID = client.id;
    const QString origin = client.origin;
    const bool summarize = LogsRequests();
    // The message, and then the request parsed from it, count against its
    // origin's budget until it is answered, or dropped unanswered: requests
    // that wait for a worker are so bounded too.
    if (text.size() <= kReadOnLoop) {
        const Charge charge = Take(origin, HeldSize(text));
        Dispatch(socket, clientID, origin, Read(text, m_nMaxMessageSize, summarize), charge);
        return;
    }
    // Checking and parsing a large message take long: the reader thread
    // does it while the loop serves the other connections. The connection
    // sends its next message once this one is decoded. Waiting for the
    // reader the message holds its bytes; from its decoding on, as much
    // again for what is parsed from it (and once more while it is parsed).
    client.reading = true;
    socket->Pause(true);
    const Charge waiting = Take(origin, text.size());
    const qint64 maxBytes = m_nMaxMessageSize;
    m_readerShares.Start(origin, clientID,
                         [this, clientID, origin, message = text, maxBytes, summarize, waiting]() mutable {
        const LogQuota::Scope scope(origin);
        const Charge parsed = Take(origin, message.size());
        const Charge charge(nullptr, [waiting, parsed](void*) {});
        // While it is parsed, the text, the object made and the room it
        // grows into.
        Charge parsing = Take(origin, message.size());
        ReadRequest read = Read(message, maxBytes, summarize);
        parsing.reset();
        // The text goes as soon as it is parsed.
        message = QByteArray();
        QMetaObject::invokeMethod(
            this, [this, clientID, origin, read, charge]() { OnRead(clientID, origin, read, charge); },
            Qt::QueuedConnection);
    });
}

void httpHandler::OnRead(qint64 clientID, const QString& origin, const ReadRequest& read, const Charge& charge)
{
    const LogQuota::Scope scope(origin);
    WsConnection* socket = m_hashSockets.value(clientID, nullptr);
    if (!socket)
        return;
    auto client = m_hashClients.find(socket);
    if (client == m_hashClients.end())
        return;
    client->reading = false;
    socket->Pause(false);
    Dispatch(socket, clientID, origin, read, charge);
    if (read.tooLarge || read.badText)
        return;  // closed: what came behind is answered by no one
    // Then what came behind it, until one is read away from the loop again.
    for (client = m_hashClients.find(socket); client != m_hashClients.end() && !client->reading &&
                                              !client->behind.empty();
         client = m_hashClients.find(socket)) {
        const QByteArray next = client->behind.front();
        client->behind.pop_front();
        m_budget.Add(client->origin, -HeldSize(next));
        Handle(socket, client.value(), next);
    }
}

bool httpHandler::LogsRequests()
{
    return TCommon::TLogger::GetLogLevel() <= TCommon::LVL_INFO;
}

void httpHandler::Dispatch(WsConnection* socket, qint64 clientID, const QString& origin, const ReadRequest& read,
                           const Charge& charge)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    if (read.badText) {
        socket->Close(kCloseNotText);
        return;
    }
    if (read.code != 0) {
        Send(socket, rh->MakeErrorResponsePreset(QString(), read.code));
        if (read.tooLarge)
            socket->Close(kCloseTooBig);
        return;
    }
    if (!read.summary.isEmpty())
        TLOG_INFO << "MSG=" << read.summary.toUtf8().constData();
    QJsonObject request = read.request;
    if (read.fun == QLatin1String("registListener")) {
        Send(socket, OnRegistListener(request, clientID, origin));
        return;
    }
    // A large message's members are not copied out on the loop.
    if (clientID != -1 && read.small && IsOneSignature(request) && NoOneElseWaits()) {
        // The signature is made on this turn, without waking a worker and
        // being woken by it. A message that comes meanwhile waits for this
        // one signature only: it finds the next one sent to a worker.
        Send(socket, m_transProc.Answer(request, &m_cache, origin));
        StayAwake();
        return;
    }
    m_shares.Start(origin, clientID, [this, clientID, request, origin, charge]() mutable {
        WsWorkThread(clientID, std::move(request), origin, std::move(charge));
    });
}

bool httpHandler::QuietSet(std::vector<pollfd>* fds) const
{
    // Every open connection is a WebSocket of a known socket with nothing
    // read and waiting, and no request is being worked on.
    if (m_workers.ActiveCount() != 0 || m_nConnections != m_hashClients.size())
        return false;
    fds->clear();
    for (const QTcpServer* listener : m_listeners)
        if (listener->isListening())
            fds->push_back({static_cast<int>(listener->socketDescriptor()), POLLIN, 0});
    for (auto it = m_hashClients.begin(); it != m_hashClients.end(); ++it) {
        const QTcpSocket* tcp = it.key()->Socket();
        if (tcp->bytesAvailable() > 0 || it->reading)
            return false;
        fds->push_back({static_cast<int>(tcp->socketDescriptor()), POLLIN, 0});
    }
    return true;
}

bool httpHandler::NoOneElseWaits() const
{
    // Nor has any connection a byte waiting in the kernel, nor waits one to
    // be accepted.
    std::vector<pollfd> fds;
    return QuietSet(&fds) && poll(fds.data(), fds.size(), 0) == 0;
}

void httpHandler::StayAwake() const
{
    std::vector<pollfd> fds;
    if (!QuietSet(&fds))
        return;
    QElapsedTimer awake;
    awake.start();
    // Yielding between looks leaves the core to anyone else who needs it.
    while (poll(fds.data(), fds.size(), 0) == 0 && awake.nsecsElapsed() < kStayAwakeNs)
        sched_yield();
}

bool httpHandler::IsOneSignature(const QJsonObject& request)
{
    // Base64 of 48 KiB: its digest takes a small part of the signature's time.
    const int kMaxData = 64 * 1024;
    const QJsonValue data = TransProc::Arguments(request).value(QStringLiteral("plaintextData"));
    return request.value(QStringLiteral("fun")).toString() == QLatin1String("signP1") && data.isString() &&
        data.toString().size() <= kMaxData;
}

void httpHandler::Send(WsConnection* socket, const QString& text)
{
    socket->SendText(text.toUtf8());
    Account(socket);
}

void httpHandler::WsWorkThread(qint64 clientID, QJsonObject request, QString origin, Charge charge)
{
    const LogQuota::Scope scope(origin);
    const QString reply = m_transProc.Answer(request, &m_cache, origin);
    // The request's bytes go back before its reply, which counts once it
    // waits to be sent, is on its way.
    request = QJsonObject();
    charge.reset();
    emit m_transProc.transResult(clientID, reply);
}

QString httpHandler::OnRegistListener(QJsonObject& request, qint64 clientID, const QString& origin)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = TransProc::Arguments(request);
    const QString requestID = TransProc::RequestID(request);
    std::shared_ptr<ConnectApp> app = m_cache.FindApp(TransProc::Text(args, "applyID"), origin);
    if (!app)
        return rh->MakeErrorResponsePreset(requestID, 616);
    const QJsonValue enabled = args.value(QStringLiteral("enabled"));
    app->BindConnent(clientID, enabled.isBool() && enabled.toBool() ? 1 : 0);
    connect(app.get(), &ConnectApp::deviceEvent, this, &httpHandler::OnTransResult,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    QJsonObject data;
    return rh->MakeResponse(requestID, data);
}

void httpHandler::OnTransResult(qint64 nClient, QString strResult)
{
    WsConnection* socket = m_hashSockets.value(nClient, nullptr);
    if (!socket)
        return;
    const LogQuota::Scope scope(m_hashClients.value(socket).origin);
    Send(socket, strResult);
}
