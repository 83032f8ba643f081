// Parts of the service that need no connection: reply texts, origin rules,
// identifiers, the cache's shared ownership, the worker threads, local files
// and chunked reading.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "ConnectApp.h"
#include "HttpHandler.h"
#include "KeySealExchange.h"
#include "LoopbackListen.h"
#include "OriginShare.h"
#include "PeerOwner.h"
#include "SealPickRunner.h"
#include "RequestSummary.h"
#include "ResponseHelper.h"
#include "ScopedEnv.h"
#include "ServerCache.h"
#include "UserNamespace.h"
#include "WorkerPool.h"
#include "tirvo_crypto.h"
#include "tirvo_crypto_global.h"

namespace {

QString U(const char* text)
{
    return QString::fromUtf8(text);
}

TEST(ResponseHelperTest, PresetTexts)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    EXPECT_EQ(rh->MakeErrorResponsePreset("r", 0), U(R"({"code":0,"msg":"操作成功","requestID":"r"})"));
    EXPECT_EQ(rh->MakeErrorResponsePreset("r", 603), U(R"({"code":603,"msg":"找不到DataID对应的事务","requestID":"r"})"));
    EXPECT_EQ(rh->MakeErrorResponsePreset("r", 607), U(R"({"code":607,"msg":"报文错误：缺少数据参数","requestID":"r"})"));
    EXPECT_EQ(rh->MakeErrorResponsePreset("r", 617), U(R"({"code":617,"msg":"请求报文过大","requestID":"r"})"));
    EXPECT_EQ(rh->MakeErrorResponsePreset("r", 618), U(R"({"code":618,"msg":"签章对话框已打开，请稍后再试","requestID":"r"})"));
    for (int code : {600, 619, 1, -1})
        EXPECT_EQ(rh->Message(code), U("未知错误")) << code;
}

TEST(ResponseHelperTest, CompactSortedRawUtf8)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    QJsonObject seal{{"width", 40}, {"name", U("公章")}, {"image", "QUJD"}, {"height", 30}};
    QJsonObject data{{"Seals", QJsonArray{seal}}, {"a", true}};
    EXPECT_EQ(rh->MakeResponse(U("请求"), data),
              U(R"({"code":0,"data":{"Seals":[{"height":30,"image":"QUJD","name":"公章","width":40}],"a":true},"msg":"操作成功","requestID":"请求"})"));
    // Library codes go out in decimal; 2^31 and above as the signed 32-bit value.
    EXPECT_EQ(rh->MakeErrorResponse("", 0x4000021, "x"), U(R"({"code":67108897,"msg":"x","requestID":""})"));
    EXPECT_EQ(rh->MakeErrorResponse("", static_cast<int>(0x80000001u), "x"), U(R"({"code":-2147483647,"msg":"x","requestID":""})"));
    QJsonObject retries{{"retrycount", 5}};
    EXPECT_EQ(rh->MakeResponse("q", 67174401, "Login Failed", retries),
              U(R"({"code":67174401,"data":{"retrycount":5},"msg":"Login Failed","requestID":"q"})"));
    // Quotes, backslashes and control characters are escaped.
    EXPECT_EQ(rh->MakeErrorResponse("a\"b\\c\n", 1, "m"), U(R"({"code":1,"msg":"m","requestID":"a\"b\\c\n"})"));
}

