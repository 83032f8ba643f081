#include "WsConnection.h"

#include <QTcpSocket>
#include <QTimer>

#include "LogQuota.h"
#include "TLog.h"

namespace {

enum Opcode { kText = 1, kClose = 8, kPong = 10 };

// RFC 6455 close codes the service sends.
const int kProtocolError = 1002;

} // namespace

WsConnection::WsConnection(QTcpSocket* socket, const QString& origin, qint64 maxMessage, QObject* parent)
    : QObject(parent), m_socket(socket), m_origin(origin), m_reader(maxMessage), m_idle(new QTimer(this))
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadBuffer);
    m_idle->setSingleShot(true);
    m_idle->setInterval(kPartialIdleMs);
    connect(m_idle, &QTimer::timeout, this, [this]() {
        const LogQuota::Scope scope(m_origin);
        TLOG_WARNING << "Closed a connection that held part of a message for " << kPartialIdleMs / 1000
                     << " s without sending more";
        m_stopped = true;
        m_socket->abort();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &WsConnection::Ended);
    // Not from inside a write of this connection's own (a flush).
    connect(m_socket, &QTcpSocket::bytesWritten, this, &WsConnection::Progressed, Qt::QueuedConnection);
}

void WsConnection::Start()
{
    connect(m_socket, &QTcpSocket::readyRead, this, &WsConnection::OnReadyRead);
    if (m_socket->bytesAvailable() > 0)
        OnReadyRead();
}

QByteArray WsConnection::FrameHead(int opcode, quint64 size)
{
    QByteArray head(1, static_cast<char>(0x80 | opcode));
    if (size < 126) {
        head += static_cast<char>(size);
    } else if (size < 65536) {
        head += static_cast<char>(126);
        for (int shift = 8; shift >= 0; shift -= 8)
            head += static_cast<char>((size >> shift) & 0xFF);
    } else {
        head += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            head += static_cast<char>((size >> shift) & 0xFF);
    }
    return head;
}

void WsConnection::Write(int opcode, const QByteArray& payload)
{
    // The head apart: a large payload is not copied into a frame first.
    m_socket->write(FrameHead(opcode, static_cast<quint64>(payload.size())));
    m_socket->write(payload);
    m_socket->flush();
}

void WsConnection::SendText(const QByteArray& text)
{
    if (!m_closing && m_socket->state() == QAbstractSocket::ConnectedState)
        Write(kText, text);
}

void WsConnection::Close(int code)
{
    if (m_closing)
        return;
    m_closing = true;
    m_reader.Skip();
    Write(kClose, QByteArray(1, static_cast<char>(code >> 8)) + static_cast<char>(code & 0xFF));
    QTimer::singleShot(10000, this, [this]() { m_socket->abort(); });
    // Read on, to find the client's close.
    Pause(false);
}

void WsConnection::Drop()
{
    m_stopped = true;
    QMetaObject::invokeMethod(m_socket, [socket = m_socket]() { socket->abort(); }, Qt::QueuedConnection);
}

qint64 WsConnection::Held() const
{
    return m_socket->bytesAvailable() + m_reader.Held();
}

void WsConnection::Pause(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (paused) {
        m_idle->stop();
        return;
    }
    // What came meanwhile, at the next turn of the loop.
    QMetaObject::invokeMethod(this, &WsConnection::OnReadyRead, Qt::QueuedConnection);
}

void WsConnection::OnReadyRead()
{
    const LogQuota::Scope scope(m_origin);
    if (m_stopped)
        return;
    // What came counts before it is taken (and, paused, while it waits).
    emit Progressed();
    if (m_paused)
        return;
    while (!m_stopped && !m_paused) {
        const WsFrameReader::Event event = m_reader.Read(m_socket);
        if (event == WsFrameReader::Event::None)
            break;
        if (!OnEvent(event))
            return;
    }
    if (m_stopped)
        return;
    // A socket whose buffer was full stops reading the kernel, and starts
    // again only when it is asked for more than it holds.
    if (!m_paused && m_socket->bytesAvailable() == 0) {
        char none;
        m_socket->read(&none, 1);
    }
    // Qt's socket still gives the bytes of a frame that stays incomplete;
    // nothing else ends a connection that holds part of one.
    if (m_reader.InPart() && !m_paused)
        m_idle->start();
    else
        m_idle->stop();
    emit Progressed();
}

bool WsConnection::OnEvent(WsFrameReader::Event event)
{
    switch (event) {
    case WsFrameReader::Event::None:
        return true;
    case WsFrameReader::Event::Text: {
        const QByteArray text = m_reader.Take();
        if (!m_closing)
            emit TextReceived(text);
        return true;
    }
    case WsFrameReader::Event::Binary:
        // The service answers no binary message.
        m_reader.Take();
        return true;
    case WsFrameReader::Event::Ping: {
        const QByteArray payload = m_reader.Take();
        if (!m_closing)
            Write(kPong, payload);
        return true;
    }
    case WsFrameReader::Event::Pong:
        return true;
    case WsFrameReader::Event::Close: {
        // The client's close: answered with its code, then the end.
        const QByteArray payload = m_reader.Take();
        if (!m_closing) {
            m_closing = true;
            Write(kClose, payload.left(2));
        }
        m_stopped = true;
        m_idle->stop();
        m_socket->disconnectFromHost();
        return false;
    }
    case WsFrameReader::Event::TooLarge:
        emit TooLarge();
        return true;
    case WsFrameReader::Event::ProtocolError:
        TLOG_WARNING << "Closed a connection that broke the WebSocket protocol";
        Close(kProtocolError);
        m_stopped = true;
        m_idle->stop();
        m_socket->readAll();
        // What it sends meanwhile is dropped until the close ends it.
        connect(m_socket, &QTcpSocket::readyRead, m_socket, [socket = m_socket]() { socket->readAll(); });
        return false;
    }
    return true;
}
