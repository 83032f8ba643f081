// Shared set-up of the monitor tests: a throwaway key root and data folder,
// the settings file beside the test program, software keys, and a catcher
// that answers the monitor's message boxes and records their texts.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTimer;

namespace MonitorTest {

// The folder the tests work in, made by SandboxScope: the key root, the XDG
// data, settings and runtime folders point into it.
QString Sandbox();
// Made by main for the life of the test program: a fresh temporary folder
// with the environment pointing into it, both undone when it goes. A run
// of the program started by one of its tests works in its parent's folder.
class SandboxScope
{
public:
    SandboxScope();
    ~SandboxScope();
    SandboxScope(const SandboxScope&) = delete;
    SandboxScope& operator=(const SandboxScope&) = delete;

private:
    struct Owned;
    std::unique_ptr<Owned> m_owned;
};
QString KeyRoot();
// Writes the program folder's DriveClientConfig.ini from "Group/Key=value" lines.
void WriteConfig(const QStringList& lines);
bool SoftKey(const QStringList& args, QString* output = nullptr);
// A key with an RSA (or SM2) signing certificate and an encryption certificate.
bool MakeKey(const QString& serial, const QString& alg = "rsa", const QString& pin = "123456");
// Writes a file of bytes onto a key.
bool WriteKeyFile(const QString& serial, const QString& name, const QByteArray& content);
// Runs the event loop until pred holds or ms pass. The default is long, so
// that a loaded machine fails no wait that ends as soon as pred holds.
bool WaitFor(const std::function<bool()>& pred, int ms = 120000);
// Runs a command line through /bin/sh; its exit code.
int Shell(const QString& command, QString* output = nullptr);
// The PIN tries left on a key, -1 when it is not listed.
int PinTries(const QString& serial);
// Runs the (disabled) test named by filter of this program in a process of
// its own, in a mount namespace where folder is a 64 KiB tmpfs holding a
// copy of what it held and filled to the last byte. env is added to the
// environment. True when that test passed.
bool RunInFullFolder(const QString& folder, const QString& filter, const QStringList& env = QStringList());

} // namespace MonitorTest

// The stand-in certificate authority (tests/stubs/ca_stub.py) over HTTPS on
// 127.0.0.1 with a test CA that this process trusts from then on.
class StandInAuthority
{
public:
    StandInAuthority();
    ~StandInAuthority();
    bool IsRunning() const { return m_port > 0; }
    int Port() const { return m_port; }
    QString Base() const { return QString("https://127.0.0.1:%1").arg(m_port); }
    // Rules for the next answers (see the stub), as JSON text.
    void Behave(const QByteArray& json) const;
    // The logged request lines so far as JSON texts; the log is emptied.
    QList<QByteArray> Take() const;

private:
    QString m_dir;
    void* m_stub = nullptr;
    int m_port = 0;
};

// Answers every message box that opens (OK / Yes, or No when told so) and
// keeps the texts in order.
class MessageCatcher : public QObject
{
    Q_OBJECT
public:
    explicit MessageCatcher(bool answerYes = true);
    ~MessageCatcher() override;
    QStringList texts;
    bool answerYes;

private slots:
    void poll();

private:
    QTimer* m_timer;
};
