// Request round trips per second through tirvocs: a trivial request and an
// SM2 signP1, on one connection and on eight, beside "openssl speed -elapsed sm2".
// The service runs as its own process on 127.0.0.1 with a throw-away key.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include "LoopbackPort.h"
#include "TBuffer.h"
#include "tirvo_crypto.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sched.h>
#include <vector>

namespace {

// Text that is not a JSON object gives an empty object, so a caller reading "code" with the
// default -1 sees a failure and needs no separate check.
QJsonObject Parse(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QString Text(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Runs the event loop for ms milliseconds, sleeping between events as a
// real client does (no busy polling that would hide its wake-ups).
void RunLoop(int ms)
{
    // Everything is on one thread: replies are received, and the next requests sent, while a loop
    // like this one runs. Code that waits for the network must come through here instead of
    // sleeping.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One connection that sends its request again as soon as the reply is in:
// through QWebSocket, or (lean) through a QTcpSocket with TCP_NODELAY that
// does the WebSocket handshake and frames itself, as light as a browser's
// client can be, to show what the client's own work costs.
class Loop : public QObject {
public:
    // The handlers are connected before the connection is opened, so no signal is missed. Each
    // object uses one of its two sockets; the other stays idle.
    Loop(quint16 port, const QString& request, bool lean = false) : m_request(request), m_lean(lean)
    {
        if (m_lean) {
            connect(&m_tcp, &QTcpSocket::connected, this, [this, port]() {
                // Set in the connected handler because the option applies to an open socket.
                m_tcp.setSocketOption(QAbstractSocket::LowDelayOption, 1);
                // Four 32-bit numbers fill the 16 bytes that the WebSocket handshake asks for; in
                // base64 they make 24 characters.
                QByteArray nonce(16, Qt::Uninitialized);
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(nonce.data()), 4);
                m_tcp.write(QString("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Key: %2\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n")
                                .arg(port)
                                .arg(QString::fromLatin1(nonce.toBase64()))
                                .toLatin1());
                m_tcp.flush();
            });
            connect(&m_tcp, &QTcpSocket::readyRead, this, [this]() { OnBytes(); });
            m_tcp.connectToHost(QHostAddress::LocalHost, port);
            return;
        }
        connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& reply) { OnReply(reply); });
        m_socket.open(QUrl(QString("ws://127.0.0.1:%1").arg(port)));
    }
    // Connecting goes on only while the event loop runs, hence the short turns. For a lean client
    // connected means that the handshake was answered with 101, not just that TCP is up. Gives up
    // after 10 seconds.
    bool WaitConnected()
    {
        QElapsedTimer t;
        t.start();
        while (!Connected() && t.elapsed() < 10000)
            RunLoop(20);
        return Connected();
    }
    // Written at once, as a browser does, not at the next turn of the loop.
    void Go()
    {
        if (m_lean) {
            SendFrame(m_request.toUtf8());
            return;
        }
        m_socket.sendTextMessage(m_request);
        m_socket.flush();
    }
    // Sends one text and waits for the next message, whatever it is; empty after 30 seconds. It
    // goes through QWebSocket, so it needs an object that is not lean. OnReply sees the reply too,
    // but while running is false that just adds to the counts.
    QString Call(const QString& text)
    {
        QString got;
        auto c = connect(&m_socket, &QWebSocket::textMessageReceived, this, [&](const QString& r) { got = r; });
        m_socket.sendTextMessage(text);
        QElapsedTimer t;
        t.start();
        while (got.isEmpty() && t.elapsed() < 30000)
            RunLoop(20);
        // The handler writes to a local variable by reference, so it must be gone before this
        // method returns.
        disconnect(c);
        return got;
    }

    // While true, each reply sends the next request. Cleared, it lets the request under way be
    // answered and then the connection falls silent.
    bool running = false;
    // Counts every reply, failed ones included.
    long done = 0;
    long failures = 0;

private:
    bool Connected() const
    {
        return m_lean ? m_open : m_socket.state() == QAbstractSocket::ConnectedState;
    }
    void OnReply(const QString& reply)
    {
        // A reply without a numeric code reads as -1 and counts as failed, as does one that can't
        // be parsed.
        if (Parse(reply).value("code").toInt(-1) != 0)
            ++failures;
        ++done;
        if (running)
            Go();
    }
    // Masked text frame, as every client frame must be.
    void SendFrame(const QByteArray& text)
    {
        QByteArray frame;
        frame.append(char(0x81));
        // The three length forms of the protocol: 100 bytes fit in the second byte as E4, 200
        // bytes need FE 00 C8, and from 65536 on eight bytes follow FF.
        const quint64 n = static_cast<quint64>(text.size());
        if (n < 126) {
            frame.append(char(0x80 | n));
        } else if (n < 65536) {
            frame.append(char(0x80 | 126));
            for (int i = 1; i >= 0; --i)
                frame.append(char((n >> (8 * i)) & 0xff));
        } else {
            frame.append(char(0x80 | 127));
            for (int i = 7; i >= 0; --i)
                frame.append(char((n >> (8 * i)) & 0xff));
        }
        // A new mask for each frame. Its four bytes go into the frame in the same order in which
        // they are applied, which is what lets the server undo it.
        const quint32 key = QRandomGenerator::global()->generate();
        const char mask[4] = {char(key >> 24), char(key >> 16), char(key >> 8), char(key)};
        frame.append(mask, 4);
        for (int i = 0; i < text.size(); ++i)
            frame.append(char(text[i] ^ mask[i % 4]));
        // Head, mask and payload go in one write, so that a small request is not split into
        // several packets with TCP_NODELAY set.
        m_tcp.write(frame);
        m_tcp.flush();
    }
    // The handshake answer, then whole unmasked frames from the server.
    void OnBytes()
    {
        // TCP keeps no frame borders: one read may bring half a frame or several, so the rest
        // stays in m_in for the next call.
        m_in += m_tcp.readAll();
        if (!m_open) {
            const int end = m_in.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Another status leaves m_open false, and WaitConnected then runs to its limit and
            // reports failure. Bytes behind the blank line already belong to frames and are
            // handled below in the same call.
            m_open = m_in.startsWith("HTTP/1.1 101");
            m_in.remove(0, end + 4);
        }
        for (;;) {
            if (m_in.size() < 2)
                return;
            quint64 length = static_cast<quint8>(m_in[1]) & 0x7f;
            int head = 2;
            // The marker 126 means two more length bytes and a head of 4, 127 means eight and a
            // head of 10. The marker itself is dropped before the real length is put together.
            if (length >= 126) {
                const int bytes = length == 126 ? 2 : 8;
                if (m_in.size() < 2 + bytes)
                    return;
                length = 0;
                for (int i = 0; i < bytes; ++i)
                    length = (length << 8) | static_cast<quint8>(m_in[2 + i]);
                head += bytes;
            }
            // Nothing has been removed yet, so the next call decodes the same head again once more
            // bytes are in.
            if (static_cast<quint64>(m_in.size()) < head + length)
                return;
            const int opcode = m_in[0] & 0x0f;
            const QByteArray payload = m_in.mid(head, static_cast<int>(length));
            // Removed before OnReply, which may send the next request from inside this loop; the
            // buffer then already begins at the following frame.
            m_in.remove(0, head + static_cast<int>(length));
            if (opcode == 1)
                OnReply(QString::fromUtf8(payload));
        }
    }

    QWebSocket m_socket;
    QTcpSocket m_tcp;
    QByteArray m_in;
    QString m_request;
    bool m_lean;
    // Used by the lean client alone; QWebSocket keeps its own state.
    bool m_open = false;
};

// Replies per second of `connections` loops over `seconds`.
double Measure(quint16 port, const QString& request, int connections, double seconds, long* failures, bool lean)
{
    // Owned here, so the connections of one measurement are gone before the next begins.
    std::vector<std::unique_ptr<Loop>> loops;
    for (int i = 0; i < connections; ++i) {
        loops.emplace_back(new Loop(port, request, lean));
        // All connections are up before the first request is sent, so the full number shares the
        // load from the start. -1 means that one could not be opened.
        if (!loops.back()->WaitConnected())
            return -1;
    }
    // Warm up, then count.
    for (auto& l : loops) {
        // Set before sending, or the first reply would not trigger a second request. Each
        // connection has one request under way at a time, so the rate on a single connection is
        // the inverse of the round trip.
        l->running = true;
        l->Go();
    }
    RunLoop(500);
    // The replies so far are subtracted later instead of resetting the counters: 400 here and 5400
    // after 5 seconds make 1000 per second.
    long start = 0;
    for (auto& l : loops)
        start += l->done;
    QElapsedTimer t;
    t.start();
    RunLoop(static_cast<int>(seconds * 1000));
    // The measured time, since the event loop may return a little later than asked.
    const double elapsed = t.nsecsElapsed() / 1e9;
    long end = 0;
    for (auto& l : loops) {
        // Failures include those of the warm-up and are added to the caller's total, so one
        // counter can serve several measurements.
        end += l->done;
        *failures += l->failures;
        l->running = false;
    }
    // Let the last replies drain.
    RunLoop(500);
    // The count was taken before draining, so replies that came in during the last half second do
    // not raise the rate.
    return (end - start) / elapsed;
}

// The command line of program, run on core cpu when one is given.
QStringList Pinned(int cpu, const QStringList& command)
{
    if (cpu < 0)
        return command;
    // The program to start becomes taskset itself, so callers split the list into its first entry
    // and the rest.
    return QStringList{"taskset", "-c", QString::number(cpu)} + command;
}

// OpenSSL's SM2 signatures per second of wall-clock time ("-elapsed"), as
// the service's and the library's rates are: by default "openssl speed"
// divides by its CPU time, which on a loaded core makes it look faster than
// anything measured by the clock.
double OpensslSm2SignRate(int cpu, double seconds)
{
    QProcess p;
    // Rounded to whole seconds and at least one: 0.4 gives 1, 2.5 gives 3.
    const int whole = seconds < 1 ? 1 : static_cast<int>(seconds + 0.5);
    const QStringList command =
        Pinned(cpu, {"openssl", "speed", "-elapsed", "-seconds", QString::number(whole), "sm2"});
    p.start(command.first(), command.mid(1));
    p.waitForFinished(120000);
    const QString out = QString::fromLatin1(p.readAllStandardOutput());
    // The row holds two times ending in "s" and then two rates, signing before verifying. Just the
    // first rate is used. When openssl did not run or printed no such row, the result is -1.
    QRegularExpression row(R"(SM2 \(CurveSM2\)\s+\S+s\s+\S+s\s+([0-9.]+)\s+([0-9.]+))");
    QRegularExpressionMatch m = row.match(out);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// SM2 SignP1 calls per second of the library itself, in this process (on
// core cpu when one is given), with the service's user id.
double LibrarySignRate(const QString& root, double seconds, int cpu)
{
    // Pinning here affects the calling thread, which also runs the client's event loop. The old
    // set is put back at the end, or the next round's client would share the service's core.
    cpu_set_t before;
    sched_getaffinity(0, sizeof before, &before);
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    // The same key folder that the service gets in its environment, so both sign with the same
    // key. Set before the library is started.
    qputenv("TIRVO_KEY_ROOT", QFile::encodeName(root));
    TIRVO_CRYPTO::InitEngines();
    void* box = TIRVO_CRYPTO::CreateKeyBox();
    TIRVO_CRYPTO::EnumUKeys(box);
    TIRVO_CRYPTO::IKeyObject* key = TIRVO_CRYPTO::GetUKey(box, 0);
    unsigned int retries = 0;
    double rate = -1;
    // Without a key or with a failed login the rate stays -1, and the clean-up below still runs.
    if (key && key->Login("123456", &retries) == 0) {
        const unsigned char data[32] = {0};
        const unsigned char userId[] = "1234567812345678";
        long count = 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < seconds * 1000) {
            TCommon::TBuffer signature;
            // A failed signature ends the loop early; the rate then covers the calls that
            // succeeded until that moment.
            if (key->SignP1(data, sizeof data, &signature, userId, 16) != 0)
                break;
            ++count;
        }
        rate = count / (t.nsecsElapsed() / 1e9);
    }
    // Taken down in the reverse order of the start: the key box first, then the engines it was
    // made with.
    TIRVO_CRYPTO::DestroyKeyBox(box);
    TIRVO_CRYPTO::UnintEngines();
    sched_setaffinity(0, sizeof before, &before);
    return rate;
}

// False when the program can't be started, takes longer than a minute or returns another exit code
// than 0.
bool Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

} // namespace

