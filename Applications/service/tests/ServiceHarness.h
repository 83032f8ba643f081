// Runs the service's server inside a test program: a private key root and
// settings file, the engines, and a handler listening on a free port; plus a
// WebSocket client that sends requests and collects what comes back.
#pragma once

#include <QJsonObject>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>

#include <memory>

#include "ScopedEnv.h"

class httpHandler;

class ServiceHarness {
public:
    // extraIni: more lines for the [Server] group of default.ini. Returns
    // once the names of the listed origins are looked up.
    explicit ServiceHarness(const QString& extraIni = QString());
    ~ServiceHarness();

    bool IsRunning() const { return m_handler != nullptr; }
    quint16 Port() const { return m_port; }
    QString KeyRoot() const { return m_dir.path() + "/keys"; }
    QString Dir() const { return m_dir.path(); }
    httpHandler* Handler() { return m_handler.get(); }

    // Runs tirvo-softkey with --root KeyRoot().
    bool SoftKey(const QStringList& args, QString* output = nullptr);
    // A key of algorithm "rsa" or "sm2" with PIN 123456; true when made.
    bool MakeKey(const QString& alg, const QString& serial);

    // A port free on both 127.0.0.1 and [::1] (where there is one).
    static quint16 FreePort();

private:
    QTemporaryDir m_dir;
    ScopedEnv m_env;  // the key root, restored before the folder goes
    quint16 m_port = 0;
    std::unique_ptr<httpHandler> m_handler;
};

class WsClient {
public:
    WsClient(quint16 port, const QString& origin = QString());
    bool IsConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void Close() { m_socket.close(); }
    // The close code the server gave, once closed.
    int CloseCode() const { return m_socket.closeCode(); }

    void Send(const QString& text) { m_socket.sendTextMessage(text); }
    // Sends text and returns the next message, empty after timeoutMs.
    QString Call(const QString& text, int timeoutMs = 20000);
    // {"fun": fun, "arguments": args} with requestID set when missing.
    QJsonObject Request(const QString& fun, QJsonObject args = QJsonObject(), int timeoutMs = 20000);
    // Waits until count messages have come in (not taken by Call).
    bool WaitFor(int count, int timeoutMs);
    QStringList& Received() { return m_received; }

private:
    QWebSocket m_socket;
    QStringList m_received;
};

// Origins of local pages the harness lists in AllowedOrigins unless extraIni
// sets its own: n 0 to 3, 127.0.0.1 and [::1] in turn. Nothing need serve
// them: the service admits a loopback origin because it is listed.
QString ListedPage(int n);
// Two listed origins of web sites ("https://page<n>.example.test"), n 0 or 1.
QString ListedSite(int n);

QJsonObject ParseObject(const QString& text);
