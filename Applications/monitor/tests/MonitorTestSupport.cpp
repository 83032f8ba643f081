/*
 * Puts a test run into a throwaway folder and drives outside tools for it: the software key tool,
 * a shell, a stub server and copies of the test program. SandboxScope must be alive first, because
 * KeyRoot, WriteKeyFile and StandInAuthority take their paths from Sandbox(), which ends the
 * program when no folder is set. The folder also travels in the environment, so a child started by
 * RunInFullFolder shares its parent's keys and data. WaitFor turns the event loop itself, while
 * MessageCatcher answers boxes from a timer and so needs a loop that is running.
 */
#include "MonitorTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include "ScopedEnv.h"
#include "StubProcess.h"

#include <cstdio>
#include <unistd.h>

namespace MonitorTest {

namespace {

// Names the sandbox for runs of this program that its tests start.
const char kSandboxVariable[] = "TIRVO_MONITOR_TEST_SANDBOX";
// Empty means that no SandboxScope is alive; Sandbox() relies on this.
QString g_sandbox;

} // namespace

// Exists only in the run that made the folder. Members go in reverse order of declaration, so env
// has to stay below dir.
struct SandboxScope::Owned {
    QTemporaryDir dir{QDir::tempPath() + "/tirvo-monitor-test-XXXXXX"};
    ScopedEnv env;  // restored before the folder goes
};

SandboxScope::SandboxScope()
{
    // A child started by a test finds the variable set, takes that folder and leaves m_owned null,
    // so its exit neither removes the parent's folder nor touches the environment.
    g_sandbox = qEnvironmentVariable(kSandboxVariable);
    if (!g_sandbox.isEmpty())
        return;
    m_owned = std::make_unique<Owned>();
    // Going on without the folder would let the tests work on the user's real keys and settings,
    // so the program ends here.
    if (!m_owned->dir.isValid())
        qFatal("cannot make the monitor tests' temporary folder in %s", qPrintable(QDir::tempPath()));
    const QString root = m_owned->dir.path();
    for (const char* sub : {"keys", "data", "config", "run"})
        QDir().mkpath(root + "/" + sub);
    // mkpath leaves the mode to the umask, but an XDG runtime folder has to be open to its owner
    // alone (0700).
    QFile::setPermissions(root + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_owned->env.Set("TIRVO_KEY_ROOT", QFile::encodeName(root + "/keys").toStdString());
    m_owned->env.Set("XDG_DATA_HOME", QFile::encodeName(root + "/data").toStdString());
    m_owned->env.Set("XDG_CONFIG_HOME", QFile::encodeName(root + "/config").toStdString());
    m_owned->env.Set("XDG_RUNTIME_DIR", QFile::encodeName(root + "/run").toStdString());
    // Marks the environment for processes started from here on; their SandboxScope then returns
    // early.
    m_owned->env.Set(kSandboxVariable, QFile::encodeName(root).toStdString());
    g_sandbox = root;
}

SandboxScope::~SandboxScope()
{
    // Runs before m_owned is destroyed, so a late call of Sandbox() fails loudly instead of giving
    // the path of a removed folder.
    g_sandbox.clear();
}

QString Sandbox()
{
    if (g_sandbox.isEmpty())
        qFatal("no monitor test sandbox: main makes it with MonitorTest::SandboxScope");
    return g_sandbox;
}

QString KeyRoot()
{
    return Sandbox() + "/keys";
}

// Replaces the whole settings file, so nothing of an earlier call remains. Each line needs a
// slash. Sorting brings the lines of a group together, so that its header is written once: B/x=1,
// A/y=2, B/z=3 become [A] y=2, then [B] x=1 z=3.
void WriteConfig(const QStringList& lines)
{
    QString text;
    QString group;
    QStringList sorted = lines;
    sorted.sort();
    for (const QString& line : sorted) {
        // Only the first slash splits, so a value may hold slashes itself, as a URL does.
        const int slash = line.indexOf('/');
        const QString g = line.left(slash);
        if (g != group) {
            text += "[" + g + "]\n";
            group = g;
        }
        text += line.mid(slash + 1) + "\n";
    }
    QFile file(QCoreApplication::applicationDirPath() + "/DriveClientConfig.ini");
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.toUtf8());
}

// Waits without a time limit; a tool that cannot be started makes the wait return false and counts
// as failed. When output is wanted it receives standard output followed by standard error, not the
// two interleaved, and it is filled on failure too.
bool SoftKey(const QStringList& args, QString* output)
{
    QProcess p;
    p.start(qEnvironmentVariable("TIRVO_SOFTKEY"), QStringList() << "--root" << KeyRoot() << args);
    const bool ended = p.waitForFinished(-1);
    const QByteArray out = p.readAllStandardOutput(), err = p.readAllStandardError();
    if (output)
        *output = QString::fromUtf8(out + err);
    const bool ok = ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        // The next failure explains itself.
        fprintf(stderr, "tirvo-softkey %s failed (%s, exit %d): %s\n", qPrintable(args.join(' ')),
                qPrintable(p.errorString()), p.exitCode(), err.constData());
    return ok;
}

// The certificate for encryption is added by a second run, which needs the key made by the first
// and is skipped when that fails. A failure of the second run leaves the new key in place.
bool MakeKey(const QString& serial, const QString& alg, const QString& pin)
{
    return SoftKey({"new", "--pin", pin, "--so-pin", "12345678", "--alg", alg, "--name", "Soft Key " + serial,
                    "--serial", serial, "--cn", QStringLiteral("测试用户") + serial}) &&
           SoftKey({"add-enc-cert", "--serial", serial, "--pin", pin});
}

bool WriteKeyFile(const QString& serial, const QString& name, const QByteArray& content)
{
    const QString path = Sandbox() + "/keyfile.tmp";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(content);
    // Closing flushes the bytes to disk before the key tool, a separate process, reads the file.
    // The next call overwrites the same temporary file.
    f.close();
    return SoftKey({"write-file", "--serial", serial, "--name", name, "--from", path});
}

bool WaitFor(const std::function<bool()>& pred, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with ms at
    // 0, and one that comes true during the last round of events still counts.
    while (!pred()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

int Shell(const QString& command, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("/bin/sh", {"-c", command});
    // Gives up after five minutes. This path also covers a shell that did not start; both return
    // -1 and leave output untouched. The second wait lets the killed process end before its
    // QProcess is destroyed.
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitCode();
}

int PinTries(const QString& serial)
{
    QString listing;
    SoftKey({"list"}, &listing);
    for (const QString& line : listing.split('\n')) {
        // The tab belongs to the comparison: without it serial K1 would also match the line of
        // K10. A listed key whose line has no tries field gives -1 as well.
        if (!line.startsWith(serial + "\t"))
            continue;
        const QRegularExpressionMatch m = QRegularExpression("\ttries=(\\d+)").match(line);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    return -1;
}

namespace {

// Fills the folder $1 of a child that then runs "$@": a 64 KiB tmpfs
// holding a copy of what the folder held, filled to the last byte. Prints
// the ready line only when all of that worked.
const char* const kFillScript =
    "d=\"$1\"; shift; rm -rf \"$d.copy\" && mkdir -p \"$d\" && cp -a \"$d\" \"$d.copy\" && "
    "mount -t tmpfs -o size=64k,mode=0700 tmpfs \"$d\" && cp -a \"$d.copy/.\" \"$d/\" && "
    "rm -rf \"$d.copy\" && { cat /dev/zero > \"$d/.filler\" 2>/dev/null; echo full-folder-ready; exec \"$@\"; }";

// The ways of running a child with a full folder, tried in this order.
struct FullFolderWay {
    // Shown on standard error, both for the way that was used and for those that failed before it.
    const char* name;
    QString program;
    QStringList args;  // the folder and the test command line follow
};

// Root gets three ways and other users two. The last "sh" in an argument list becomes $0 of the
// script, so that the folder appended by RunInFullFolder arrives as $1 and the test command line
// after it.
QList<FullFolderWay> FullFolderWays()
{
    QList<FullFolderWay> ways;
    if (geteuid() == 0)
        ways << FullFolderWay{"a tmpfs in a private mount namespace", "unshare", {"-m", "sh", "-c", kFillScript, "sh"}};
    else
        // Mounts copied into a namespace of a user namespace of one's own
        // come as slaves: nothing made there reaches the parent.
        ways << FullFolderWay{"a tmpfs in a mount namespace of a user namespace of our own", "unshare",
                              {"-r", "-m", "--propagation", "unchanged", "sh", "-c", kFillScript, "sh"}};
    if (geteuid() == 0)
        // Where "/" is no mount point (a chroot) its propagation cannot be
        // changed: the folder is bound onto itself here, made private in the
        // child's namespace and the tmpfs mounted on it there; the bind goes
        // when the child ends.
        ways << FullFolderWay{"a tmpfs on a private bind of the folder in a mount namespace", "sh",
                              {"-c",
                               "d=\"$1\"; shift; mount --bind \"$d\" \"$d\" || exit 1; "
                               "unshare -m --propagation unchanged sh -c "
                               "'mount --make-private \"$1\" && exec sh -c \"$TIRVO_FILL\" sh \"$@\"' sh \"$d\" \"$@\"; "
                               "rc=$?; umount \"$d\"; exit $rc",
                               "sh"}};
    const QString shim = qEnvironmentVariable("TIRVO_FULL_FOLDER_SHIM");
    // Stands last because it needs no right to mount, but only imitates a full folder.
    ways << FullFolderWay{"no mount here: every write below the folder fails with ENOSPC (preloaded shim)", "sh",
                          {"-c", "d=\"$1\"; shift; TIRVO_FULL_FOLDER=\"$d\" LD_PRELOAD=\"" + shim +
                                     "\" /bin/true && echo full-folder-ready && TIRVO_FULL_FOLDER=\"$d\" LD_PRELOAD=\"" +
                                     shim + "\" exec \"$@\"",
                           "sh"}};
    return ways;
}

} // namespace

// Starts this same program again with one test selected, trying the ways in order until one
// reports that the folder is ready. From then on the test's result is final: a failing test is not
// tried again another way.
bool RunInFullFolder(const QString& folder, const QString& filter, const QStringList& env)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Splits at the first equals sign only: A=b=c sets A to b=c.
    for (const QString& pair : env)
        environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
    // The way with the bind mount runs the script through this variable, which spares it another
    // level of quoting.
    environment.insert("TIRVO_FILL", kFillScript);
    QByteArray tried;
    for (const FullFolderWay& way : FullFolderWays()) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(way.program, QStringList(way.args) << folder << QCoreApplication::applicationFilePath()
                                                       << "--gtest_also_run_disabled_tests"
                                                       << "--gtest_filter=" + filter);
        if (!child.waitForFinished(-1)) {
            tried += QByteArray(way.name) + ": did not start\n";
            continue;
        }
        const QByteArray output = child.readAll();
        // The ready line is printed just before the test program takes over, so its absence means
        // that the set-up failed, not the test.
        if (!output.contains("full-folder-ready")) {
            tried += QByteArray(way.name) + ": " + output.trimmed() + "\n";
            continue;
        }
        if (!tried.isEmpty())
            fprintf(stderr, "full folder: could not use\n%s", tried.constData());
        fprintf(stderr, "full folder: %s\n", way.name);
        // Exactly the one test ran and passed (a filter that matches none passes too).
        const bool passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                            output.contains("[  PASSED  ] 1 test.");
        if (!passed)
            fprintf(stderr, "%s\n", output.constData());
        return passed;
    }
    fprintf(stderr, "full folder: no way to fill a folder here\n%s", tried.constData());
    return false;
}

} // namespace MonitorTest

// A timer also fires inside the nested event loop of a modal box, where the test code that opened
// the box is blocked and could not answer it.
MessageCatcher::MessageCatcher(bool yes) : answerYes(yes), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &MessageCatcher::poll);
    m_timer->start(20);
}

