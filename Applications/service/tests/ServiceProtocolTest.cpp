// The WebSocket server, dispatch, replies, client applications and key
// events, through real WebSocket connections to the server in this process.
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QHostInfo>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "HttpHandler.h"
#include "ServiceHarness.h"
#include "SysConfig.h"
#include "TLog.h"
#include "WsConnection.h"

namespace {

bool HasIpv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// A masked client text frame (mask 1 2 3 4).
QByteArray ClientFrame(const QByteArray& text)
{
    QByteArray frame("\x81", 1);
    if (text.size() < 126) {
        frame += char(0x80 | text.size());
    } else {
        frame += char(0x80 | 126);
        frame += char((text.size() >> 8) & 0xFF);
        frame += char(text.size() & 0xFF);
    }
    const char mask[4] = {1, 2, 3, 4};
    frame.append(mask, 4);
    for (int i = 0; i < text.size(); ++i)
        frame += char(text[i] ^ mask[i % 4]);
    return frame;
}

// Connects from a child process running as uid/gid, sends the handshake and
// one request, and reads until the server closes or answers. Exit status:
// 0 when the handshake was accepted, 1 when it was not, 2 on a local fault.
// The child makes system calls only, as after fork in a threaded process.
int RunAs(uid_t uid, gid_t gid, quint16 port, const QByteArray& request, bool closeAtOnce = false, bool ipv6 = false)
{
    const QByteArray bytes = QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:") + QByteArray::number(port) +
                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
                             ClientFrame(request);
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(2);
        const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in6 address6 = {};
        address6.sin6_family = AF_INET6;
        address6.sin6_port = htons(port);
        address6.sin6_addr = in6addr_loopback;
        const int connected = ipv6 ? connect(fd, reinterpret_cast<sockaddr*>(&address6), sizeof address6)
                                   : connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (fd < 0 || connected != 0)
            _exit(2);
        timeval limit = {15, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size())
            _exit(1);
        if (closeAtOnce)
            _exit(close(fd) == 0 ? 0 : 2);
        char answer[4096];
        size_t have = 0;
        for (;;) {
            const ssize_t got = read(fd, answer + have, sizeof answer - 1 - have);
            if (got <= 0)
                break;
            have += static_cast<size_t>(got);
            answer[have] = 0;
            // The reply to the request has come: its code member.
            if (have >= sizeof answer - 1 || strstr(answer, "\"code\""))
                break;
        }
        answer[have] = 0;
        _exit(strncmp(answer, "HTTP/1.1 101", 12) == 0 ? 0 : 1);
    }
    if (child < 0)
        return 2;
    int status = 0;
    // The server, on this thread, accepts only after the child has closed
    // and the kernel has turned its end into a time-wait entry (once the
    // server's side acknowledged the close, a moment later; no event tells).
    if (closeAtOnce) {
        const bool exited = waitpid(child, &status, 0) == child && WIFEXITED(status);
        usleep(200 * 1000);
        return exited ? WEXITSTATUS(status) : 2;
    }
    QElapsedTimer timer;
    timer.start();
    // The server runs on this thread: its loop turns while the child works.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (timer.elapsed() > 30000)
            kill(child, SIGKILL);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

// The head of a client text frame of size bytes, masked with 0 0 0 0 (the
// payload goes as it is).
QByteArray FrameHead(qint64 size)
{
    QByteArray head("\x81", 1);
    if (size < 126) {
        head += char(0x80 | size);
    } else {
        head += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            head += char((size >> shift) & 0xFF);
    }
    return head + QByteArray(4, '\0');
}

// A raw WebSocket connection to the server on this thread, handshake done.
std::unique_ptr<QTcpSocket> RawConnection(quint16 port, const QString& origin = QString())
{
    auto raw = std::make_unique<QTcpSocket>();
    raw->connectToHost("127.0.0.1", port);
    if (!raw->waitForConnected(5000))
        return raw;
    QString head = QString("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n").arg(port);
    if (!origin.isEmpty())
        head += "Origin: " + origin + "\r\n";
    raw->write((head + "\r\n").toLatin1());
    QByteArray in;
    QElapsedTimer timer;
    timer.start();
    while (!in.contains("\r\n\r\n") && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        in += raw->readAll();
    }
    if (!in.startsWith("HTTP/1.1 101"))
        raw->abort();
    return raw;
}

// Reads the server's unmasked text frames from raw until count are in or it
// closes, running the server's loop meanwhile.
QStringList ReadTexts(QTcpSocket& raw, int count)
{
    QStringList texts;
    QByteArray in;
    QElapsedTimer timer;
    timer.start();
    while (texts.size() < count && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        in += raw.readAll();
        while (in.size() >= 2) {
            qint64 size = in[1] & 0x7F;
            int at = 2;
            if (size == 126 && in.size() >= 4) {
                size = (quint8(in[2]) << 8) | quint8(in[3]);
                at = 4;
            } else if (size == 126 || size == 127) {
                break;  // the service's replies here are short
            }
            if (in.size() < at + size)
                break;
            if ((in[0] & 0x0F) == 1)
                texts << QString::fromUtf8(in.mid(at, size));
            in.remove(0, at + static_cast<int>(size));
        }
        if (raw.state() != QAbstractSocket::ConnectedState)
            break;
    }
    return texts;
}

// Sends part (bytes) of a message from a raw connection of origin and waits
// until the server holds it, or refuses it.
std::unique_ptr<QTcpSocket> HoldPart(ServiceHarness& service, const QString& origin, qint64 part)
{
    httpHandler* handler = service.Handler();
    const qint64 before = handler->HeldMessageBytes(origin);
    std::unique_ptr<QTcpSocket> raw = RawConnection(service.Port(), origin);
    raw->write(FrameHead(part + 1) + QByteArray(static_cast<int>(part), 'x'));
    QElapsedTimer timer;
    timer.start();
    while (handler->HeldMessageBytes(origin) < before + part && raw->bytesAvailable() == 0 &&
           raw->state() == QAbstractSocket::ConnectedState && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return raw;
}

} // namespace

class ServiceProtocolTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ServiceHarness> m_service;

