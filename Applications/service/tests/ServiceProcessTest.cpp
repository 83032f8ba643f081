// The tirvocs program itself: where it listens, what a taken port does to
// it, and an orderly stop on SIGTERM.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <vector>

#include "OutputJournal.h"
#include "ScopedEnv.h"
#include "ServiceHarness.h"
#include "TestLogFolder.h"
#include "TransProc.h"
#include "WorkFolder.h"

class ServiceProcessTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    ScopedEnv m_env;  // restored before the folder goes
    quint16 m_port = 0;

    // A copy of the program beside its own default.ini; with openFiles,
    // under that open-files limit (soft and hard).
    void Start(QProcess& p, int openFiles = 0)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TIRVO_KEY_ROOT", m_dir.path() + "/keys");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Messages are UTF-8 whatever the locale says.
        env.insert("LC_ALL", "C");
        env.insert("LANG", "C");
        p.setProcessEnvironment(env);
        if (openFiles > 0)
            p.start("prlimit", {QString("--nofile=%1:%1").arg(openFiles), "--", m_dir.path() + "/tirvocs"});
        else
            p.start(m_dir.path() + "/tirvocs", QStringList());
        QVERIFY(p.waitForStarted());
    }
    bool WaitListening(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            QTcpSocket probe;
            probe.connectToHost("127.0.0.1", m_port);
            if (probe.waitForConnected(200))
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    // Handshake, one small request, then, once its answer has come (left
    // unread in the kernel), one text frame of size bytes sent in pieces;
    // returns what came back (after the handshake's answer) once the server
    // closed or 20 s passed.
    QByteArray SendOneFrame(const QByteArray& first, qint64 size)
    {
        QTcpSocket raw;
        raw.connectToHost("127.0.0.1", m_port);
        if (!raw.waitForConnected(5000))
            return QByteArray();
        raw.write(QString("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
                      .arg(m_port).toLatin1());
        QByteArray in;
        while (!in.contains("\r\n\r\n") && raw.waitForReadyRead(5000))
            in += raw.readAll();
        in = in.mid(in.indexOf("\r\n\r\n") + 4);
        // Masked with 0 0 0 0: the payload goes as it is.
        QByteArray small("\x81", 1);
        small += char(0x80 | first.size());
        small += QByteArray(4, '\0') + first;
        raw.write(small);
        raw.waitForBytesWritten(5000);
        // Its answer is on its way (left unread) before the large frame goes.
        QElapsedTimer answered;
        answered.start();
        char peeked = 0;
        while (::recv(static_cast<int>(raw.socketDescriptor()), &peeked, 1, MSG_PEEK | MSG_DONTWAIT) != 1 &&
               answered.elapsed() < 20000)
            usleep(20 * 1000);
        QByteArray head("\x81\xFF", 2);
        for (int shift = 56; shift >= 0; shift -= 8)
            head += char((size >> shift) & 0xFF);
        raw.write(head + QByteArray(4, '\0'));
        const QByteArray piece(1024 * 1024, 'x');
        QElapsedTimer timer;
        timer.start();
        for (qint64 sent = 0; sent < size && raw.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 20000;
             sent += piece.size()) {
            raw.write(piece);
            raw.waitForBytesWritten(1000);
            in += raw.readAll();
        }
        while (raw.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 20000) {
            raw.waitForReadyRead(200);
            in += raw.readAll();
            if (in.contains(QByteArray("\x88\x02\x03\xF1", 4)))
                break;
        }
        return in + raw.readAll();
    }

    // The lines of `ss -ltnH` for the port: state, Recv-Q, Send-Q, address.
    QStringList Listening()
    {
        QProcess ss;
        ss.start("ss", {"-ltnH"});
        if (!ss.waitForFinished(10000))
            return {"ss did not run"};
        QStringList lines;
        for (const QString& line : QString::fromLatin1(ss.readAllStandardOutput()).split('\n'))
            if (line.contains(QString(":%1 ").arg(m_port)))
                lines << line.simplified();
        return lines;
    }
    static int SystemBacklogCap()
    {
        QFile cap("/proc/sys/net/core/somaxconn");
        return cap.open(QIODevice::ReadOnly) ? cap.readAll().trimmed().toInt() : SOMAXCONN;
    }
    static bool HasIpv6Loopback()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHostIPv6, 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The service's notes (its outputs' journal) stay in the test's folder.
        m_env.Set("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + "/data").toStdString());
        QVERIFY(QDir().mkpath(m_dir.path() + "/keys"));
        QVERIFY(QFile::copy(qEnvironmentVariable("TIRVOCS"), m_dir.path() + "/tirvocs"));
        QFile(m_dir.path() + "/tirvocs").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        m_port = ServiceHarness::FreePort();
        QFile ini(m_dir.path() + "/default.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QString("[GlobalSetting]\nLogLevel=0\n[Server]\nHttpPort=%1\nMaxMessageSize=4096\nMaxWorkers=2\n")
                      .arg(m_port).toUtf8());
    }

    void listensOnLoopbackOnlyAndStopsOrderly()
    {
        QProcess service;
        Start(service);
        QVERIFY(WaitListening(10000));
        // Both loopback addresses, each with the longest backlog the system
        // allows (ss shows a listener's backlog as its Send-Q).
        QStringList mine, backlogs;
        for (const QString& line : Listening()) {
            mine << line.section(' ', 3, 3);
            backlogs << line.section(' ', 2, 2);
        }
        QStringList both{QString("127.0.0.1:%1").arg(m_port), QString("[::1]:%1").arg(m_port)};
        if (!HasIpv6Loopback()) {
            qInfo("this machine has no IPv6 loopback: only 127.0.0.1 can be held, and is checked");
            both.removeLast();
        }
        mine.sort();
        QCOMPARE(mine, both);
        const QString backlog = QString::number(std::min<int>(SOMAXCONN, SystemBacklogCap()));
        QStringList expected;
        for (int i = 0; i < both.size(); ++i)
            expected << backlog;
        QCOMPARE(backlogs, expected);

        WsClient client(m_port);
        QVERIFY(client.IsConnected());
        QCOMPARE(client.Request("createApply").value("code").toInt(-1), 0);
        QCOMPARE(client.Call(QString::fromUtf8(R"({"fun":"noSuch","arguments":{"requestID":"编号七"}})")),
                 QString::fromUtf8(R"({"code":613,"msg":"无法识别请求命令","requestID":"编号七"})"));

        // At most two workers: a burst is answered in full by two worker threads.
        for (int i = 0; i < 40; ++i)
            client.Send(QString(R"({"fun":"createApply","arguments":{"requestID":"b%1"}})").arg(i));
        QVERIFY(client.WaitFor(40, 30000));
        int pooled = 0;
        for (const QString& task : QDir(QString("/proc/%1/task").arg(service.processId())).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QString("/proc/%1/task/%2/comm").arg(service.processId()).arg(task));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("request worker"))
                ++pooled;
        }
        QVERIFY(pooled >= 1 && pooled <= 2);

        // A message above the limit is answered "too large" and closed with 1009.
        WsClient big(m_port);
        QVERIFY(big.IsConnected());
        big.Send(QString(R"({"fun":"createApply","arguments":{"requestID":"%1"}})").arg(QString(5000, 'x')));
        QTRY_VERIFY_WITH_TIMEOUT(!big.IsConnected(), 10000);
        QCOMPARE(big.Received(), QStringList{QString::fromUtf8(R"({"code":617,"msg":"请求报文过大","requestID":""})")});
        QCOMPARE(big.CloseCode(), 1009);
        // One frame far above it (as browsers send a message) is refused
        // before it is buffered whole; the reply sent before it still arrives.
        const QByteArray answer = SendOneFrame(R"({"fun":"createApply","arguments":{"requestID":"before"}})",
                                               24 * 1024 * 1024);
        QVERIFY2(answer.contains("\"requestID\":\"before\""), answer.left(300).constData());
        QVERIFY2(answer.contains(QString::fromUtf8(R"({"code":617,"msg":"请求报文过大","requestID":""})").toUtf8()),
                 answer.left(300).constData());
        QVERIFY2(answer.endsWith(QByteArray("\x88\x02\x03\xF1", 4)), answer.right(16).toHex().constData());

        // A second copy cannot listen on the taken port: it logs and exits non-zero.
        QProcess second;
        Start(second);
        QVERIFY(second.waitForFinished(15000));
        QVERIFY(second.exitStatus() == QProcess::NormalExit && second.exitCode() != 0);
        // It names the address and its holder, this account's first copy.
        const QString holder = QString("cannot listen on 127.0.0.1:%1: it is held by uid %2").arg(m_port).arg(geteuid());
        const QByteArray said = second.readAllStandardError();
        QVERIFY2(said.contains(holder.toUtf8()), said.constData());
        QFile log(QString::fromStdString(TestLogFolder()) + "/tirvocs_" + QDate::currentDate().toString("yyyy-MM-dd") +
                  ".log");
        if (log.open(QIODevice::ReadOnly))
            QVERIFY(log.readAll().contains(("ERROR>> Listen failed: " + holder).toUtf8()));

        // The settings file and the port go to standard output.
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(15000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        const QByteArray out = service.readAllStandardOutput();
        QVERIFY(out.contains(QString("http port=%1").arg(m_port).toUtf8()));
        QVERIFY(out.contains(QFile::encodeName(m_dir.path() + "/default.ini")));
    }

    // Another program on [::1] of the port (where a page's "localhost" may
    // go first) keeps the service from starting: it names the address and
    // the holder and leaves 127.0.0.1 free. Without an IPv6 loopback the
    // service starts on 127.0.0.1 alone and says so in its log.
    void standInOnIpv6LoopbackStopsTheStart()
    {
        QTcpServer standIn;
        if (!standIn.listen(QHostAddress::LocalHostIPv6, m_port)) {
            qInfo("this machine has no IPv6 loopback: no stand-in on [::1] could be tried; checking the "
                  "service starts on 127.0.0.1 and logs that it has no [::1]");
            QProcess service;
            Start(service);
            QVERIFY(WaitListening(10000));
            // The log folder, or the user's own where that one is another account's.
            const QString name = "/tirvocs_" + QDate::currentDate().toString("yyyy-MM-dd") + ".log";
            const QByteArray said = QString("no IPv6 loopback: listening on 127.0.0.1:%1 only").arg(m_port).toUtf8();
            bool logged = false;
            for (const QString& folder :
                 {QString::fromStdString(TestLogFolder()), qEnvironmentVariable("XDG_RUNTIME_DIR") + "/tirvo_log",
                  qEnvironmentVariable("XDG_CACHE_HOME") + "/tirvo_log", QDir::homePath() + "/.cache/tirvo_log"}) {
                QFile log(folder + name);
                logged = logged || (log.open(QIODevice::ReadOnly) && log.readAll().contains(said));
            }
            QVERIFY2(logged, said.constData());
            ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
            QVERIFY(service.waitForFinished(15000));
            return;
        }
        qInfo("IPv6 loopback present: a stand-in on [::1] is tried");
        QProcess service;
        Start(service);
        QVERIFY(service.waitForFinished(15000));
        QVERIFY(service.exitStatus() == QProcess::NormalExit && service.exitCode() != 0);
        const QByteArray said = service.readAllStandardError();
        const QString holder = QString("cannot listen on [::1]:%1: it is held by uid %2").arg(m_port).arg(geteuid());
        QVERIFY2(said.contains(holder.toUtf8()), said.constData());
        QCOMPARE(Listening().size(), 1);
        standIn.close();
    }

    // The settings as shipped admit no page of this computer, whoever serves
    // it (this account here, its server open or closed); programs that send
    // no origin get in.
    void shippedSettingsAdmitNoLoopbackPage()
    {
        QFile shipped(qEnvironmentVariable("TIRVO_SHIPPED_INI"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(shipped.readAll());
        text.replace(QRegularExpression("HttpPort=[0-9]+"), QString("HttpPort=%1").arg(m_port));
        QVERIFY(text.contains("AllowedOrigins="));
        const QString ini = m_dir.path() + "/default.ini";
        QFile own(ini);
        QVERIFY(own.open(QIODevice::ReadOnly));
        const QByteArray ours = own.readAll();
        own.close();
        QVERIFY(own.open(QIODevice::WriteOnly | QIODevice::Truncate));
        own.write(text.toUtf8());
        own.close();
        QProcess service;
        Start(service);
        const bool listening = WaitListening(10000);
        QTcpServer page;
        QVERIFY(page.listen(QHostAddress::LocalHost, 0));
        const QString port = QString::number(page.serverPort());
        QStringList admitted;
        for (bool open : {true, false}) {
            if (!open)
                page.close();
            for (const QString& origin : {"http://127.0.0.1:" + port, "http://localhost:" + port, "http://[::1]:" + port})
                if (WsClient(m_port, origin).IsConnected())
                    admitted << origin;
        }
        const bool program = WsClient(m_port).IsConnected();
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        service.waitForFinished(15000);
        QVERIFY(own.open(QIODevice::WriteOnly | QIODevice::Truncate));
        own.write(ours);
        own.close();
        QVERIFY(listening);
        QCOMPARE(admitted, QStringList());
        QVERIFY(program);
    }

    // Under a low open-files limit a flood of idle connections is refused
    // above the cap with a clear answer; the service stays and answers.
    void lowOpenFilesLimit()
    {
        const int kLimit = 160;
        QProcess service;
        Start(service, kLimit);
        QVERIFY(WaitListening(10000));
        WsClient early(m_port);
        QVERIFY(early.IsConnected());
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < kLimit; ++i) {
            flood.emplace_back(new QTcpSocket);
            flood.back()->connectToHost("127.0.0.1", m_port);
            QVERIFY(flood.back()->waitForConnected(5000));
        }
        // Those above the cap are told so and closed.
        auto refused = [&flood]() {
            int n = 0;
            for (auto& socket : flood)
                n += socket->peek(12) == "HTTP/1.1 503" ? 1 : 0;
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(refused() >= kLimit / 4, 15000);
        QCOMPARE(service.state(), QProcess::Running);
        QCOMPARE(early.Request("createApply").value("code").toInt(-1), 0);
        flood.clear();
        // Once they are gone, new connections are admitted again.
        QTRY_VERIFY_WITH_TIMEOUT(WsClient(m_port).IsConnected(), 15000);
        WsClient later(m_port);
        QCOMPARE(later.Request("createApply").value("code").toInt(-1), 0);
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(15000));
        QCOMPARE(service.exitCode(), 0);
    }

    // A service killed while writing an output left its temporary beside
    // the target (plaintext, perhaps): the next start removes it, and only it.
    void partialOutputsOfAKilledServiceRemoved()
    {
        const QString target = m_dir.path() + "/decrypted.txt";
        const QString partial = target + ".tmp-Ab3xYz";
        const pid_t child = fork();
        if (child == 0) {
            OutputJournal journal(TransProc::kOutputJournal, {target});
            QFile file(partial);
            const bool made = file.open(QIODevice::WriteOnly) && file.write("plain") == 5;
            _exit(made ? 0 : 1);  // no destructor: as if killed
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QFile other(m_dir.path() + "/other.txt.tmp-Ab3xYz");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QVERIFY(QFile::exists(partial));
        QProcess service;
        Start(service);
        QVERIFY(WaitListening(10000));
        QVERIFY(!QFile::exists(partial));
        QVERIFY(other.exists());
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(15000));
    }

    // The signed copies a killed service left in its working folder go at
    // the next start: with a random folder per run the whole folder, with
    // the private runtime folder the copies of processes that are gone.
    void workingCopiesOfAKilledServiceRemoved()
    {
        const QString run = m_dir.path() + "/run";
        QVERIFY(QDir().mkpath(m_dir.path() + "/tmp") && QDir().mkpath(run));
        QVERIFY(QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        ScopedEnv env;
        env.Set("TMPDIR", QFile::encodeName(m_dir.path() + "/tmp").toStdString());
        for (const QByteArray& runtime : {QByteArray(), QFile::encodeName(run)}) {
            if (runtime.isEmpty())
                env.Unset("XDG_RUNTIME_DIR");
            else
                env.Set("XDG_RUNTIME_DIR", runtime.toStdString());
            int made[2];
            QVERIFY(pipe(made) == 0);
            const pid_t child = fork();
            if (child == 0) {
                const QString copy = WorkFolder::UniqueName(WorkFolder::SubDir("~Cache"), "20240501093000", ".pdf");
                QFile file(copy);
                const bool ok = file.open(QIODevice::WriteOnly) && file.write("%PDF-1.7") == 8;
                const QByteArray path = QFile::encodeName(copy);
                (void)!write(made[1], path.constData(), static_cast<size_t>(path.size()));
                _exit(ok ? 0 : 1);  // as if killed
            }
            close(made[1]);
            char buffer[4096];
            const ssize_t got = read(made[0], buffer, sizeof buffer);
            close(made[0]);
            int status = 0;
            QCOMPARE(waitpid(child, &status, 0), child);
            QVERIFY(got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
            const QString copy = QFile::decodeName(QByteArray(buffer, static_cast<int>(got)));
            QVERIFY(QFile::exists(copy));
            QProcess service;
            Start(service);
            QVERIFY(WaitListening(10000));
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(copy), 60000);
            ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
            QVERIFY(service.waitForFinished(15000));
        }
    }

    // The cap counts connections open now: many more completed handshakes
    // than the cap, each closed, leave room for the next page.
    void closedConnectionsFreeTheirPlace()
    {
        const int kLimit = 160;  // a cap of 80 with two workers
        QProcess service;
        Start(service, kLimit);
        QVERIFY(WaitListening(10000));
        for (int i = 0; i < 3 * kLimit; ++i) {
            WsClient page(m_port);
            QVERIFY2(page.IsConnected(), qPrintable(QString("connection %1").arg(i)));
            page.Close();
        }
        WsClient later(m_port);
        QVERIFY(later.IsConnected());
        QCOMPARE(later.Request("createApply").value("code").toInt(-1), 0);
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(15000));
    }
};

QTEST_MAIN(ServiceProcessTest)
#include "ServiceProcessTest.moc"
