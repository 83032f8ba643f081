// Certificate renewal against a stand-in authority (HTTPS on 127.0.0.1 with
// a test CA that the test trusts): order query, download, installation on
// a software key, call-back, backup and restore of the key's files, and
// what each failing step leaves behind.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QProcess>
#include <QProgressBar>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MonitorTestSupport.h"
#include "StubProcess.h"
#include "TestLogFolder.h"
#include "formcert.h"
#include "formcertdown.h"
#include "formremindpopup.h"
#include "keybackup.h"
#include "keyctrl.h"
#include "querythread.h"

using namespace MonitorTest;

namespace {

// The stand-in authority with JSON helpers.
struct Authority {
    StandInAuthority server;
    QString base;

    void Behave(const QJsonObject& rules) const { server.Behave(QJsonDocument(rules).toJson()); }
    QList<QJsonObject> Take() const
    {
        QList<QJsonObject> out;
        for (const QByteArray& line : server.Take())
            out << QJsonDocument::fromJson(line).object();
        return out;
    }
};

Authority* g_ca = nullptr;

// The authority's addresses, and its CA as the issuer new certificates must come from.
QStringList ServerConfig()
{
    return {"ServerConfig/CertOrderQuery=" + g_ca->base + "/order", "ServerConfig/CertDownLoad=" + g_ca->base + "/download",
            "ServerConfig/CertDownCallBack=" + g_ca->base + "/callback",
            "ServerConfig/CertIssuer=" + Sandbox() + "/ca/ca.pem"};
}

template <typename T>
T* Child(QWidget* w, const char* name)
{
    T* child = w->findChild<T*>(name);
    EXPECT_TRUE(child) << name;
    return child;
}

class RenewalTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Sandbox();
        g_ca = new Authority;
        ASSERT_TRUE(g_ca->server.IsRunning());
        g_ca->base = g_ca->server.Base();
        WriteConfig(ServerConfig());
    }

    static void TearDownTestSuite()
    {
        delete g_ca;
        g_ca = nullptr;
    }

    void SetUp() override
    {
        keys = KeyCtrl::GetInstance();
        g_ca->Take();
        g_ca->Behave(QJsonObject());
    }

    // A fresh key with data files; made current.
    void NewKey(const QString& serial)
    {
        ASSERT_TRUE(MakeKey(serial));
        ASSERT_TRUE(WriteKeyFile(serial, "pinregular", "^\\d{6,8}$"));
        ASSERT_TRUE(WriteKeyFile(serial, QStringLiteral("证书备注"), Binary()));
        Select(serial);
    }

    void Select(const QString& serial)
    {
        ASSERT_EQ(keys->GetKeyCerts(), 0);
        for (size_t i = 0; i < keys->m_vecKeyData.size(); ++i)
            if (keys->m_vecKeyData[i].strKeySN == serial.toStdString())
                keys->SetCurrentKey(static_cast<int>(i));
        ASSERT_EQ(keys->m_curKeyData.strKeySN, serial.toStdString());
    }

    static QByteArray Binary()
    {
        QByteArray b;
        for (int i = 0; i < 300; ++i)
            b.append(static_cast<char>(i * 7));
        return b;
    }

    std::string SignSerial()
    {
        for (const KeyCertData& c : keys->m_curKeyData.vecCertData)
            if (c.bSignCert)
                return c.strCertSN;
        return std::string();
    }

    // The current key signs, and the signature verifies under the signing
    // certificate the key holds.
    bool Signs()
    {
        unsigned int retries = 10;
        if (keys->VerifyUserPin("123456", &retries) != 0)
            return false;
        QString signature;
        const bool ok = keys->TestCertSign("renewal", signature) == 0 &&
                        keys->TestCertSignVerify("renewal", signature) == 0;
        keys->Logout();
        return ok;
    }

    // Runs the order query for the current key; the order reply the stub gives.
    void Order(RequestCertDownLoad& req, ResponseCertDownLoad& resp, const QJsonObject& order)
    {
        QJsonObject rules;
        rules["order"] = order;
        g_ca->Behave(rules);
        QueryThread worker;
        std::string sign = SignSerial(), enc;
        for (const KeyCertData& c : keys->m_curKeyData.vecCertData)
            if (!c.bSignCert)
                enc = c.strCertSN;
        worker.SetRequestData(keys->m_curKeyData.strKeySN, QString::fromStdString(sign).toLower().toStdString(), enc);
        int signals_ = 0;
        QObject::connect(&worker, &QueryThread::SendServerMsg, [&](int n) { signals_ += n; });
        ASSERT_EQ(worker.CertOrderQuery(), 0);
        EXPECT_EQ(signals_, 1);
        worker.GetRequestData(req);
        worker.GetResponseData(resp);
        const QList<QJsonObject> sent = g_ca->Take();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0]["body"].toString().toStdString(),
                  "{\"action\":\"getapply\",\"applyid\":\"\",\"oldkmccertsn\":\"" + enc + "\",\"oldsigncertsn\":\"" +
                      QString::fromStdString(sign).toUpper().toStdString() + "\"}\n");
    }

    static QJsonObject GoodOrder(int bits = 2048)
    {
        QJsonObject o;
        o["resultCode"] = "0";
        o["applyId"] = "APPLY-0001";
        o["certDN"] = "CN=Renewed Holder,O=Tirvo Test,C=CN";
        o["nKeyLength"] = bits;
        o["status"] = "";
        o["sopin"] = "SECRET-SO-PIN";
        return o;
    }

    // Runs the dialog as a user would: PIN typed, download pressed.
    QStringList Renew(const RequestCertDownLoad& req, const ResponseCertDownLoad& resp, bool* success = nullptr,
                      const QJsonObject& rules = QJsonObject(), const std::function<void(int)>& onProgress = nullptr)
    {
        g_ca->Behave(rules);
        FormCertDown dialog;
        dialog.SetDownData(req, resp);
        dialog.show();
        if (onProgress)
            QObject::connect(dialog.findChild<QProgressBar*>("progBarCertDown"), &QProgressBar::valueChanged, onProgress);
        bool ok = false;
        QObject::connect(&dialog, &FormCertDown::CertDownSuccess, [&] { ok = true; });
        MessageCatcher catcher;
        dialog.findChild<QLineEdit*>("edtUserPin")->setText("123456");
        dialog.findChild<QPushButton*>("btCertDown")->click();
        WaitFor([&] { return !catcher.texts.isEmpty(); });
        if (success)
            *success = ok;
        return catcher.texts;
    }

    QMap<QString, QByteArray> KeyFiles()
    {
        QMap<QString, QByteArray> out;
        keys->GetKeyCerts();
        for (const KeyData& k : keys->m_vecKeyData)
            if (k.strKeySN == keys->m_curKeyData.strKeySN)
                for (const KeyFileData& f : k.vecFileData)
                    out[QString::fromStdString(f.strFileName)] = QByteArray::fromBase64(QByteArray::fromStdString(f.strFileData));
        return out;
    }

    QString BackupPath() { return KeyBackup::FilePath(keys->m_curKeyData.strKeySN); }

    // Renews the key in a process of its own that is killed at that step.
    static bool KilledAt(const QString& serial, int step)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RENEWAL_KEY", serial);
        env.insert("RENEWAL_KILL_AT", QString::number(step));
        env.insert("RENEWAL_CA", Sandbox() + "/ca/ca.pem");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=RenewalChild.DISABLED_RenewsUntilKilled"});
        if (!child.waitForFinished(120000))
            return false;
        return child.exitStatus() == QProcess::CrashExit;
    }

    // Renews the key here and pulls it out when the progress reaches that step.
    void PullAt(const RequestCertDownLoad& req, const ResponseCertDownLoad& resp, int step, const QString& serial,
                const QJsonObject& rules)
    {
        g_ca->Behave(rules);
        FormCertDown dialog;
        dialog.SetDownData(req, resp);
        dialog.show();
        QObject::connect(dialog.findChild<QProgressBar*>("progBarCertDown"), &QProgressBar::valueChanged, [&](int v) {
            if (v == step)
                SoftKey({"unplug", serial});
        });
        MessageCatcher catcher;
        dialog.findChild<QLineEdit*>("edtUserPin")->setText("123456");
        dialog.findChild<QPushButton*>("btCertDown")->click();
        WaitFor([&] { return !keys->IsKeyPlugged(serial.toStdString()); });
    }

    QStringList Callbacks()
    {
        QStringList out;
        for (const QJsonObject& r : g_ca->Take())
            if (r["path"].toString() == "/callback")
                out << r["body"].toString();
        return out;
    }

    KeyCtrl* keys = nullptr;
};