// The key is made first, then the service is started and logged in to over one connection, and the
// measurements follow on connections of their own.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // service_bench [seconds] [--cpu N] [--rounds R] [--lean-client] [--only trivial|sign] [--service PATH]
    double seconds = 5.0;
    int cpu = -1;
    int rounds = 5;
    bool lean = false;
    QString only;
    QString program = TIRVOCS_PATH;
    const QStringList args = app.arguments().mid(1);
    // A bare positive number is the length of each measurement in seconds. An option without its
    // value, or --rounds with 0, matches no branch and ends at the usage text; this keeps at least
    // one round for the median below.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--cpu" && i + 1 < args.size())
            cpu = args[++i].toInt();
        else if (args[i] == "--rounds" && i + 1 < args.size() && args[i + 1].toInt() > 0)
            rounds = args[++i].toInt();
        else if (args[i] == "--lean-client")
            lean = true;
        else if (args[i] == "--only" && i + 1 < args.size())
            only = args[++i];
        else if (args[i] == "--service" && i + 1 < args.size())
            program = args[++i];
        else if (args[i].toDouble() > 0)
            seconds = args[i].toDouble();
        else {
            std::fprintf(stderr, "usage: service_bench [seconds] [--cpu N] [--rounds R] [--lean-client] [--only trivial|sign] [--service PATH]\n");
            return 2;
        }
    }

    QTemporaryDir dir;
    const QString root = dir.path() + "/keys";
    QDir().mkpath(root);
    // The serial number given here comes back in the key id used for the login, so the two must
    // stay alike.
    if (!Run(SOFTKEY_PATH, {"--root", root, "new", "--alg", "sm2", "--pin", "123456", "--so-pin", "12345678",
                            "--serial", "BENCH001", "--cn", "Bench"})) {
        std::fprintf(stderr, "cannot make the key\n");
        return 1;
    }
    const quint16 port = FreeLoopbackPort();
    QFile::copy(program, dir.path() + "/tirvocs");
    QFile(dir.path() + "/tirvocs").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile ini(dir.path() + "/default.ini");
    ini.open(QIODevice::WriteOnly);
    ini.write(QString("[GlobalSetting]\nLogLevel=3\n[Server]\nHttpPort=%1\n").arg(port).toUtf8());
    ini.close();

    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TIRVO_KEY_ROOT", root);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    service.setProcessEnvironment(env);
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // taskset replaces itself with the command, so terminate at the end reaches the service and
    // not a wrapper around it.
    const QStringList command = Pinned(cpu, {dir.path() + "/tirvocs"});
    service.start(command.first(), command.mid(1));
    // Under load (or a profiler) the start takes a while: wait until it listens.
    QElapsedTimer started;
    started.start();
    // Just tries whether the port accepts TCP, with a new socket each time. The WebSocket
    // handshake is left to the connection made afterwards.
    for (bool up = false; !up && started.elapsed() < 120000;) {
        QTcpSocket probeSocket;
        probeSocket.connectToHost(QHostAddress::LocalHost, port);
        up = probeSocket.waitForConnected(1000);
        if (!up)
            QThread::msleep(200);
    }

    // Has no request of its own and is used through Call alone. It stays open, idle, during the
    // measurements.
    Loop setup(port, QString());
    if (!setup.WaitConnected()) {
        std::fprintf(stderr, "the service does not answer\n");
        return 1;
    }
    const QString applyID = Parse(setup.Call(R"({"fun":"createApply","arguments":{"requestID":"a"}})"))
                                .value("data").toObject().value("applyID").toString();
    Parse(setup.Call(QString(R"({"fun":"enumKey","arguments":{"requestID":"e","applyID":"%1"}})").arg(applyID)));
    // The id the requests use for the key: the applyID from the first reply, a colon and the key's
    // serial number.
    const QString keyID = applyID + ":BENCH001";
    const int login = Parse(setup.Call(Text({{"fun", "loginKey"},
                                             {"arguments", QJsonObject{{"requestID", "l"}, {"keyID", keyID}, {"PIN", "123456"}}}})))
                          .value("code").toInt(-1);
    if (login != 0) {
        std::fprintf(stderr, "login failed: %d\n", login);
        return 1;
    }

    // Both requests name the key logged in over the setup connection, although Measure sends them
    // over others. They are built once, so building them is not part of the measured time.
    const QString trivial = Text({{"fun", "getKeyName"}, {"arguments", QJsonObject{{"requestID", "t"}, {"keyID", keyID}}}});
    const QString sign = Text({{"fun", "signP1"},
                               {"arguments", QJsonObject{{"requestID", "s"}, {"keyID", keyID},
                                                         {"plaintextData", QString(QByteArray(32, 'x').toBase64())}}}});
    std::printf("%-28s %12s %12s\n", "request", "1 connection", "8 connections");
    for (auto row : {std::make_pair("getKeyName (trivial)", trivial), std::make_pair("signP1 SM2, 32 bytes", sign)}) {
        // Compares two yes-or-no answers: with "sign" the trivial row is skipped, with another
        // word the signing row is.
        if (!only.isEmpty() && (only == "sign") != (row.second == sign))
            continue;
        long failures = 0;
        const double one = Measure(port, row.second, 1, seconds, &failures, lean);
        const double eight = Measure(port, row.second, 8, seconds, &failures, lean);
        std::printf("%-28s %10.0f/s %10.0f/s%s\n", row.first, one, eight, failures ? "  (failures!)" : "");
    }
    if (only.isEmpty()) {
        // The speed of a shared machine drifts: the three rates are taken one
        // after the other and compared within each round.
        std::printf("\n%-6s %16s %16s %16s %9s %9s\n", "round", "signP1 1 conn", "library SignP1", "openssl sign",
                    "svc/ossl", "lib/ossl");
        std::vector<double> ratios;
        double sumService = 0, sumOpenssl = 0;
        for (int round = 1; round <= rounds; ++round) {
            long failures = 0;
            // The service is idle while the library and openssl are measured, because Measure has
            // stopped its loops before it returns. With --cpu all three signers run on the same
            // core.
            const double service1 = Measure(port, sign, 1, seconds, &failures, lean);
            const double library = LibrarySignRate(root, seconds, cpu);
            const double openssl = OpensslSm2SignRate(cpu, seconds);
            std::printf("%-6d %14.0f/s %14.0f/s %14.0f/s %9.2f %9.2f%s\n", round, service1, library, openssl,
                        service1 / openssl, library / openssl, failures ? "  (failures!)" : "");
            // Each ratio pairs figures of the same round, so a slow spell of the machine weighs on
            // both sides of it.
            ratios.push_back(service1 / openssl);
            sumService += service1;
            sumOpenssl += openssl;
        }
        // Sorted for the median: with 5 rounds index 2 is the middle one, with 4 it is the upper
        // of the two middle ones. The second figure divides the sums, so rounds with higher rates
        // weigh more: 900 and 800 against 1000 and 1000 give 0.85.
        std::sort(ratios.begin(), ratios.end());
        std::printf("signP1 over the service, one connection: %.2f x OpenSSL's signing rate (median of %d rounds; "
                    "%.2f x over all rounds)\n",
                    ratios[ratios.size() / 2], rounds, sumService / sumOpenssl);
    }
    // The service gets up to 10 seconds to end before its temporary folder is removed on return.
    service.terminate();
    service.waitForFinished(10000);
    return 0;
}