// Any account can serve pages on this computer's own addresses: a page of
// one is admitted only as listed, scheme, address and port, never by a name;
// ":*" serves other hosts only. Nothing is listed by default.
TEST(HttpHandlerTest, OriginRules)
{
    const QStringList none;
    const QStringList anyPort{"http://localhost:*", "https://localhost:*", "http://127.0.0.1:*", "https://127.0.0.1:*",
                              "http://localhost.:*",
                              "http://[::1]:*", "http://0.0.0.0:*", "http://app.localhost:*", "https://app.example.test:*"};
    const QStringList fixed{"https://app.example.test", "http://127.0.0.1:8080", "http://[::1]:8080",
                            "http://localhost:3000"};
    struct Case {
        const char* origin;
        const QStringList* rules;
        bool allowed;
    } cases[] = {
        {"", &none, true},  // a program, not a browser
        {"", &anyPort, true},
        {"http://localhost:3000", &none, false},
        {"http://127.0.0.1:8080", &none, false},
        {"http://localhost", &anyPort, false},
        {"http://localhost:3000", &anyPort, false},
        {"https://127.0.0.1:8443", &anyPort, false},
        {"HTTP://LOCALHOST:80", &anyPort, false},
        {"http://[::1]:8080", &anyPort, false},
        {"http://0.0.0.0:8080", &anyPort, false},
        {"http://app.localhost:8080", &anyPort, false},
        {"http://localhost.:8080", &anyPort, false},
        {"https://app.example.test:8443", &anyPort, true},
        {"http://127.0.0.2", &anyPort, false},
        {"http://localhost.evil.test", &anyPort, false},
        {"http://evil.test", &anyPort, false},
        {"null", &anyPort, false},
        {"file://", &anyPort, false},
        {"ws://localhost", &anyPort, false},
        {"http://localhost/path", &fixed, false},
        {"https://app.example.test", &fixed, true},
        {"https://app.example.test:443", &fixed, true},
        {"https://app.example.test:8443", &fixed, false},
        {"http://app.example.test", &fixed, false},
        {"http://127.0.0.1:8080", &fixed, true},
        {"http://127.0.0.1:8081", &fixed, false},
        {"https://127.0.0.1:8080", &fixed, false},
        {"http://localhost:8080", &fixed, false},
        {"http://127.0.0.2:8080", &fixed, false},
        {"http://[::1]:8080", &fixed, true},
        {"http://[::1]:8081", &fixed, false},
        // Listed by name: localhost may lead to either loopback address.
        {"http://localhost:3000", &fixed, false},
        {"http://LocalHost:3000", &fixed, false},
        {"http://localhost:3001", &fixed, false},
        {"http://127.0.0.1:3000", &fixed, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(httpHandler::IsOriginAllowed(c.origin, *c.rules), c.allowed) << c.origin;
}

TEST(HttpHandlerTest, HostHeaderRules)
{
    struct Case {
        const char* head;
        bool loopback;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:23838\r\nUpgrade: websocket", true},
        {"GET / HTTP/1.1\r\nhost: LOCALHOST:1\r\n", true},
        {"GET / HTTP/1.1\r\nHost: localhost\r\n", true},
        {"GET / HTTP/1.1\r\nHost:127.0.0.1\r\n", true},
        {"GET / HTTP/1.1\r\nHost: evil.test:23838\r\n", false},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1.evil.test\r\n", false},
        {"GET / HTTP/1.1\r\nHost: localhost:abc\r\n", false},
        {"GET / HTTP/1.1\r\nHost: [::1]:23838\r\n", true},
        {"GET / HTTP/1.1\r\nHost: [::1]\r\n", true},
        {"GET / HTTP/1.1\r\nHost: [::2]:23838\r\n", false},
        {"GET / HTTP/1.1\r\nHost: [::1]:x\r\n", false},
        {"GET / HTTP/1.1\r\nHost: ::1\r\n", false},
        {"GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.test\r\n", false},
        {"GET / HTTP/1.1\r\nX-Host: localhost\r\n", false},
        {"GET / HTTP/1.1\r\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(httpHandler::IsLoopbackHost(c.head), c.loopback) << c.head;
}

// Only a signature of small data given in the request may hold up the
// event loop (and every other connection) for its time.
TEST(HttpHandlerTest, OnlySignP1OfSmallDataIsAnsweredOnTheEventLoop)
{
    const QString small(64 * 1024, QLatin1Char('A'));
    struct Case {
        const char* name;
        const char* fun;
        QJsonObject arguments;
        bool atOnce;
    } cases[] = {
        {"data", "signP1", {{"keyID", "k"}, {"plaintextData", "YWJj"}}, true},
        {"data at the limit", "signP1", {{"plaintextData", small}}, true},
        {"data above the limit", "signP1", {{"plaintextData", small + "AAAA"}}, false},
        {"a file", "signP1", {{"plaintextFile", "/tmp/x"}}, false},
        {"data not a string", "signP1", {{"plaintextData", 5}}, false},
        {"a PKCS#7 signature", "signP7", {{"plaintextData", "YWJj"}}, false},
        {"a trivial request", "getKeyName", {{"keyID", "k"}}, false},
    };
    for (const Case& c : cases) {
        const QJsonObject request{{"fun", c.fun}, {"arguments", c.arguments}};
        EXPECT_EQ(httpHandler::IsOneSignature(request), c.atOnce) << c.name;
    }
}

TEST(RequestSummaryTest, SecretsByNameOnly)
{
    struct Case {
        const char* member;
        QJsonValue value;
        const char* logged;
    } cases[] = {
        {"PIN", "12345678", "PIN"},
        {"soPIN", "1234567890", "soPIN"},
        {"userPIN", "123456", "userPIN"},
        {"timestampPassword", "secret", "timestampPassword"},
        {"symmKey", "MTIzNDU2Nzg5MDEyMzQ1Ng==", "symmKey"},
        {"keyID", "1:KEY", "keyID(5)"},
        {"dataContent", "YWJj", "dataContent(4)"},
    };
    for (const Case& c : cases) {
        const QJsonObject request{{"fun", "x"}, {"arguments", QJsonObject{{"requestID", "r"}, {c.member, c.value}}}};
        EXPECT_EQ(RequestSummary::Of(QJsonDocument(request).toJson()),
                  QString("fun=x requestID=r arguments=%1").arg(c.logged))
            << c.member;
    }
}

// The summary is read from the text as sent: names unescaped (a secret's
// too), sizes as written, members in the order sent.
TEST(RequestSummaryTest, ReadFromTheTextAsSent)
{
    struct Case {
        const char* text;
        const char* logged;
    } cases[] = {
        {R"({"fun":"x","arguments":{"requestID":"r","P\u0049N":"1234","ke\u0079ID":"1:K"}})",
         "fun=x requestID=r arguments=PIN,keyID(3)"},
        {R"({"fun":"x","arguments":{"requestID":"r\u0031","data":"YWJj","obj":{"a":[1,"]"]},"n":12}})",
         "fun=x requestID=r1 arguments=data(4),obj(13),n(0)"},
        {R"( { "fun" : "x" , "arguments" : { "requestID" : "r" , "k" : [ 1 , 2 ] , "s" : "a\"b" } } )",
         "fun=x requestID=r arguments=k(9),s(4)"},
        {R"({"arguments":{"requestID":7},"fun":"si\u0067nP1"})", "fun=signP1 requestID= arguments="},
        {R"({"fun":5,"arguments":"{\"PIN\":\"1\"}"})", "fun= requestID= arguments="},
        {R"({"fun":"x","arguments":[{"PIN":"1"}]})", "fun=x requestID= arguments="},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(QJsonDocument::fromJson(c.text).isNull()) << c.text;
        EXPECT_EQ(RequestSummary::Of(c.text), QString(c.logged)) << c.text;
    }
}

// Lets every job held on the semaphore go when the test ends, however it
// ends, and waits for them (they tell the shares when they are done).
struct ReleaseAtEnd {
    QSemaphore& release;
    WorkerPool& pool;
    ~ReleaseAtEnd()
    {
        release.release(1000);
        pool.WaitForDone();
    }
};

