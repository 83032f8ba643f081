// The service's own end of the WebSocket protocol: the handshake it answers,
// the frames it reads (whole or a byte at a time alike), the UTF-8 it takes,
// and which listed origins name this computer.
#include <gtest/gtest.h>

#include <QHostInfo>
#include <QIODevice>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

#include "OriginList.h"
#include "WsFrameReader.h"
#include "WsHandshake.h"

namespace {

// A sequential device the test feeds, as a socket is fed.
class Pipe : public QIODevice {
public:
    // No Unbuffered flag is given, so QIODevice may keep a read-ahead buffer of its own in front
    // of m_pending.
    Pipe() { open(QIODevice::ReadOnly); }
    void Feed(const QByteArray& bytes) { m_pending += bytes; }
    bool isSequential() const override { return true; }
    // Counts both places where unread bytes can sit: m_pending and the buffer in QIODevice.
    // Without the base count, bytes already pulled up by a small read or a peek would seem to be
    // gone.
    qint64 bytesAvailable() const override { return m_pending.size() + QIODevice::bytesAvailable(); }

protected:
    // An empty pipe gives 0, not -1: on a sequential device that means nothing has come yet, so
    // the reader can be called again after the next Feed.
    qint64 readData(char* data, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, m_pending.size());
        if (n > 0)
            std::memcpy(data, m_pending.constData(), static_cast<size_t>(n));
        // Bytes handed over leave the pipe at once, so each is delivered a single time and in
        // order.
        m_pending.remove(0, static_cast<int>(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_pending;
};

// A client frame: FIN, opcode, masked with 37 fa 21 3d (or not), payload.
QByteArray ClientFrame(int opcode, const QByteArray& payload, bool fin = true, bool masked = true, int rsv = 0)
{
    // A final text frame starts with 0x81; with rsv 4 it becomes 0xC1, the highest reserved bit
    // set. Nothing is range-checked: an opcode above 15 or an rsv above 7 would spill into the
    // neighbouring bits.
    QByteArray frame(1, static_cast<char>((fin ? 0x80 : 0) | (rsv << 4) | opcode));
    const char maskBit = masked ? static_cast<char>(0x80) : 0;
    const quint64 size = static_cast<quint64>(payload.size());
    // The shortest length form that fits is used, big-endian. Masked, 5 bytes give 85, 300 bytes
    // give FE 01 2C, and 70000 bytes give FF 00 00 00 00 00 01 11 70.
    if (size < 126) {
        frame += static_cast<char>(maskBit | static_cast<char>(size));
    } else if (size < 65536) {
        frame += static_cast<char>(maskBit | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((size >> shift) & 0xFF);
    }
    const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    // The mask bit was left clear above, so no key may follow the length; the payload goes out as
    // it is.
    if (!masked)
        return frame + payload;
    frame.append(reinterpret_cast<const char*>(mask), 4);
    // XOR undoes itself, so the reader gets the payload back with the same four bytes in turn. For
    // example 'h', 0x68, is sent as 0x5F. The cast keeps the low eight bits, so the sign of a char
    // does not matter.
    for (int i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// "Text:hello" and the like, for every event the stream gives; fed whole or
// a byte at a time.
QStringList Events(const QByteArray& stream, qint64 maxMessage, bool byteByByte)
{
    // Indexed by the numeric value of Event, so the names must stay in the order of the
    // enumerators, and a new one needs its name here.
    static const char* const kNames[] = {"None", "Text", "Binary", "Ping", "Pong", "Close", "TooLarge", "ProtocolError"};
    WsFrameReader reader(maxMessage);
    Pipe pipe;
    QStringList events;
    // The reader and the pipe live across all steps, so a frame cut anywhere continues in the next
    // one. An empty stream runs no step and gives no events.
    for (int at = 0; at < stream.size();) {
        const int step = byteByByte ? 1 : stream.size();
        pipe.Feed(stream.mid(at, step));
        at += step;
        // One feed can complete several frames, so reading goes on until None. With the stream fed
        // whole there is no later feed to bring out what was left.
        for (;;) {
            const WsFrameReader::Event event = reader.Read(&pipe);
            if (event == WsFrameReader::Event::None)
                break;
            QString text = kNames[static_cast<int>(event)];
            // Only these four carry their payload into the result; Pong, TooLarge and
            // ProtocolError are listed by name alone, and nothing is taken for them.
            if (event == WsFrameReader::Event::Text || event == WsFrameReader::Event::Binary ||
                event == WsFrameReader::Event::Ping || event == WsFrameReader::Event::Close) {
                const QByteArray payload = reader.Take();
                // Up to 16 bytes are shown in hex, longer payloads as size and hash to keep
                // failure messages short. Expected strings for long payloads must be built with
                // the same format and the same qHash call.
                text += ":" + (payload.size() > 16 ? QString("%1 bytes %2").arg(payload.size()).arg(qHash(payload))
                                                   : QString::fromLatin1(payload.toHex()));
            }
            events << text;
            // A protocol error ends the run, so it is the last event listed whatever bytes follow
            // it.
            if (event == WsFrameReader::Event::ProtocolError)
                return events;
        }
    }
    return events;
}

// Takes a C string and so stops at the first NUL; payloads holding one need their hex written out,
// as with the binary and close cases.
QString Hex(const char* text)
{
    return QString::fromLatin1(QByteArray(text).toHex());
}

} // namespace

// Each row is a stream, the message limit and the exact list of events expected, so an extra event
// fails as much as a missing one. Sizes are picked around the borders: 126 bytes for a ping, 100
// and 101 for a limit of 100.
TEST(WsFrameReaderTest, FramesAndMessages)
{
    // Above 65535, so ClientFrame writes the eight-byte length; the 300 bytes below need the
    // two-byte one.
    const QByteArray big(70000, 'b');
    const QString bigText = QString("Text:%1 bytes %2").arg(big.size()).arg(qHash(big));
    const QByteArray mid(300, 'm');
    const QString midText = QString("Text:%1 bytes %2").arg(mid.size()).arg(qHash(mid));
    struct Case {
        const char* name;
        QByteArray stream;
        qint64 max;
        QStringList events;
    } cases[] = {
        {"one text frame", ClientFrame(1, "hello"), 100, {"Text:" + Hex("hello")}},
        {"empty text", ClientFrame(1, ""), 100, {"Text:"}},
        {"16-bit length", ClientFrame(1, mid), 1000, {midText}},
        {"64-bit length", ClientFrame(1, big), 100000, {bigText}},
        {"fragments with a ping between",
         ClientFrame(1, "abc", false) + ClientFrame(9, "p") + ClientFrame(0, "de", false) + ClientFrame(0, "f"), 100,
         {"Ping:" + Hex("p"), "Text:" + Hex("abcdef")}},
        {"binary", ClientFrame(2, "\x01\x02"), 100, {"Binary:0102"}},
        {"pong", ClientFrame(10, "x"), 100, {"Pong"}},
        {"close with its code", ClientFrame(8, QByteArray("\x03\xe8", 2)), 100, {"Close:03e8"}},
        {"unmasked", ClientFrame(1, "hello", true, false), 100, {"ProtocolError"}},
        {"reserved bit", ClientFrame(1, "hello", true, true, 4), 100, {"ProtocolError"}},
        {"unknown opcode", ClientFrame(3, "x"), 100, {"ProtocolError"}},
        {"continuation first", ClientFrame(0, "x"), 100, {"ProtocolError"}},
        {"text inside a text", ClientFrame(1, "a", false) + ClientFrame(1, "b"), 100, {"ProtocolError"}},
        {"ping of 126 bytes", ClientFrame(9, QByteArray(126, 'p')), 1000, {"ProtocolError"}},
        {"fragmented ping", ClientFrame(9, "p", false), 100, {"ProtocolError"}},
        // Refused at the header; what follows is skipped up to the close.
        {"one frame above the limit", ClientFrame(1, QByteArray(101, 'x')) + ClientFrame(1, "after") +
                                          ClientFrame(8, QByteArray("\x03\xe8", 2)),
         100, {"TooLarge", "Close:03e8"}},
        {"fragments above the limit", ClientFrame(1, QByteArray(60, 'x'), false) + ClientFrame(0, QByteArray(41, 'y')),
         100, {"TooLarge"}},
        {"at the limit", ClientFrame(1, QByteArray(60, 'x'), false) + ClientFrame(0, QByteArray(40, 'y')), 100,
         {QString("Text:%1 bytes %2").arg(100).arg(qHash(QByteArray(60, 'x') + QByteArray(40, 'y')))}},
    };
    for (const Case& c : cases) {
        // Both runs must give the same list. A failure in the second alone points to what the
        // reader keeps between calls, such as a header or mask cut in the middle.
        EXPECT_EQ(Events(c.stream, c.max, false), c.events) << c.name;
        EXPECT_EQ(Events(c.stream, c.max, true), c.events) << c.name << ", a byte at a time";
    }
}

// What a frame not yet whole holds: its payload so far (the header is read
// and dropped); nothing once the message is taken or refused.
TEST(WsFrameReaderTest, HeldWhileIncomplete)
{
    // The limit is 1048576 bytes: well above the first message, half the size of the second.
    WsFrameReader reader(1 << 20);
    Pipe pipe;
    const QByteArray frame = ClientFrame(1, QByteArray(100000, 'h'));
    // The header takes 14 bytes: 2 at the start, 8 of length and 4 of mask. The cut therefore
    // leaves exactly 60000 payload bytes in this feed and 40000 for the next.
    pipe.Feed(frame.left(14 + 60000));
    EXPECT_EQ(reader.Read(&pipe), WsFrameReader::Event::None);
    EXPECT_EQ(reader.Held(), 60000);
    EXPECT_TRUE(reader.InPart());
    pipe.Feed(frame.mid(14 + 60000));
    EXPECT_EQ(reader.Read(&pipe), WsFrameReader::Event::Text);
    EXPECT_EQ(reader.Take(), QByteArray(100000, 'h'));
    EXPECT_EQ(reader.Held(), 0);
    EXPECT_FALSE(reader.InPart());
    // The length in the header, 2097152, is enough for a refusal. Of the 1000 bytes fed, 986 are
    // payload.
    const QByteArray over = ClientFrame(1, QByteArray(2 << 20, 'o'));
    pipe.Feed(over.left(1000));
    EXPECT_EQ(reader.Read(&pipe), WsFrameReader::Event::TooLarge);
    // TooLarge is reported once; the payload bytes behind it are dropped without a second event
    // and do not count as held.
    EXPECT_EQ(reader.Read(&pipe), WsFrameReader::Event::None);
    EXPECT_EQ(reader.Held(), 0);
}

// The invalid rows cover different rules: overlong forms, surrogates, values past the last code
// point, a sequence cut short and a stray continuation byte. The last row puts its bad byte after
// eight ASCII ones, so a clean start must not settle the answer.
TEST(WsFrameReaderTest, Utf8)
{
    struct Case {
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"plain ASCII, longer than a word", true},
        {QString::fromUtf8("签名 é ü ✓ 𝄞").toUtf8(), true},
        {"", true},
        {"\xc0\x80", false},              // overlong NUL
        {"\xe0\x80\xaf", false},          // overlong slash
        {"\xed\xa0\x80", false},          // surrogate
        {"\xf4\x90\x80\x80", false},      // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"abc\xe7\xad", false},           // cut short at the end
        {"\x80 stray", false},
        {"\xe7\xad\xbe\xe5\x90\x8d", true},
        {QByteArray("12345678\xff"), false},
    };
    // Shown in hex because the invalid rows are not printable text.
    for (const Case& c : cases)
        EXPECT_EQ(WsFrameReader::IsValidUtf8(c.bytes), c.valid) << c.bytes.toHex().constData();
}

TEST(WsHandshakeTest, RequestsAndAnswers)
{
    // The last header has no line end, so rows that add a header start with CRLF. A replace that
    // finds nothing changes nothing: after editing this text, check that each row's search string
    // still occurs, above all where 101 is expected.
    const QByteArray good = "GET / HTTP/1.1\r\nHost: 127.0.0.1:23838\r\nUpgrade: websocket\r\nConnection: keep-alive, "
                            "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                            "Origin: http://127.0.0.1:8080";
    struct Case {
        const char* name;
        QByteArray head;
        int status;
    } cases[] = {
        {"good", good, 101},
        {"header names in any case", QByteArray(good).replace("Upgrade: websocket", "UPGRADE: WebSocket"), 101},
        {"POST", QByteArray(good).replace("GET", "POST"), 400},
        {"HTTP/1.0", QByteArray(good).replace("HTTP/1.1", "HTTP/1.0"), 400},
        {"no upgrade", QByteArray(good).replace("Upgrade: websocket\r\n", ""), 400},
        {"connection without upgrade", QByteArray(good).replace("keep-alive, Upgrade", "keep-alive"), 400},
        {"other version", QByteArray(good).replace("Version: 13", "Version: 8"), 426},
        {"short key", QByteArray(good).replace("dGhlIHNhbXBsZSBub25jZQ==", "c2hvcnQ="), 400},
        {"key not Base64", QByteArray(good).replace("dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZSBub25jZQ=*"), 400},
        {"two keys", good + "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", 400},
        {"two origins", good + "\r\nOrigin: http://evil.test", 400},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WsHandshake::Parse(c.head).status, c.status) << c.name;
    // The parsed request is used twice: its origin is compared here, and its key feeds the Accept
    // check below.
    const WsHandshake::Request request = WsHandshake::Parse(good);
    EXPECT_EQ(request.origin, QString("http://127.0.0.1:8080"));
    // Null and empty QStrings compare equal, so this shows only that the origin is empty when the
    // header is absent, not which of the two it is.
    EXPECT_EQ(WsHandshake::Parse(QByteArray(good).replace("\r\nOrigin: http://127.0.0.1:8080", "")).origin, QString());
    // The example of RFC 6455.
    EXPECT_TRUE(WsHandshake::Accept(request.key).contains("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
    // The refusal for a wrong version has to name the one that is spoken, so that a client can try
    // again with it.
    EXPECT_TRUE(WsHandshake::Refusal(426).contains("\r\nSec-WebSocket-Version: 13\r\n"));
}

// Names and addresses of this computer that a listed origin may not use.
TEST(OriginListTest, NamesAndAddressesOfThisComputer)
{
    // A non-empty result means the name is this computer's. Case and a trailing dot make no
    // difference, and the last entry depends on the machine running the test.
    for (const QString& host : {QString("localhost"), QString("LOCALHOST."), QString("app.localhost"),
                                QHostInfo::localHostName()})
        EXPECT_FALSE(OriginList::NameOfThisComputer(host).isEmpty()) << host.toStdString();
    // localhost counts as the last label, not the first. An address is not a name here;
    // IsThisComputer judges those.
    for (const char* host : {"page.example.test", "localhost.example.test", "127.0.0.1"})
        EXPECT_TRUE(OriginList::NameOfThisComputer(host).isEmpty()) << host;
    const QList<QHostAddress> own{QHostAddress("192.0.2.7")};
    struct Case {
        const char* address;
        bool ours;
    } cases[] = {{"127.0.0.1", true},  {"127.1.2.3", true},         {"::1", true},
                 {"0.0.0.0", true},    {"::", true},                {"::ffff:127.0.0.1", true},
                 {"192.0.2.7", true},  {"::ffff:192.0.2.7", true},  {"192.0.2.8", false},
                 {"2001:db8::1", false}};
    // The IPv4-mapped rows must get the same answer as the plain IPv4 address inside them.
    for (const Case& c : cases)
        EXPECT_EQ(OriginList::IsThisComputer(QHostAddress(c.address), own), c.ours) << c.address;
    // An IPv6 address counts with or without its brackets.
    for (const char* host : {"127.0.0.1", "[::1]", "::1", "0.0.0.0"})
        EXPECT_TRUE(OriginList::IsLiteral(host)) << host;
    // Names are not literals, even one that resolves to this computer, and neither is an empty
    // host.
    for (const char* host : {"localhost", "app.example.test", ""})
        EXPECT_FALSE(OriginList::IsLiteral(host)) << host;
}
