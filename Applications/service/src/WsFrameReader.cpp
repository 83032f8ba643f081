/*
 * Turns a byte stream into whole messages with a state machine that can stop after any byte and go
 * on at the next call. Read alternates between collecting a header, which StartFrame checks, and
 * moving payload, which EndFrame closes; both return None when the loop should simply go on.
 * Message state (m_opcode, m_message) outlives a frame, while control frames use m_control, so a
 * ping between two fragments disturbs nothing. A finished payload waits in m_taken until Take,
 * which should come before the next Read, as a later payload replaces it.
 */
#include "WsFrameReader.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace {

enum Opcode { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// XORs size bytes of data with the mask, the first byte at offset of the
// payload; eight bytes a step.
void Unmask(char* data, qint64 size, const unsigned char mask[4], quint64 offset)
{
    unsigned char rotated[8];
    // The mask is turned so that rotated[0] fits the first byte of this piece: at offset 5 it
    // starts with mask[1].
    for (int i = 0; i < 8; ++i)
        rotated[i] = mask[(offset + static_cast<quint64>(i)) % 4];
    quint64 word = 0;
    std::memcpy(&word, rotated, sizeof word);
    qint64 i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 value = 0;
        std::memcpy(&value, data + i, sizeof value);
        value ^= word;
        std::memcpy(data + i, &value, sizeof value);
    }
    // The last bytes, fewer than eight: i is a multiple of 8 here, so the rotated mask carries on
    // in step.
    for (; i < size; ++i)
        data[i] = static_cast<char>(data[i] ^ rotated[i % 8]);
}

// Header bytes a frame needs once its first two are known: the extended
// length and the mask.
int HeaderSize(const QByteArray& header)
{
    // A length field of 5 gives 6 bytes, 126 gives 8 and 127 gives 14.
    const int length7 = header[1] & 0x7F;
    return 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + 4;
}

} // namespace

// A negative limit becomes 0, which lets only empty messages through. The upper bound keeps
// message sizes within the int casts in Read.
WsFrameReader::WsFrameReader(qint64 maxMessage) : m_maxMessage(std::min(std::max<qint64>(maxMessage, 0), kMostMessage)) {}

WsFrameReader::Event WsFrameReader::Read(QIODevice* device)
{
    while (m_state != State::Failed) {
        if (m_state == State::Header) {
            // Only the header's own bytes are asked for, first two and then the rest, so no
            // payload ends up in m_header.
            const int need = m_header.size() < 2 ? 2 : HeaderSize(m_header);
            if (m_header.size() < need) {
                const QByteArray more = device->read(need - m_header.size());
                if (more.isEmpty())
                    return Event::None;
                m_header += more;
                continue;
            }
            const Event refused = StartFrame();
            if (refused != Event::None)
                return refused;
            continue;
        }
        // Tested before the device is asked for bytes: a frame with an empty payload is complete
        // at once, even when nothing more has come.
        if (m_done == m_length) {
            const Event event = EndFrame();
            if (event != Event::None)
                return event;
            continue;
        }
        const qint64 available = device->bytesAvailable();
        if (available <= 0)
            return Event::None;
        const qint64 want = static_cast<qint64>(std::min<quint64>(static_cast<quint64>(available), m_length - m_done));
        const bool control = m_frameOpcode >= kClose;
        // Control frames are still collected while skipping, or the peer's close would never be
        // found.
        if (m_skipping && !control) {
            const qint64 skipped = device->skip(want);
            if (skipped <= 0)
                return Event::None;
            m_done += static_cast<quint64>(skipped);
            continue;
        }
        QByteArray& to = control ? m_control : m_message;
        const int at = to.size();
        to.resize(at + static_cast<int>(want));
        const qint64 got = device->read(to.data() + at, want);
        // Cut back to what was really read; otherwise unread filler would count as message bytes.
        to.resize(at + static_cast<int>(std::max<qint64>(got, 0)));
        if (got <= 0)
            return Event::None;
        // m_done must still be the count before this piece, since it gives the mask position of
        // the piece's first byte.
        Unmask(to.data() + at, got, m_mask, m_done);
        m_done += static_cast<quint64>(got);
    }
    return Event::ProtocolError;
}