// Pages together, however many origins they show, leave a quarter of the
// pool to the local programs; a closed connection's waiting jobs never run.
TEST(OriginShareTest, ReserveForProgramsAndClosedConnectionsDropped)
{
    QSemaphore started, release;
    std::atomic<int> ran{0};
    WorkerPool pool(8);
    OriginShare shares(pool);
    shares.SetWorkers(8);  // 4 an origin, 6 all pages, the last for an origin with none running
    // A failed check leaves no job waiting for ever.
    const ReleaseAtEnd guard{release, pool};
    const auto job = [&]() {
        started.release();
        release.acquire();
        ++ran;
    };
    for (int i = 0; i < 5; ++i) {
        shares.Start("http://127.0.0.1:8101", 1, job);
        shares.Start("http://[::1]:8101", 2, job);
    }
    ASSERT_TRUE(started.tryAcquire(5, 30000));
    EXPECT_FALSE(started.tryAcquire(1, 200));
    shares.Start("http://127.0.0.1:8102", 4, job);
    ASSERT_TRUE(started.tryAcquire(1, 30000));
    QSemaphore local;
    shares.Start(QString(), 3, [&]() { local.release(); });
    EXPECT_TRUE(local.tryAcquire(1, 30000));
    // 3 and 2 run (the sixth was left to the third page), 2 and 3 wait.
    EXPECT_EQ(shares.DropClient(2), 3);
    EXPECT_EQ(shares.DropClient(2), 0);
    release.release(100);
    pool.WaitForDone();
    EXPECT_EQ(ran.load(), 8);
}

// Two pages that hold their workers (requests that wait long) and queue more
// leave room for a third: it starts at once, and the next worker that comes
// free goes to an origin with nothing running, before the queues of those
// that have.
TEST(OriginShareTest, AnOriginWithNothingRunningGetsTheNextWorker)
{
    QSemaphore started, release;
    std::mutex mutex;
    QStringList order;
    WorkerPool pool(16);
    OriginShare shares(pool);
    shares.SetWorkers(16);  // 8 an origin, 12 all pages
    const ReleaseAtEnd guard{release, pool};
    const auto job = [&](const QString& name) {
        return [&, name]() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                order << name;
            }
            started.release();
            release.acquire();
        };
    };
    for (int i = 0; i < 10; ++i) {
        shares.Start("http://127.0.0.1:8101", 1, job("a"));
        shares.Start("http://127.0.0.1:8102", 2, job("b"));
    }
    ASSERT_TRUE(started.tryAcquire(11, 30000));
    EXPECT_FALSE(started.tryAcquire(1, 200));
    shares.Start("http://127.0.0.1:8103", 3, job("c"));
    ASSERT_TRUE(started.tryAcquire(1, 30000));
    shares.Start("http://127.0.0.1:8104", 4, job("d"));
    EXPECT_FALSE(started.tryAcquire(1, 200));
    release.release(1);
    ASSERT_TRUE(started.tryAcquire(1, 30000));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(order.mid(11), (QStringList{"c", "d"}));
    }
    release.release(100);
    pool.WaitForDone();
}

// A request of any number of members leaves a bounded line in the log.
TEST(RequestSummaryTest, Bounded)
{
    QJsonObject args{{"requestID", "r"}};
    for (int i = 0; i < 1000; ++i)
        args.insert(QString("member%1").arg(i, 4, 10, QChar('0')) + QString(200, 'x'), i);
    const QString summary = RequestSummary::Of(
        QJsonDocument(QJsonObject{{"fun", QString(5000, 'f')}, {"arguments", args}}).toJson(QJsonDocument::Compact));
    EXPECT_LT(summary.size(), 8192);
    EXPECT_TRUE(summary.endsWith(",and 968 more")) << summary.right(40).toStdString();
}

// A TCP socket bound to a free loopback port, its address in address; -1
// when that fails.
int BoundLoopback(sockaddr_in* address)
{
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    *address = {};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof *address;
    if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 ||
        getsockname(server, reinterpret_cast<sockaddr*>(address), &length) != 0) {
        if (server >= 0)
            close(server);
        return -1;
    }
    return server;
}

TEST(PeerOwnerTest, OwnerOfALoopbackPeer)
{
    sockaddr_in address = {};
    const int server = BoundLoopback(&address);
    ASSERT_GE(server, 0);
    ASSERT_EQ(listen(server, 1), 0);
    socklen_t length = sizeof address;
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockaddr_in peer = {};
    length = sizeof peer;
    const int accepted = accept(server, reinterpret_cast<sockaddr*>(&peer), &length);
    ASSERT_GE(accepted, 0);
    const QHostAddress loopback(QHostAddress::LocalHost);
    const quint16 serverPort = ntohs(address.sin_port), peerPort = ntohs(peer.sin_port);
    uid_t owner = 12345;
    EXPECT_TRUE(PeerOwner::Lookup(loopback, serverPort, loopback, peerPort, &owner));
    EXPECT_EQ(owner, geteuid());
    // No socket with those ends: no owner.
    EXPECT_FALSE(PeerOwner::Lookup(loopback, serverPort, loopback, static_cast<quint16>(peerPort ^ 1), &owner));
    EXPECT_FALSE(PeerOwner::Lookup(loopback, static_cast<quint16>(serverPort ^ 1), loopback, peerPort, &owner));
    close(accepted);
    close(client);
    close(server);
}

