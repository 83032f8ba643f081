// One WebSocket connection of the service once its handshake is done: reads
// the client's frames as they arrive (WsFrameReader), answers pings, takes
// part in the close handshake, and sends text messages as single frames. The
// socket's own buffer holds at most kReadBuffer bytes: a client sending
// faster than the service reads waits in the kernel, and no turn of the event
// loop moves more than that of one connection's bytes. A connection that
// holds part of a frame or message and sends nothing for kPartialIdleMs is
// closed.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "WsFrameReader.h"

class QTcpSocket;
class QTimer;

class WsConnection : public QObject {
    Q_OBJECT
public:
    // Takes socket (this becomes its parent); nothing is read before Start.
    // origin: the key its log lines count against (LogQuota); maxMessage:
    // the largest message taken (WsFrameReader).
    WsConnection(QTcpSocket* socket, const QString& origin, qint64 maxMessage, QObject* parent = nullptr);

    // Reads what has come and what comes from now on.
    void Start();
    QTcpSocket* Socket() const { return m_socket; }
    // Sends one text message (UTF-8) as one frame, written out at once.
    void SendText(const QByteArray& text);
    // Sends a close frame with code and reads on only to find the client's
    // close; the connection ends then, or at the latest after 10 s.
    void Close(int code);
    // Stops reading (what the client sends waits in the kernel), or reads
    // again: a client that sends a message while its last one is decoded
    // waits for it.
    void Pause(bool paused);
    // Reads nothing more and ends the connection at the next turn of the
    // loop without a close frame (one would wait behind output the client
    // does not read).
    void Drop();
    // Bytes held of messages not yet whole: in the socket's buffer and in
    // the reader.
    qint64 Held() const;
    // Whether a close was sent or received.
    bool Closing() const { return m_closing; }

    // The head of an unmasked server frame: FIN, opcode, length.
    static QByteArray FrameHead(int opcode, quint64 size);
    static constexpr qint64 kReadBuffer = 1024 * 1024;
    static constexpr int kPartialIdleMs = 30 * 1000;

signals:
    // A whole text message, not yet checked as UTF-8.
    void TextReceived(const QByteArray& text);
    // A message above the largest began: nothing of it is kept.
    void TooLarge();
    // Bytes were read or written: what it holds or has unsent changed.
    void Progressed();
    // The connection is gone.
    void Ended();

private:
    void OnReadyRead();
    // Handles one event of the reader; false when nothing more is to be read.
    bool OnEvent(WsFrameReader::Event event);
    void Write(int opcode, const QByteArray& payload);

    QTcpSocket* m_socket;
    QString m_origin;
    WsFrameReader m_reader;
    QTimer* m_idle;
    bool m_closing = false;
    bool m_stopped = false;
    bool m_paused = false;
};
