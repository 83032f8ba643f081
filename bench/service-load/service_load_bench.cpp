// Large messages from several listed pages at once, and a local program's
// trivial request beside them: how long the program waits for its answers,
// and the service's peak memory beside the bytes its budget counts.
//   service_load_bench [--pages N] [--connections C] [--mib M] [--seconds S]
//                      [--kind pad|digest] [--log-level L] [--service PATH]
// Each page (origin http://127.0.0.1:9101 and up) sends, on each of its
// connections, messages of M MiB one after the other without waiting for
// answers; a refused connection (617, close) is opened again. The program
// sends createApply every 100 ms and waits for the answer. The service logs
// at level L (1, INFO, as shipped: each request's summary).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LoopbackPort.h"

namespace {

using Clock = std::chrono::steady_clock;

// A masked client text frame (mask 5a 17 c3 08).
std::string Frame(const std::string& text)
{
    // 0x81 is the final-fragment bit plus opcode 1, so the whole text goes as one unfragmented
    // frame whatever its size.
    std::string frame(1, static_cast<char>(0x81));
    const unsigned long long size = text.size();
    // The length takes the shortest of three forms: up to 125 in the second byte itself, up to
    // 65535 as the marker 126 and two bytes, beyond that as the marker 127 and eight bytes, high
    // byte first. The 0x80 bit in the second byte says that a mask follows. A text of 300 bytes
    // gives FE 01 2C.
    if (size < 126) {
        frame += static_cast<char>(0x80 | size);
    } else if (size < 65536) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((size >> shift) & 0xFF);
    }
    const unsigned char mask[4] = {0x5a, 0x17, 0xc3, 0x08};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    // Where the payload begins. The mask index counts from here, not from the start of the frame,
    // or the server would unmask with the wrong bytes.
    const size_t at = frame.size();
    frame += text;
    for (size_t i = 0; i < text.size(); ++i)
        frame[at + i] = static_cast<char>(frame[at + i] ^ mask[i % 4]);
    return frame;
}

