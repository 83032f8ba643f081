/*
 * Decides at construction whether this process is the first copy, and passes short texts from
 * later copies to it. The lock file alone settles who is first; the socket, named from the same
 * key, only carries messages. A later copy calls sendMessage, the first reads the frame in
 * onNewConnection, acknowledges it and emits messageReceived, which can bring the window forward.
 */
#include "singleapplication.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QWidget>

#include <unistd.h>

namespace {

// Counted in UTF-8 bytes, without the four-byte length; sender and receiver both apply it.
const qint32 kMaxMessage = 4096;

// A per-user name: the identifier alone would let another user's copy
// answer (or block) ours.
QString InstanceKey(const QString& id)
{
    // The same identifier and user id give the same name in every copy, which is how they meet.
    const QByteArray seed = id.toUtf8() + '-' + QByteArray::number(static_cast<qulonglong>(getuid()));
    return "tirvo-" + QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex().left(16));
}

QString LockFolder(const QString& given)
{
    if (!given.isEmpty())
        return given;
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

} // namespace

SingleApplication::SingleApplication(const QString& id, const QString& lockFolder, int& argc, char** argv)
    : QApplication(argc, argv)
    , m_strSocketName(InstanceKey(id))
{
    m_pLock = new QLockFile(LockFolder(lockFolder) + "/" + m_strSocketName + ".lock");
    // Zero turns off expiry by age, so a copy that runs for days keeps its lock; QLockFile still
    // detects an owner process that has died.
    m_pLock->setStaleLockTime(0);
    if (!m_pLock->tryLock(100)) {
        m_bRunning = true;
        // A later copy leaves before the socket code, so it cannot remove the first copy's live
        // socket.
        return;
    }
    // We hold the lock: a socket left by a copy that crashed is stale.
    QLocalServer::removeServer(m_strSocketName);
    m_pServer = new QLocalServer(this);
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (m_pServer->listen(m_strSocketName))
        connect(m_pServer, &QLocalServer::newConnection, this, &SingleApplication::onNewConnection);
}

SingleApplication::~SingleApplication()
{
    // The socket closes before the lock is released, so the next copy to get the lock does not
    // meet a server still listening. The lock has no parent object and is deleted by hand.
    if (m_pServer)
        m_pServer->close();
    delete m_pLock;
}

bool SingleApplication::sendMessage(const QString& message, int timeout)
{
    if (!m_bRunning)
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_strSocketName);
    if (!socket.waitForConnected(timeout))
        return false;
    // Cut to the limit, because the receiver drops a longer message whole.
    const QByteArray body = message.toUtf8().left(kMaxMessage);
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    // QDataStream writes the length big-endian: "TIRVOMonitor" goes out as 00 00 00 0C and 12
    // bytes, 16 in all.
    out << static_cast<qint32>(body.size());
    frame.append(body);
    socket.write(frame);
    // Each of the three waits has the full timeout, so a call with 1000 can take about three
    // seconds.
    if (!socket.waitForBytesWritten(timeout))
        return false;
    // The first copy answers one byte once it has read the message.
    return socket.waitForReadyRead(timeout) && socket.read(1) == "A";
}

void SingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage)
{
    m_pWindow = window;
    // m_bActivate remembers the connection, so repeated calls do not connect twice and activate
    // the window twice per message.
    if (activateOnMessage && !m_bActivate)
        connect(this, &SingleApplication::messageReceived, this, &SingleApplication::activateWindow);
    else if (!activateOnMessage && m_bActivate)
        disconnect(this, &SingleApplication::messageReceived, this, &SingleApplication::activateWindow);
    m_bActivate = activateOnMessage;
}

void SingleApplication::onNewConnection()
{
    QLocalSocket* socket = m_pServer->nextPendingConnection();
    if (!socket)
        return;
    // The socket lives until the sender hangs up, then deletes itself.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Read the length-prefixed text as it arrives; a peer that sends more
    // than the limit is dropped.
    connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
        if (socket->bytesAvailable() < 4)
            return;
        // Peeking leaves the length in the buffer, so each readyRead starts from the same place
        // until the whole frame is there. A 12-byte text is taken once 16 bytes have arrived.
        QDataStream in(socket->peek(4));
        qint32 size = 0;
        in >> size;
        if (size < 0 || size > kMaxMessage) {
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < 4 + size)
            return;
        socket->read(4);
        const QString message = QString::fromUtf8(socket->read(size));
        // Answered before the signal, so slow slots do not make the sender time out.
        socket->write("A");
        socket->flush();
        emit messageReceived(message);
    });
}

void SingleApplication::activateWindow()
{
    // The QPointer turns null when the window is destroyed, so a late message does nothing.
    if (!m_pWindow)
        return;
    // Only the minimised bit is cleared; a maximised window stays maximised.
    m_pWindow->setWindowState(m_pWindow->windowState() & ~Qt::WindowMinimized);
    m_pWindow->raise();
    m_pWindow->activateWindow();
}
