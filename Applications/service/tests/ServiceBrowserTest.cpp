// A web page in headless Chromium reaches the service from an allowed origin
// (createApply and enumKey round trip; the PDF sealing road with a stand-in
// for sealpick) and cannot connect from another one.
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

#include "ScopedEnv.h"
#include "ServiceHarness.h"
#include "TestPdf.h"

namespace {

const char kPage[] = R"(<!doctype html><html><body><pre id="out">start</pre><script>
const replies = [];
function report(text) { fetch('/report', {method: 'POST', body: text}); }
let opened = false;
const ws = new WebSocket('ws://localhost:%1');
ws.onopen = () => { opened = true; ws.send(JSON.stringify({fun: 'createApply', arguments: {requestID: 'a1'}})); };
ws.onmessage = (e) => {
  replies.push(JSON.parse(e.data));
  const r = replies[replies.length - 1];
  if (r.requestID === 'a1')
    ws.send(JSON.stringify({fun: 'enumKey', arguments: {requestID: 'e1', applyID: r.data.applyID}}));
  else
    report(JSON.stringify(replies));
};
ws.onclose = () => { if (!opened) report('refused'); };
</script></body></html>)";

// The sealing road: initDocSign, loadPdf, signBegin with the page's picture,
// signCommit, loadPdf again ("reload"); reports every reply's code and the
// verdicts of the signatures after the reload.
const char kPdfPage[] = R"(<!doctype html><html><body><script>
const pdf = '%2', picture = '%3';
const codes = [];
function report(text) { fetch('/report', {method: 'POST', body: text}); }
const ws = new WebSocket('ws://127.0.0.1:%1');
let signID = '';
function send(fun, args) { ws.send(JSON.stringify({fun: fun, arguments: Object.assign({requestID: fun}, args)})); }
ws.onopen = () => send('initDocSign', {});
ws.onmessage = (e) => {
  const r = JSON.parse(e.data);
  codes.push(r.requestID + ':' + r.code);
  if (r.code !== 0) { report(JSON.stringify({codes: codes})); return; }
  if (r.requestID === 'initDocSign') { signID = r.data.signID; send('loadPdf', {signID: signID, fileContent: pdf}); }
  else if (r.requestID === 'loadPdf') send('signBegin', {signID: signID, sealType: 2, image: picture});
  else if (r.requestID === 'signBegin') send('signCommit', {jobID: r.data.jobID, pos: {x: 100, y: 100, pageNO: 0}});
  else if (r.requestID === 'signCommit')
    ws.send(JSON.stringify({fun: 'loadPdf', arguments: {requestID: 'reload', signID: signID, update: true}}));
  else report(JSON.stringify({codes: codes, valid: r.data.signInfos.map(s => s.valid)}));
};
ws.onclose = () => report('closed');
</script></body></html>)";

// Serves the page and takes the page's report, on 127.0.0.1.
class PageServer : public QObject {
public:
    PageServer(const QByteArray& page, quint16 port) : m_page(page)
    {
        m_server.listen(QHostAddress::LocalHost, port);
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s]() { OnData(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 Port() const { return m_server.serverPort(); }
    QByteArray m_report;

private:
    void OnData(QTcpSocket* s)
    {
        QByteArray& buffer = m_buffers[s];
        buffer += s->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0 || buffer.size() > 65536)
            return;
        const QByteArray head = buffer.left(end);
        int length = 0;
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toInt();
        if (buffer.size() < end + 4 + length)
            return;
        QByteArray body = "ok";
        QByteArray type = "text/plain";
        if (head.startsWith("POST /report")) {
            m_report = buffer.mid(end + 4, length);
        } else {
            body = m_page;
            type = "text/html";
        }
        s->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nConnection: close\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        s->disconnectFromHost();
        m_buffers.remove(s);
    }

    QTcpServer m_server;
    QByteArray m_page;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// The browser in a process group of its own, so that the helpers it
// starts can be ended with it before its profile is removed.
class BrowserProcess : public QProcess
{
protected:
    void setupChildProcess() override { setpgid(0, 0); }
};

// Ends what is left of the group and waits (up to two minutes, then goes
// on) until its processes are gone, so that none writes into the profile
// while it is removed.
void EndGroup(pid_t group)
{
    if (group <= 0)
        return;
    kill(-group, SIGKILL);
    QElapsedTimer waited;
    waited.start();
    while (kill(-group, 0) == 0 && waited.elapsed() < 120000)
        QThread::msleep(20);
}

} // namespace

class ServiceBrowserTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ServiceHarness> m_service;
    QString m_browser;
    // The pages' server: its origins http://127.0.0.1:<port> and
    // http://localhost:<port> are listed.
    quint16 m_pagePort = 0;

