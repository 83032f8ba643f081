// Reads the frames a WebSocket client sends (RFC 6455) from a device, as the
// bytes arrive, and puts the messages together: a frame's payload goes
// straight from the device into the message, unmasked on the way, a piece at
// a time, so a large message costs no copy of its own and no long turn of the
// caller's loop. Limits: a message (all its fragments) of at most maxMessage
// bytes, told as soon as a frame's header announces more; control frames of
// at most 125 bytes, unfragmented. Client frames must be masked; reserved
// bits, unknown opcodes and fragments out of order are protocol errors. Text
// is not checked here: IsValidUtf8 does that where the message is decoded.
#pragma once

#include <QByteArray>

class QIODevice;

class WsFrameReader {
public:
    enum class Event {
        None,           // all the device held is taken; nothing whole yet
        Text,           // a whole text message (Take)
        Binary,         // a whole binary message (Take)
        Ping,           // a ping's payload (Take)
        Pong,
        Close,          // the peer's close frame; its payload (Take)
        TooLarge,       // a message above the limit: nothing more is kept
        ProtocolError,  // the peer broke the protocol: read no more
    };

    // maxMessage is held to at most kMostMessage.
    explicit WsFrameReader(qint64 maxMessage);
    static constexpr qint64 kMostMessage = 1LL << 30;

    // Takes bytes from device until an event is complete or device holds no
    // more. After TooLarge it reads on as Skip says; after ProtocolError it
    // reads nothing more.
    Event Read(QIODevice* device);
    // The payload of the last Text, Binary, Ping or Close, handed over.
    QByteArray Take();
    // Drops what is held and from now on reads frames only to find a
    // close: data frames, and the rest of the frame being read, are skipped
    // unkept (a connection closing with a message refused).
    void Skip();
    // Bytes held of frames and messages not yet whole.
    qint64 Held() const { return m_header.size() + m_message.size() + m_control.size(); }
    // Whether a frame or a fragmented message has begun and is not whole.
    bool InPart() const { return Held() > 0 || m_state != State::Header || m_opcode != 0; }

    // Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or
    // code points above U+10FFFF).
    static bool IsValidUtf8(const QByteArray& bytes);

private:
    enum class State { Header, Payload, Failed };
    // Checks a whole header and gets ready for its payload; an event when
    // the frame is refused (else None).
    Event StartFrame();
    // The frame's payload is whole: its event, or None for a fragment.
    Event EndFrame();

    qint64 m_maxMessage;
    State m_state = State::Header;
    bool m_skipping = false;
    QByteArray m_header;        // 2 to 14 bytes of the frame being read
    bool m_fin = false;
    int m_frameOpcode = 0;      // of the frame being read
    quint64 m_length = 0;       // its payload's length
    quint64 m_done = 0;         // payload bytes of it read
    unsigned char m_mask[4] = {0, 0, 0, 0};
    int m_opcode = 0;           // of the data message being put together (0: none)
    QByteArray m_message;       // its bytes so far
    QByteArray m_control;       // a control frame's payload so far
    QByteArray m_taken;         // the last whole payload
};