TEST_F(RenewalTest, HappyPathRenewsTheKeyAndRestoresItsFiles)
{
    NewKey("RN0001");
    const QMap<QString, QByteArray> before = KeyFiles();
    ASSERT_EQ(before.size(), 2);
    RequestCertDownLoad req;
    ResponseCertDownLoad resp;
    Order(req, resp, GoodOrder());
    EXPECT_EQ(resp.nStatus, 1);
    bool success = false;
    const QStringList messages = Renew(req, resp, &success);
    EXPECT_EQ(messages, QStringList() << QStringLiteral("证书更新成功"));
    WaitFor([&] { return success; });
    EXPECT_TRUE(success);

    Select("RN0001");
    EXPECT_EQ(KeyFiles(), before);
    EXPECT_FALSE(QFile::exists(BackupPath()));
    const std::string newSerial = SignSerial();
    EXPECT_EQ(QString::fromStdString(newSerial).toUpper().toStdString().rfind("5A", 0), 0u) << newSerial;
    // The authority saw the download with both requests, then the success call-back.
    const QList<QJsonObject> lines = g_ca->Take();
    ASSERT_GE(lines.size(), 2);
    const QJsonObject download = lines[0];
    const QJsonObject body = QJsonDocument::fromJson(download["body"].toString().toUtf8()).object();
    EXPECT_EQ(body["action"].toString(), "downcert");
    EXPECT_EQ(body["applyid"].toString(), "APPLY-0001");
    EXPECT_GT(body["p10"].toString().size(), 100);
    EXPECT_GT(body["doublep10"].toString().size(), 100);
    QStringList callbacks;
    for (const QJsonObject& r : lines)
        if (r["path"].toString() == "/callback")
            callbacks << r["body"].toString();
    EXPECT_EQ(callbacks, QStringList() << "{\"action\":\"backwrite\",\"applyid\":\"APPLY-0001\",\"certdn\":\"\","
                                            "\"keysn\":\"RN0001\",\"status\":\"1\"}\n");
    // The key is left logged out, and the SO PIN never reached the log.
    QString logText;
    Shell("cat '" + QString::fromStdString(TestLogFolder()) + "'/*.log " + Sandbox() + "/run/tirvo_log/*.log 2>/dev/null",
          &logText);
    EXPECT_FALSE(logText.contains("SECRET-SO-PIN"));
}

TEST_F(RenewalTest, FailingStepsLeaveWhatTheyShould)
{
    struct Row {
        const char* download;
        QString message;
    } rows[] = {
        {"no-signsn", QStringLiteral("下载证书失败,请拔插一下UKEY重新下载证书")},
        {"not-json", QStringLiteral("下载证书失败,请拔插一下UKEY重新下载证书")},
        {"bad-p7b", QStringLiteral("安装证书失败,请拔插一下UKEY重新下载证书")},
    };
    int n = 0;
    for (const Row& row : rows) {
        const QString serial = QString("RF000%1").arg(++n);
        NewKey(serial);
        const QMap<QString, QByteArray> before = KeyFiles();
        const std::string oldSerial = SignSerial();
        ASSERT_TRUE(Signs());
        RequestCertDownLoad req;
        ResponseCertDownLoad resp;
        Order(req, resp, GoodOrder());
        QJsonObject rules;
        rules["download"] = row.download;
        // Twice: each failing attempt leaves the key as it was, signing with
        // its old certificate; nothing is left to restore.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            bool success = true;
            EXPECT_EQ(Renew(req, resp, &success, rules), QStringList() << row.message) << row.download;
            EXPECT_FALSE(success);
            Select(serial);
            EXPECT_EQ(KeyFiles(), before) << row.download;
            EXPECT_EQ(SignSerial(), oldSerial) << row.download;
            EXPECT_TRUE(Signs()) << row.download << " attempt " << attempt;
            EXPECT_FALSE(QFile::exists(BackupPath())) << row.download;
            const QStringList callbacks = Callbacks();
            ASSERT_EQ(callbacks.size(), 1) << row.download;
            EXPECT_TRUE(callbacks[0].contains("\"status\":\"-3\"")) << callbacks[0].toStdString();
        }
        // Then the authority's certificates come, and the key is renewed.
        EXPECT_EQ(Renew(req, resp), QStringList() << QStringLiteral("证书更新成功"));
        Select(serial);
        EXPECT_EQ(KeyFiles(), before) << row.download;
        EXPECT_NE(SignSerial(), oldSerial);
        EXPECT_TRUE(Signs()) << row.download;
        EXPECT_FALSE(QFile::exists(BackupPath()));
        Callbacks();
    }

    // A key without certificates: a failed attempt keeps the backup (its
    // files written back), a second failing attempt keeps it byte for byte,
    // and a successful one removes it.
    NewKey("RF0009");
    const QMap<QString, QByteArray> before = KeyFiles();
    RequestCertDownLoad req;
    ResponseCertDownLoad resp;
    Order(req, resp, GoodOrder());
    unsigned int retries = 10;
    ASSERT_EQ(keys->VerifyUserPin("123456", &retries), 0);
    ASSERT_EQ(keys->DeleteCerts(), 0);
    keys->Logout();
    Select("RF0009");
    QJsonObject rules;
    rules["download"] = "bad-p7b";
    Renew(req, resp, nullptr, rules);
    Select("RF0009");
    EXPECT_EQ(KeyFiles(), before);
    QFile backup(BackupPath());
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    const QByteArray kept = backup.readAll();
    backup.close();
    EXPECT_EQ(QFile::permissions(BackupPath()) & 0x0077, 0);
    KeyInfoSave saved;
    ASSERT_TRUE(KeyBackup::Read(BackupPath(), saved));
    EXPECT_TRUE(saved.vecSaveFiles.empty());
    Renew(req, resp, nullptr, rules);
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), kept);
    backup.close();
    Callbacks();
    Select("RF0009");
    EXPECT_EQ(Renew(req, resp), QStringList() << QStringLiteral("证书更新成功"));
    Select("RF0009");
    EXPECT_EQ(KeyFiles(), before);
    EXPECT_FALSE(SignSerial().empty());
    EXPECT_FALSE(QFile::exists(BackupPath()));
    Callbacks();
}