    // Opens url in headless Chromium and returns what the page reported.
    QByteArray Visit(const QString& host, const QByteArray& page = QByteArray())
    {
        PageServer pages(page.isEmpty() ? QString(kPage).arg(m_service->Port()).toUtf8() : page, m_pagePort);
        QTemporaryDir profile;
        BrowserProcess browser;
        browser.start(m_browser, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                  "--disable-extensions", "--user-data-dir=" + profile.path(),
                                  "--host-resolver-rules=MAP evil.test 127.0.0.1",
                                  QString("http://%1:%2/page.html").arg(host).arg(pages.Port())});
        if (!browser.waitForStarted())
            return "no browser";
        const pid_t group = static_cast<pid_t>(browser.processId());
        QElapsedTimer timer;
        timer.start();
        while (pages.m_report.isEmpty() && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        browser.terminate();
        if (!browser.waitForFinished(10000)) {
            browser.kill();
            browser.waitForFinished(5000);
        }
        EndGroup(group);
        // A browser ended so leaves the folder of its single-instance socket
        // in the temporary directory; the profile links to the socket.
        const QFileInfo socket(profile.path() + "/SingletonSocket");
        const QDir socketFolder = QFileInfo(socket.symLinkTarget()).dir();
        if (socket.isSymLink() && socketFolder.dirName().contains("org.chromium.Chromium."))
            QDir(socketFolder.path()).removeRecursively();
        return pages.m_report;
    }

private slots:
    void initTestCase()
    {
        m_browser = QStandardPaths::findExecutable("chromium");
        if (m_browser.isEmpty())
            QSKIP("chromium is not installed (scripts/install-deps installs it): no browser can run");
        m_pagePort = ServiceHarness::FreePort();
        // localhost listed too: a name admits no page, whoever serves it.
        m_service.reset(
            new ServiceHarness(QString("AllowedOrigins=\"http://127.0.0.1:%1,http://localhost:%1\"").arg(m_pagePort)));
        QVERIFY(m_service->IsRunning());
        QVERIFY(m_service->MakeKey("sm2", "KEYC0001"));
    }
    void cleanupTestCase() { m_service.reset(); }

    void allowedOriginRoundTrip()
    {
        const QByteArray report = Visit("127.0.0.1");
        const QJsonArray replies = QJsonDocument::fromJson(report).array();
        QVERIFY2(replies.size() == 2, report.constData());
        const QJsonObject created = replies[0].toObject();
        const QJsonObject listed = replies[1].toObject();
        QCOMPARE(created.value("code").toInt(-1), 0);
        const QString applyID = created.value("data").toObject().value("applyID").toString();
        QCOMPARE(listed.value("code").toInt(-1), 0);
        QCOMPARE(listed.value("data").toObject().value("keys"), QJsonValue(QJsonArray{applyID + ":KEYC0001"}));
    }

    // The stand-in for sealpick chooses the key; the page gives the picture.
    void pdfRoadFromPage()
    {
        QTemporaryDir pick;
        ScopedEnv env;
        env.Set("TIRVO_SEALPICK", qgetenv("FAKE_SEALPICK").toStdString());
        env.Set("TIRVO_FAKE_SEALPICK_DIR", QFile::encodeName(pick.path()).toStdString());
        QFile answer(pick.path() + "/answer.json");
        QVERIFY(answer.open(QIODevice::WriteOnly));
        answer.write(R"({"code":0,"key":"KEYC0001","pin":"123456","keepLogin":false,"signType":1})");
        answer.close();
        QImage seal(120, 120, QImage::Format_RGB32);
        seal.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        seal.save(&buffer, "PNG");
        const QByteArray page = QString(kPdfPage)
                                    .arg(QString::number(m_service->Port()),
                                         QString::fromLatin1(TestPdf::MakeA4(1).toBase64()),
                                         QString::fromLatin1(png.toBase64()))
                                    .toUtf8();
        const QByteArray report = Visit("127.0.0.1", page);
        const QJsonObject result = QJsonDocument::fromJson(report).object();
        QCOMPARE(result.value("codes").toArray(),
                 (QJsonArray{"initDocSign:0", "loadPdf:0", "signBegin:0", "signCommit:0", "reload:0"}));
        QCOMPARE(result.value("valid").toArray(), QJsonArray{true});
    }

    void otherOriginCannotConnect()
    {
        QCOMPARE(Visit("evil.test"), QByteArray("refused"));
        // The same server of this account under the name listed: a browser
        // opening localhost may reach [::1] first, where another account
        // may serve, so the name admits no page.
        QCOMPARE(Visit("localhost"), QByteArray("refused"));
    }
};

QTEST_MAIN(ServiceBrowserTest)
#include "ServiceBrowserTest.moc"