// Loops because send may take only part of a large frame. MSG_NOSIGNAL turns a connection closed
// by the peer into an error return instead of a SIGPIPE that would end the whole benchmark. It
// blocks while the socket buffer is full, which paces the senders. After false the frame may be
// half sent, so the connection can't carry another.
bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A connection with its handshake done (origin empty for a program); -1
// when refused.
int Connect(quint16 port, const std::string& origin)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket() also ends here: the test of fd comes first, so connect is not tried on -1,
    // and only a real descriptor is closed.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Small requests leave at once. With Nagle's algorithm on, the kernel could hold one back and
    // that delay would count as the service's.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The key is a constant because the accept value in the answer is not compared with it; only
    // the status line is.
    std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n";
    if (!origin.empty())
        head += "Origin: " + origin + "\r\n";
    head += "\r\n";
    std::string answer;
    char buffer[4096];
    if (!SendAll(fd, head.data(), head.size())) {
        ::close(fd);
        return -1;
    }
    // A FrameReader starts with an empty buffer, so a frame byte read here together with the head
    // would be lost to it and shift all that follows.
    while (answer.find("\r\n\r\n") == std::string::npos) {
        // One byte at a time: nothing after the head is taken here.
        const ssize_t n = ::recv(fd, buffer, 1, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    // Twelve characters cover the version and the status. Another status, or an answer cut off
    // before it, counts as a refusal.
    if (answer.compare(0, 12, "HTTP/1.1 101") != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads the server's frames from fd.
struct FrameReader {
    enum Result { kClosed = -1, kTimeout = 0, kText = 1 };
    int fd;
    // Bytes received but not yet handed out, kept between calls: part of a frame, or several
    // frames that came together.
    std::string in;
    // The next text message's payload (kText); kClosed at a close frame or
    // the connection's end; kTimeout when none came in timeoutMs.
    Result Next(std::string* text, int timeoutMs)
    {
        // Each turn first tries to take a frame from the buffer and waits on the socket only when
        // none is complete. The timeout applies to each wait, so a frame that arrives in pieces
        // may take longer than timeoutMs altogether.
        for (;;) {
            if (in.size() >= 2) {
                // The server's frames carry no mask, so the low seven bits are the length or its
                // marker and the payload follows the length directly.
                unsigned long long size = static_cast<unsigned char>(in[1]) & 0x7F;
                size_t at = 2;
                if (size == 126 && in.size() >= 4) {
                    size = (static_cast<unsigned char>(in[2]) << 8) | static_cast<unsigned char>(in[3]);
                    at = 4;
                } else if (size == 127 && in.size() >= 10) {
                    size = 0;
                    for (int i = 2; i < 10; ++i)
                        size = (size << 8) | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
                    at = 10;
                } else if (size >= 126) {
                    // The longer length has not arrived in full; 0 keeps the test below from
                    // cutting a frame with the marker 126 or 127 taken as its size.
                    at = 0;
                }
                if (at > 0 && in.size() >= at + size) {
                    const int opcode = in[0] & 0x0F;
                    *text = in.substr(at, size);
                    // Taken out before the opcode is looked at, so a frame that is neither text
                    // nor close is dropped and the search goes on behind it.
                    in.erase(0, at + size);
                    if (opcode == 8)
                        return kClosed;
                    if (opcode == 1)
                        return kText;
                    continue;
                }
            }
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return kTimeout;
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return kClosed;
            in.append(buffer, static_cast<size_t>(n));
        }
    }
};

// Shared by the sending and the reading threads of all pages, hence atomic; main prints the totals
// after joining the senders.
struct Counts {
    std::atomic<long> sent{0}, answered{0}, refused{0}, reconnects{0};
};

// One connection of a page: sends the frame again and again until the end;
// another thread reads the answers.
void Page(quint16 port, const std::string& origin, const std::string& frame, Clock::time_point end, Counts* counts)
{
    while (Clock::now() < end) {
        const int fd = Connect(port, origin);
        if (fd < 0) {
            // Keeps a page whose connection is refused from spinning until the end.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Set by whichever side finishes first: the reader at a close frame or the connection's
        // end, the sender when a send fails or the time is up.
        std::atomic<bool> closed{false};
        // Answers are read while messages are still being sent. If they were left unread, they
        // could fill the socket buffers and hold up the service for a reason that is not its load.
        std::thread answers([&]() {
            FrameReader reader{fd, {}};
            std::string text;
            while (!closed && Clock::now() < end) {
                // The short timeout brings the thread back to its loop condition, so it notices
                // the flag and the deadline even when no answers come.
                const FrameReader::Result got = reader.Next(&text, 200);
                if (got == FrameReader::kClosed)
                    closed = true;
                else if (got == FrameReader::kText && text.find("\"code\":617") != std::string::npos)
                    ++counts->refused;
                else if (got == FrameReader::kText)
                    ++counts->answered;
            }
        });
        // The time is checked between messages, so one begun before the end is still sent whole. A
        // message counts as sent once the kernel has taken its last byte, which is before the
        // service has answered it.
        while (!closed && Clock::now() < end && SendAll(fd, frame.data(), frame.size()))
            ++counts->sent;
        // The order matters: the flag stops the reader's loop, shutdown wakes it from its wait,
        // and join comes before close because the reader uses fd and the locals by reference.
        // Closed earlier, the descriptor's number could be given to another page's connection
        // while the reader still polls it.
        closed = true;
        ::shutdown(fd, SHUT_RDWR);
        answers.join();
        ::close(fd);
        ++counts->reconnects;
    }
}

// Takes the number behind a field name that includes its colon: "VmRSS:    2048 kB" with "VmRSS:"
// gives 2048. Returns -1 when the process has no status file or the field is not in it.
long long StatusKiB(qint64 pid, const char* field)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<int>(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

// Starts a copy of the service in a temporary folder and waits for it, then lets the page threads
// load it while this thread plays the local program. The memory figures are read before the
// service is told to end.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int pages = 4, connections = 1, seconds = 20, logLevel = 1;
    long long mib = 60;
    QString kind = "pad", program = TIRVOCS_PATH;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // Empty for the last argument, so an option without its value falls through to the usage
        // text, as an unknown one does.
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (args[i] == "--pages" && !next.isEmpty())
            pages = args[++i].toInt();
        else if (args[i] == "--connections" && !next.isEmpty())
            connections = args[++i].toInt();
        else if (args[i] == "--mib" && !next.isEmpty())
            mib = args[++i].toLongLong();
        else if (args[i] == "--seconds" && !next.isEmpty())
            seconds = args[++i].toInt();
        else if (args[i] == "--kind" && !next.isEmpty())
            kind = args[++i];
        else if (args[i] == "--service" && !next.isEmpty())
            program = args[++i];
        else if (args[i] == "--log-level" && !next.isEmpty())
            logLevel = args[++i].toInt();
        else {
            std::fprintf(stderr, "usage: service_load_bench [--pages N] [--connections C] [--mib M] [--seconds S] "
                                 "[--kind pad|digest] [--log-level L] [--service PATH]\n");
            return 2;
        }
    }
    QTemporaryDir dir;
    const quint16 port = FreeLoopbackPort();
    QStringList origins;
    // Four pages give the ports 9101 to 9104. They appear just in the Origin headers and the
    // allowed list; nothing here listens on them.
    for (int i = 0; i < pages; ++i)
        origins << QString("http://127.0.0.1:%1").arg(9101 + i);
    QDir().mkpath(dir.path() + "/keys");
    QFile::copy(program, dir.path() + "/tirvocs");
    QFile(dir.path() + "/tirvocs").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile ini(dir.path() + "/default.ini");
    ini.open(QIODevice::WriteOnly);
    // QString::arg fills the lowest number left, not the first in the text: the port goes to %1,
    // the origins to %2 and the level to %3, though %3 stands first.
    ini.write(QString("[GlobalSetting]\nLogLevel=%3\n[Server]\nHttpPort=%1\nAllowedOrigins=\"%2\"\n")
                  .arg(port)
                  .arg(origins.join(','))
                  .arg(logLevel)
                  .toUtf8());
    // Closed before the service starts, so that the settings are on disk and not still in this
    // process's buffer.
    ini.close();
    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TIRVO_KEY_ROOT", dir.path() + "/keys");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    service.setProcessEnvironment(env);
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(dir.path() + "/tirvocs", QStringList());
    QElapsedTimer started;
    started.start();
    int program_fd = -1;
    // Connecting fails until the service listens, so it is tried for up to a minute. The
    // connection that succeeds is kept as the local program's own, told apart from a page's by its
    // missing Origin.
    while (program_fd < 0 && started.elapsed() < 60000) {
        program_fd = Connect(port, std::string());
        if (program_fd < 0)
            QThread::msleep(100);
    }
    if (program_fd < 0) {
        std::fprintf(stderr, "the service does not answer\n");
        return 1;
    }
    // The starting memory is taken with one idle connection open and before any page sends.
    const qint64 pid = service.processId();
    const long long baseKiB = StatusKiB(pid, "VmRSS:");

    // The message: a request whose one large member takes M MiB.
    const size_t size = static_cast<size_t>(mib) * 1024 * 1024;
    std::string text = kind == "digest" ? R"({"fun":"Digest","arguments":{"requestID":"d","hashID":1,"dataContent":")"
                                        : R"({"fun":"registListener","arguments":{"requestID":"r","pad":")";
    // The 3 leaves room for the closing quote and two braces, so the text is exactly M MiB. With
    // 60 that is 62914560 bytes, and the frame adds 14: two fixed bytes, eight of length, four of
    // mask.
    text += std::string(size - text.size() - 3, 'A');
    text += "\"}}";
    const std::string frame = Frame(text);
    // The frame holds its own copy, so the plain text is given back before the load begins.
    text.clear();
    text.shrink_to_fit();

    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    Counts counts;
    std::vector<std::thread> senders;
    // One thread for each connection, all sending the same frame. std::cref keeps std::thread from
    // copying it for each of them; frame and counts must therefore live until the joins below.
    for (int p = 0; p < pages; ++p)
        for (int c = 0; c < connections; ++c)
            senders.emplace_back(Page, port, origins[p].toStdString(), std::cref(frame), end, &counts);

    // The program: a trivial request every 100 ms, its wait measured.
    const std::string request = Frame(R"({"fun":"createApply","arguments":{"requestID":"c"}})");
    FrameReader reader{program_fd, {}};
    std::vector<double> waits;
    long long peakKiB = 0;
    long lost = 0;
    while (Clock::now() < end) {
        const Clock::time_point asked = Clock::now();
        std::string reply;
        // One request is under way at a time, so the next text frame is taken as its answer
        // without comparing request ids.
        if (!SendAll(program_fd, request.data(), request.size()) ||
            reader.Next(&reply, 30000) != FrameReader::kText) {
            // Measuring stops at the first missing answer: if it came late, it would be taken for
            // the answer to the next request and falsify that wait. The pages go on until the end.
            ++lost;
            break;
        }
        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        // Sampled once per answer, so a short peak in between can be missed; the kernel's own
        // high-water mark, read at the end, covers those.
        peakKiB = std::max(peakKiB, StatusKiB(pid, "VmRSS:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (std::thread& sender : senders)
        sender.join();
    // Read before terminate, since the figure goes with the process.
    const long long hwmKiB = StatusKiB(pid, "VmHWM:");
    ::close(program_fd);
    service.terminate();
    service.waitForFinished(20000);

    std::sort(waits.begin(), waits.end());
    // Picks from the sorted waits, rounding the position down: of 200 waits, 0.5 gives index 99
    // and 0.99 gives index 197. Without any waits it returns -1.
    const auto at = [&](double q) { return waits.empty() ? -1.0 : waits[static_cast<size_t>(q * (waits.size() - 1))]; };
    // The service's budget: per origin 3 x MaxMessageSize + 32 MiB, pages
    // together twice that (64 MiB messages by default).
    const double pagesBudgetMiB = 2 * (3 * 64.0 + 32);
    // The budget printed comes to 2 x (192 + 32) = 448 MiB. It is a constant and does not follow
    // --pages or --mib.
    std::printf("%d pages x %d connections, %lld MiB %s messages, %d s\n", pages, connections, mib,
                kind.toUtf8().constData(), seconds);
    std::printf("messages sent %ld, answered %ld, refused (617) %ld, connections opened again %ld\n", counts.sent.load(),
                counts.answered.load(), counts.refused.load(), counts.reconnects.load());
    std::printf("program's createApply: %zu answered%s, wait median %.1f ms, 99th %.1f ms, longest %.1f ms\n",
                waits.size(), lost ? " (one not answered in 30 s!)" : "", at(0.5), at(0.99), at(1.0));
    std::printf("service memory: %.0f MiB at the start, peak %.0f MiB (VmHWM %.0f MiB); pages' budget %.0f MiB\n",
                baseKiB / 1024.0, peakKiB / 1024.0, hwmKiB / 1024.0, pagesBudgetMiB);
    return 0;
}