TEST(PeerOwnerTest, ProcTableLines)
{
    // 127.0.0.1:40000 (0x9C40) connected to 127.0.0.1:23838 (0x5D1E), uid 1000.
    const QHostAddress loopback(QHostAddress::LocalHost);
    const QByteArray line =
        "  12: 0100007F:9C40 0100007F:5D1E 01 00000000:00000000 00:00000000 00000000  1000        0 43211 1 0 20 4 30 10 -1";
    // The same from an IPv6 socket (::ffff:127.0.0.1), as tcp6 lists it.
    const QByteArray mapped = "   3: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:5D1E 01 "
                              "00000000:00000000 00:00000000 00000000  1000        0 43212 1 0 20 4 30 10 -1";
    struct Case {
        const char* name;
        QByteArray text;
        quint16 localPort, peerPort;
        bool found;
    } cases[] = {
        {"match", line, 23838, 40000, true},
        {"IPv4-mapped in tcp6", mapped, 23838, 40000, true},
        {"other peer port", line, 23838, 40001, false},
        {"our own end of it", line, 40000, 23838, false},
        // A peer that has closed: time-wait, root, no inode.
        {"time-wait", QByteArray(line).replace(" 01 ", " 06 ").replace(" 1000 ", " 0 ").replace(" 43211 ", " 0 "),
         23838, 40000, false},
        {"no inode", QByteArray(line).replace(" 43211 ", " 0 "), 23838, 40000, false},
        {"closing", QByteArray(line).replace(" 01 ", " 08 "), 23838, 40000, false},
        {"header", "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid", 23838, 40000, false},
        {"cut short", "  12: 0100007F:9C40 0100007F:5D1E 01", 23838, 40000, false},
        {"uid not a number", QByteArray(line).replace(" 1000 ", " x "), 23838, 40000, false},
    };
    for (const Case& c : cases) {
        PeerOwner::Entry entry;
        const bool found = PeerOwner::ParseProcLine(c.text, &entry) &&
                           PeerOwner::MatchesPeer(entry, loopback, c.localPort, loopback, c.peerPort);
        EXPECT_EQ(found, c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(entry.uid, 1000u) << c.name;
        }
    }
}

// A peer that sent and closed before the accept is no one's: the kernel
// keeps its end as a time-wait entry owned by root.
TEST(PeerOwnerTest, ClosedPeerHasNoOwner)
{
    sockaddr_in address = {};
    const int server = BoundLoopback(&address);
    ASSERT_GE(server, 0);
    ASSERT_EQ(listen(server, 1), 0);
    socklen_t length = sizeof address;
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(write(client, "GET /", 5), 5);
    close(client);
    sockaddr_in peer = {};
    length = sizeof peer;
    const int accepted = accept(server, reinterpret_cast<sockaddr*>(&peer), &length);
    ASSERT_GE(accepted, 0);
    const QHostAddress loopback(QHostAddress::LocalHost);
    uid_t owner = 12345;
    EXPECT_FALSE(PeerOwner::Lookup(loopback, ntohs(address.sin_port), loopback, ntohs(peer.sin_port), &owner))
        << "owner " << owner;
    close(accepted);
    close(server);
}

