/*
 * Sets up a private key root, writes default.ini, loads it and starts the service's handler in the
 * test's own process, then talks to it as a WebSocket client. The order counts: folder and
 * environment, free port, settings file, engines, handler, lookup of the listed names. A failure
 * on the way leaves the handler null, which IsRunning reports. Server and client share one thread,
 * so waiting is done by processing events; a blocking wait would stop both.
 */
#include "ServiceHarness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>

#include <unistd.h>

#include "HttpHandler.h"
#include "LoopbackListen.h"
#include "SysConfig.h"
#include "tirvo_crypto.h"

quint16 ServiceHarness::FreePort()
{
    // Port 0 lets the system choose. The probe's descriptors are closed again, since the handler
    // is to listen on the same port.
    const LoopbackListen::Result probe = LoopbackListen::Open(0);
    for (int fd : probe.fds)
        close(fd);
    return probe.port;
}

QString ListedPage(int n)
{
    return QStringLiteral("http://%1:%2").arg(n % 2 ? "[::1]" : "127.0.0.1").arg(8101 + n);
}

QString ListedSite(int n)
{
    return QStringLiteral("https://page%1.example.test").arg(n);
}

ServiceHarness::ServiceHarness(const QString& extraIni)
{
    if (!m_dir.isValid())
        return;
    m_env.Set("TIRVO_KEY_ROOT", QFile::encodeName(KeyRoot()).toStdString());
    QDir().mkpath(KeyRoot());
    m_port = FreePort();
    QFile ini(m_dir.path() + "/default.ini");
    if (!ini.open(QIODevice::WriteOnly))
        return;
    QString server = extraIni;
    // The search covers the whole extra text, so a test that sets AllowedOrigins itself gets none
    // of the default origins.
    if (!server.contains("AllowedOrigins"))
        server += QStringLiteral("\nAllowedOrigins=\"%1,%2,%3,%4,%5,%6\"")
                      .arg(ListedPage(0), ListedPage(1), ListedPage(2), ListedPage(3), ListedSite(0), ListedSite(1));
    // The extra text is inserted last, so a percent sign in it is not taken for a place marker.
    // The quotes around the origins keep QSettings from reading the commas as a list.
    ini.write(QStringLiteral("[GlobalSetting]\nLogLevel=0\n[Server]\nHttpPort=%1\n%2\n").arg(m_port).arg(server).toUtf8());
    ini.close();
    SysConfig::Instance()->Load(ini.fileName());
    TIRVO_CRYPTO::InitEngines();
    m_handler.reset(new httpHandler());
    if (!m_handler->Start()) {
        m_handler.reset();
        return;
    }
    // The listed names are looked up before a page of them is tried.
    QElapsedTimer timer;
    timer.start();
    while (!m_handler->OriginsSettled() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

ServiceHarness::~ServiceHarness()
{
    // Needs the complete httpHandler type, which the header only declares.
    m_handler.reset();
}

bool ServiceHarness::SoftKey(const QStringList& args, QString* output)
{
    QProcess p;
    p.start(qEnvironmentVariable("TIRVO_SOFTKEY"), QStringList{"--root", KeyRoot()} + args);
    bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return ok;
}

bool ServiceHarness::MakeKey(const QString& alg, const QString& serial)
{
    return SoftKey({"new", "--alg", alg, "--pin", "123456", "--so-pin", "12345678", "--name", "Key " + serial,
                    "--cn", "Holder " + serial, "--serial", serial});
}

WsClient::WsClient(quint16 port, const QString& origin) : m_socket(origin)
{
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                     [this](const QString& text) { m_received << text; });
    QEventLoop loop;
    QObject::connect(&m_socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&m_socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    loop.exec();
}

bool WsClient::WaitFor(int count, int timeoutMs)
{
    // count is the total held in m_received, not the number of new messages.
    QElapsedTimer timer;
    timer.start();
    while (m_received.size() < count && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return m_received.size() >= count;
}

QString WsClient::Call(const QString& text, int timeoutMs)
{
    // The reply is the first message to arrive after sending, whichever request it answers, so no
    // other request may be pending. Older messages stay in the list.
    const int before = m_received.size();
    Send(text);
    if (!WaitFor(before + 1, timeoutMs))
        return QString();
    return m_received.takeAt(before);
}

QJsonObject WsClient::Request(const QString& fun, QJsonObject args, int timeoutMs)
{
    if (!args.contains("requestID"))
        args.insert("requestID", "r-" + fun);
    QJsonObject request{{"fun", fun}, {"arguments", args}};
    return ParseObject(Call(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)), timeoutMs));
}

QJsonObject ParseObject(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}