TEST_F(RenewalTest, NothingIsTouchedWhenTheOrderOrBackupIsUnsound)
{
    NewKey("RU0001");
    const QMap<QString, QByteArray> before = KeyFiles();
    const std::string serial = SignSerial();
    RequestCertDownLoad req;
    ResponseCertDownLoad resp;
    Order(req, resp, GoodOrder());

    struct Row {
        const char* what;
        std::function<void(RequestCertDownLoad&, ResponseCertDownLoad&)> spoil;
    } rows[] = {
        {"odd key length", [](RequestCertDownLoad&, ResponseCertDownLoad& r) { r.nKeyLength = 1000; }},
        {"empty DN", [](RequestCertDownLoad&, ResponseCertDownLoad& r) { r.strCertDN.clear(); }},
        {"DN with a line break", [](RequestCertDownLoad&, ResponseCertDownLoad& r) { r.strCertDN = "CN=a\nO=b"; }},
        {"no apply id", [](RequestCertDownLoad&, ResponseCertDownLoad& r) { r.strApplyId = "A1"; }},
        {"reply for another key", [](RequestCertDownLoad&, ResponseCertDownLoad& r) { r.strKeySN = "OTHER"; }},
    };
    for (const Row& row : rows) {
        RequestCertDownLoad q = req;
        ResponseCertDownLoad r = resp;
        row.spoil(q, r);
        EXPECT_EQ(Renew(q, r), QStringList() << QStringLiteral("证书订单信息异常，无法更新证书")) << row.what;
    }
    // A backup folder that cannot be used stops the renewal before anything is deleted.
    const QString folder = Sandbox() + "/data/tirvo/monitor-backup";
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(Renew(req, resp), QStringList() << QStringLiteral("备份KEY数据失败，证书更新未开始，KEY上的数据未改动"));
    QFile::remove(folder);
    Select("RU0001");
    EXPECT_EQ(KeyFiles(), before);
    EXPECT_EQ(SignSerial(), serial);
    for (const QJsonObject& r : g_ca->Take())
        EXPECT_NE(r["path"].toString(), "/download");

    // A key of a model without RSA renewals is refused for 2048 bits.
    NewKey("RM0001");
    ASSERT_TRUE(SoftKey({"new", "--pin", "123456", "--so-pin", "12345678", "--alg", "rsa", "--name",
                         QStringLiteral("文鼎创 ePass"), "--serial", "RM0002", "--cn", "m"}));
    ASSERT_TRUE(SoftKey({"add-enc-cert", "--serial", "RM0002", "--pin", "123456"}));
    Select("RM0002");
    RequestCertDownLoad mq;
    ResponseCertDownLoad mr;
    Order(mq, mr, GoodOrder());
    EXPECT_EQ(Renew(mq, mr), QStringList() << QStringLiteral("暂不支持RSA证书下载"));
    Select("RM0002");
    EXPECT_FALSE(SignSerial().empty());
}

TEST_F(RenewalTest, PlainHttpAddressesAreRefusedAndOrderRepliesComeByQueuedSignal)
{
    NewKey("RQ0001");
    WriteConfig({"ServerConfig/CertOrderQuery=http://127.0.0.1:" + QString::number(g_ca->server.Port()) + "/order"});
    QueryThread direct;
    direct.SetRequestData("RQ0001", SignSerial(), "");
    EXPECT_EQ(direct.CertOrderQuery(), 1);
    EXPECT_TRUE(g_ca->Take().isEmpty());

    WriteConfig(ServerConfig());
    QJsonObject rules;
    QJsonObject order = GoodOrder();
    order["status"] = "hold";
    rules["order"] = order;
    g_ca->Behave(rules);
    QThread thread;
    auto* worker = new QueryThread();
    worker->moveToThread(&thread);
    thread.start();
    int replies = 0;
    bool onMain = true;
    QObject::connect(worker, &QueryThread::SendServerMsg, qApp, [&](int n) {
        replies += n;
        onMain = onMain && QThread::currentThread() == qApp->thread();
    }, Qt::QueuedConnection);
    worker->SetRequestData("RQ0001", "ab12", "cd34");
    QMetaObject::invokeMethod(worker, "CertOrderQuery", Qt::QueuedConnection);
    QMetaObject::invokeMethod(worker, "CertOrderQuery", Qt::QueuedConnection);
    EXPECT_TRUE(WaitFor([&] { return replies == 2; }));
    EXPECT_TRUE(onMain);
    ResponseCertDownLoad resp;
    worker->GetResponseData(resp);
    EXPECT_EQ(resp.nStatus, 3);
    EXPECT_EQ(resp.strKeySN, "RQ0001");
    const QList<QJsonObject> sent = g_ca->Take();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent[0]["body"].toString().contains("\"oldkmccertsn\":\"CD34\",\"oldsigncertsn\":\"AB12\""));
    thread.quit();
    thread.wait();
    delete worker;
}