    QString NewApp(WsClient& client)
    {
        return client.Request("createApply").value("data").toObject().value("applyID").toString();
    }

private slots:
    void initTestCase()
    {
        m_service.reset(new ServiceHarness());
        QVERIFY(m_service->IsRunning());
        QVERIFY(m_service->MakeKey("sm2", "KEYA0001"));
        QVERIFY(m_service->MakeKey("rsa", "KEYB0002"));
    }
    void cleanupTestCase() { m_service.reset(); }

    void protocolErrors_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reply");
        QTest::newRow("not JSON") << "abc" << QString::fromUtf8(R"({"code":601,"msg":"请求命令解析失败","requestID":""})");
        QTest::newRow("array") << "[1,2]" << QString::fromUtf8(R"({"code":602,"msg":"请求JSON格式不正确","requestID":""})");
        QTest::newRow("no arguments") << R"({"fun":"createApply"})" << QString::fromUtf8(R"({"code":602,"msg":"请求JSON格式不正确","requestID":""})");
        QTest::newRow("no fun, with requestID") << R"({"arguments":{"requestID":"x"}})" << QString::fromUtf8(R"({"code":602,"msg":"请求JSON格式不正确","requestID":""})");
        QTest::newRow("unknown name") << R"({"fun":"noSuch","arguments":{"requestID":"q1"}})" << QString::fromUtf8(R"({"code":613,"msg":"无法识别请求命令","requestID":"q1"})");
        QTest::newRow("case differs") << R"({"fun":"digest","arguments":{"requestID":"q2"}})" << QString::fromUtf8(R"({"code":613,"msg":"无法识别请求命令","requestID":"q2"})");
        QTest::newRow("capital E") << R"({"fun":"EnumKey","arguments":{"requestID":"q3"}})" << QString::fromUtf8(R"({"code":613,"msg":"无法识别请求命令","requestID":"q3"})");
        QTest::newRow("Chinese requestID") << QString::fromUtf8(R"({"fun":"noSuch","arguments":{"requestID":"请求一"}})") << QString::fromUtf8(R"({"code":613,"msg":"无法识别请求命令","requestID":"请求一"})");
        QTest::newRow("numeric requestID") << R"({"fun":"noSuch","arguments":{"requestID":5}})" << QString::fromUtf8(R"({"code":613,"msg":"无法识别请求命令","requestID":""})");
        QTest::newRow("destroy unknown") << R"({"fun":"destroyApply","arguments":{"requestID":"q5","applyID":"1"}})" << QString::fromUtf8(R"({"code":604,"msg":"找不到applyID对应的应用","requestID":"q5"})");
        QTest::newRow("requestID too long to echo") << "{\"fun\":\"noSuch\",\"arguments\":{\"requestID\":\"" + QString(1025, 'i') + "\"}}" << QString::fromUtf8(R"({"code":613,"msg":"无法识别请求命令","requestID":""})");
        QTest::newRow("listener unknown") << R"({"fun":"registListener","arguments":{"requestID":"q6","applyID":"1"}})" << QString::fromUtf8(R"({"code":616,"msg":"HTTP协议不支持该接口","requestID":"q6"})");
    }
    void protocolErrors()
    {
        QFETCH(QString, message);
        QFETCH(QString, reply);
        WsClient client(m_service->Port());
        QVERIFY(client.IsConnected());
        const QString got = client.Call(message);
        QCOMPARE(got, reply);
        // Raw UTF-8 on the wire, never \u escapes.
        QVERIFY(!got.contains("\\u"));
    }

    void createApplyVersions_data()
    {
        QTest::addColumn<QJsonValue>("clientVer");
        QTest::addColumn<int>("code");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 0;
        QTest::newRow("text 1") << QJsonValue("1") << 0;
        QTest::newRow("text 1.5") << QJsonValue("1.5") << 0;
        QTest::newRow("text abc") << QJsonValue("abc") << 0;
        QTest::newRow("number 2") << QJsonValue(2) << 0;
        QTest::newRow("text 2") << QJsonValue("2") << 609;
    }
    void createApplyVersions()
    {
        QFETCH(QJsonValue, clientVer);
        QFETCH(int, code);
        WsClient client(m_service->Port());
        QJsonObject args;
        if (!clientVer.isUndefined())
            args.insert("clientVer", clientVer);
        const QJsonObject reply = client.Request("createApply", args);
        QCOMPARE(reply.value("code").toInt(-1), code);
        if (code == 0) {
            const QJsonObject data = reply.value("data").toObject();
            QVERIFY(QRegularExpression("^[0-9]{13}$").match(data.value("applyID").toString()).hasMatch());
            QCOMPARE(data.value("packetSize"), QJsonValue(10240));
        } else {
            QVERIFY(!reply.contains("data"));
        }
    }

    void enumAndDestroy()
    {
        WsClient client(m_service->Port());
        const QString applyID = NewApp(client);
        QJsonObject reply = client.Request("enumKey", {{"applyID", applyID}});
        QCOMPARE(reply.value("code").toInt(-1), 0);
        const QJsonArray keys = reply.value("data").toObject().value("keys").toArray();
        QStringList ids;
        for (const QJsonValue& k : keys)
            ids << k.toString();
        ids.sort();
        QCOMPARE(ids, QStringList({applyID + ":KEYA0001", applyID + ":KEYB0002"}));

        const QString destroyed = client.Call(QString(R"({"fun":"destroyApply","arguments":{"requestID":"d","applyID":"%1"}})").arg(applyID));
        QCOMPARE(destroyed, QString::fromUtf8(R"({"code":0,"msg":"操作成功","requestID":"d"})"));
        QCOMPARE(client.Request("enumKey", {{"applyID", applyID}}).value("code").toInt(), 604);
        QCOMPARE(client.Request("destroyApply", {{"applyID", applyID}}).value("code").toInt(), 604);
    }

    void enumKeyWithoutKeys()
    {
        m_service->SoftKey({"unplug", "KEYA0001"});
        m_service->SoftKey({"unplug", "KEYB0002"});
        WsClient client(m_service->Port());
        const QJsonObject reply = client.Request("enumKey", {{"applyID", NewApp(client)}});
        m_service->SoftKey({"plug", "KEYA0001"});
        m_service->SoftKey({"plug", "KEYB0002"});
        QCOMPARE(reply.value("code").toInt(-1), 0);
        QCOMPARE(reply.value("data").toObject().value("keys"), QJsonValue(QJsonArray()));
    }

    // One push per key plugged or pulled, to the connection that registered.
    void keyEvents()
    {
        WsClient owner(m_service->Port());
        WsClient listener(m_service->Port());
        const QString applyID = NewApp(owner);
        const QString registered = listener.Call(QString(R"({"fun":"registListener","arguments":{"requestID":"L","applyID":"%1","enabled":true}})").arg(applyID));
        QCOMPARE(registered, QString::fromUtf8(R"({"code":0,"data":{},"msg":"操作成功","requestID":"L"})"));
        // Registering again must not double the pushes.
        QCOMPARE(listener.Request("registListener", {{"applyID", applyID}, {"enabled", true}}).value("code").toInt(-1), 0);

        QVERIFY(m_service->SoftKey({"unplug", "KEYB0002"}));
        QVERIFY(listener.WaitFor(1, 10000));
        QVERIFY(m_service->SoftKey({"plug", "KEYB0002"}));
        QVERIFY(listener.WaitFor(2, 10000));
        QTest::qWait(1500);
        QCOMPARE(listener.Received(),
                 QStringList({QString(R"({"arguments":{"eventType":2,"keyID":"%1:KEYB0002"},"fun":"tokenEvent"})").arg(applyID),
                              QString(R"({"arguments":{"eventType":1,"keyID":"%1:KEYB0002"},"fun":"tokenEvent"})").arg(applyID)}));
        QVERIFY(owner.Received().isEmpty());

        // Turned off: no more pushes.
        QCOMPARE(listener.Request("registListener", {{"applyID", applyID}, {"enabled", false}}).value("code").toInt(-1), 0);
        listener.Received().clear();
        QVERIFY(m_service->SoftKey({"unplug", "KEYB0002"}));
        QVERIFY(m_service->SoftKey({"plug", "KEYB0002"}));
        QTest::qWait(1500);
        QVERIFY(listener.Received().isEmpty());
    }

    void originsOfApplications()
    {
        WsClient pageA(m_service->Port(), ListedPage(0));
        WsClient pageB(m_service->Port(), ListedPage(1));
        WsClient program(m_service->Port());
        QVERIFY(pageA.IsConnected() && pageB.IsConnected());
        const QString applyID = NewApp(pageA);
        QCOMPARE(pageA.Request("enumKey", {{"applyID", applyID}}).value("code").toInt(-1), 0);
        QCOMPARE(pageB.Request("enumKey", {{"applyID", applyID}}).value("code").toInt(-1), 604);
        QCOMPARE(program.Request("enumKey", {{"applyID", applyID}}).value("code").toInt(-1), 604);
        QCOMPARE(pageB.Request("registListener", {{"applyID", applyID}, {"enabled", true}}).value("code").toInt(-1), 616);
        QCOMPARE(pageB.Request("destroyApply", {{"applyID", applyID}}).value("code").toInt(-1), 604);
        QCOMPARE(pageA.Request("destroyApply", {{"applyID", applyID}}).value("code").toInt(-1), 0);
    }

    void refusedOrigins_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::newRow("other host") << "http://example.test";
        QTest::newRow("file page") << "null";
        QTest::newRow("ftp scheme") << "ftp://127.0.0.1";
    }
    void refusedOrigins()
    {
        QFETCH(QString, origin);
        WsClient page(m_service->Port(), origin);
        QVERIFY(!page.IsConnected());
        WsClient allowed(m_service->Port(), ListedPage(1));
        QVERIFY(allowed.IsConnected());
    }

    // A flood of refused connections leaves at most a line a second in the
    // log, the rest as counts; every one is counted.
    void refusalsLoggedOnceASecond()
    {
        // The count of earlier refusals is logged first.
        QTest::qWait(1100);
        const QString logPath = m_service->Dir() + "/refusals.log";
        const std::string oldLog = TCommon::TLogger::GetLogFilePath() ? TCommon::TLogger::GetLogFilePath() : "";
        TCommon::TLogger::SetLogFilePath(QFile::encodeName(logPath).constData());
        const qint64 before = m_service->Handler()->RefusedConnections();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 100; ++i)
            QVERIFY(!WsClient(m_service->Port(), "http://example.test").IsConnected());
        const qint64 seconds = timer.elapsed() / 1000;
        QCOMPARE(m_service->Handler()->RefusedConnections() - before, qint64(100));
        // The count of the last second comes a second later.
        QTest::qWait(1100);
        if (!oldLog.empty())
            TCommon::TLogger::SetLogFilePath(oldLog.c_str());
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().split('\n');
        int refusalLines = 0;
        qint64 counted = 0;
        static const QRegularExpression more("Refused ([0-9]+) more connections");
        for (const QByteArray& line : lines) {
            if (!line.contains("Refused a connection") && !line.contains("more connections"))
                continue;
            ++refusalLines;
            const QRegularExpressionMatch match = more.match(QString::fromUtf8(line));
            counted += match.hasMatch() ? match.captured(1).toLongLong() : 1;
        }
        QVERIFY2(refusalLines <= 2 * (seconds + 2), qPrintable(QString::number(refusalLines)));
        QCOMPARE(counted, qint64(100));
    }

    // A page that reached this computer under a foreign host name (DNS
    // rebinding) is dropped before any message is read.
    void foreignHostRefused()
    {
        QTcpSocket raw;
        raw.connectToHost("127.0.0.1", m_service->Port());
        QVERIFY(raw.waitForConnected(5000));
        raw.write(QString("GET / HTTP/1.1\r\nHost: evil.test:%1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
                      .arg(m_service->Port()).toLatin1());
        // A masked text frame with a request that would make an application.
        const QByteArray text = R"({"fun":"createApply","arguments":{"requestID":"h"}})";
        QByteArray frame("\x81", 1);
        frame += char(0x80 | text.size());
        const char mask[4] = {1, 2, 3, 4};
        frame.append(mask, 4);
        for (int i = 0; i < text.size(); ++i)
            frame += char(text[i] ^ mask[i % 4]);
        raw.write(frame);
        QByteArray answer;
        QElapsedTimer timer;
        timer.start();
        // The server runs on this thread: wait by running its event loop.
        while (raw.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            answer += raw.readAll();
        }
        answer += raw.readAll();
        QVERIFY2(!answer.contains("applyID"), answer.constData());
        QVERIFY2(raw.state() == QAbstractSocket::UnconnectedState, answer.constData());
        QVERIFY2(answer.startsWith("HTTP/1.1 403"), answer.constData());
    }

    // Loopback TCP does not say who connects: another account of this
    // computer is refused before the handshake, and its request (a file
    // written with the service's rights) never runs.
    void otherAccountRefused()
    {
        if (geteuid() != 0)
            QSKIP("connecting as another account needs root (the client runs as nobody)");
        const passwd* nobody = getpwnam("nobody");
        QVERIFY(nobody);
        const QString source = m_service->Dir() + "/plain.txt";
        const QString target = m_service->Dir() + "/written-by-request";
        QFile plain(source);
        QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write("abc") == 3);
        plain.close();
        const QByteArray request =
            QString(R"({"fun":"symmEncrypt","arguments":{"requestID":"u","encType":2,"encrypt":true,)"
                    R"("symmKey":"%1","filePath":"%2","targetFilePath":"%3"}})")
                .arg(QString::fromLatin1(QByteArray(16, 'k').toBase64()), source, target)
                .toUtf8();
        QCOMPARE(RunAs(nobody->pw_uid, nobody->pw_gid, m_service->Port(), request), 1);
        // The same over [::1], where the service listens too.
        if (HasIpv6Loopback())
            QCOMPARE(RunAs(nobody->pw_uid, nobody->pw_gid, m_service->Port(), request, false, true), 1);
        else
            qInfo("this machine has no IPv6 loopback: another account over [::1] could not be tried");
        QTest::qWait(500);
        QVERIFY(!QFile::exists(target));
        // The same request from the service's own account is admitted and writes.
        QCOMPARE(RunAs(geteuid(), getegid(), m_service->Port(), request), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(target), 10000);
    }

    // A peer of another account that sent its request and closed before the
    // accept is left as a time-wait entry owned by root: it names no owner,
    // and a service running as root does not take it for its own.
    void closedPeerOfAnotherAccountRefused()
    {
        if (geteuid() != 0)
            QSKIP("connecting as another account needs root (the client runs as nobody)");
        const passwd* nobody = getpwnam("nobody");
        QVERIFY(nobody);
        const QString source = m_service->Dir() + "/plain-closed.txt";
        QFile plain(source);
        QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write("abc") == 3);
        plain.close();
        const qint64 refusedBefore = m_service->Handler()->RefusedConnections();
        for (int i = 0; i < 20; ++i) {
            const QString target = m_service->Dir() + QString("/closed-%1").arg(i);
            const QByteArray request =
                QString(R"({"fun":"symmEncrypt","arguments":{"requestID":"u","encType":2,"encrypt":true,)"
                        R"("symmKey":"%1","filePath":"%2","targetFilePath":"%3"}})")
                    .arg(QString::fromLatin1(QByteArray(16, 'k').toBase64()), source, target)
                    .toUtf8();
            QCOMPARE(RunAs(nobody->pw_uid, nobody->pw_gid, m_service->Port(), request, true), 0);
            QTest::qWait(200);
            QTRY_COMPARE_WITH_TIMEOUT(m_service->Handler()->ActiveWorkers(), 0, 60000);
            QVERIFY2(!QFile::exists(target), qPrintable(target));
        }
        // Each was refused before its handshake.
        QCOMPARE(m_service->Handler()->RefusedConnections() - refusedBefore, qint64(20));
    }

    // Who listens on a loopback port says nothing of who served a page, not
    // even when it is this account: a page of this computer is admitted as
    // listed, scheme, host and port, and only so.
    void loopbackOriginsOnlyAsListed()
    {
        QTcpServer own;
        QVERIFY(own.listen(QHostAddress::LocalHost, 0));
        const QString port = QString::number(own.serverPort());
        const QStringList unlisted{"http://127.0.0.1:" + port, "http://localhost:" + port, "http://[::1]:" + port,
                                   "https://127.0.0.1:8101", "http://localhost:8101", "http://127.0.0.2:8101",
                                   "http://127.0.0.1", "http://[::1]:8101", "http://x.localhost:8102"};
        for (const QString& origin : unlisted)
            QVERIFY2(!WsClient(m_service->Port(), origin).IsConnected(), qPrintable(origin));
        own.close();
        for (int n = 0; n < 4; ++n)
            QVERIFY2(WsClient(m_service->Port(), ListedPage(n)).IsConnected(), qPrintable(ListedPage(n)));
    }

    // A listed name of this computer admits no page, even as listed: a
    // browser that opens localhost may reach [::1] or 127.0.0.1, whichever
    // answers, and another account may hold the port on the other. The
    // same for this computer's own name. The loopback addresses, listed,
    // admit their pages.
    void loopbackNamesAdmitNothing()
    {
        const QString host = QHostInfo::localHostName();
        const QString port = "18081";
        ServiceHarness service(QString("AllowedOrigins=\"http://localhost:%1,http://127.0.0.1:%1,http://[::1]:%1,"
                                       "http://app.localhost:%1,http://%2:*,http://%2:%1\"").arg(port, host));
        QVERIFY(service.IsRunning());
        QVERIFY(service.Handler()->OriginsSettled());
        for (const QString& origin : {"http://localhost:" + port, "http://app.localhost:" + port,
                                      "http://" + host + ":" + port, "http://LOCALHOST:" + port})
            QVERIFY2(!WsClient(service.Port(), origin).IsConnected(), qPrintable(origin));
        for (const QString& origin : {"http://127.0.0.1:" + port, "http://[::1]:" + port})
            QVERIFY2(WsClient(service.Port(), origin).IsConnected(), qPrintable(origin));
        SysConfig::Instance()->Load(m_service->Dir() + "/default.ini");
    }

    // A request of very many small values is refused before it is parsed
    // (parsing it would stall every connection); the connection stays and
    // a request within the bound is answered.
    void manyValuesRefusedUnparsed()
    {
        WsClient client(m_service->Port());
        const auto padded = [](int values) {
            return QString::fromLatin1(R"({"fun":"createApply","arguments":{"requestID":"m","pad":[)" +
                                       QByteArray("0,").repeated(values - 1) + "0]}}");
        };
        QCOMPARE(client.Call(padded(300000)), QString::fromUtf8(R"({"code":617,"msg":"请求报文过大","requestID":""})"));
        QVERIFY(client.IsConnected());
        QCOMPARE(ParseObject(client.Call(padded(100000))).value("code").toInt(-1), 0);
    }

    // A large message is decoded and parsed away from the event loop: once
    // the server holds it whole, a small request of another connection is
    // answered before it (on the loop it would wait for the large one's
    // parse). Requests of one connection still start in the order sent.
    void largeMessageReadAwayFromTheLoop()
    {
        std::unique_ptr<QTcpSocket> large = RawConnection(m_service->Port());
        std::unique_ptr<QTcpSocket> other = RawConnection(m_service->Port());
        QVERIFY(large->state() == QAbstractSocket::ConnectedState);
        QVERIFY(other->state() == QAbstractSocket::ConnectedState);
        const auto request = [](const char* id, const QByteArray& pad = QByteArray()) {
            const QByteArray text = "{\"fun\":\"registListener\",\"arguments\":{\"requestID\":\"" + QByteArray(id) +
                                    "\",\"pad\":\"" + pad + "\"}}";
            return FrameHead(text.size()) + text;
        };
        const QByteArray first = request("large", QByteArray(48 * 1024 * 1024, 'x'));
        large->write(first + request("behind"));
        QElapsedTimer timer;
        timer.start();
        while (m_service->Handler()->HeldMessageBytes(QString()) < first.size() - 64 && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        other->write(request("other"));
        other->flush();
        const QStringList answered = ReadTexts(*other, 1);
        QCOMPARE(answered.size(), 1);
        QCOMPARE(ParseObject(answered[0]).value("requestID").toString(), QString("other"));
        QCOMPARE(large->bytesAvailable(), qint64(0));
        const QStringList replies = ReadTexts(*large, 2);
        QCOMPARE(replies.size(), 2);
        QCOMPARE(ParseObject(replies[0]).value("requestID").toString(), QString("large"));
        QCOMPARE(ParseObject(replies[0]).value("code").toInt(-1), 616);
        QCOMPARE(ParseObject(replies[1]).value("requestID").toString(), QString("behind"));
        QTRY_COMPARE(m_service->Handler()->HeldMessageBytes(QString()), qint64(0));
    }

    // Parts of messages held open count against their origin: the
    // connection that takes a page past its share is refused as too large,
    // the others and the local programs (a share of their own) are not, and
    // a closed connection gives its bytes back.
    void heldPartialMessagesBoundedByOrigin()
    {
        ServiceHarness service("MaxMessageSize=16777216");
        QVERIFY(service.IsRunning());
        httpHandler* handler = service.Handler();
        const qint64 share = 3 * 16777216LL + 2 * 16LL * 1024 * 1024;
        const qint64 part = 15LL * 1024 * 1024;
        QVERIFY(5 * part <= share && 6 * part > share);
        const auto hold = [&](const QString& origin) { return HoldPart(service, origin, part); };
        const QString refusal = QString::fromUtf8(R"({"code":617,"msg":"请求报文过大","requestID":""})");
        const QString page = ListedPage(0);
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 5; ++i)
            held.push_back(hold(page));
        QCOMPARE(handler->HeldMessageBytes(page), 5 * part);
        std::unique_ptr<QTcpSocket> over = hold(page);
        QCOMPARE(ReadTexts(*over, 1), QStringList{refusal});
        QVERIFY(handler->HeldMessageBytes(page) <= share);
        for (const auto& socket : held)
            QCOMPARE(socket->bytesAvailable(), qint64(0));
        // The local programs' share is not the pages'.
        std::unique_ptr<QTcpSocket> local = hold(QString());
        QCOMPARE(local->bytesAvailable(), qint64(0));
        QCOMPARE(handler->HeldMessageBytes(QString()), part);
        WsClient client(service.Port());
        QCOMPARE(client.Request("createApply").value("code").toInt(-1), 0);
        // Closed connections give their bytes back: the page holds again.
        held[0]->abort();
        over->abort();
        QTRY_VERIFY(handler->HeldMessageBytes(page) <= 4 * part);
        std::unique_ptr<QTcpSocket> again = hold(page);
        QCOMPARE(again->bytesAvailable(), qint64(0));
        QCOMPARE(handler->HeldMessageBytes(page), 5 * part);
        again->abort();
        for (const auto& socket : held)
            socket->abort();
        local->abort();
        QTRY_COMPARE(handler->HeldMessageBytes(page) + handler->HeldMessageBytes(QString()), qint64(0));
        SysConfig::Instance()->Load(m_service->Dir() + "/default.ini");
    }

    // One origin, however its scheme and host are spelled, holds one share.
    void spellingsOfOneOriginShareItsBudget_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("spelled");
        QTest::newRow("scheme in capitals") << ListedPage(0) << ListedPage(0).replace("http", "HTTP");
        QTest::newRow("host in capitals") << ListedSite(0) << ListedSite(0).replace("page0", "PAGE0");
    }
    void spellingsOfOneOriginShareItsBudget()
    {
        QFETCH(QString, page);
        QFETCH(QString, spelled);
        ServiceHarness service("MaxMessageSize=16777216");
        QVERIFY(service.IsRunning());
        const qint64 part = 15LL * 1024 * 1024;
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 5; ++i) {
            held.push_back(HoldPart(service, i % 2 ? spelled : page, part));
            QCOMPARE(held.back()->bytesAvailable(), qint64(0));
        }
        QCOMPARE(service.Handler()->HeldMessageBytes(page), 5 * part);
        QCOMPARE(service.Handler()->HeldMessageBytes(spelled), 5 * part);
        std::unique_ptr<QTcpSocket> over = HoldPart(service, spelled, part);
        QCOMPARE(ReadTexts(*over, 1), QStringList{QString::fromUtf8(R"({"code":617,"msg":"请求报文过大","requestID":""})")});
        for (const auto& socket : held)
            socket->abort();
        over->abort();
        QTRY_COMPARE(service.Handler()->HeldMessageBytes(page), qint64(0));
        SysConfig::Instance()->Load(m_service->Dir() + "/default.ini");
    }

    // A request waiting for a worker still counts against its origin, its
    // bytes twice (the text and what is parsed of it), until it is answered: a page whose worker is held
    // (a time stamp server that does not answer) cannot pile requests up
    // without bound; its connection is refused as too large instead.
    void requestsWaitingForAWorkerCounted()
    {
        ServiceHarness service("MaxMessageSize=1048576\nMaxWorkers=2");
        QVERIFY(service.IsRunning());
        httpHandler* handler = service.Handler();
        // Accepts connections in the kernel and never answers: a worker's
        // time stamp request waits until it is closed.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        silent.pauseAccepting();
        const QString page = ListedPage(0);
        WsClient client(service.Port(), page);
        QVERIFY(client.IsConnected());
        const QString stamp = QString("{\"fun\":\"timestampSign\",\"arguments\":{\"requestID\":\"held\",\"hashID\":1,"
                                      "\"dataContent\":\"YWJj\",\"timestampUrl\":\"http://127.0.0.1:%1/\"}}")
                                  .arg(silent.serverPort());
        // Two: should the first give up (after its 30 s) on a slow
        // machine, the second holds the worker on.
        client.Send(stamp);
        client.Send(stamp);
        QTRY_COMPARE(handler->ActiveWorkers(), 1);
        // Behind it (one worker for a page), a large request; the loop
        // answers the small one behind that once the large one is queued.
        const auto waiting = [](int n, int size) {
            return QString(R"({"fun":"noSuch","arguments":{"requestID":"w%1","pad":"%2"}})").arg(n).arg(QString(size, 'p'));
        };
        const QString large = waiting(0, 512 * 1024);
        client.Send(large);
        const QJsonObject listener = client.Request("registListener", {{"applyID", "none"}});
        QCOMPARE(listener.value("code").toInt(-1), 616);
        QCOMPARE(handler->HeldMessageBytes(page), 2 * qint64(2 * stamp.size() + large.size()));
        // More waiting requests than the budget holds: refused.
        for (int n = 1; n <= 40 && client.IsConnected(); ++n) {
            client.Send(waiting(n, 1000 * 1000));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QVERIFY(client.WaitFor(1, 30000));
        QCOMPARE(client.Received().first(), QString::fromUtf8(R"({"code":617,"msg":"请求报文过大","requestID":""})"));
        QTRY_VERIFY(!client.IsConnected());
        QCOMPARE(client.CloseCode(), 1009);
        // At most the share, the last message read (its text and what is
        // parsed of it) and what the socket's buffer held then.
        QVERIFY2(handler->HeldMessageBytes(page) <=
                     3 * 1048576 + 2 * 16LL * 1024 * 1024 + 2 * 1048576 + WsConnection::kReadBuffer,
                 qPrintable(QString::number(handler->HeldMessageBytes(page))));
        // The waiting requests of the closed connection are dropped and the
        // held worker, once its server goes, gives its charge back.
        silent.close();
        QTRY_COMPARE_WITH_TIMEOUT(handler->ActiveWorkers(), 0, 40000);
        QTRY_COMPARE(handler->HeldMessageBytes(page), qint64(0));
        SysConfig::Instance()->Load(m_service->Dir() + "/default.ini");
    }

    // What a page makes the service log is bounded per origin and day: a
    // page whose requests would log some 19 MB gets its 16 MiB and a line
    // saying what was dropped; a program's lines still go to the log.
    void logBoundedPerOrigin()
    {
        ServiceHarness service;
        QVERIFY(service.IsRunning());
        const QString logPath = service.Dir() + "/bounded.log";
        const std::string oldLog = TCommon::TLogger::GetLogFilePath() ? TCommon::TLogger::GetLogFilePath() : "";
        TCommon::TLogger::SetLogFilePath(QFile::encodeName(logPath).constData());
        // 33 members of 120-character names: a line of some 4.3 KB each.
        QJsonObject args{{"requestID", "p"}, {"applyID", "none"}};
        for (int i = 0; i < 33; ++i)
            args.insert(QString("m%1").arg(i, 3, 10, QChar('0')) + QString(116, 'x'), i);
        const QString request =
            QJsonDocument(QJsonObject{{"fun", "registListener"}, {"arguments", args}}).toJson(QJsonDocument::Compact);
        WsClient page(service.Port(), ListedPage(0));
        const int kRequests = 4500;
        for (int sent = 0; sent < kRequests; sent += 500) {
            for (int i = 0; i < 500; ++i)
                page.Send(request);
            QVERIFY(page.WaitFor(sent + 500, 60000));
        }
        WsClient program(service.Port());
        QCOMPARE(program.Request("createApply").value("code").toInt(-1), 0);
        if (!oldLog.empty())
            TCommon::TLogger::SetLogFilePath(oldLog.c_str());
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        qint64 pageBytes = 0;
        int pageLines = 0, summaries = 0;
        bool programLogged = false;
        for (const QByteArray& line : log.readAll().split('\n')) {
            if (line.contains("fun=registListener requestID=p ")) {
                pageBytes += line.size() + 1;
                ++pageLines;
            }
            summaries += line.contains("Log bound: dropped") && line.contains(" of http://127.0.0.1:8101") ? 1 : 0;
            programLogged = programLogged || line.contains("fun=createApply");
        }
        QVERIFY2(pageLines > 1000 && pageLines < kRequests, qPrintable(QString::number(pageLines)));
        QVERIFY2(pageBytes <= 16 * 1024 * 1024, qPrintable(QString::number(pageBytes)));
        QVERIFY(summaries >= 1);
        QVERIFY(programLogged);
        SysConfig::Instance()->Load(m_service->Dir() + "/default.ini");
    }

    // Output a connection does not read counts against its origin: a page
    // that sends pings and reads none of the answers is closed once they
    // take it past its budget, and the bytes are given back.
    void unreadOutputCounted()
    {
        ServiceHarness service("MaxMessageSize=4096");
        QVERIFY(service.IsRunning());
        httpHandler* handler = service.Handler();
        const QString page = ListedPage(0);
        std::unique_ptr<QTcpSocket> raw = RawConnection(service.Port(), page);
        QVERIFY(raw->state() == QAbstractSocket::ConnectedState);
        // The client side reads nothing: what the server sends stays in
        // the kernel, then in the server's buffer.
        raw->setReadBufferSize(1);
        QByteArray ping("\x89", 1);
        ping += char(0x80 | 125);
        ping += QByteArray(4, '\0') + QByteArray(125, 'p');
        const QByteArray pings = ping.repeated(8192);
        const qint64 share = 3 * 4096 + 2 * 16LL * 1024 * 1024;
        qint64 sent = 0;
        qint64 mostHeld = 0;
        QElapsedTimer timer;
        timer.start();
        while (raw->state() == QAbstractSocket::ConnectedState && sent < 4 * share && timer.elapsed() < 120000) {
            if (raw->bytesToWrite() < pings.size()) {
                raw->write(pings);
                sent += pings.size();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            mostHeld = std::max(mostHeld, handler->HeldMessageBytes(page));
        }
        // The client reads nothing, so it sees the close only when a write
        // fails.
        timer.restart();
        while (raw->state() == QAbstractSocket::ConnectedState && timer.elapsed() < 30000) {
            raw->write(ping);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QVERIFY2(raw->state() != QAbstractSocket::ConnectedState,
                 qPrintable(QString("still open after %1 bytes of pings").arg(sent)));
        QVERIFY(mostHeld > 0 && mostHeld <= share);
        QTRY_COMPARE(handler->HeldMessageBytes(page), qint64(0));
        SysConfig::Instance()->Load(m_service->Dir() + "/default.ini");
    }

    // The service listens on [::1] too: a program of this account gets in
    // there as over 127.0.0.1 (its owner is found in the IPv6 table).
    void ownAccountOverIpv6Loopback()
    {
        if (!HasIpv6Loopback()) {
            qInfo("this machine has no IPv6 loopback: the service listens on 127.0.0.1 alone, nothing to try on [::1]");
            return;
        }
        qInfo("IPv6 loopback present: a connection over [::1] is tried");
        QWebSocket socket;
        QEventLoop loop;
        QObject::connect(&socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        socket.open(QUrl(QString("ws://[::1]:%1").arg(m_service->Port())));
        loop.exec();
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        QString reply;
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) { reply = text; });
        socket.sendTextMessage(R"({"fun":"createApply","arguments":{"requestID":"v6"}})");
        QTRY_VERIFY_WITH_TIMEOUT(!reply.isEmpty(), 10000);
        QCOMPARE(ParseObject(reply).value("code").toInt(-1), 0);
    }

    void distinctApplyIDs()
    {
        std::vector<std::unique_ptr<WsClient>> clients;
        for (int i = 0; i < 4; ++i)
            clients.emplace_back(new WsClient(m_service->Port()));
        for (int i = 0; i < 200; ++i)
            clients[i % 4]->Send(QString(R"({"fun":"createApply","arguments":{"requestID":"c%1"}})").arg(i));
        QSet<QString> ids;
        for (auto& c : clients) {
            QVERIFY(c->WaitFor(50, 30000));
            for (const QString& text : c->Received()) {
                const QString id = ParseObject(text).value("data").toObject().value("applyID").toString();
                QVERIFY(QRegularExpression("^[0-9]{13}$").match(id).hasMatch());
                ids.insert(id);
            }
        }
        QCOMPARE(ids.size(), 200);
    }

    // 1,000 requests over 50 connections: every reply on its own connection
    // with its own requestID, none lost, none crossed.
    void loadManyConnections()
    {
        std::vector<std::unique_ptr<WsClient>> clients;
        for (int i = 0; i < 50; ++i) {
            clients.emplace_back(new WsClient(m_service->Port()));
            QVERIFY(clients.back()->IsConnected());
        }
        for (int n = 0; n < 20; ++n)
            for (int c = 0; c < 50; ++c)
                clients[c]->Send(QString(R"({"fun":"enumKey","arguments":{"requestID":"c%1-n%2","applyID":"x"}})").arg(c).arg(n));
        for (int c = 0; c < 50; ++c) {
            QVERIFY(clients[c]->WaitFor(20, 60000));
            QSet<QString> ids;
            for (const QString& text : clients[c]->Received()) {
                const QJsonObject reply = ParseObject(text);
                QCOMPARE(reply.value("code").toInt(), 604);
                const QString id = reply.value("requestID").toString();
                QVERIFY2(id.startsWith(QString("c%1-").arg(c)), qPrintable(id));
                ids.insert(id);
            }
            QCOMPARE(ids.size(), 20);
        }
    }

    // Open connections are counted while open: a flood of completed
    // handshakes, each closed, brings the count back to nothing.
    void connectionsCountedWhileOpen()
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_service->Handler()->OpenConnections(), 0, 10000);
        for (int i = 0; i < 100; ++i) {
            WsClient page(m_service->Port());
            QVERIFY(page.IsConnected());
            QCOMPARE(m_service->Handler()->OpenConnections(), 1);
            page.Close();
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_service->Handler()->OpenConnections(), 0, 10000);
        WsClient after(m_service->Port());
        QCOMPARE(after.Request("createApply").value("code").toInt(-1), 0);
        QCOMPARE(m_service->Handler()->OpenConnections(), 1);
    }

    void closeWithRequestsInFlight()
    {
        {
            WsClient client(m_service->Port());
            for (int i = 0; i < 100; ++i)
                client.Send(R"({"fun":"createApply","arguments":{"requestID":"gone"}})");
            client.Close();
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_service->Handler()->ActiveWorkers(), 0, 30000);
        WsClient after(m_service->Port());
        QCOMPARE(after.Request("createApply").value("code").toInt(-1), 0);
    }
};

QTEST_MAIN(ServiceProtocolTest)
#include "ServiceProtocolTest.moc"