MessageCatcher::~MessageCatcher() = default;

void MessageCatcher::poll()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // A box can stay visible over several polls; the property keeps it from being recorded and
        // clicked twice.
        if (!box || !box->isVisible() || box->property("caught").toBool())
            continue;
        box->setProperty("caught", true);
        texts << box->text();
        // A box without the wanted Yes or No button gets OK instead. One that has neither is
        // recorded but stays open.
        QAbstractButton* button = box->button(answerYes ? QMessageBox::Yes : QMessageBox::No);
        if (!button)
            button = box->button(QMessageBox::Ok);
        // The click waits for the next turn of the event loop, outside this walk over the windows.
        // With the button as context, it is dropped if the button is destroyed first.
        if (button)
            QTimer::singleShot(0, button, &QAbstractButton::click);
    }
}

// Makes a test CA and a server certificate signed by it, then starts the stub with both. If an
// openssl step fails, m_port stays 0 and IsRunning() returns false, so a test should ask that
// first.
StandInAuthority::StandInAuthority()
{
    m_dir = MonitorTest::Sandbox() + "/ca";
    QDir().mkpath(m_dir);
    const QString d = m_dir;
    // The steps are chained with &&, so one failure gives a non-zero code. The subjectAltName
    // entry is needed because clients reach the stub by IP address and check the certificate
    // against it.
    if (MonitorTest::Shell("cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem "
                           "-subj '/CN=Monitor Test CA' -days 2 2>&1 && "
                           "openssl req -newkey rsa:2048 -nodes -keyout tls.key -out tls.csr -subj /CN=127.0.0.1 2>&1 && "
                           "printf 'subjectAltName=IP:127.0.0.1\\n' > tls.ext && "
                           "openssl x509 -req -in tls.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 2 "
                           "-extfile tls.ext -out tls.pem 2>&1") != 0)
        return;
    // Writes an empty rule set first, so that the behaviour file exists when the stub starts.
    Behave("{}");
    auto* stub = new StubProcess("ca_stub.py", {"--cert", (d + "/tls.pem").toStdString(), "--key",
                                               (d + "/tls.key").toStdString(), "--ca-cert", (d + "/ca.pem").toStdString(),
                                               "--ca-key", (d + "/ca.key").toStdString(), "--log",
                                               (d + "/requests.jsonl").toStdString(), "--behaviour",
                                               (d + "/behaviour.json").toStdString()});
    m_stub = stub;
    m_port = stub->port();
    // Starts from the present default, so that the CAs already trusted stay so.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificates(QSslCertificate::fromPath(d + "/ca.pem"));
    QSslConfiguration::setDefaultConfiguration(trusting);
}

StandInAuthority::~StandInAuthority()
{
    // The cast back is needed for the destructor to run, since the header keeps the stub as a
    // plain void pointer. Null, left by a failed set-up, is harmless.
    delete static_cast<StubProcess*>(m_stub);
}

void StandInAuthority::Behave(const QByteArray& json) const
{
    // Replaces the former rules as a whole; nothing is merged.
    QFile f(m_dir + "/behaviour.json");
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(json);
}

// Removing the log after reading makes the next call return just the requests logged since. With
// no log file the list is empty.
QList<QByteArray> StandInAuthority::Take() const
{
    QList<QByteArray> out;
    QFile f(m_dir + "/requests.jsonl");
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                out << line;
        f.close();
        f.remove();
    }
    return out;
}