// What a renewal that stops at each step after its requests were made
// leaves, once the program starts again (killed) or the key comes back
// (pulled): the files, byte for byte, and a certificate that signs, the old
// one until the new one is installed.
TEST_F(RenewalTest, KilledOrPulledAtEachStepTheKeyGetsItsFilesBack)
{
    // One key per way of stopping, renewed again and again from whatever the
    // last stop left (the stand-in authority does not look at the serials).
    const int steps[] = {30, 50, 60, 70, 80, 90};
    for (const bool pull : {false, true}) {
        const QString serial = pull ? "RKP001" : "RKK001";
        NewKey(serial);
        const QMap<QString, QByteArray> before = KeyFiles();
        std::string lastSerial = SignSerial();
        const std::string firstSerial = lastSerial;
        RequestCertDownLoad req;
        ResponseCertDownLoad resp;
        Order(req, resp, GoodOrder(1024));
        for (const int step : steps) {
            const QString what = QString("%1 at %2").arg(pull ? "pulled" : "killed").arg(step);
            Select(serial);
            if (pull) {
                // The call-back fails while the key is out.
                QJsonObject rules;
                rules["callback"] = "empty";
                PullAt(req, resp, step, serial, rules);
                g_ca->Behave(QJsonObject()); // the call-back owed goes at the insertion
                ASSERT_TRUE(SoftKey({"plug", serial})) << what.toStdString();
                // The insertion puts the files back and sends the call-back owed.
                const QString path = KeyBackup::FilePath(serial.toStdString());
                EXPECT_TRUE(WaitFor([&] {
                    KeyInfoSave saved;
                    return KeyFiles() == before &&
                           (!QFile::exists(path) || (KeyBackup::Read(path, saved) && saved.vecSaveFiles.empty() &&
                                                     saved.strCallbackApplyId.empty()));
                })) << what.toStdString();
            } else {
                ASSERT_TRUE(KilledAt(serial, step)) << what.toStdString();
                FormCert restart; // the program starts
            }
            Select(serial);
            EXPECT_EQ(KeyFiles(), before) << what.toStdString();
            // Never without a certificate that signs: the old one until the
            // new one is installed.
            const std::string now = SignSerial();
            EXPECT_FALSE(now.empty()) << what.toStdString();
            EXPECT_TRUE(Signs()) << what.toStdString();
            EXPECT_FALSE(QFile::exists(BackupPath())) << what.toStdString();
            EXPECT_EQ(step >= 70, now != lastSerial) << what.toStdString();
            lastSerial = now;
            g_ca->Take();
        }
        EXPECT_NE(lastSerial, firstSerial);
    }
}

TEST_F(RenewalTest, FilesChangedAfterTheListingAreSavedAsTheyAreNow)
{
    NewKey("RS0001");
    RequestCertDownLoad req;
    ResponseCertDownLoad resp;
    Order(req, resp, GoodOrder(1024));
    // Changed and added behind the panel's back, after its listing.
    ASSERT_TRUE(WriteKeyFile("RS0001", "pinregular", "^\\w{8}$ changed"));
    ASSERT_TRUE(WriteKeyFile("RS0001", "added-later", Binary().repeated(3)));
    const QMap<QString, QByteArray> now = KeyFiles(); // the current key keeps its old listing
    EXPECT_EQ(Renew(req, resp), QStringList() << QStringLiteral("证书更新成功"));
    Select("RS0001");
    ASSERT_EQ(now.size(), 3);
    EXPECT_EQ(KeyFiles(), now);
    EXPECT_FALSE(QFile::exists(BackupPath()));
}