WsFrameReader::Event WsFrameReader::StartFrame()
{
    const unsigned char first = static_cast<unsigned char>(m_header[0]);
    const unsigned char second = static_cast<unsigned char>(m_header[1]);
    m_fin = (first & 0x80) != 0;
    m_frameOpcode = first & 0x0F;
    const int length7 = second & 0x7F;
    quint64 length = static_cast<quint64>(length7);
    // The extended length is big-endian: the bytes 0x01 0x00 after a 126 give 256.
    if (length7 >= 126) {
        length = 0;
        for (int i = 2; i < (length7 == 126 ? 4 : 10); ++i)
            length = (length << 8) | static_cast<unsigned char>(m_header[i]);
    }
    std::memcpy(m_mask, m_header.constData() + m_header.size() - 4, 4);
    const bool control = m_frameOpcode >= kClose;
    // The three reserved bits must be clear, the mask bit set, and the top bit of the length
    // clear.
    bool valid = (first & 0x70) == 0 && (second & 0x80) != 0 && (length >> 63) == 0;
    if (control)
        valid = valid && (m_frameOpcode == kClose || m_frameOpcode == kPing || m_frameOpcode == kPong) && m_fin &&
                length <= 125;
    else
        valid = valid && m_frameOpcode <= kBinary && (m_frameOpcode == kContinuation) == (m_opcode != 0);
    if (!valid) {
        // Failed is final: no code leaves this state, so each later Read returns ProtocolError
        // without touching the device.
        m_state = State::Failed;
        m_header.clear();
        m_message = QByteArray();
        m_control.clear();
        return Event::ProtocolError;
    }
    m_header.clear();
    m_length = length;
    m_done = 0;
    m_state = State::Payload;
    // Returns before m_opcode is touched, so an open fragmented message stays open across a
    // control frame.
    if (control)
        return Event::None;
    if (m_frameOpcode != kContinuation)
        m_opcode = m_frameOpcode;
    if (m_skipping)
        return Event::None;
    // Counts the fragments already held: with a limit of 1000 and 600 held, a frame announcing 500
    // is refused before its payload is read. The sum cannot overflow, as the length is below 2^63.
    if (static_cast<quint64>(m_message.size()) + length > static_cast<quint64>(m_maxMessage)) {
        Skip();
        return Event::TooLarge;
    }
    // No room is set aside for what a header announces: the message grows
    // as its bytes arrive (a large block grows in place).
    return Event::None;
}

WsFrameReader::Event WsFrameReader::EndFrame()
{
    m_state = State::Header;
    if (m_frameOpcode >= kClose) {
        m_taken = m_control;
        m_control.clear();
        return m_frameOpcode == kClose ? Event::Close : m_frameOpcode == kPing ? Event::Ping : Event::Pong;
    }
    // The message stays open: m_opcode and m_message are kept for the continuation.
    if (!m_fin)
        return Event::None;
    const int opcode = m_opcode;
    m_opcode = 0;
    if (m_skipping) {
        m_message = QByteArray();
        return Event::None;
    }
    m_taken = m_message;
    m_message = QByteArray();
    return opcode == kText ? Event::Text : Event::Binary;
}

QByteArray WsFrameReader::Take()
{
    QByteArray taken = m_taken;
    m_taken = QByteArray();
    return taken;
}

void WsFrameReader::Skip()
{
    // Nothing sets this back. The frame position and m_opcode are left alone, so the reader still
    // finds where the next frame starts.
    m_skipping = true;
    m_message = QByteArray();
    m_taken = QByteArray();
}

bool WsFrameReader::IsValidUtf8(const QByteArray& bytes)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const unsigned char* end = p + bytes.size();
    while (p < end) {
        // Eight ASCII bytes a step.
        if (end - p >= 8) {
            quint64 word = 0;
            std::memcpy(&word, p, sizeof word);
            // A set top bit in any of the eight bytes means a non-ASCII byte, and the slower path
            // below takes over.
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        unsigned int low = 0x80, high = 0xBF;  // the first continuation byte's range
        // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF, so they
        // fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
            // surrogate.
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
            // U+10FFFF.
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The length is tested first, so p[1] is never read past the end: a lone C2 as last byte
        // leaves 1 <= 1 and fails.
        if (end - p <= more || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= more; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += more + 1;
    }
    return true;
}