// A stand-in listening on address (AF_INET or AF_INET6 loopback, or the any
// address) at port; -1 when it cannot (errno set).
int StandIn(int family, bool any, quint16 port)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    int rc = -1;
    if (family == AF_INET) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
        rc = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = any ? in6addr_any : in6addr_loopback;
        rc = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (rc != 0 || listen(fd, 4) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

QStringList ListenerAddresses(quint16 port)
{
    QStringList addresses;
    for (const PeerOwner::Entry& entry : PeerOwner::Listeners(port))
        addresses << QString("%1 %2").arg(entry.local.toString()).arg(entry.uid);
    addresses.sort();
    return addresses;
}

// The listeners of a loopback port with their owners, for naming who holds
// the service's port.
TEST(PeerOwnerTest, Listeners)
{
    sockaddr_in address = {};
    const int server = BoundLoopback(&address);
    ASSERT_GE(server, 0);
    const quint16 port = ntohs(address.sin_port);
    // Bound but not listening: nobody serves there.
    EXPECT_TRUE(PeerOwner::Listeners(port).isEmpty());
    ASSERT_EQ(listen(server, 1), 0);
    EXPECT_EQ(ListenerAddresses(port), QStringList{QString("127.0.0.1 %1").arg(geteuid())});
    close(server);
    EXPECT_TRUE(PeerOwner::Listeners(port).isEmpty());
}

// Whether this machine has an IPv6 loopback: a test without it says so.
bool HasIpv6Loopback()
{
    const int fd = StandIn(AF_INET6, false, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The service holds both loopback addresses of its port, with the longest
// backlog; when either is taken it holds neither and names the address and
// its holder. Without an IPv6 loopback it holds 127.0.0.1 and says so.
TEST(LoopbackListenTest, BothAddressesOrNone)
{
    const bool ipv6 = HasIpv6Loopback();
    if (!ipv6)
        std::cout << "NOTE: this machine has no IPv6 loopback: a stand-in on [::1] could not be tried; "
                     "the stand-ins on 127.0.0.1 and 0.0.0.0 were\n";
    else
        std::cout << "NOTE: IPv6 loopback present: both addresses and a stand-in on [::1] are tried\n";
    LoopbackListen::Result held = LoopbackListen::Open(0);
    ASSERT_TRUE(held.error.isEmpty()) << held.error.toStdString();
    ASSERT_EQ(held.fds.size(), ipv6 ? 2u : 1u);
    EXPECT_EQ(held.ipv6, ipv6);
    const QString me = QString::number(geteuid());
    QStringList both{"127.0.0.1 " + me};
    if (ipv6)
        both << "::1 " + me;
    EXPECT_EQ(ListenerAddresses(held.port), both);
    for (int fd : held.fds)
        close(fd);

    // The holder may listen, or hold the port with a connection it made
    // from it; an IPv6 socket on "::" holds [::1].
    struct Case {
        const char* name;
        int family;
        bool any;
        bool connects;
        const char* named;
        QString held;
    } cases[] = {
        {"[::1]", AF_INET6, false, false, "[::1]", "listening on [::1]:%1"},
        {"[::] alone", AF_INET6, true, false, "[::1]", "listening on [::]:%1"},
        {"127.0.0.1", AF_INET, false, false, "127.0.0.1", "listening on 127.0.0.1:%1"},
        {"0.0.0.0", AF_INET, true, false, "127.0.0.1", "listening on 0.0.0.0:%1"},
        {"connected from 127.0.0.1", AF_INET, false, true, "127.0.0.1", "connected from 127.0.0.1:%1 to 127.0.0.1:"},
    };
    for (const Case& c : cases) {
        if (c.family == AF_INET6 && !ipv6)
            continue;
        SCOPED_TRACE(c.name);
        const quint16 port = held.port;
        int standIn = -1, peer = -1, accepted = -1;
        if (c.connects) {
            sockaddr_in to = {};
            peer = BoundLoopback(&to);
            ASSERT_GE(peer, 0);
            ASSERT_EQ(listen(peer, 1), 0);
            standIn = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in from = {};
            from.sin_family = AF_INET;
            from.sin_port = htons(port);
            from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(bind(standIn, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << std::strerror(errno);
            ASSERT_EQ(connect(standIn, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
            accepted = accept(peer, nullptr, nullptr);
        } else {
            standIn = StandIn(c.family, c.any, port);
        }
        ASSERT_GE(standIn, 0) << std::strerror(errno);
        const LoopbackListen::Result refused = LoopbackListen::Open(port);
        EXPECT_TRUE(refused.fds.empty());
        const QString text = refused.error;
        EXPECT_TRUE(text.startsWith(QString("cannot listen on %1:%2: it is held by uid %3").arg(c.named).arg(port).arg(me)))
            << text.toStdString();
        EXPECT_TRUE(text.contains(c.held.arg(port))) << text.toStdString();
        // Nothing of the service's stays on the other address.
        EXPECT_EQ(PeerOwner::Listeners(port).size(), c.connects ? 0 : 1);
        for (int fd : {accepted, peer, standIn})
            if (fd >= 0)
                close(fd);
    }
}

// A service killed during a selection leaves a key file and a segment; the
// next start removes those of processes that are gone, and only those.
TEST(SealPickRunnerTest, LeftoversOfEndedServicesRemoved)
{
    QTemporaryDir temp;
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", QFile::encodeName(temp.path()).toStdString());
    const QString dir = SealPickRunner::KeyFolder();
    ASSERT_FALSE(dir.isEmpty());
    EXPECT_TRUE(dir.startsWith(temp.path()));
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    auto leave = [&](qint64 pid) {
        const QString file = dir + QString("0123456789abcdef-%1-1").arg(pid);
        QFile(file).open(QIODevice::WriteOnly);
        const key_t key = ftok(QFile::encodeName(file).constData(), 'Q');
        return std::make_pair(file, shmget(key, KeySealExchange::kSegmentSize, IPC_CREAT | IPC_EXCL | 0600));
    };
    const auto dead = leave(gone);
    const auto alive = leave(getpid());
    ASSERT_NE(dead.second, -1);
    ASSERT_NE(alive.second, -1);
    EXPECT_EQ(SealPickRunner::RemoveLeftovers(), 1);
    shmid_ds status;
    EXPECT_FALSE(QFile::exists(dead.first));
    EXPECT_NE(shmctl(dead.second, IPC_STAT, &status), 0);
    EXPECT_TRUE(QFile::exists(alive.first));
    EXPECT_EQ(shmctl(alive.second, IPC_STAT, &status), 0);
    shmctl(alive.second, IPC_RMID, nullptr);
}

// Another account that made the segment of a likely key first costs one
// try, not the exchange: the key comes from the key file's inode, which the
// file system gives again right after a file is removed.
TEST(SealPickRunnerTest, TakenSegmentKeyPassedOver)
{
    QTemporaryDir temp;
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", QFile::encodeName(temp.path()).toStdString());
    const QString dir = SealPickRunner::KeyFolder();
    ASSERT_FALSE(dir.isEmpty());
    auto inodeOfNew = [&dir]() {
        const QByteArray probe = QFile::encodeName(dir + "probe");
        const int fd = open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        struct stat st;
        const bool made = fd >= 0 && fstat(fd, &st) == 0;
        const key_t key = ftok(probe.constData(), 'Q');
        close(fd);
        unlink(probe.constData());
        return std::make_pair(made ? st.st_ino : ino_t(0), key);
    };
    const auto first = inodeOfNew();
    if (first.first == 0 || inodeOfNew().first != first.first)
        GTEST_SKIP() << "this file system does not give a freed inode again";
    const int foreign = shmget(first.second, KeySealExchange::kSegmentSize, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(foreign, -1);
    QString keyFile;
    {
        const std::unique_ptr<QSharedMemory> segment = SealPickRunner::CreateSegment(&keyFile);
        ASSERT_TRUE(segment);
        EXPECT_TRUE(segment->isAttached());
        EXPECT_NE(ftok(QFile::encodeName(keyFile).constData(), 'Q'), first.second);
        // Only the key file of the segment made is left.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{QFileInfo(keyFile).fileName()});
    }
    shmid_ds status;
    EXPECT_EQ(shmctl(foreign, IPC_STAT, &status), 0);
    shmctl(foreign, IPC_RMID, nullptr);
    QFile::remove(keyFile);
}

TEST(ServerCacheTest, SplitKeyID)
{
    struct Case {
        const char* id;
        bool ok;
        const char* first;
        const char* second;
    } cases[] = {
        {"A:S", true, "A", "S"},     {"A:S1:S2", true, "A", "S1:S2"}, {"A:", true, "A", ""},
        {":S", true, "", "S"},       {"AS", false, "keep", "keep"},   {"", false, "keep", "keep"},
    };
    for (const Case& c : cases) {
        QString first = "keep", second = "keep";
        EXPECT_EQ(ServerCache::SplitKeyID(c.id, first, second), c.ok) << c.id;
        EXPECT_EQ(first, QString(c.first)) << c.id;
        EXPECT_EQ(second, QString(c.second)) << c.id;
    }
    EXPECT_EQ(ServerCache::MakeKeyID("1700000000000", "SN:1"), "1700000000000:SN:1");
}

TEST(ServerCacheTest, IdentifiersNeverRepeat)
{
    std::mutex mutex;
    QSet<QString> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&]() {
            QStringList mine;
            for (int i = 0; i < 1000; ++i)
                mine << ServerCache::GenerateID();
            std::lock_guard<std::mutex> lock(mutex);
            for (const QString& id : mine)
                ids.insert(id);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ids.size(), 8000);
    for (const QString& id : ids) {
        ASSERT_EQ(id.size(), 13) << id.toStdString();
        ASSERT_EQ(id.toLongLong() > 0, true);
    }
}

TEST(WorkerPoolTest, LimitQueueAndReuse)
{
    WorkerPool pool(2);
    QSemaphore started, gate;
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i) {
        pool.Start([&]() {
            started.release();
            gate.acquire();
            ++done;
        });
    }
    // Two run, four wait for a thread.
    started.acquire(2);
    EXPECT_EQ(pool.ActiveCount(), 2);
    EXPECT_EQ(pool.ThreadCount(), 2);
    EXPECT_EQ(started.available(), 0);
    gate.release(6);
    pool.WaitForDone();
    EXPECT_EQ(done.load(), 6);
    EXPECT_EQ(pool.ActiveCount(), 0);
    // Idle threads take the next jobs; none is added.
    for (int round = 0; round < 3; ++round) {
        pool.Start([&]() { ++done; });
        pool.WaitForDone();
    }
    EXPECT_EQ(done.load(), 9);
    EXPECT_EQ(pool.ThreadCount(), 2);
}

TEST(WorkerPoolTest, ClearDropsWaitingJobsOnly)
{
    WorkerPool pool(1);
    QSemaphore started, gate;
    std::atomic<int> ran{0};
    auto held = std::make_shared<int>(0);
    pool.Start([&]() {
        started.release();
        gate.acquire();
        ++ran;
    });
    started.acquire();
    for (int i = 0; i < 3; ++i)
        pool.Start([&ran, held]() { ++ran; });
    EXPECT_EQ(held.use_count(), 4);
    pool.Clear();
    // The dropped jobs released what they held.
    EXPECT_EQ(held.use_count(), 1);
    gate.release();
    pool.WaitForDone();
    EXPECT_EQ(ran.load(), 1);
}

TEST(WorkerPoolTest, DestructionWaitsForRunningJobs)
{
    QSemaphore started, gate;
    std::atomic<bool> finished{false};
    std::thread opener;
    {
        WorkerPool pool(4);
        pool.Start([&]() {
            started.release();
            gate.acquire();
            finished = true;
        });
        // The job is let go only after the destructor has begun to wait.
        opener = std::thread([&]() {
            started.acquire();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            gate.release();
        });
    }
    EXPECT_TRUE(finished.load());
    opener.join();
}

class CacheWithEngines : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_env.Set("TIRVO_KEY_ROOT", QFile::encodeName(m_dir.path()).toStdString());
        TIRVO_CRYPTO::InitEngines();
    }
    void TearDown() override { TIRVO_CRYPTO::UnintEngines(); }
    QTemporaryDir m_dir;
    ScopedEnv m_env;
};

TEST_F(CacheWithEngines, OriginsAndSharedOwnership)
{
    ServerCache cache;
    std::shared_ptr<ConnectApp> app = cache.CreateApp("http://localhost:1");
    const QString id = app->ApplyID();
    EXPECT_EQ(cache.FindApp(id, "http://localhost:1"), app);
    EXPECT_EQ(cache.FindApp(id, "http://localhost:2"), nullptr);
    EXPECT_EQ(cache.FindApp(id, ""), nullptr);
    EXPECT_FALSE(cache.DestroyApp(id, "http://localhost:2"));

    // A holder of the key box keeps it usable after the application goes.
    KeyBoxRef box = app->SharedKeyBox();
    app.reset();
    EXPECT_TRUE(cache.DestroyApp(id, "http://localhost:1"));
    EXPECT_EQ(cache.FindApp(id, "http://localhost:1"), nullptr);
    EXPECT_FALSE(cache.DestroyApp(id, "http://localhost:1"));
    EXPECT_EQ(TIRVO_CRYPTO::EnumUKeys(box.get()), 0);
    unsigned int count = 99;
    EXPECT_EQ(TIRVO_CRYPTO::GetUKeyCount(box.get(), &count), 0);
    EXPECT_EQ(count, 0u);
}

class LocalFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString Path(const char* name) { return m_dir.path() + "/" + name; }
    void Write(const char* name, const QByteArray& bytes)
    {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
    QTemporaryDir m_dir;
};

TEST_F(LocalFiles, LoadFileContent)
{
    Write("empty", "");
    Write("some", "abc");
    TCommon::TBuffer b;
    EXPECT_EQ(LoadFileContent(Path("empty"), b), 1);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(LoadFileContent(Path("some"), b), 1);
    ASSERT_EQ(b.GetLength(), 3u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(b.GetData()), 3), "abc");
    QDir::setCurrent(m_dir.path());
    struct Case {
        QString path;
        const char* why;
    } refused[] = {{Path("missing"), "missing"}, {"some", "relative"}, {m_dir.path(), "folder"}, {"", "empty"},
                   {"/dev/null", "device"}};
    for (const Case& c : refused) {
        TCommon::TBuffer none;
        EXPECT_EQ(LoadFileContent(c.path, none), 0) << c.why;
        EXPECT_EQ(none.GetLength(), 0u) << c.why;
    }
}

// Peak resident memory of this process in KiB (VmHWM).
long long PeakResidentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A whole-file input is read once: the process grows by about the file's
// size, not twice that; above the cap nothing is read.
TEST_F(LocalFiles, LoadFileContentReadsOnceUpToTheCap)
{
    const long long size = 96LL * 1024 * 1024;
    for (auto file : {std::make_pair("large", size), std::make_pair("over", static_cast<long long>(kMaxWholeFileSize) + 1)}) {
        QFile f(Path(file.first));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(file.second));  // sparse: no disk taken
    }
    QFile clear("/proc/self/clear_refs");
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    clear.close();
    const long long before = PeakResidentKiB();
    {
        TCommon::TBuffer b;
        ASSERT_EQ(LoadFileContent(Path("large"), b), 1);
        EXPECT_EQ(static_cast<long long>(b.GetLength()), size);
        const long long grown = (PeakResidentKiB() - before) * 1024;
        EXPECT_LT(grown, size * 3 / 2) << grown;
    }
    TCommon::TBuffer none;
    EXPECT_EQ(LoadFileContent(Path("over"), none), 0);
    EXPECT_EQ(none.GetLength(), 0u);
}

TEST_F(LocalFiles, SaveFileContentRefusals)
{
    Write("victim", "precious");
    ASSERT_EQ(symlink(QFile::encodeName(Path("victim")).constData(), QFile::encodeName(Path("link")).constData()), 0);
    QDir(m_dir.path()).mkdir("sub");
    ASSERT_EQ(symlink(QFile::encodeName(Path("sub")).constData(), QFile::encodeName(Path("sublink")).constData()), 0);
    QDir::setCurrent(m_dir.path());
    const unsigned char data[] = {'n', 'e', 'w'};
    struct Case {
        QString path;
        const char* why;
    } refused[] = {{Path("link"), "symlink to a file"},  {Path("sub"), "a folder"},
                   {Path("nofolder/out"), "folder missing"}, {"relative-out", "relative"},
                   {"", "empty"},                        {"/dev/null", "device"},
                   {Path("sub/.."), "a name that is no file"}};
    for (const Case& c : refused)
        EXPECT_EQ(SaveFileContent(c.path, data, 3), 0) << c.why;
    EXPECT_EQ(Read(Path("victim")), "precious");
    EXPECT_FALSE(QFile::exists(Path("relative-out")));
    // A link of the user's own on the way is the user's choice.
    EXPECT_EQ(SaveFileContent(Path("sublink/out"), data, 3), 1);
    EXPECT_EQ(Read(Path("sub/out")), "new");
    // Nothing but what the test made.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 4);
    EXPECT_EQ(QDir(Path("sub")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList{"out"});
}

// The user's file behind another account's link, or behind a folder another
// account may rename things in, is neither read nor replaced; the user's and
// root's own links are followed. As root the links are nobody's; as another
// user, inside a user namespace, where root's files are no one's own: there
// /dev/fd (root's link to /proc/self/fd) leads to the user's folder held
// open.
TEST_F(LocalFiles, NoFileThroughAnotherAccountsLinkOrFolder)
{
    const unsigned char data[] = {'n', 'e', 'w'};
    const auto unchangedBehind = [&](const QString& path, const QString& behind) {
        TCommon::TBuffer loaded;
        const bool refused = SaveFileContent(path, data, 3) == 0 && LoadFileContent(path, loaded) == 0 &&
                             loaded.GetLength() == 0 && OpenInputFile(path) < 0;
        return refused && Read(behind) == "precious";
    };
    QDir(m_dir.path()).mkpath("private/out");
    Write("private/out/report.bin", "precious");
    // The user's own link, in a folder of a folder others may rename things
    // in (no sticky bit): another account may swap the folder holding the
    // link for one of its own between the look at the link and its reading.
    QDir(m_dir.path()).mkpath("swappable/held");
    ASSERT_EQ(chmod(QFile::encodeName(Path("swappable")).constData(), 0777), 0);
    ASSERT_EQ(symlink(QFile::encodeName(Path("private")).constData(),
                      QFile::encodeName(Path("swappable/held/proj")).constData()), 0);
    EXPECT_TRUE(unchangedBehind(Path("swappable/held/proj/out/report.bin"), Path("private/out/report.bin")));
    if (geteuid() == 0) {
        QDir(m_dir.path()).mkpath("shared/theirs/mine");
        QDir(m_dir.path()).mkpath("open/mine");
        ASSERT_EQ(chmod(QFile::encodeName(Path("shared")).constData(), 01777), 0);
        ASSERT_EQ(chmod(QFile::encodeName(Path("open")).constData(), 0777), 0);
        ASSERT_EQ(chown(QFile::encodeName(Path("shared/theirs")).constData(), 65534, 65534), 0);
        ASSERT_EQ(symlink(QFile::encodeName(Path("private")).constData(), QFile::encodeName(Path("shared/proj")).constData()), 0);
        ASSERT_EQ(lchown(QFile::encodeName(Path("shared/proj")).constData(), 65534, 65534), 0);
        ASSERT_EQ(symlink(QFile::encodeName(Path("private")).constData(), QFile::encodeName(Path("shared/own")).constData()), 0);
        Write("shared/theirs/mine/report.bin", "precious");
        Write("open/mine/report.bin", "precious");
        EXPECT_TRUE(unchangedBehind(Path("shared/proj/out/report.bin"), Path("private/out/report.bin")));
        EXPECT_TRUE(unchangedBehind(Path("shared/theirs/mine/report.bin"), Path("shared/theirs/mine/report.bin")));
        EXPECT_TRUE(unchangedBehind(Path("open/mine/report.bin"), Path("open/mine/report.bin")));
        EXPECT_EQ(SaveFileContent(Path("shared/own/out/report.bin"), data, 3), 1);
        EXPECT_EQ(Read(Path("private/out/report.bin")), "new");
        return;
    }
    // A child in its own user and mount namespaces, in a small root of its
    // own (a tmpfs holding the user's folder, /dev and /proc).
    const QByteArray root = QFile::encodeName(Path("root"));
    ASSERT_TRUE(QDir().mkpath(Path("root")));
    const int status = InUserNamespace(true, [&]() {
        const auto made = [&](const char* name, const char* text) {
            const int fd = open((root + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            const bool ok = fd >= 0 && write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
            return fd >= 0 && close(fd) == 0 && ok;
        };
        if (mount("none", root.constData(), "tmpfs", 0, "mode=0755") != 0 || mkdir((root + "/dev").constData(), 0755) != 0 ||
            mkdir((root + "/proc").constData(), 0755) != 0 || mkdir((root + "/private").constData(), 0700) != 0 ||
            mkdir((root + "/private/out").constData(), 0700) != 0 || !made("/private/out/report.bin", "precious") ||
            symlink("/private", (root + "/mine").constData()) != 0 ||
            mount("/dev", (root + "/dev").constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            mount("/proc", (root + "/proc").constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return kNoUserNamespace;
        const int held = open((root + "/private").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat link;
        if (held < 0 || chroot(root.constData()) != 0 || chdir("/") != 0 || lstat("/dev/fd", &link) != 0 ||
            !S_ISLNK(link.st_mode) || link.st_uid == 0)
            return kNoUserNamespace;
        // Root's /dev/fd is no one's here: through it, to the folder held.
        const QString through = QString("/dev/fd/%1/out/report.bin").arg(held);
        TCommon::TBuffer loaded;
        const bool refused = SaveFileContent(through, data, 3) == 0 && LoadFileContent(through, loaded) == 0 &&
                             OpenInputFile(through) < 0;
        char behind[16] = {};
        const int fd = open("/private/out/report.bin", O_RDONLY | O_CLOEXEC);
        const bool unchanged = fd >= 0 && read(fd, behind, sizeof behind - 1) == 8 && strcmp(behind, "precious") == 0;
        // The user's own link is followed.
        const bool own = SaveFileContent("/mine/out/own.bin", data, 3) == 1;
        return refused && unchanged && own ? 0 : 1;
    });
    if (status == kNoUserNamespace) {
        std::cout << "NOTE: not root, and no user namespace with its own mounts could be made: no link of another "
                     "account could be tried\n";
        return;
    }
    EXPECT_EQ(status, 0) << "a file was reached through a link of another account";
}

TEST_F(LocalFiles, SaveFileContentReplacesWhole)
{
    Write("out", "a much longer old content");
    const unsigned char data[] = {'n', 'e', 'w'};
    EXPECT_EQ(SaveFileContent(Path("out"), data, 3), 1);
    EXPECT_EQ(Read(Path("out")), "new");
    EXPECT_EQ(SaveFileContent(Path("fresh"), data, 0), 1);
    EXPECT_EQ(Read(Path("fresh")), "");
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 2);
}

TEST(TimeTextTest, LocalZone)
{
    const char* old = getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_STREQ(static_cast<const char*>(GeneralizedTimeFormat(0)), "19700101000000");
    EXPECT_STREQ(static_cast<const char*>(GeneralizedTimeFormat(1700000000)), "20231114221320");
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    EXPECT_STREQ(static_cast<const char*>(GeneralizedTimeFormat(1700000000)), "20231115061320");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

class Chunks : public LocalFiles {
protected:
    struct Seen {
        std::vector<unsigned int> sizes;
        unsigned long long total = 0;
    };
    StreamOutcome Run(const QString& path, Seen& seen, int failAt = -1, int* result = nullptr)
    {
        int fd = open(QFile::encodeName(path).constData(), O_RDONLY);
        EXPECT_GE(fd, 0);
        int updated = 0;
        StreamOutcome outcome = StreamChunks(fd, [&](const unsigned char*, unsigned int n) {
            seen.sizes.push_back(n);
            seen.total += n;
            return static_cast<int>(seen.sizes.size()) == failAt ? 0x4000001 : 0;
        }, &updated);
        close(fd);
        if (result)
            *result = updated;
        return outcome;
    }
};

TEST_F(Chunks, SizesAroundOneChunk)
{
    const unsigned int chunk = kStreamChunkSize;
    struct Case {
        qint64 size;
        std::vector<unsigned int> sizes;
    } cases[] = {{0, {}}, {1, {1}}, {chunk - 1, {chunk - 1}}, {chunk, {chunk}}, {chunk + 1, {chunk, 1}}};
    for (const Case& c : cases) {
        QFile f(Path("in"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(f.resize(c.size));
        f.close();
        Seen seen;
        EXPECT_EQ(Run(Path("in"), seen), StreamOutcome::Done) << c.size;
        EXPECT_EQ(seen.sizes, c.sizes) << c.size;
        EXPECT_EQ(seen.total, static_cast<unsigned long long>(c.size));
    }
}

TEST_F(Chunks, FailedUpdateStopsReading)
{
    QFile f(Path("in"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(3LL * kStreamChunkSize));
    f.close();
    Seen seen;
    int result = 0;
    EXPECT_EQ(Run(Path("in"), seen, 1, &result), StreamOutcome::UpdateFailed);
    EXPECT_EQ(seen.sizes.size(), 1u);
    EXPECT_EQ(result, 0x4000001);
}

TEST_F(Chunks, ReadErrorEndsTheLoop)
{
    // A folder opens for reading but every read fails.
    Seen seen;
    EXPECT_EQ(Run(m_dir.path(), seen), StreamOutcome::ReadError);
    EXPECT_TRUE(seen.sizes.empty());
}

} // namespace