// The process's resident memory in KiB: now ("VmRSS") or at its peak
// since the last reset ("VmHWM").
qint64 MemoryKiB(const char* field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Bytes in this program's log files.
qint64 LogBytes()
{
    qint64 total = 0;
    for (const QString& dir : {QString::fromStdString(TestLogFolder()), Sandbox() + "/run/tirvo_log"})
        for (const QFileInfo& f : QDir(dir).entryInfoList({QCoreApplication::applicationName() + "_*"}, QDir::Files))
            total += f.size();
    return total;
}

TEST_F(RenewalTest, HugeRepliesAreCutOffAndLoggedShort)
{
    NewKey("RH0001");
    QJsonObject rules;
    rules["order"] = GoodOrder();
    rules["version"] = QJsonObject{{"errcode", 0}, {"version", "4.0.0.2"}};
    rules["notice"] = "notice";
    // Far above what the first request's own set-up takes (TLS, the network
    // thread: up to some 45 MiB), so that a reply read whole shows plainly.
    rules["pad"] = 240 * 1000 * 1000;
    g_ca->Behave(rules);
    struct Row {
        const char* service;
        std::function<unsigned int()> ask;
    } rows[] = {
        {"order", [&] {
             QueryThread worker;
             worker.SetRequestData("RH0001", SignSerial(), "");
             return static_cast<unsigned int>(worker.CertOrderQuery());
         }},
        {"version", [&] {
             ResponseVersionCheck reply;
             return HttpCtrl().VersionCheck(g_ca->base + "/version", "linux", "4.0.0.1", reply);
         }},
        {"notice", [&] {
             QString notice;
             return HttpCtrl().GetNotice(g_ca->base + "/notice", notice);
         }},
    };
    for (const Row& row : rows) {
        // The peak is measured from here (the kernel resets it on "5").
        QFile clear("/proc/self/clear_refs");
        ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
        clear.write("5");
        clear.close();
        const qint64 rss = MemoryKiB("VmRSS:"), log = LogBytes();
        ASSERT_GT(rss, 0);
        EXPECT_NE(row.ask(), 0u) << row.service;
        EXPECT_LT(MemoryKiB("VmHWM:") - rss, 80 * 1024) << row.service;
        EXPECT_LT(LogBytes() - log, 4096) << row.service;
    }
    // Replies of a normal size still come through.
    rules.remove("pad");
    g_ca->Behave(rules);
    for (const Row& row : rows)
        EXPECT_EQ(row.ask(), 0u) << row.service;
}

TEST_F(RenewalTest, OnlyACertificateValidNowAndForTheOrdersSubjectIsInstalled)
{
    struct Row {
        const char* download;
        bool installed;
        const char* prefix = "5A"; // of the installed serial
    } rows[] = {
        {"expired", false},
        {"not-yet-valid", false},
        {"other-subject", false},
        {"short-serial", true, "0ABCDE"}, // "ABCDE.." for the key's "0ABCDE..": the same number
        {"skewed", true},                 // valid from a minute ahead: clocks differ
        {"short-lived", false},           // ends in two seconds
        {"other-ca", false},              // another authority of the same name
    };
    int n = 0;
    for (const Row& row : rows) {
        const QString serial = QString("RC000%1").arg(++n);
        NewKey(serial);
        const QMap<QString, QByteArray> before = KeyFiles();
        const std::string oldSerial = SignSerial();
        RequestCertDownLoad req;
        ResponseCertDownLoad resp;
        Order(req, resp, GoodOrder(1024));
        QJsonObject rules;
        rules["download"] = row.download;
        const QStringList messages = Renew(req, resp, nullptr, rules);
        Select(serial);
        EXPECT_EQ(KeyFiles(), before) << row.download;
        const QStringList callbacks = Callbacks();
        ASSERT_EQ(callbacks.size(), 1) << row.download;
        if (row.installed) {
            EXPECT_EQ(messages, QStringList() << QStringLiteral("证书更新成功"));
            EXPECT_TRUE(callbacks[0].contains("\"status\":\"1\"")) << callbacks[0].toStdString();
            EXPECT_EQ(QString::fromStdString(SignSerial()).toUpper().toStdString().rfind(row.prefix, 0), 0u)
                << row.download << " " << SignSerial();
            EXPECT_FALSE(QFile::exists(BackupPath()));
        } else {
            EXPECT_EQ(messages, QStringList() << QStringLiteral("安装证书失败,请拔插一下UKEY重新下载证书")) << row.download;
            EXPECT_TRUE(callbacks[0].contains("\"status\":\"-3\"")) << callbacks[0].toStdString();
            // Refused: the key signs with its old certificate.
            EXPECT_EQ(SignSerial(), oldSerial) << row.download << " " << SignSerial();
            EXPECT_TRUE(Signs()) << row.download;
            EXPECT_FALSE(QFile::exists(BackupPath())) << row.download;
        }
    }
}

// Without a configured authority, a new certificate must come from the one
// that issued the key's old certificate.
TEST_F(RenewalTest, WithoutAConfiguredAuthorityTheOldCertificatesIssuerDecides)
{
    const QString d = Sandbox() + "/old-issued";
    QDir().mkpath(d);
    ASSERT_EQ(Shell("cd '" + d + "' && printf 'keyUsage=critical,digitalSignature,nonRepudiation\\n' > ext && "
                    "openssl req -newkey rsa:2048 -nodes -keyout key.pem -out req.pem -subj '/CN=Renewed Holder' 2>&1 && "
                    "openssl x509 -req -in req.pem -CA ../ca/ca.pem -CAkey ../ca/ca.key -set_serial 77 -days 30 "
                    "-extfile ext -out cert.pem 2>&1"),
              0);
    QStringList config = ServerConfig();
    config.removeLast(); // no CertIssuer
    WriteConfig(config);
    struct Row {
        const char* download;
        bool installed;
    } rows[] = {{"ok", true}, {"other-ca", false}};
    int n = 0;
    for (const Row& row : rows) {
        const QString serial = QString("RO000%1").arg(++n);
        ASSERT_TRUE(SoftKey({"new", "--pin", "123456", "--so-pin", "12345678", "--alg", "rsa", "--serial", serial,
                             "--cert", d + "/cert.pem", "--key", d + "/key.pem"}));
        Select(serial);
        const std::string oldSerial = SignSerial();
        ASSERT_FALSE(oldSerial.empty());
        RequestCertDownLoad req;
        ResponseCertDownLoad resp;
        QJsonObject order = GoodOrder(1024);
        order["certDN"] = "CN=Renewed Holder";
        Order(req, resp, order);
        QJsonObject rules;
        rules["download"] = row.download;
        const QStringList messages = Renew(req, resp, nullptr, rules);
        Select(serial);
        const QStringList callbacks = Callbacks();
        ASSERT_EQ(callbacks.size(), 1) << row.download;
        if (row.installed) {
            EXPECT_EQ(messages, QStringList() << QStringLiteral("证书更新成功"));
            EXPECT_TRUE(callbacks[0].contains("\"status\":\"1\"")) << callbacks[0].toStdString();
            EXPECT_EQ(QString::fromStdString(SignSerial()).toUpper().toStdString().rfind("5A", 0), 0u) << SignSerial();
        } else {
            EXPECT_EQ(messages, QStringList() << QStringLiteral("安装证书失败,请拔插一下UKEY重新下载证书"));
            EXPECT_TRUE(callbacks[0].contains("\"status\":\"-3\"")) << callbacks[0].toStdString();
            EXPECT_EQ(SignSerial(), oldSerial);
            EXPECT_TRUE(Signs());
        }
    }
    WriteConfig(ServerConfig());
}

// Subjects as orders write them are read by attribute type; one the key
// cannot write stops the renewal before anything of the key is deleted.
TEST_F(RenewalTest, OrderSubjectsAreReadByTypeAndARefusedOneDeletesNothing)
{
    struct Row {
        const char* dn;
        bool renewed;
    } rows[] = {
        {"commonName=Renewed Holder,organizationName=Tirvo Test,countryName=CN", true},
        {"CN=Renewed Holder,E=holder@example.cn,S=Beijing,C=CN", true},
        {"CN=Holder\\, Jr.,O=Tirvo Test", true},
        {"CN=Renewed Holder,XYZ=unknown", false},
    };
    int n = 0;
    for (const Row& row : rows) {
        const QString serial = QString("RT000%1").arg(++n);
        NewKey(serial);
        const QMap<QString, QByteArray> before = KeyFiles();
        const std::string oldSerial = SignSerial();
        RequestCertDownLoad req;
        ResponseCertDownLoad resp;
        QJsonObject order = GoodOrder(1024);
        order["certDN"] = row.dn;
        Order(req, resp, order);
        const QStringList messages = Renew(req, resp);
        int downloads = 0;
        QStringList callbacks;
        for (const QJsonObject& r : g_ca->Take()) {
            downloads += r["path"].toString() == "/download" ? 1 : 0;
            if (r["path"].toString() == "/callback")
                callbacks << r["body"].toString();
        }
        Select(serial);
        EXPECT_EQ(KeyFiles(), before) << row.dn;
        EXPECT_FALSE(QFile::exists(BackupPath())) << row.dn;
        if (row.renewed) {
            EXPECT_EQ(messages, QStringList() << QStringLiteral("证书更新成功")) << row.dn;
            EXPECT_NE(SignSerial(), oldSerial) << row.dn;
            EXPECT_EQ(downloads, 1) << row.dn;
            ASSERT_EQ(callbacks.size(), 1) << row.dn;
            EXPECT_TRUE(callbacks[0].contains("\"status\":\"1\"")) << callbacks[0].toStdString();
        } else {
            EXPECT_EQ(messages, QStringList() << QStringLiteral("创建P10失败,请拔插一下UKEY重新下载证书")) << row.dn;
            EXPECT_EQ(SignSerial(), oldSerial) << row.dn;
            EXPECT_EQ(downloads, 0) << row.dn;
            EXPECT_TRUE(callbacks.isEmpty()) << row.dn;
        }
    }
}

// The authority hears the outcome from what the key holds, however the
// renewal ends: a call-back that did not get through, a key pulled just
// after the install, a monitor killed during the write-back.
TEST_F(RenewalTest, ACallBackOwedIsSentWhenTheKeyIsNextSeenOrTheMonitorStarts)
{
    auto success = [](const char* serial) {
        return QStringList() << QString("{\"action\":\"backwrite\",\"applyid\":\"APPLY-0001\",\"certdn\":\"\","
                                        "\"keysn\":\"%1\",\"status\":\"1\"}\n")
                                    .arg(serial);
    };
    struct Row {
        const char* serial;
        const char* how;
    } rows[] = {{"RB0001", "not delivered"}, {"RB0002", "pulled after the install"}, {"RB0003", "killed at write-back"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        const QString serial = row.serial;
        NewKey(serial);
        const QMap<QString, QByteArray> before = KeyFiles();
        const std::string oldSerial = SignSerial();
        RequestCertDownLoad req;
        ResponseCertDownLoad resp;
        Order(req, resp, GoodOrder(1024));
        if (serial == "RB0001") {
            QJsonObject rules;
            rules["callback"] = "empty";
            EXPECT_EQ(Renew(req, resp, nullptr, rules), QStringList() << QStringLiteral("证书更新成功"));
            EXPECT_EQ(Callbacks(), success(row.serial)); // tried, not taken
            KeyInfoSave saved;
            ASSERT_TRUE(KeyBackup::Read(BackupPath(), saved));
            EXPECT_EQ(saved.strCallbackApplyId, "APPLY-0001");
            EXPECT_TRUE(saved.vecSaveFiles.empty());
            g_ca->Behave(QJsonObject());
            FormCert restart; // the program starts
        } else if (serial == "RB0002") {
            PullAt(req, resp, 70, serial, QJsonObject());
            EXPECT_TRUE(Callbacks().isEmpty()); // nothing can be said while the key is out
            ASSERT_TRUE(SoftKey({"plug", serial}));
            EXPECT_TRUE(WaitFor([&] { return !QFile::exists(KeyBackup::FilePath(row.serial)); }));
        } else {
            ASSERT_TRUE(KilledAt(serial, 80));
            EXPECT_TRUE(Callbacks().isEmpty());
            FormCert restart;
        }
        EXPECT_EQ(Callbacks(), success(row.serial));
        Select(serial);
        EXPECT_EQ(KeyFiles(), before);
        EXPECT_NE(SignSerial(), oldSerial);
        EXPECT_FALSE(QFile::exists(BackupPath()));
        {
            FormCert again;
        }
        EXPECT_TRUE(Callbacks().isEmpty()) << "sent once";
    }
}

TEST_F(RenewalTest, TheDownloadIsSentOnceWhenTheAuthorityDropsTheConnection)
{
    NewKey("RD0001");
    const QMap<QString, QByteArray> before = KeyFiles();
    RequestCertDownLoad req;
    ResponseCertDownLoad resp;
    Order(req, resp, GoodOrder(1024));
    QJsonObject rules;
    rules["download"] = "drop";
    EXPECT_EQ(Renew(req, resp, nullptr, rules), QStringList() << QStringLiteral("下载证书失败,请拔插一下UKEY重新下载证书"));
    int downloads = 0;
    for (const QJsonObject& r : g_ca->Take())
        downloads += r["path"].toString() == "/download" ? 1 : 0;
    EXPECT_EQ(downloads, 1);
    Select("RD0001");
    EXPECT_EQ(KeyFiles(), before);
}

TEST_F(RenewalTest, ARestorePutsBackOnlyTheFilesTheKeyLacks)
{
    NewKey("RR0001");
    QMap<QString, QByteArray> expected = KeyFiles();
    RequestCertDownLoad req;
    ResponseCertDownLoad resp;
    Order(req, resp, GoodOrder(1024));
    ASSERT_TRUE(KilledAt("RR0001", 50)); // the files deleted from the key
    // Written by another program before the monitor starts again.
    ASSERT_TRUE(WriteKeyFile("RR0001", "pinregular", "written meanwhile"));
    expected["pinregular"] = "written meanwhile";
    {
        FormCert restart;
    }
    Select("RR0001");
    EXPECT_EQ(KeyFiles(), expected);
}

TEST_F(RenewalTest, FilesComeBackFromMemoryWhenTheBackupFolderIsGoneAtWriteBack)
{
    NewKey("RG0001");
    const QMap<QString, QByteArray> before = KeyFiles();
    RequestCertDownLoad req;
    ResponseCertDownLoad resp;
    Order(req, resp, GoodOrder(1024));
    const QString folder = Sandbox() + "/data/tirvo/monitor-backup";
    bool buttonsOff = false;
    const QStringList messages = Renew(req, resp, nullptr, QJsonObject(), [&](int step) {
        if (step == 50) {
            // Neither download nor close does anything while the renewal runs, and both look it.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<FormCertDown*>(w))
                    buttonsOff = !Child<QPushButton>(dialog, "btCertDown")->isEnabled() &&
                                 !Child<QPushButton>(dialog, "btnCloseCertDown")->isEnabled();
        }
        if (step != 70)
            return;
        // Moved away, and a file in its place so that it cannot be made again.
        QDir().rename(folder, folder + ".away");
        QFile blocker(folder);
        blocker.open(QIODevice::WriteOnly);
    });
    QFile::remove(folder);
    QDir().rename(folder + ".away", folder);
    EXPECT_TRUE(buttonsOff);
    EXPECT_EQ(messages, QStringList() << QStringLiteral("证书更新成功"));
    Select("RG0001");
    EXPECT_EQ(KeyFiles(), before);
    // The call-back waited in the backup, out of reach; the next start sends it.
    EXPECT_TRUE(Callbacks().isEmpty());
    {
        FormCert restart;
    }
    const QStringList callbacks = Callbacks();
    ASSERT_EQ(callbacks.size(), 1);
    EXPECT_TRUE(callbacks[0].contains("\"status\":\"1\"")) << callbacks[0].toStdString();
    EXPECT_FALSE(QFile::exists(BackupPath()));
}

TEST_F(RenewalTest, AFullBackupFolderStopsTheRenewalCleanlyAndKeepsTheBackupWhole)
{
    NewKey("RX0001");
    const QMap<QString, QByteArray> before = KeyFiles();
    const std::string serial = SignSerial();
    const QString folder = Sandbox() + "/data/tirvo/monitor-backup";
    ASSERT_FALSE(KeyBackup::Folder().isEmpty());
    // At the start of a renewal: stopped, no empty backup left behind.
    EXPECT_TRUE(RunInFullFolder(folder, "FullFolderChild.DISABLED_BackupStopsTheRenewal", {"FULL_KEY=RX0001"}));
    Select("RX0001");
    EXPECT_EQ(KeyFiles(), before);
    EXPECT_EQ(SignSerial(), serial);

    // At the restore after a renewal killed after its download (the backup
    // keeps the call-back owed, which does not get through): the files go
    // back, the backup stays as it was.
    RequestCertDownLoad req;
    ResponseCertDownLoad resp;
    Order(req, resp, GoodOrder(1024));
    ASSERT_TRUE(KilledAt("RX0001", 60)); // downloaded, the files deleted from the key
    KeyInfoSave saved;
    ASSERT_TRUE(KeyBackup::Read(BackupPath(), saved));
    ASSERT_EQ(saved.vecSaveFiles.size(), 2u);
    ASSERT_FALSE(saved.strCallbackApplyId.empty());
    QJsonObject rules;
    rules["callback"] = "empty";
    g_ca->Behave(rules);
    EXPECT_TRUE(RunInFullFolder(folder, "FullFolderChild.DISABLED_RestoreKeepsTheBackup",
                                {"FULL_KEY=RX0001", "FULL_SIGN_SN=" + QString::fromStdString(saved.strSignCertSN)}));
    Select("RX0001");
    EXPECT_EQ(KeyFiles(), before);
    EXPECT_EQ(SignSerial(), serial);
    // The call-back owed goes at the next start, and the backup with it.
    g_ca->Behave(QJsonObject());
    {
        FormCert restart;
    }
    const QStringList callbacks = Callbacks();
    ASSERT_EQ(callbacks.size(), 1);
    EXPECT_TRUE(callbacks[0].contains("\"status\":\"-3\"")) << callbacks[0].toStdString();
    EXPECT_FALSE(QFile::exists(BackupPath()));
}

// The reminder and the renewal dialog of a key close when it is pulled while
// another key stays; a press that comes anyway costs the other key no try.
// A failed renewal leaves the panel showing the key as it now is.
TEST_F(RenewalTest, APulledKeyTakesItsReminderAndRenewalDialogAlong)
{
    NewKey("RP0001");
    ASSERT_TRUE(MakeKey("RP0002", "rsa", "111111"));
    QString listing;
    SoftKey({"list"}, &listing);
    for (const QString& line : listing.split('\n')) {
        const QString key = line.section('\t', 0, 0);
        if (line.contains("\tplugged\t") && key != "RP0001" && key != "RP0002") {
            ASSERT_TRUE(SoftKey({"unplug", key}));
        }
    }
    RequestCertDownLoad req;
    ResponseCertDownLoad resp;
    Order(req, resp, GoodOrder(1024));
    FormCert panel;
    panel.show();
    auto showKey = [&](const QString& serial) {
        for (QPushButton* b : panel.findChildren<QPushButton*>(QRegularExpression("^btnKey")))
            if (!b->isHidden() && b->text().endsWith(QStringLiteral("编号:") + serial))
                b->click();
        return keys->m_curKeyData.strKeySN == serial.toStdString();
    };
    auto remindVisible = [&] { return panel.remindPopup() && panel.remindPopup()->isVisible(); };
    // The order reply for the key shown: the reminder, then the renewal dialog.
    auto remind = [&] {
        if (!WaitFor([&] { return showKey("RP0001"); }))
            return false;
        panel.slotCertDownRemind();
        return remindVisible();
    };
    auto openRenewal = [&]() -> FormCertDown* {
        Child<QPushButton>(panel.remindPopup(), "btnOK")->click();
        if (!WaitFor([&] { return panel.certDown() && panel.certDown()->isVisible(); }))
            return nullptr;
        panel.certDown()->SetDownData(req, resp);
        return panel.certDown();
    };
    const int triesB = PinTries("RP0002");
    ASSERT_EQ(triesB, 6);

    ASSERT_TRUE(remind());
    ASSERT_TRUE(SoftKey({"unplug", "RP0001"}));
    EXPECT_TRUE(WaitFor([&] { return !remindVisible(); }));

    ASSERT_TRUE(SoftKey({"plug", "RP0001"}));
    ASSERT_TRUE(remind());
    FormCertDown* down = openRenewal();
    ASSERT_TRUE(down);
    auto pin = Child<QLineEdit>(down, "edtUserPin");
    pin->setText("123456");
    ASSERT_TRUE(SoftKey({"unplug", "RP0001"}));
    EXPECT_TRUE(WaitFor([&] { return !down->isVisible(); }));
    {
        MessageCatcher catcher;
        pin->setText("123456");
        Child<QPushButton>(down, "btCertDown")->click();
        WaitFor([&] { return !catcher.texts.isEmpty(); });
        EXPECT_EQ(catcher.texts, QStringList() << QStringLiteral("KEY已拔出"));
    }
    EXPECT_EQ(PinTries("RP0002"), triesB);
    for (const QJsonObject& r : g_ca->Take()) {
        EXPECT_NE(r["path"].toString(), "/download");
    }

    // Back in, renewed, and the installation fails: the panel is shown the
    // key anew, with the certificate it still signs with.
    ASSERT_TRUE(SoftKey({"plug", "RP0001"}));
    ASSERT_TRUE(remind());
    QLineEdit* certSN = Child<QLineEdit>(&panel, "edtCertSN");
    const QString shown = certSN->text();
    EXPECT_FALSE(shown.isEmpty());
    down = openRenewal();
    ASSERT_TRUE(down);
    QJsonObject failing;
    failing["download"] = "bad-p7b";
    g_ca->Behave(failing);
    certSN->setText("stale"); // the refresh writes it again
    {
        MessageCatcher catcher;
        pin->setText("123456");
        Child<QPushButton>(down, "btCertDown")->click();
        WaitFor([&] { return !catcher.texts.isEmpty(); });
        EXPECT_EQ(catcher.texts, QStringList() << QStringLiteral("安装证书失败,请拔插一下UKEY重新下载证书"));
    }
    EXPECT_TRUE(WaitFor([&] { return certSN->text() == shown; })) << certSN->text().toStdString();
    EXPECT_TRUE(Signs());
}

// Run in a full backup folder by the test above.
TEST(FullFolderChild, DISABLED_BackupStopsTheRenewal)
{
    const std::string serial = qEnvironmentVariable("FULL_KEY").toStdString();
    KeyCtrl* keys = KeyCtrl::GetInstance();
    ASSERT_EQ(keys->GetKeyCerts(), 0);
    for (const KeyData& k : keys->m_vecKeyData)
        if (k.strKeySN == serial)
            keys->SetCurrentKey(k);
    ASSERT_EQ(keys->m_curKeyData.strKeySN, serial);
    RequestCertDownLoad req;
    ResponseCertDownLoad resp;
    req.strKeySN = resp.strKeySN = serial;
    resp.strApplyId = "APPLY-FULL";
    resp.strCertDN = "CN=Renewed Holder";
    resp.nKeyLength = 1024;
    FormCertDown dialog;
    dialog.SetDownData(req, resp);
    dialog.show();
    MessageCatcher catcher;
    dialog.findChild<QLineEdit*>("edtUserPin")->setText("123456");
    dialog.findChild<QPushButton*>("btCertDown")->click();
    WaitFor([&] { return !catcher.texts.isEmpty(); });
    EXPECT_EQ(catcher.texts, QStringList() << QStringLiteral("备份KEY数据失败，证书更新未开始，KEY上的数据未改动"));
    EXPECT_FALSE(QFile::exists(KeyBackup::FilePath(serial)));
}

TEST(FullFolderChild, DISABLED_RestoreKeepsTheBackup)
{
    const std::string serial = qEnvironmentVariable("FULL_KEY").toStdString();
    KeyCtrl* keys = KeyCtrl::GetInstance();
    ASSERT_EQ(keys->GetKeyCerts(), 0);
    EXPECT_NE(KeyBackup::Restore(serial), 0);
    std::vector<KeyFileData> files;
    ASSERT_EQ(keys->ReadKeyFiles(serial, files), 0);
    EXPECT_EQ(files.size(), 2u);
    KeyInfoSave saved;
    ASSERT_TRUE(KeyBackup::Read(KeyBackup::FilePath(serial), saved));
    EXPECT_EQ(saved.vecSaveFiles.size(), 2u);
    EXPECT_EQ(saved.strSignCertSN, qEnvironmentVariable("FULL_SIGN_SN").toStdString());
}

// The monitor starting: a FIFO in place of a backup, and copies of backups
// whose writing a kill stopped, left in the backup folder.
TEST_F(RenewalTest, TheMonitorStartsPastAFifoAndRemovesUnfinishedBackupCopies)
{
    NewKey("RZ0001");
    const QString fifo = BackupPath();
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString copy = KeyBackup::FilePath("RZ0002") + ".tmp-Ab3xYz";
    QFile left(copy);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("{\"KeySN\":\"RZ0002\",\"SaveFiles\":[]}");
    left.close();
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=MonitorStartChild.DISABLED_Starts"});
    // A start that waits for a writer to the FIFO never ends.
    const bool ended = child.waitForFinished(120000);
    if (!ended)
        child.kill();
    EXPECT_TRUE(ended) << "the monitor hung at start";
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    EXPECT_FALSE(QFile::exists(copy));
    QFile::remove(fifo);
}

// Started by the test above: the monitor's start.
TEST(MonitorStartChild, DISABLED_Starts)
{
    FormCert start;
}

// Run by the test above in a process of its own: renews RENEWAL_KEY and is
// killed when the progress reaches RENEWAL_KILL_AT.
TEST(RenewalChild, DISABLED_RenewsUntilKilled)
{
    const std::string serial = qEnvironmentVariable("RENEWAL_KEY").toStdString();
    const int killAt = qEnvironmentVariableIntValue("RENEWAL_KILL_AT");
    ASSERT_FALSE(serial.empty());
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("RENEWAL_CA")));
    QSslConfiguration::setDefaultConfiguration(trusting);
    KeyCtrl* keys = KeyCtrl::GetInstance();
    ASSERT_EQ(keys->GetKeyCerts(), 0);
    keys->SetCurrentKey(keys->m_vecKeyData.front());
    for (const KeyData& k : keys->m_vecKeyData)
        if (k.strKeySN == serial)
            keys->SetCurrentKey(k);
    ASSERT_EQ(keys->m_curKeyData.strKeySN, serial);
    std::string sign, enc;
    for (const KeyCertData& c : keys->m_curKeyData.vecCertData)
        (c.bSignCert ? sign : enc) = c.strCertSN;
    KeyInfoSave saved; // a key left without certificates: as the panel does
    if (sign.empty() && KeyBackup::Read(KeyBackup::FilePath(serial), saved)) {
        sign = saved.strSignCertSN;
        enc = saved.strEncCertSN;
    }
    QueryThread worker;
    worker.SetRequestData(serial, sign, enc);
    ASSERT_EQ(worker.CertOrderQuery(), 0);
    RequestCertDownLoad req;
    ResponseCertDownLoad resp;
    worker.GetRequestData(req);
    worker.GetResponseData(resp);
    FormCertDown dialog;
    dialog.SetDownData(req, resp);
    dialog.show();
    QObject::connect(dialog.findChild<QProgressBar*>("progBarCertDown"), &QProgressBar::valueChanged, [&](int v) {
        if (v == killAt)
            kill(getpid(), SIGKILL);
    });
    MessageCatcher catcher;
    dialog.findChild<QLineEdit*>("edtUserPin")->setText("123456");
    dialog.findChild<QPushButton*>("btCertDown")->click();
}

} // namespace
