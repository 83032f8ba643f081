// The data requests through real WebSocket connections: field rules and
// codes as tables, results judged by outside tools (openssl, BouncyCastle),
// local time-stamp and OCSP stubs, and the safety rules for local files.
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

#include "HttpHandler.h"
#include "ServiceHarness.h"
#include "StubProcess.h"
#include "TBuffer.h"
#include "TLog.h"
#include "tirvo_crypto.h"

namespace {

// The user PIN of NOLOG001 alone; the other keys log in with 123456. Having its own value lets
// logHoldsNoSecrets search the whole log for it: a hit can come only from the loginKey requests
// that carried it.
const char kPin[] = "735194";
// 22 characters, written to a key in keyFiles and again in logHoldsNoSecrets. The log is searched
// for this text and for its Base64 form, since the requests carry the latter.
const char kSecretContent[] = "SecretFileContent-9f3a";

// Binary fields travel as Base64 text inside the JSON. A plain C string converts to QByteArray
// here, so B64("abc") covers three bytes, without the closing NUL.
QString B64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// A missing or non-text value gives an empty string and so empty bytes, not an error. A reply
// without the expected field therefore shows up one step later, when the comparison or the outside
// tool meets empty input.
QByteArray UnB64(const QJsonValue& v)
{
    return QByteArray::fromBase64(v.toString().toLatin1());
}

} // namespace

// Drives one service through one long-lived client, m_client, and compares reply codes, messages
// and data. Qt Test runs the private slots in the order they are declared, and that order matters:
// initTestCase makes four keys and logs in two, loginAndState leaves NOLOG001 logged out for
// loginGate, and files such as ca.pem and enc.der made in the work folder by one test are read by
// later ones. logHoldsNoSecrets comes last because it searches the log for values the earlier
// tests sent. A new test must leave RSA00001 and SM200001 logged in and their certificates in
// place.
class ServiceRequestsTest : public QObject {
    Q_OBJECT
private:
    // Owns the running service and its folder. The clients connect to its port, so cleanupTestCase
    // drops m_client before this one.
    std::unique_ptr<ServiceHarness> m_service;
    std::unique_ptr<WsClient> m_client;
    // The application's ID from createApply. It is the first half of every key ID the tests build,
    // so KeyID gives nothing usable before initTestCase has filled it.
    QString m_applyID;
    // Absolute path of the work folder. Requests that should succeed need absolute paths, which W
    // builds; the shell commands of Sh run in this folder and can use bare names.
    QString m_work;

    // Builds the form the service looks keys up by: application ID, colon, serial. keyLookup shows
    // what each broken variant of it returns.
    QString KeyID(const QString& serial) { return m_applyID + ":" + serial; }
    QString W(const QString& name) { return m_work + "/" + name; }

    // Sends one request on the shared connection and waits up to 60 seconds for its reply, so
    // requests made through it run one after another.
    QJsonObject Req(const QString& fun, QJsonObject args = QJsonObject())
    {
        return m_client->Request(fun, args, 60000);
    }
    // Gives -1 when the reply has no numeric code, for example when it is empty. No test expects
    // -1, so a lost reply cannot pass for success or for an expected refusal.
    static int Code(const QJsonObject& reply) { return reply.value("code").toInt(-1); }
    // Gives an empty object when "data" is absent. Looking up a field in that yields an undefined
    // value, which differs from both false and null, so a check for "valid" being false still
    // needs the field to be there.
    static QJsonObject Data(const QJsonObject& reply) { return reply.value("data").toObject(); }

    // Runs a shell command in the work folder; true on exit code 0.
    bool Sh(const QString& command, QByteArray* output = nullptr)
    {
        // The command goes through bash, so pipes, redirections, variables and && work. A
        // time-out, a crash and a non-zero exit code all count as failure.
        QProcess p;
        p.setWorkingDirectory(m_work);
        p.start("bash", {"-c", command});
        bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        // Standard output comes first and the error stream after it, whatever order the tool wrote
        // them in. Callers search this text for the tool's verdict.
        if (output)
            *output = p.readAllStandardOutput() + p.readAllStandardError();
        if (!ok)
            qWarning() << command << p.readAllStandardError();
        return ok;
    }
    // Replaces the file's whole content. The QVERIFY and QCOMPARE macros return only from this
    // helper, so after a failed write the test is marked as failed but the calling slot goes on.
    void WriteFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(W(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    }
    QByteArray ReadFile(const QString& name)
    {
        QFile f(W(name));
        // The marker keeps a missing file apart from an empty one, so a comparison with expected
        // content also proves that the file exists.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QByteArray SigningCert(const QString& serial)
    {
        // Relies on the signing certificate being first in the list. RSA00001 has two entries,
        // because initTestCase adds an encryption certificate to it.
        const QJsonArray certs = Data(Req("getCertList", {{"keyID", KeyID(serial)}})).value("certs").toArray();
        return certs.isEmpty() ? QByteArray() : UnB64(certs.first());
    }
    // The key's signing certificate as name.pem in the work folder.
    bool SigningCertPem(const QString& serial, const QString& name)
    {
        // The DER file stays beside the PEM one. verification and certificates read rsa.der
        // afterwards as the certData they send, so both files are part of what this helper
        // delivers.
        WriteFile(name + ".der", SigningCert(serial));
        return Sh(QString("openssl x509 -inform DER -in %1.der -out %1.pem").arg(name));
    }

private slots:
    void initTestCase()
    {
        // Each step below needs the one before it: the service's folder holds the work folder, the
        // keys must exist before they are enumerated, and a key ID can be built only once the
        // application ID is known.
        m_service.reset(new ServiceHarness());
        QVERIFY(m_service->IsRunning());
        m_work = m_service->Dir() + "/work";
        QVERIFY(QDir().mkpath(m_work));
        // logHoldsNoSecrets opens this same path at the end. The path is set before the first
        // request goes out, so the requests of all tests, including the logins below, are logged
        // there.
        TCommon::TLogger::SetLogFilePath(QFile::encodeName(m_service->Dir() + "/service.log").constData());
        QVERIFY(m_service->MakeKey("rsa", "RSA00001"));
        QVERIFY(m_service->MakeKey("sm2", "SM200001"));
        QVERIFY(m_service->MakeKey("rsa", "ADM00001"));
        // Made by hand instead of with MakeKey so that it gets kPin as its user PIN. It stays out
        // of the login loop below, which gives loginAndState and loginGate a key that is not
        // logged in.
        QVERIFY(m_service->SoftKey({"new", "--alg", "sm2", "--pin", kPin, "--so-pin", "12345678", "--name",
                                    "Key NOLOG001", "--serial", "NOLOG001"}));
        // An encryption pair whose private key the test knows.
        QVERIFY(Sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout enc.key -out enc.pem -subj /CN=enc -days 30"
                   " -addext keyUsage=critical,keyEncipherment 2>/dev/null"));
        // With this pair on the key, openssl can encrypt to enc.pem and the key must decrypt, and
        // the other way round openssl opens with enc.key what the service encrypted.
        // decryptAndEnvelopes uses both directions.
        QVERIFY(m_service->SoftKey({"add-enc-cert", "--serial", "RSA00001", "--pin", "123456", "--cert", W("enc.pem"),
                                    "--key", W("enc.key")}));
        // The seal goes on SM200001 only. readSeals expects exactly this one, with width 40 and
        // height 38, and an empty list from RSA00001.
        QImage picture(64, 64, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(W("seal.png")));
        QVERIFY(m_service->SoftKey({"add-seal", "--serial", "SM200001", "--picture", W("seal.png"), "--name",
                                    QString::fromUtf8("公章"), "--width", "40", "--height", "38"}));

        m_client.reset(new WsClient(m_service->Port()));
        m_applyID = Data(Req("createApply")).value("applyID").toString();
        QVERIFY(!m_applyID.isEmpty());
        // The four keys are RSA00001, SM200001, ADM00001 and NOLOG001. A test setup that adds a
        // key has to raise this number.
        QCOMPARE(Data(Req("enumKey", {{"applyID", m_applyID}})).value("keys").toArray().size(), 4);
        // Only these two are logged in for the whole run. ADM00001 is left out because
        // keyAdministration first checks the answer of a key without login and logs in by itself.
        for (const char* serial : {"RSA00001", "SM200001"})
            QCOMPARE(Code(Req("loginKey", {{"keyID", KeyID(serial)}, {"PIN", "123456"}})), 0);
    }

    void cleanupTestCase()
    {
        // The client goes first, while the service it is connected to still exists. A plain
        // destruction of the members would give the same order, since they are destroyed in
        // reverse order of declaration.
        m_client.reset();
        m_service.reset();
    }

    void keyLookup_data()
    {
        // The column holds a QJsonValue instead of text so that absent, null and number can be
        // told apart. APP stands for the application ID and is filled in by keyLookup. An absent
        // or null ID gives 607, a wrong type or no colon 605, an unknown application 604, and an
        // unknown serial 606. A second colon counts as an unknown serial, not as a broken form.
        QTest::addColumn<QJsonValue>("keyID");
        QTest::addColumn<int>("code");
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 607;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << 607;
        QTest::newRow("number") << QJsonValue(12) << 605;
        QTest::newRow("no colon") << QJsonValue("RSA00001") << 605;
        QTest::newRow("unknown application") << QJsonValue("1:RSA00001") << 604;
        QTest::newRow("unknown serial") << QJsonValue("APP:NOSUCH") << 606;
        QTest::newRow("serial case differs") << QJsonValue("APP:rsa00001") << 606;
        QTest::newRow("three parts") << QJsonValue("APP:RSA00001:X") << 606;
        QTest::newRow("found") << QJsonValue("APP:RSA00001") << 0;
    }
    void keyLookup()
    {
        QFETCH(QJsonValue, keyID);
        QFETCH(int, code);
        QJsonObject args;
        if (keyID.isString())
            keyID = keyID.toString().replace("APP", m_applyID);
        // An undefined value means that the field is left out of the request altogether, while
        // null is sent as null. Both rows expect 607.
        if (!keyID.isUndefined())
            args.insert("keyID", keyID);
        // Each row runs against five functions, so the lookup has to answer alike wherever a key
        // ID is taken, and before the function looks at its other fields.
        for (const char* fun : {"getKeyName", "loginState", "signP1", "getFileList", "initToken"}) {
            const QJsonObject reply = Req(fun, args);
            if (code != 0)
                QCOMPARE(Code(reply), code);
            else
                QVERIFY2(Code(reply) != 604 && Code(reply) != 605 && Code(reply) != 606, fun);
            // The reply must carry the request's own ID, also on failure. The "r-" prefix with the
            // function name is the ID that the client's Request gives it.
            QCOMPARE(reply.value("requestID").toString(), QString("r-") + fun);
        }
    }

    void keyInformation()
    {
        QCOMPARE(Data(Req("getKeyName", {{"keyID", KeyID("RSA00001")}})).value("keyName").toString(), QString("Key RSA00001"));
        QCOMPARE(Data(Req("getKeySerialNumber", {{"keyID", KeyID("SM200001")}})).value("keySerialNumber").toString(), QString("SM200001"));
        // These numbers are getCurrentAlgorithm's own: 2 for the RSA key and 4 for the SM2 key.
        // analyseCert reports 1 as algoType for the same RSA key's certificate, so the two fields
        // cannot share a table.
        QCOMPARE(Data(Req("getCurrentAlgorithm", {{"keyID", KeyID("RSA00001")}})).value("algoType").toInt(), 2);
        QCOMPARE(Data(Req("getCurrentAlgorithm", {{"keyID", KeyID("SM200001")}})).value("algoType").toInt(), 4);

        // Signing and encryption certificates, each a certificate openssl reads.
        const QJsonArray certs = Data(Req("getCertList", {{"keyID", KeyID("RSA00001")}})).value("certs").toArray();
        QCOMPARE(certs.size(), 2);
        for (int i = 0; i < certs.size(); ++i) {
            WriteFile("c.der", UnB64(certs[i]));
            QVERIFY(Sh("openssl x509 -inform DER -in c.der -noout"));
        }

        // Three cases: no choice of certificate gives 607, an index alone works, and an unknown
        // serial number fails even though a valid index stands beside it. The index does not step
        // in for a serial number that matches nothing.
        QCOMPARE(Code(Req("setCurrentCert", {{"keyID", KeyID("RSA00001")}})), 607);
        QCOMPARE(Code(Req("setCurrentCert", {{"keyID", KeyID("RSA00001")}, {"certIndex", 0}})), 0);
        const QJsonObject bad = Req("setCurrentCert", {{"keyID", KeyID("RSA00001")}, {"certSN", "00"}, {"certIndex", 0}});
        QVERIFY(Code(bad) != 0);
        QCOMPARE(bad.value("msg").toString(), QString("SelectCertificate Failed."));
        QVERIFY(!bad.contains("data"));
    }

    void loginAndState()
    {
        const QString key = KeyID("NOLOG001");
        // Compared as a JSON value, not through toBool, so that a missing "logined" field does not
        // pass for false.
        QCOMPARE(Data(Req("loginState", {{"keyID", key}})).value("logined"), QJsonValue(false));
        const QJsonObject wrong = Req("loginKey", {{"keyID", key}, {"PIN", "000000"}});
        QVERIFY(Code(wrong) != 0);
        QCOMPARE(wrong.value("msg").toString(), QString("Login Failed"));
        // A failed login still returns data, with the tries that are left. The value 5 is the
        // count after exactly one wrong PIN, so a second wrong attempt on this key before this
        // line would break the check.
        QCOMPARE(Data(wrong).value("retrycount").toInt(), 5);
        QCOMPARE(Code(Req("loginKey", {{"keyID", key}, {"PIN", kPin}})), 0);
        QCOMPARE(Data(Req("loginState", {{"keyID", key}})).value("logined"), QJsonValue(true));
        // The logout is more than a check of logoutKey: loginGate needs this key logged out.
        QCOMPARE(Code(Req("logoutKey", {{"keyID", key}})), 0);
        QCOMPARE(Data(Req("loginState", {{"keyID", key}})).value("logined"), QJsonValue(false));
    }

    void readSeals()
    {
        // A key without seals must answer with an empty array. Comparing against the array itself,
        // not its size, makes an absent field fail.
        QCOMPARE(Data(Req("readSeals", {{"keyID", KeyID("RSA00001")}})).value("Seals"), QJsonValue(QJsonArray()));
        // Sent and received as raw text, because parsing would hide what is checked here: the
        // exact reply, with its members in alphabetical order, no blanks, and Chinese text as
        // plain UTF-8 instead of escapes.
        const QString raw = m_client->Call(QString(R"({"fun":"readSeals","arguments":{"requestID":"s","keyID":"%1"}})").arg(KeyID("SM200001")));
        QRegularExpression form(QString::fromUtf8(R"re(^\{"code":0,"data":\{"Seals":\[\{"height":38,"image":"([A-Za-z0-9+/=]+)","name":"公章","width":40\}\]\},"msg":"操作成功","requestID":"s"\}$)re"));
        QRegularExpressionMatch m = form.match(raw);
        QVERIFY2(m.hasMatch(), qPrintable(raw.left(300)));
        // The first four bytes of a PNG file. They show that the image field holds the picture
        // file's bytes in Base64 and not, say, a path.
        QVERIFY(QByteArray::fromBase64(m.captured(1).toLatin1()).startsWith("\x89PNG"));
    }

    void keyFiles()
    {
        const QString key = KeyID("SM200001");
        QCOMPARE(Data(Req("getFileList", {{"keyID", key}})).value("files"), QJsonValue(QJsonArray()));
        // Absent and null content count as not given (607); empty text, text that is not Base64
        // and a number count as given but unusable (608). The same split returns in signInputs and
        // fieldCases.
        struct Case {
            QJsonValue content;
            int code;
        } cases[] = {{QJsonValue(QJsonValue::Undefined), 607}, {QJsonValue(QJsonValue::Null), 607},
                     {QJsonValue(""), 608},                   {QJsonValue("!!!"), 608},
                     {QJsonValue(12), 608}};
        for (const Case& c : cases) {
            QJsonObject args{{"keyID", key}, {"fileName", "a.txt"}};
            if (!c.content.isUndefined())
                args.insert("fileContent", c.content);
            QCOMPARE(Code(Req("writeFile", args)), c.code);
        }
        QCOMPARE(Code(Req("writeFile", {{"keyID", key}, {"fileName", "a.txt"}, {"fileContent", B64(kSecretContent)}})), 0);
        QCOMPARE(Data(Req("getFileList", {{"keyID", key}})).value("files"), QJsonValue(QJsonArray{"a.txt"}));
        // The whole data object is compared, so an extra member would fail too. fileSize is that
        // of the decoded content: sizeof counts the closing NUL, hence 23 - 1 = 22.
        QCOMPARE(Data(Req("readFile", {{"keyID", key}, {"fileName", "a.txt"}})),
                 QJsonObject({{"fileName", "a.txt"}, {"fileContent", B64(kSecretContent)}, {"fileSize", int(sizeof kSecretContent - 1)}}));
        const QJsonObject missing = Req("readFile", {{"keyID", key}, {"fileName", "none"}});
        QVERIFY(Code(missing) != 0);
        QCOMPARE(missing.value("msg").toString(), QString("ReadFile Failed."));
        // The first delete succeeds, and the same request again must fail because the file is
        // gone. That also leaves SM200001 without files, as it was at the start.
        QCOMPARE(Code(Req("deleteFile", {{"keyID", key}, {"fileName", "a.txt"}})), 0);
        QCOMPARE(Req("deleteFile", {{"keyID", key}, {"fileName", "a.txt"}}).value("msg").toString(), QString("DeleteFile Failed."));

        const QJsonObject random = Data(Req("generateRandom", {{"keyID", key}, {"len", 16}}));
        QCOMPARE(random.value("len"), QJsonValue(16));
        QCOMPARE(UnB64(random.value("content")).size(), 16);
        // Without "len" there is no default length; the request fails with the function's own
        // message.
        QCOMPARE(Req("generateRandom", {{"keyID", key}}).value("msg").toString(), QString("GenerateRandom Failed."));
        // Type 2 gives 16 bytes. The symmetric test uses 2 as encType for SM4, whose keys have
        // that length.
        const QJsonObject symm = Data(Req("generateSymmKey", {{"keyID", key}, {"symmKeyType", 2}}));
        QCOMPARE(symm.value("symmKeyType"), QJsonValue(2));
        QCOMPARE(UnB64(symm.value("content")).size(), 16);
    }

    void keyAdministration()
    {
        const QString key = KeyID("ADM00001");
        // Neither keyType nor keyLength is given. The message has two blanks before "Failed.",
        // while the next request, which has all fields, gets one blank. The tests compare the text
        // exactly, so the two spellings tell the two refusals apart.
        QJsonObject noType = Req("generatePkcs10", {{"keyID", key}, {"algoType", 1}, {"subject", "CN=adm"}});
        QCOMPARE(Code(noType), 0x4000012);
        QCOMPARE(noType.value("msg").toString(), QString("GenerateP10  Failed."));
        // Not logged in: the key's own answer.
        QCOMPARE(Req("generatePkcs10", {{"keyID", key}, {"algoType", 1}, {"subject", "CN=adm"}, {"keyType", 1}, {"keyLength", 2048}})
                     .value("msg").toString(), QString("GenerateP10 Failed."));
        // Same request with keyType 3, which asks for two requests at once, as the call after the
        // login shows. Without login it is refused with the two-blank message, unlike keyType 1.
        QCOMPARE(Req("generatePkcs10", {{"keyID", key}, {"algoType", 1}, {"subject", "CN=adm"}, {"keyType", 3}, {"keyLength", 2048}})
                     .value("msg").toString(), QString("GenerateP10  Failed."));
        QCOMPARE(Code(Req("loginKey", {{"keyID", key}, {"PIN", "123456"}})), 0);
        QCOMPARE(Code(Req("deleteCerts", {{"keyID", key}})), 0);
        QCOMPARE(Data(Req("getCertList", {{"keyID", key}})).value("certs"), QJsonValue(QJsonArray()));
        // Deleting is not repeatable: with no certificate left, the second call is an error and
        // not a silent success.
        QCOMPARE(Req("deleteCerts", {{"keyID", key}}).value("msg").toString(), QString("Delete Certificate Failed."));
        QJsonObject one = Data(Req("generatePkcs10", {{"keyID", key}, {"algoType", 1}, {"subject", "CN=adm"}, {"keyType", 1}, {"keyLength", 2048}}));
        // Comparing the list of names shows that keyType 1 returns the signing request and nothing
        // else. keys() is sorted, so for keyType 3 below encP10 comes before signP10.
        QCOMPARE(one.keys(), QStringList{"signP10"});
        WriteFile("p10.der", UnB64(one.value("signP10")));
        // openssl checks the request's signature on itself, which proves that the key pair in the
        // request belongs together.
        QVERIFY(Sh("openssl req -inform DER -in p10.der -verify -noout"));
        QJsonObject both = Data(Req("generatePkcs10", {{"keyID", key}, {"algoType", 1}, {"subject", "CN=adm"}, {"keyType", 3}, {"keyLength", 2048}}));
        QCOMPARE(both.keys(), QStringList({"encP10", "signP10"}));

        QCOMPARE(Req("installCerts", {{"keyID", key}, {"signP7b", "!!"}}).value("msg").toString(), QString("Install Certificate Failed."));
        // A wrong administrator PIN must leave the user PIN as it was. The right one then sets
        // 222222, and the login that follows proves the new PIN took effect.
        QCOMPARE(Req("resetUserPIN", {{"keyID", key}, {"soPIN", "87654321"}, {"userPIN", "222222"}}).value("msg").toString(),
                 QString("Unlock user pin Failed."));
        QCOMPARE(Code(Req("resetUserPIN", {{"keyID", key}, {"soPIN", "12345678"}, {"userPIN", "222222"}})), 0);
        QCOMPARE(Code(Req("loginKey", {{"keyID", key}, {"PIN", "222222"}})), 0);
        QCOMPARE(Req("initToken", {{"keyID", key}, {"tokenName", "x"}, {"soPIN", "00000000"}, {"userPIN", "333333"}})
                     .value("msg").toString(), QString("Key Format Failed."));
        // Formatting replaces the key's name, PINs and content, so it stands at the end of this
        // test. No later test uses ADM00001.
        QCOMPARE(Code(Req("initToken", {{"keyID", key}, {"tokenName", "Fresh"}, {"soPIN", "12345678"}, {"userPIN", "333333"}})), 0);
    }

    void loginGate()
    {
        // The requests hold nothing but the key ID. On a logged-in key signP1 and signP7 would
        // answer 607 for the missing data, so this code shows that the login is checked first.
        // 67108897 is 0x4000021.
        for (const char* fun : {"signP1", "signP7", "dataDecrypt", "dataDecEnvelop"}) {
            const QJsonObject reply = Req(fun, {{"keyID", KeyID("NOLOG001")}});
            QCOMPARE(Code(reply), 67108897);
            QCOMPARE(reply.value("msg").toString(), QString::fromUtf8("密钥未登录！"));
        }
        // Data to sign, good or bad, does not get past a key that is not logged in.
        for (const char* data : {"YWJj", "QQ=A"}) {
            const QJsonObject reply = Req("signP1", {{"keyID", KeyID("NOLOG001")}, {"plaintextData", data}});
            QCOMPARE(Code(reply), 67108897);
            QCOMPARE(reply.value("msg").toString(), QString::fromUtf8("密钥未登录！"));
        }
    }

    void signInputs_data()
    {
        // Rows shared by both signing functions come from the loop; the rows after it are where
        // they differ. A lone plaintextSize does not count as data, so it gives 607 like an empty
        // request. An empty plaintextFile is the notable difference: signP1 treats it as not given
        // (607), signP7 as a bad path (610).
        QTest::addColumn<QString>("fun");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<int>("code");
        for (const char* fun : {"signP1", "signP7"}) {
            QTest::addRow("%s nothing", fun) << fun << QJsonObject() << 607;
            QTest::addRow("%s empty data", fun) << fun << QJsonObject{{"plaintextData", ""}} << 608;
            QTest::addRow("%s number data", fun) << fun << QJsonObject{{"plaintextData", 12}} << 608;
            QTest::addRow("%s bad Base64", fun) << fun << QJsonObject{{"plaintextData", "QQ=A"}} << 608;
            QTest::addRow("%s size only", fun) << fun << QJsonObject{{"plaintextSize", 3}} << 607;
            QTest::addRow("%s relative file", fun) << fun << QJsonObject{{"plaintextFile", "data.bin"}} << 610;
            QTest::addRow("%s folder", fun) << fun << QJsonObject{{"plaintextFile", "/"}} << 610;
            QTest::addRow("%s missing file", fun) << fun << QJsonObject{{"plaintextFile", "/nonexistent/x"}} << 610;
        }
        QTest::addRow("signP1 empty file text") << "signP1" << QJsonObject{{"plaintextFile", ""}} << 607;
        QTest::addRow("signP1 null file") << "signP1" << QJsonObject{{"plaintextFile", QJsonValue::Null}} << 607;
        QTest::addRow("signP7 empty file text") << "signP7" << QJsonObject{{"plaintextFile", ""}} << 610;
        QTest::addRow("dataDecrypt nothing") << "dataDecrypt" << QJsonObject() << 607;
        QTest::addRow("dataDecrypt bad data") << "dataDecrypt" << QJsonObject{{"ciphertextData", "%%"}} << 608;
        QTest::addRow("dataDecrypt missing file") << "dataDecrypt" << QJsonObject{{"ciphertextFile", "/nonexistent/x"}} << 610;
        QTest::addRow("dataDecEnvelop nothing") << "dataDecEnvelop" << QJsonObject() << 607;
        QTest::addRow("dataDecEnvelop missing apart file") << "dataDecEnvelop"
            << QJsonObject{{"filePathEnvelop", "/nonexistent/e"}, {"filePathEncrypt", "/nonexistent/x"}} << 610;
    }
    void signInputs()
    {
        QFETCH(QString, fun);
        QFETCH(QJsonObject, args);
        QFETCH(int, code);
        // With the work folder as current folder and data.bin in it, the relative path in the
        // table names a file that exists. The 610 it gets is therefore due to the path being
        // relative and not to a missing file.
        QDir::setCurrent(m_work);
        WriteFile("data.bin", "relative");
        // RSA00001 is logged in since initTestCase, so the login check does not hide the field
        // codes that the table expects.
        args.insert("keyID", KeyID("RSA00001"));
        QCOMPARE(Code(Req(fun, args)), code);
    }

    // Missing, null, mistyped and broken fields of the requests without a key.
    void fieldCases_data()
    {
        QTest::addColumn<QString>("fun");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<int>("code");
        const QJsonValue null(QJsonValue::Null);
        const QString abc = B64("abc");
        QTest::newRow("Digest null data") << "Digest" << QJsonObject{{"dataContent", null}} << 607;
        QTest::newRow("Digest number data") << "Digest" << QJsonObject{{"dataContent", 5}} << 608;
        QTest::newRow("Digest null file") << "Digest" << QJsonObject{{"filePath", null}} << 607;
        QTest::newRow("Digest relative file") << "Digest" << QJsonObject{{"filePath", "abc.txt"}} << 610;
        QTest::newRow("symmEncrypt null key") << "symmEncrypt" << QJsonObject{{"symmKey", null}, {"dataContent", abc}} << 608;
        QTest::newRow("symmEncrypt key only") << "symmEncrypt" << QJsonObject{{"symmKey", abc}} << 607;
        QTest::newRow("symmEncrypt bad data") << "symmEncrypt" << QJsonObject{{"symmKey", abc}, {"dataContent", "*"}} << 608;
        QTest::newRow("symmEncrypt missing file") << "symmEncrypt" << QJsonObject{{"symmKey", abc}, {"filePath", "/nonexistent"}} << 610;
        QTest::newRow("dataEncrypt null cert") << "dataEncrypt" << QJsonObject{{"certData", null}, {"plaintextData", abc}} << 608;
        QTest::newRow("dataEncrypt bad data") << "dataEncrypt" << QJsonObject{{"certData", abc}, {"plaintextData", ""}} << 608;
        QTest::newRow("dataEnvelope cert only") << "dataEnvelope" << QJsonObject{{"certData", abc}} << 607;
        QTest::newRow("dataEnvelope folder") << "dataEnvelope" << QJsonObject{{"certData", abc}, {"plaintextFile", "/"}} << 610;
        QTest::newRow("signedVerifyP1 null signature") << "signedVerifyP1" << QJsonObject{{"certData", abc}, {"signature", null}, {"plaintextData", abc}} << 608;
        QTest::newRow("signedVerifyP1 bad data") << "signedVerifyP1" << QJsonObject{{"certData", abc}, {"signature", abc}, {"plaintextData", 1}} << 608;
        QTest::newRow("signedVerifyP7 nothing") << "signedVerifyP7" << QJsonObject() << 607;
        QTest::newRow("signedVerifyP7 bad signature") << "signedVerifyP7" << QJsonObject{{"signatureData", "=="}, {"plaintextData", abc}} << 608;
        QTest::newRow("signedVerifyP7 relative signature file") << "signedVerifyP7" << QJsonObject{{"signatureFile", "x.p7"}, {"plaintextData", abc}} << 610;
        QTest::newRow("signatureVerify null") << "signatureVerify" << QJsonObject{{"signatureData", null}} << 607;
        QTest::newRow("certVerify no cert") << "certVerify" << QJsonObject{{"rootCert", abc}} << 608;
        // The one row that succeeds. A null ocsp counts as not given, and with neither root nor
        // responder named the request returns 0, even though the three bytes "abc" are no
        // certificate.
        QTest::newRow("certVerify null ocsp") << "certVerify" << QJsonObject{{"certData", abc}, {"ocsp", null}} << 0;
        QTest::newRow("certVerify bad crl") << "certVerify" << QJsonObject{{"certData", abc}, {"clrData", 3}} << 608;
        QTest::newRow("analyseCert number") << "analyseCert" << QJsonObject{{"certData", 7}} << 608;
        QTest::newRow("timestampSign null url") << "timestampSign" << QJsonObject{{"hashID", 0}, {"dataContent", abc}, {"timestampUrl", null}} << 608;
        // Nothing has to listen at this address: the missing hashID is reported before a
        // connection matters.
        QTest::newRow("timestampSign no hash") << "timestampSign" << QJsonObject{{"dataContent", abc}, {"timestampUrl", "http://127.0.0.1:1/"}} << 608;
    }
    void fieldCases()
    {
        QFETCH(QString, fun);
        QFETCH(QJsonObject, args);
        QFETCH(int, code);
        const QJsonObject reply = Req(fun, args);
        QCOMPARE(Code(reply), code);
        // Ties "data" to success in both directions: a refused request must not carry it, and a
        // successful one must, even when it has nothing to report, as in the certVerify row.
        QCOMPARE(reply.contains("data"), code == 0);
    }

    void rsaSignP7ByOpenssl()
    {
        // The certificate of the authority that issued the RSA key's certificate. It stays in the
        // work folder as ca.pem, and the certificates test converts it for its root check, so this
        // test must run before that one.
        QVERIFY(Sh("cp $TIRVO_KEY_ROOT/.ca/rsa-ca.cer.pem ca.pem"));
        const QByteArray data = "data signed by the service\n";
        WriteFile("p7.txt", data);
        const QString key = KeyID("RSA00001");
        // Two defaults in one request: without "detached" the signature leaves the content out,
        // and a target path has no effect when the data came inline. The signature is in the reply
        // and no file appears.
        const QJsonObject detached = Req("signP7", {{"keyID", key}, {"plaintextData", B64(data)}, {"targetFilePath", W("unused.p7")}});
        QCOMPARE(Code(detached), 0);
        QVERIFY(!QFile::exists(W("unused.p7")));
        WriteFile("detached.p7", UnB64(Data(detached).value("signature")));
        // -content supplies the data that the detached signature lacks, -binary keeps openssl from
        // converting line ends before hashing, and -purpose any lifts the demand for an e-mail
        // certificate.
        QVERIFY(Sh("openssl cms -verify -binary -inform DER -in detached.p7 -content p7.txt -CAfile ca.pem -purpose any -out /dev/null"));

        // Both values must give an attached signature. The text "true" is not a JSON boolean and
        // so counts as false. No -content is passed below: openssl has to find the data inside the
        // signature and write it out.
        for (const QJsonValue& flag : {QJsonValue(false), QJsonValue("true")}) {
            const QJsonObject attached = Req("signP7", {{"keyID", key}, {"plaintextData", B64(data)}, {"detached", flag}});
            WriteFile("attached.p7", UnB64(Data(attached).value("signature")));
            QVERIFY(Sh("openssl cms -verify -binary -inform DER -in attached.p7 -CAfile ca.pem -purpose any -out content.out"));
            QCOMPARE(ReadFile("content.out"), data);
        }

        // File in, signature to a file beside it.
        const QJsonObject toFile = Req("signP7", {{"keyID", key}, {"plaintextFile", W("p7.txt")}, {"targetFilePath", W("file.p7")}});
        // With a target file the data holds the path alone; the signature itself is not repeated
        // in the reply.
        QCOMPARE(Data(toFile), QJsonObject({{"targetFilePath", W("file.p7")}}));
        QVERIFY(Sh("openssl cms -verify -binary -inform DER -in file.p7 -content p7.txt -CAfile ca.pem -purpose any -out /dev/null"));
        // ... and without a target, in the reply.
        const QJsonObject inReply = Req("signP7", {{"keyID", key}, {"plaintextFile", W("p7.txt")}});
        WriteFile("reply.p7", UnB64(Data(inReply).value("signature")));
        QVERIFY(Sh("openssl cms -verify -binary -inform DER -in reply.p7 -content p7.txt -CAfile ca.pem -purpose any -out /dev/null"));
    }

    void refusedTargets()
    {
        WriteFile("p7.txt", "x");
        WriteFile("victim", "precious");
        // Removed first because QFile::link does not replace an existing name.
        QFile::remove(W("link.p7"));
        QVERIFY(QFile::link(W("victim"), W("link.p7")));
        // A relative target that was wrongly accepted would land in this folder, where the check
        // for relative.p7 at the end looks for it.
        QDir::setCurrent(m_work);
        const QString key = KeyID("RSA00001");
        // Three kinds of refused target: a symbolic link, a relative path and a folder that does
        // not exist. All give 611, the code for outputs, while a bad input path gives 610.
        QCOMPARE(Code(Req("signP7", {{"keyID", key}, {"plaintextFile", W("p7.txt")}, {"targetFilePath", W("link.p7")}})), 611);
        QCOMPARE(Code(Req("signP7", {{"keyID", key}, {"plaintextFile", W("p7.txt")}, {"targetFilePath", "relative.p7"}})), 611);
        QCOMPARE(Code(Req("signP7", {{"keyID", key}, {"plaintextFile", W("p7.txt")}, {"targetFilePath", W("nofolder/x.p7")}})), 611);
        // Outputs the library writes are checked the same way.
        QVERIFY(Sh("openssl x509 -in enc.pem -outform DER -out enc.der"));
        // The DER file made here is also read by nothingThroughAnotherAccountsLink and
        // outputNamesAndModes, which do not make it themselves.
        const QString cert = B64(ReadFile("enc.der"));
        QCOMPARE(Code(Req("dataEncrypt", {{"certData", cert}, {"plaintextFile", W("p7.txt")}, {"targetFilePath", W("link.p7")}})), 611);
        QCOMPARE(Code(Req("dataEncrypt", {{"certData", cert}, {"plaintextFile", W("p7.txt")}, {"targetFilePath", "relative.p7"}})), 611);
        QCOMPARE(Code(Req("dataEnvelope", {{"certData", cert}, {"plaintextFile", W("p7.txt")}, {"targetFilePath", W("link.p7")}})), 611);
        // Only the second of the two targets is bad. Since ok.env must not exist afterwards, both
        // targets have to be checked before the first one is written.
        QCOMPARE(Code(Req("dataEnvelope", {{"certData", cert}, {"plaintextFile", W("p7.txt")}, {"split", true},
                                          {"targetFilePath", W("ok.env")}, {"targetFilePathEncrypt", W("link.p7")}})), 611);
        QCOMPARE(Code(Req("symmEncrypt", {{"symmKey", B64(QByteArray(32, 'k'))}, {"encrypt", true}, {"filePath", W("p7.txt")},
                                         {"targetFilePath", "relative.p7"}})), 611);
        QCOMPARE(Code(Req("dataDecEnvelop", {{"keyID", key}, {"filePathEnvelop", W("p7.txt")}, {"targetFilePath", W("link.p7")}})), 611);
        // Any failure will do here. The input, the single byte "x", is no valid ciphertext either,
        // so the test leaves open which of the two problems is reported.
        QCOMPARE(Code(Req("dataDecrypt", {{"keyID", key}, {"ciphertextFile", W("p7.txt")}, {"targetFilePath", W("link.p7")}})) != 0, true);
        QVERIFY(!QFile::exists(W("ok.env")));
        QCOMPARE(ReadFile("victim"), QByteArray("precious"));
        QVERIFY(!QFile::exists(W("relative.p7")));
        // No refused request may leave a temporary file behind. The same pattern is checked at the
        // end of outputNamesAndModes, after successful writes.
        QCOMPARE(QDir(m_work).entryList({"*.tmp*"}), QStringList());
    }

    // Another account's link in a shared sticky folder, pointing at the
    // user's own folder: no request reads or replaces the file behind it,
    // whichever writer (the service's or the library's) would write it.
    void nothingThroughAnotherAccountsLink()
    {
        // Giving a link to another account needs root. Without it the test says so and ends as
        // passed, having checked nothing.
        if (geteuid() != 0) {
            qInfo("not root: no link of another account could be made here (LocalFiles."
                  "NoFileThroughAnotherAccountsLinkOrFolder tries one in a user namespace)");
            return;
        }
        QVERIFY(QDir().mkpath(W("mine/out")) && QDir().mkpath(W("shared")));
        // 01777 is the mode of a folder like /tmp: everyone may create entries, and the sticky bit
        // lets only an entry's owner remove or rename it.
        QVERIFY(chmod(QFile::encodeName(W("shared")).constData(), 01777) == 0);
        WriteFile("mine/out/report.bin", "precious");
        WriteFile("plain.txt", "plain");
        QFile::remove(W("shared/proj"));
        QVERIFY(QFile::link(W("mine"), W("shared/proj")));
        // lchown changes the owner of the link itself; chown would follow it and change the folder
        // "mine". 65534 merely has to differ from root.
        QVERIFY(lchown(QFile::encodeName(W("shared/proj")).constData(), 65534, 65534) == 0);
        // The link is in the middle of the path: shared/proj leads to mine, so the path ends at
        // mine/out/report.bin. The last part is an ordinary file, and a check of that part alone
        // would find no link. Each folder on the way has to be looked at.
        const QString through = W("shared/proj/out/report.bin");
        const QString key = KeyID("RSA00001");
        QCOMPARE(Code(Req("symmEncrypt", {{"encType", 2}, {"encrypt", true}, {"symmKey", B64(QByteArray(16, 'k'))},
                                         {"filePath", W("plain.txt")}, {"targetFilePath", through}})), 611);
        QCOMPARE(Code(Req("signP7", {{"keyID", key}, {"plaintextFile", W("plain.txt")}, {"targetFilePath", through}})), 611);
        QCOMPARE(Code(Req("dataEnvelope", {{"certData", B64(ReadFile("enc.der"))}, {"plaintextFile", W("plain.txt")},
                                          {"targetFilePath", through}})), 611);
        // Reading is refused as well as writing, with 610 instead of 611.
        QCOMPARE(Code(Req("Digest", {{"hashID", 1}, {"filePath", through}})), 610);
        QCOMPARE(Code(Req("signP7", {{"keyID", key}, {"plaintextFile", through}})), 610);
        QCOMPARE(ReadFile("mine/out/report.bin"), QByteArray("precious"));
        // Only the original file may be there: this also catches a temporary file that was created
        // behind the link before the request was refused.
        QCOMPARE(QDir(W("mine/out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"report.bin"});
        // Root's own link to the same folder is followed.
        QFile::remove(W("shared/root"));
        // The counterpart: same folder, same target, but the link belongs to the account that runs
        // the service. This shows that the refusals above depend on who owns the link, and that
        // links on the way are not banned as such.
        QVERIFY(QFile::link(W("mine"), W("shared/root")));
        QCOMPARE(Code(Req("signP7", {{"keyID", key}, {"plaintextFile", W("plain.txt")},
                                     {"targetFilePath", W("shared/root/out/report.bin")}})), 0);
        QVERIFY(ReadFile("mine/out/report.bin") != "precious");
    }

    // Outputs through the service's writer (signP7) and the library's
    // (symmEncrypt): the name the system sees is the name given, a file
    // replaced keeps its mode, a name near the limit works, and a folder
    // that cannot be written is the page's fault.
    void outputNamesAndModes()
    {
        WriteFile("out-in.txt", "plain");
        const QString key = KeyID("RSA00001");
        const QJsonObject symm{{"encType", 2}, {"encrypt", true}, {"symmKey", B64(QByteArray(16, 'k'))},
                               {"filePath", W("out-in.txt")}};
        const QJsonObject p7{{"keyID", key}, {"plaintextFile", W("out-in.txt")}};
        // Takes the arguments by value, so symm and p7 stay without a target and can be reused for
        // each case.
        auto to = [](QJsonObject args, const QString& target) {
            args.insert("targetFilePath", target);
            return args;
        };
        // A JSON string may hold U+0000, but a C path ends there. Passed on unchecked, the system
        // would see only ".../nul" and create that file, which is what the check after the two
        // requests looks for.
        const QString nul = W("nul") + QChar(0) + "tail";
        QCOMPARE(Code(Req("symmEncrypt", to(symm, nul))), 611);
        QCOMPARE(Code(Req("signP7", to(p7, nul))), 611);
        QVERIFY(!QFile::exists(W("nul")));
        for (const char* fun : {"symmEncrypt", "signP7"}) {
            const QJsonObject& args = QString(fun) == "symmEncrypt" ? symm : p7;
            // 0644 and 0640.
            for (QFileDevice::Permissions mode :
                 {QFileDevice::Permissions(0x6644), QFileDevice::Permissions(0x6640)}) {
                // In Qt's permission flags each hex digit is one class: owner, user, group, other.
                // So 0x6644 is rw for owner and user, r for group and others. An output that
                // replaces a file must keep these bits, and the changed content shows that it was
                // really written.
                const QString kept = W(QString("kept-%1").arg(fun));
                WriteFile(QString("kept-%1").arg(fun), "old");
                QVERIFY(QFile::setPermissions(kept, mode));
                QCOMPARE(Code(Req(fun, to(args, kept))), 0);
                QCOMPARE(QFile::permissions(kept), mode);
                QVERIFY(ReadFile(QString("kept-%1").arg(fun)) != "old");
            }
            // Another account's file (0666) gives its mode to no output of
            // the user's: the output is 0600.
            if (geteuid() == 0) {
                const QString foreign = W(QString("foreign-%1").arg(fun));
                WriteFile(QString("foreign-%1").arg(fun), "old");
                // The file's owner is now 65534 while the test runs as root. Keeping its 0666
                // would make the user's output writable for everyone, so the expected value is
                // 0x6600, read and write for the owner only.
                QVERIFY(chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);
                QVERIFY(chmod(QFile::encodeName(foreign).constData(), 0666) == 0);
                QCOMPARE(Code(Req(fun, to(args, foreign))), 0);
                QCOMPARE(QFile::permissions(foreign), QFileDevice::Permissions(0x6600));
            } else {
                qInfo("not root: no file of another account could be replaced here (TFile.ReplacedModeOnlyOfOwnFiles "
                      "checks the rule against a file of root)");
            }
            // 255 bytes, in ASCII and in three-byte characters (84 of them
            // are 252 bytes).
            for (const QString& name : {QString(255 - 5, QChar('n')) + fun[0] + ".out",
                                        QString(84, QChar(0x5370)) + fun[0] + "."}) {
                // The first name has 250 + 1 + 4 = 255 bytes, the usual Linux limit for one name;
                // the second has 252 + 2 = 254 bytes in only 86 characters. A writer that forms
                // its temporary name by adding to the target's name would go over the limit.
                QCOMPARE(Code(Req(fun, to(args, W(name)))), 0);
                QVERIFY(QFileInfo(W(name)).size() > 0);
                // fun[0] is "s" for both functions, so they use the same two names. Removing the
                // file makes the second function create it instead of replacing it.
                QFile::remove(W(name));
            }
            // Even root cannot create files in /proc, so this case works for any account, where a
            // folder without write permission would not stop root.
            QCOMPARE(Code(Req(fun, to(args, "/proc/tirvo-output"))), 611);
        }
        QCOMPARE(Code(Req("dataEnvelope", {{"certData", B64(ReadFile("enc.der"))}, {"plaintextFile", W("out-in.txt")},
                                          {"targetFilePath", "/proc/tirvo-output"}})), 611);
        QCOMPARE(QDir(m_work).entryList({"*.tmp*"}), QStringList());
    }

    void sm2SignP1ByPkeyutl()
    {
        QVERIFY(SigningCertPem("SM200001", "sm2"));
        const QString key = KeyID("SM200001");
        // -rawin with -digest sm3 makes openssl hash the file itself, so the signature must cover
        // the plain data and not a digest passed in. The distid is the customary SM2 default
        // identity; it enters the hash, so a different one on either side makes the check fail.
        const QString verify = "openssl pkeyutl -verify -certin -inkey sm2.pem -rawin -digest sm3 -in %1 -sigfile %2"
                               " -pkeyopt distid:1234567812345678";
        WriteFile("small.txt", "abc");
        WriteFile("p1.sig", UnB64(Data(Req("signP1", {{"keyID", key}, {"plaintextData", B64("abc")}})).value("signature")));
        QVERIFY(Sh(verify.arg("small.txt", "p1.sig")));
        // One byte past the first chunk: two updates.
        QByteArray big(10485761, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 + (i >> 12));
        WriteFile("big.bin", big);
        // plaintextData is null here and must count as not given, so that the file is used. An
        // empty text in its place would be refused with 608.
        const QJsonObject reply = Req("signP1", {{"keyID", key}, {"plaintextFile", W("big.bin")}, {"plaintextData", QJsonValue::Null}});
        QCOMPARE(Code(reply), 0);
        WriteFile("big.sig", UnB64(Data(reply).value("signature")));
        QVERIFY(Sh(verify.arg("big.bin", "big.sig")));
        // An empty file is valid input and gets a signature, whereas empty plaintextData is
        // refused with 608.
        WriteFile("empty.bin", "");
        WriteFile("empty.sig", UnB64(Data(Req("signP1", {{"keyID", key}, {"plaintextFile", W("empty.bin")}})).value("signature")));
        QVERIFY(Sh(verify.arg("empty.bin", "empty.sig")));
        // Data wins over a file.
        const QJsonObject both = Req("signP1", {{"keyID", key}, {"plaintextData", B64("abc")}, {"plaintextFile", "/nonexistent"}});
        WriteFile("both.sig", UnB64(Data(both).value("signature")));
        QVERIFY(Sh(verify.arg("small.txt", "both.sig")));
    }

    void sm2SignP7ByBouncyCastle()
    {
        const QByteArray data = QString::fromUtf8("国密签名数据").toUtf8();
        WriteFile("sm2data.txt", data);
        const QJsonObject reply = Req("signP7", {{"keyID", KeyID("SM200001")}, {"plaintextData", B64(data)}});
        WriteFile("sm2.p7", UnB64(Data(reply).value("signature")));
        QByteArray out;
        QVERIFY(Sh(QString(TIRVO_SHARED_DIR) + "/tools/bc-check/bc-check --strict cms sm2.p7 sm2data.txt", &out));
        // Both conditions are needed, because "INVALID" itself contains "VALID".
        QVERIFY2(out.contains("VALID") && !out.contains("INVALID"), out.constData());
    }

    void decryptAndEnvelopes()
    {
        const QString key = KeyID("RSA00001");
        const QByteArray secret = "envelope plaintext";
        WriteFile("plain.txt", secret);

        // openssl encrypts with the public key from enc.pem, and the service has to decrypt with
        // the private key that initTestCase put on RSA00001.
        QVERIFY(Sh("openssl pkeyutl -encrypt -certin -inkey enc.pem -in plain.txt -out cipher.bin"));
        QCOMPARE(UnB64(Data(Req("dataDecrypt", {{"keyID", key}, {"ciphertextData", B64(ReadFile("cipher.bin"))}})).value("plaintextData")), secret);
        QCOMPARE(Code(Req("dataDecrypt", {{"keyID", key}, {"ciphertextFile", W("cipher.bin")}, {"targetFilePath", W("dec.txt")}})), 0);
        QCOMPARE(ReadFile("dec.txt"), secret);
        // File input needs a target file; without one the request gives 611. signP7 differs here
        // and returns its result in the reply.
        QCOMPARE(Code(Req("dataDecrypt", {{"keyID", key}, {"ciphertextFile", W("cipher.bin")}})), 611);

        QVERIFY(Sh("openssl x509 -in enc.pem -outform DER -out enc.der"));
        const QString certData = B64(ReadFile("enc.der"));
        // Envelope to a certificate: openssl opens it, and so does the key.
        const QJsonObject env = Data(Req("dataEnvelope", {{"certData", certData}, {"plaintextData", B64(secret)}}));
        WriteFile("env.der", UnB64(env.value("contentEnvelop")));
        QVERIFY(Sh("openssl cms -decrypt -inform DER -in env.der -recip enc.pem -inkey enc.key -out env.out"));
        QCOMPARE(ReadFile("env.out"), secret);
        // The empty contentEncrypt must count as not given: the envelope holds its own content,
        // and the request must not fail over the empty field.
        QCOMPARE(UnB64(Data(Req("dataDecEnvelop", {{"keyID", key}, {"contentEnvelop", env.value("contentEnvelop")}, {"contentEncrypt", ""}})).value("dataContent")), secret);

        // Split: the encrypted content travels apart.
        const QJsonObject split = Data(Req("dataEnvelope", {{"certData", certData}, {"plaintextData", B64(secret)}, {"split", true}}));
        // This member exists only for a split envelope. The envelope alone then lacks the
        // encrypted content, so dataDecEnvelop below gets both parts.
        QVERIFY(split.contains("contentEncrypt"));
        QCOMPARE(UnB64(Data(Req("dataDecEnvelop", {{"keyID", key}, {"contentEnvelop", split.value("contentEnvelop")},
                                                   {"contentEncrypt", split.value("contentEncrypt")}})).value("dataContent")), secret);

        // Files: envelope written by the service, opened by openssl and by the key.
        QCOMPARE(Data(Req("dataEnvelope", {{"certData", certData}, {"plaintextFile", W("plain.txt")}, {"targetFilePath", W("file.env")}})),
                 QJsonObject({{"targetFilePath", W("file.env")}}));
        QVERIFY(Sh("openssl cms -decrypt -inform DER -in file.env -recip enc.pem -inkey enc.key -out file.out"));
        QCOMPARE(ReadFile("file.out"), secret);
        QCOMPARE(Code(Req("dataDecEnvelop", {{"keyID", key}, {"filePathEnvelop", W("file.env")}, {"targetFilePath", W("opened.txt")}})), 0);
        QCOMPARE(ReadFile("opened.txt"), secret);
        QCOMPARE(Code(Req("dataEnvelope", {{"certData", certData}, {"plaintextFile", W("plain.txt")}, {"split", true},
                                          {"targetFilePath", W("s.env")}, {"targetFilePathEncrypt", W("s.enc")}})), 0);
        QCOMPARE(Code(Req("dataDecEnvelop", {{"keyID", key}, {"filePathEnvelop", W("s.env")}, {"filePathEncrypt", W("s.enc")},
                                            {"targetFilePath", W("s.txt")}})), 0);
        QCOMPARE(ReadFile("s.txt"), secret);
        // Split output to files needs two targets. With the second one missing the request is
        // refused as a whole, and t.env must not be left as half a result.
        QCOMPARE(Code(Req("dataEnvelope", {{"certData", certData}, {"plaintextFile", W("plain.txt")}, {"split", true},
                                          {"targetFilePath", W("t.env")}})), 611);
        QVERIFY(!QFile::exists(W("t.env")));
        QCOMPARE(Code(Req("dataEnvelope", {{"plaintextData", B64(secret)}})), 608);

        // Public-key encryption for the certificate.
        const QJsonObject enc = Data(Req("dataEncrypt", {{"certData", certData}, {"plaintextData", B64(secret)}}));
        WriteFile("pk.bin", UnB64(enc.value("dataContent")));
        QVERIFY(Sh("openssl pkeyutl -decrypt -inkey enc.key -in pk.bin -out pk.out"));
        QCOMPARE(ReadFile("pk.out"), secret);
        QCOMPARE(Code(Req("dataEncrypt", {{"plaintextData", B64(secret)}})), 608);
        QCOMPARE(Code(Req("dataEncrypt", {{"certData", certData}})), 607);
        // File input with a target, opened by openssl. The result must be the bare ciphertext in
        // bytes, not Base64 text, or pkeyutl could not read it.
        QCOMPARE(Code(Req("dataEncrypt", {{"certData", certData}, {"plaintextFile", W("plain.txt")}, {"targetFilePath", W("pk.file")}})), 0);
        QVERIFY(Sh("openssl pkeyutl -decrypt -inkey enc.key -in pk.file -out pk2.out"));
        QCOMPARE(ReadFile("pk2.out"), secret);
    }

    void digests_data()
    {
        QTest::addColumn<QJsonValue>("hashID");
        QTest::addColumn<QString>("hash");
        // The table holds the well-known digests of "abc". Only a JSON number selects the
        // algorithm: with hashID absent or given as the text "2" the service falls back to SHA-1,
        // although the number 2 means SM3.
        const QString sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
        QTest::newRow("SHA-1") << QJsonValue(0) << sha1;
        QTest::newRow("SHA-256") << QJsonValue(1) << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        QTest::newRow("SM3") << QJsonValue(2) << "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0";
        QTest::newRow("absent is SHA-1") << QJsonValue(QJsonValue::Undefined) << sha1;
        QTest::newRow("text 2 is SHA-1") << QJsonValue("2") << sha1;
    }
    void digests()
    {
        QFETCH(QJsonValue, hashID);
        QFETCH(QString, hash);
        QJsonObject args{{"dataContent", B64("abc")}};
        if (!hashID.isUndefined())
            args.insert("hashID", hashID);
        // The same row is checked twice, first with inline data and then with a file, since both
        // ways of input must give one result.
        QCOMPARE(Data(Req("Digest", args)).value("hash").toString(), hash);
        WriteFile("abc.txt", "abc");
        args.remove("dataContent");
        args.insert("filePath", W("abc.txt"));
        QCOMPARE(Data(Req("Digest", args)).value("hash").toString(), hash);
    }

    void digestFiles()
    {
        // The same size as the large file in sm2SignP1ByPkeyutl, 10 MiB plus one byte, so the file
        // is again read in more than one piece. Qt's own SHA-256 over the whole array is the
        // reference.
        QByteArray big(10485761, 'z');
        big[5] = 'a';
        WriteFile("big2.bin", big);
        QCOMPARE(Data(Req("Digest", {{"hashID", 1}, {"filePath", W("big2.bin")}})).value("hash").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex()));
        WriteFile("empty.bin", "");
        // The SHA-1 digest of no input at all. As with signatures, an empty file is accepted while
        // empty inline data gives 608.
        QCOMPARE(Data(Req("Digest", {{"filePath", W("empty.bin")}})).value("hash").toString(),
                 QString("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
        QCOMPARE(Code(Req("Digest", {{"hashID", 1}})), 607);
        QCOMPARE(Code(Req("Digest", {{"dataContent", ""}})), 608);
        QCOMPARE(Code(Req("Digest", {{"filePath", "/"}})), 610);
    }

    void symmetric()
    {
        const QJsonObject key = Data(Req("generateSymmKey2"));
        // The field has to be present with the value null. An absent field would be undefined,
        // which does not equal null.
        QCOMPARE(key.value("symmKeyType"), QJsonValue(QJsonValue::Null));
        QCOMPARE(UnB64(key.value("content")).size(), 32);
        QCOMPARE(Code(Req("symmEncrypt", {{"encrypt", true}})), 608);

        const QByteArray sm4Key = QByteArray::fromHex("0123456789abcdeffedcba9876543210");
        // 34 bytes, no multiple of the 16-byte block, so the ciphertext is padded to 48 bytes.
        // Being equal to openssl's output byte for byte proves the mode, the IV and the padding at
        // once.
        const QByteArray plain = "symmetric plaintext of some length";
        WriteFile("sym.txt", plain);
        QVERIFY(Sh("openssl enc -sm4-cbc -K 0123456789abcdeffedcba9876543210 -iv 00000000000000000000000000000000 -in sym.txt -out sym.openssl"));
        const QJsonObject enc = Data(Req("symmEncrypt", {{"encType", 2}, {"encrypt", true}, {"symmKey", B64(sm4Key)}, {"dataContent", B64(plain)}}));
        QCOMPARE(UnB64(enc.value("dataContent")), ReadFile("sym.openssl"));
        // Without "encrypt" it decrypts.
        QCOMPARE(UnB64(Data(Req("symmEncrypt", {{"encType", 2}, {"symmKey", B64(sm4Key)}, {"dataContent", enc.value("dataContent")}})).value("dataContent")), plain);
        QCOMPARE(Data(Req("symmEncrypt", {{"encType", 2}, {"encrypt", true}, {"symmKey", B64(sm4Key)}, {"filePath", W("sym.txt")}, {"targetFilePath", W("sym.out")}})),
                 QJsonObject({{"targetFilePath", W("sym.out")}}));
        // The target file holds the raw ciphertext, the same bytes that the inline request
        // returned as Base64.
        QCOMPARE(ReadFile("sym.out"), ReadFile("sym.openssl"));
        WriteFile("victim2", "precious");
        QFile::remove(W("link2"));
        QVERIFY(QFile::link(W("victim2"), W("link2")));
        // This request succeeds with an ordinary target just above, so the link is the only reason
        // left for 611, and the file behind it must keep its content.
        QCOMPARE(Code(Req("symmEncrypt", {{"encType", 2}, {"encrypt", true}, {"symmKey", B64(sm4Key)}, {"filePath", W("sym.txt")}, {"targetFilePath", W("link2")}})), 611);
        QCOMPARE(ReadFile("victim2"), QByteArray("precious"));
    }

    void verification()
    {
        QVERIFY(SigningCertPem("RSA00001", "rsa"));
        const QString key = KeyID("RSA00001");
        const QString cert = B64(ReadFile("rsa.der"));
        const QByteArray data = "verified data";
        WriteFile("v.txt", data);
        const QString p1 = Data(Req("signP1", {{"keyID", key}, {"plaintextData", B64(data)}})).value("signature").toString();
        // Missing certificate first (608), then missing data (607), where a lone plaintextSize
        // again does not count as data.
        QCOMPARE(Code(Req("signedVerifyP1", {{"signature", p1}, {"plaintextData", B64(data)}})), 608);
        QCOMPARE(Code(Req("signedVerifyP1", {{"certData", cert}, {"signature", p1}, {"plaintextSize", 3}})), 607);
        QCOMPARE(Data(Req("signedVerifyP1", {{"certData", cert}, {"signature", p1}, {"plaintextData", B64(data)}})).value("valid"), QJsonValue(true));
        // A signature that does not match is a result and not an error: the reply has data with
        // "valid" set to false. Callers must read that field and not rely on the code.
        QCOMPARE(Data(Req("signedVerifyP1", {{"certData", cert}, {"signature", p1}, {"plaintextData", B64("other")}})).value("valid"), QJsonValue(false));
        QCOMPARE(Data(Req("signedVerifyP1", {{"certData", cert}, {"signature", p1}, {"plaintextFile", W("v.txt")}})).value("valid"), QJsonValue(true));
        QCOMPARE(Code(Req("signedVerifyP1", {{"certData", cert}, {"signature", p1}, {"plaintextFile", "/"}})), 610);

        const QJsonValue p7 = Data(Req("signP7", {{"keyID", key}, {"plaintextData", B64(data)}})).value("signature");
        WriteFile("v.p7", UnB64(p7));
        // A signature without content needs the data beside it. The tree has an overall "valid"
        // and one entry per signer with its own verdict and certificate.
        QJsonObject tree = Data(Req("signedVerifyP7", {{"signatureData", p7}, {"plaintextData", B64(data)}}));
        QCOMPARE(tree.value("valid"), QJsonValue(true));
        QCOMPARE(tree.value("signersInfo").toArray().size(), 1);
        const QJsonObject signer = tree.value("signersInfo").toArray().first().toObject();
        QCOMPARE(signer.value("valid"), QJsonValue(true));
        QCOMPARE(UnB64(signer.value("cert")), ReadFile("rsa.der"));
        // Without a token the member is absent and not empty. timestampToken checks the opposite
        // case.
        QVERIFY(!signer.contains("timestamp"));
        tree = Data(Req("signedVerifyP7", {{"signatureFile", W("v.p7")}, {"plaintextFile", W("v.txt")}}));
        QCOMPARE(tree.value("valid"), QJsonValue(true));
        QCOMPARE(Data(Req("signedVerifyP7", {{"signatureData", p7}, {"plaintextData", B64("changed")}})).value("valid"), QJsonValue(false));
        QCOMPARE(Code(Req("signedVerifyP7", {{"signatureData", p7}, {"plaintextSize", 3}})), 607);
        QCOMPARE(Code(Req("signedVerifyP7", {{"plaintextData", B64(data)}})), 607);
        QCOMPARE(Code(Req("signedVerifyP7", {{"signatureFile", W("none.p7")}, {"plaintextData", B64(data)}})), 610);
        QCOMPARE(Code(Req("signedVerifyP7", {{"signatureData", p7}, {"plaintextFile", "/"}})), 610);

        // signatureVerify takes no separate data, so the signature must be made with "detached"
        // false to carry its content along.
        const QJsonValue attached = Data(Req("signP7", {{"keyID", key}, {"plaintextData", B64(data)}, {"detached", false}})).value("signature");
        QCOMPARE(Data(Req("signatureVerify", {{"signatureData", attached}})).value("valid"), QJsonValue(true));
        QCOMPARE(Code(Req("signatureVerify", {{"signatureSize", 3}})), 607);
        QCOMPARE(Code(Req("signatureVerify", {{"signatureData", "@@"}})), 608);
    }

    void certificates()
    {
        QVERIFY(SigningCertPem("RSA00001", "rsa"));
        const QString cert = B64(ReadFile("rsa.der"));
        QByteArray serial;
        QVERIFY(Sh("openssl x509 -in rsa.pem -noout -serial", &serial));
        const QJsonObject fields = Data(Req("analyseCert", {{"certData", cert}, {"extends", QJsonArray{"2.5.29.15", "1.2.3.4"}}}));
        // openssl prints "serial=" followed by hex digits; section('=', 1) keeps what follows the
        // sign. The service has to give the same digits in the same case.
        QCOMPARE(fields.value("sn").toString(), QString::fromLatin1(serial.trimmed()).section('=', 1));
        QCOMPARE(fields.value("ver").toInt(), 3);
        QCOMPARE(fields.value("algoType").toInt(), 1);
        QCOMPARE(fields.value("userage").toInt(), 2);
        QVERIFY(fields.value("subject").toString().contains("Holder RSA00001"));
        QVERIFY(QRegularExpression("^[0-9]{14}$").match(fields.value("fromDate").toString()).hasMatch());
        QCOMPARE(fields.value("extends").toObject().keys(), QStringList{"2.5.29.15"});
        QCOMPARE(Data(Req("analyseCert", {{"certData", cert}, {"extends", QJsonArray()}})).value("extends"), QJsonValue(QJsonObject()));
        QVERIFY(!Data(Req("analyseCert", {{"certData", cert}})).contains("extends"));
        QCOMPARE(Code(Req("analyseCert", {{"certData", B64("not a certificate")}})), 612);
        QCOMPARE(Code(Req("analyseCert")), 608);

        QCOMPARE(Req("certVerify", {{"certData", cert}}).value("data"), QJsonValue(QJsonObject()));
        // A responder is given without the root certificate that the check needs: absent gives
        // 607, broken Base64 gives 608. Both come before a connection, so nothing has to listen at
        // port 1.
        QCOMPARE(Code(Req("certVerify", {{"certData", cert}, {"ocsp", "http://127.0.0.1:1/"}})), 607);
        QCOMPARE(Code(Req("certVerify", {{"certData", cert}, {"ocsp", "http://127.0.0.1:1/"}, {"rootCert", "!!"}})), 608);
        QVERIFY(Sh("openssl x509 -in ca.pem -outform DER -out ca.der"));
        const QString root = B64(ReadFile("ca.der"));
        QCOMPARE(Code(Req("certVerify", {{"certData", cert}, {"rootCert", root}})), 0);
        // The given root did not issue this certificate, and clrData is broken too. The message
        // names the root check and not a bad field, which fixes the order: the root is checked
        // before the revocation list is decoded.
        const QJsonObject wrongRoot = Req("certVerify", {{"certData", cert}, {"rootCert", B64(ReadFile("enc.der"))}, {"clrData", "!!"}});
        QVERIFY(Code(wrongRoot) != 0);
        QCOMPARE(wrongRoot.value("msg").toString(), QString("CheckCertificateWithRoot Failed."));
        // A file address passes the field checks and fails in the OCSP step, so the reply has that
        // step's message. Only the message is fixed, not the code.
        const QJsonObject file = Req("certVerify", {{"certData", cert}, {"ocsp", "file:///etc/passwd"}, {"rootCert", root}});
        QVERIFY(Code(file) != 0);
        QCOMPARE(file.value("msg").toString(), QString("CheckCertificateWithOCSP Failed."));
    }

    void ocspGoodAndRevoked()
    {
        // Builds a small authority in its own folder "ca", apart from the ca.pem one level up. It
        // issues "good" and "bad" and then revokes "bad", which is noted in index.txt, the file
        // the stub is started with. The exit 1 in the loop is needed because a loop returns only
        // the status of its last round, which would hide a failure of "good".
        QVERIFY(Sh("mkdir -p ca/certs && touch ca/index.txt && echo 1000 > ca/serial && cd ca && "
                   "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=OCSP-CA -days 30 "
                   "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null && "
                   "printf '[ca]\\ndefault_ca=t\\n[t]\\ndir=.\\ndatabase=index.txt\\nnew_certs_dir=certs\\nserial=serial\\n"
                   "default_md=sha256\\ndefault_days=30\\npolicy=p\\nprivate_key=ca.key\\ncertificate=ca.pem\\n"
                   "unique_subject=no\\n[p]\\ncommonName=supplied\\n' > ca.cnf && "
                   "for u in good bad; do openssl req -newkey rsa:2048 -nodes -keyout $u.key -out $u.csr -subj /CN=$u 2>/dev/null"
                   " && openssl ca -batch -config ca.cnf -in $u.csr -out $u.pem -notext 2>/dev/null"
                   " && openssl x509 -in $u.pem -outform DER -out $u.der || exit 1; done && "
                   "openssl ca -config ca.cnf -revoke bad.pem 2>/dev/null && openssl x509 -in ca.pem -outform DER -out ca.der"));
        StubProcess stub("ocsp_stub.py", {"--index", W("ca/index.txt").toStdString(), "--ca", W("ca/ca.pem").toStdString(),
                                          "--key", W("ca/ca.key").toStdString()});
        QVERIFY(stub.port() > 0);
        const QString url = QString::fromStdString(stub.url("/"));
        const QString root = B64(ReadFile("ca/ca.der"));
        // clrData is broken on purpose. Code 0 shows that it is not decoded when a responder is
        // given.
        QCOMPARE(Code(Req("certVerify", {{"certData", B64(ReadFile("ca/good.der"))}, {"ocsp", url}, {"rootCert", root}, {"clrData", "!!"}})), 0);
        const QJsonObject revoked = Req("certVerify", {{"certData", B64(ReadFile("ca/bad.der"))}, {"ocsp", url}, {"rootCert", root}});
        // The exact code matters here: it sets a revoked certificate apart from a responder that
        // could not be reached, which carries the same message.
        QCOMPARE(Code(revoked), 0x4030006);
        QCOMPARE(revoked.value("msg").toString(), QString("CheckCertificateWithOCSP Failed."));
    }

    void timestampToken()
    {
        // A time-stamping certificate must have timeStamping as its critical extended key usage,
        // or the verification by openssl rejects the token. It is self-signed and thus serves as
        // its own root below.
        QVERIFY(Sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.pem -subj /CN=Test-TSA -days 5"
                   " -addext extendedKeyUsage=critical,timeStamping 2>/dev/null"));
        StubProcess stub("tsa_stub.py", {"--cert", W("tsa.pem").toStdString(), "--key", W("tsa.key").toStdString()});
        QVERIFY(stub.port() > 0);
        const QString url = QString::fromStdString(stub.url("/tsa"));
        const QByteArray data = "time-stamped data";
        WriteFile("ts.txt", data);
        // 1 and 2 are SHA-256 and SM3, as in the digests table. The password is sent with each
        // request so that logHoldsNoSecrets can search the log for it afterwards.
        for (int hashID : {1, 2}) {
            const QJsonObject reply = Req("timestampSign", {{"hashID", hashID}, {"dataContent", B64(data)}, {"timestampUrl", url},
                                                           {"timestampPassword", "tsa-secret-77"}});
            QCOMPARE(Code(reply), 0);
            WriteFile("token.der", UnB64(Data(reply).value("tsinfo")));
            QByteArray out;
            QVERIFY(Sh(QString("openssl ts -verify -data ts.txt -in token.der -token_in -CAfile tsa.pem -untrusted tsa.pem"), &out));
            QVERIFY2(out.contains("Verification: OK"), out.constData());
        }

        // A PKCS#7 carrying a token: the verification tree reports it.
        void* box = TIRVO_CRYPTO::CreateKeyBox();
        TIRVO_CRYPTO::EnumUKeys(box);
        TIRVO_CRYPTO::IKeyObject* key = nullptr;
        unsigned int count = 0;
        TIRVO_CRYPTO::GetUKeyCount(box, &count);
        for (unsigned int i = 0; i < count; ++i)
            if (QByteArray(TIRVO_CRYPTO::GetUKey(box, i)->GetKeySerialNumber()) == "RSA00001")
                key = TIRVO_CRYPTO::GetUKey(box, i);
        // No login happens here. The key has to show the login made through the service in
        // initTestCase, although it comes from a different key box.
        QVERIFY(key && key->IsLogin());
        QCOMPARE(key->SetTimestampServer(url.toLatin1().constData(), "", ""), 0);
        QCOMPARE(key->EnableTimestamp(true), 0);
        TCommon::TBuffer p7;
        const int signedRc = key->SignP7(reinterpret_cast<const unsigned char*>(data.constData()), data.size(), 1, &p7,
                                         nullptr, 0);
        // The result is copied and the box destroyed before the return code is checked, so a
        // failed signature still releases the box. The key pointer came from the box and is not
        // used after this point.
        const QByteArray p7Bytes(reinterpret_cast<const char*>(p7.GetData()), int(p7.GetLength()));
        TIRVO_CRYPTO::DestroyKeyBox(box);
        QCOMPARE(signedRc, 0);
        const QJsonObject tree = Data(Req("signedVerifyP7", {{"signatureData", B64(p7Bytes)}, {"plaintextData", B64(data)}}));
        QCOMPARE(tree.value("valid"), QJsonValue(true));
        const QJsonObject stamp = tree.value("signersInfo").toArray().first().toObject().value("timestamp").toObject();
        QCOMPARE(stamp.value("valid"), QJsonValue(true));
        const QDateTime when = QDateTime::fromString(stamp.value("time").toString(), "yyyyMMddHHmmss");
        // The text is read as local time and may differ from now by less than 600 seconds. A time
        // in UTC would fail on a machine in another time zone.
        QVERIFY2(when.isValid() && qAbs(when.secsTo(QDateTime::currentDateTime())) < 600, qPrintable(stamp.value("time").toString()));
        QVERIFY(Sh("openssl x509 -in tsa.pem -outform DER -out tsa.der"));
        QCOMPARE(UnB64(stamp.value("cert")), ReadFile("tsa.der"));

        QCOMPARE(Code(Req("timestampSign", {{"hashID", 1}, {"dataContent", B64(data)}})), 608);
        QCOMPARE(Code(Req("timestampSign", {{"dataContent", B64(data)}, {"timestampUrl", url}})), 608);
        QCOMPARE(Code(Req("timestampSign", {{"hashID", 1}, {"dataContent", ""}, {"timestampUrl", url}})), 608);
        const QJsonObject notWeb = Req("timestampSign", {{"hashID", 1}, {"dataContent", B64(data)}, {"timestampUrl", "file:///etc/passwd"}});
        QVERIFY(Code(notWeb) != 0);
        QCOMPARE(notWeb.value("msg").toString(), QString("TimestampSign Failed."));
    }

    // Last: what the log kept of everything above.
    // 16 time stamps from one page to a server that never answers hold
    // only that page's share of the pool: another page is answered at once.
    void silentTimestampServerLeavesThePool()
    {
        // Listens, but the test reads nothing from it and answers nothing. The system completes
        // the connections, so each request gets through and then waits for its reply.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QString url = QString("http://127.0.0.1:%1/tsa").arg(silent.serverPort());
        WsClient page(m_service->Port(), ListedPage(0));
        // Send does not wait for an answer, so all 16 requests are under way before the first
        // could finish.
        for (int i = 0; i < 16; ++i)
            page.Send(QJsonDocument(QJsonObject{{"fun", "timestampSign"},
                                                {"arguments", QJsonObject{{"requestID", QString("t%1").arg(i)},
                                                                          {"hashID", 1}, {"dataContent", B64("x")},
                                                                          {"timestampUrl", url}}}})
                          .toJson(QJsonDocument::Compact));
        // Makes sure that the page is really occupying workers before the other connection is
        // timed.
        QTRY_VERIFY_WITH_TIMEOUT(m_service->Handler()->ActiveWorkers() > 1, 10000);
        // Answered while the time stamps wait for a silent server (30 s): a
        // bound far below that, which a loaded machine still meets.
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(Code(m_client->Request("createApply", {}, 20000)), 0);
        QVERIFY(timer.elapsed() < 20000);
        // Nothing may have come back to the page yet; otherwise the quick answer above could be
        // due to workers that had already become free.
        QVERIFY(page.Received().isEmpty());
        // The server goes: each waiting request fails at once.
        silent.close();
        while (QTcpSocket* socket = silent.nextPendingConnection())
            delete socket;
        // Each of the 16 requests, including those that were still waiting for a worker, must get
        // a reply once the server is gone.
        QVERIFY(page.WaitFor(16, 60000));
    }

    // A page and its frame (two origins) together leave workers to the
    // local programs, and the last of the pages' workers to a third page
    // that has nothing running; what they left waiting when they closed
    // never runs.
    void pagesLeaveAReserveAndClosedPagesTheirQueue()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        // One entry for each connection, and so for each time stamp that is running. Keeping the
        // sockets keeps those requests waiting. The sockets are also children of the server, so
        // the vector is declared after it: it is destroyed first, and each socket is deleted only
        // once.
        std::vector<std::unique_ptr<QTcpSocket>> held;
        connect(&silent, &QTcpServer::newConnection, [&]() {
            while (QTcpSocket* socket = silent.nextPendingConnection())
                held.emplace_back(socket);
        });
        const QString url = QString("http://127.0.0.1:%1/tsa").arg(silent.serverPort());
        const auto stamps = [&](WsClient& client, int count) {
            for (int i = 0; i < count; ++i)
                client.Send(QJsonDocument(QJsonObject{{"fun", "timestampSign"},
                                                      {"arguments", QJsonObject{{"requestID", QString("t%1").arg(i)},
                                                                                {"hashID", 1}, {"dataContent", B64("x")},
                                                                                {"timestampUrl", url}}}})
                                .toJson(QJsonDocument::Compact));
        };
        // The program's own connection only (an earlier page's may still close).
        QTRY_COMPARE_WITH_TIMEOUT(m_service->Handler()->OpenConnections(), 1, 10000);
        const int openBefore = 1;
        {
            WsClient page(m_service->Port(), ListedSite(0));
            WsClient frame(m_service->Port(), ListedSite(1));
            stamps(page, 16);
            stamps(frame, 16);
            // Of 16 workers, pages together get 12, two origins with
            // requests running 11 of them.
            QTRY_COMPARE_WITH_TIMEOUT(int(held.size()), 11, 20000);
            // Waiting and counting again shows that 11 is a limit and not a number passed on the
            // way up. 32 requests were sent, so 21 are waiting now.
            QTest::qWait(200);
            QCOMPARE(int(held.size()), 11);
            // A third page starts at once.
            WsClient third(m_service->Port(), ListedPage(0));
            stamps(third, 2);
            // The third page sends two requests but only one starts: that takes the pages to their
            // limit of 12, and the second one waits.
            QTRY_COMPARE_WITH_TIMEOUT(int(held.size()), 12, 20000);
            QElapsedTimer timer;
            timer.start();
            // m_client is the local program. Four of the 16 workers are outside the pages' reach,
            // so it is answered although the pages are at their limit and have requests waiting.
            QCOMPARE(Code(m_client->Request("createApply", {}, 10000)), 0);
            QVERIFY(timer.elapsed() < 10000);
            QCOMPARE(m_service->Handler()->ActiveWorkers(), 12);
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_service->Handler()->OpenConnections(), openBefore, 10000);
        // The server answers nothing and closes: the running requests end.
        for (auto& socket : held)
            socket->abort();
        QTRY_COMPARE_WITH_TIMEOUT(m_service->Handler()->ActiveWorkers(), 0, 60000);
        QTest::qWait(500);
        // 34 requests were sent and 12 ran. Had one of the other 22 started, it would have
        // connected to the server, which is still listening, and the count would be higher.
        QCOMPARE(int(held.size()), 12);
    }

    void logHoldsNoSecrets()
    {
        // The login is needed for the write that follows. Together they put the PIN and the file
        // content through the service once more, so this test has something to search for even
        // when it is run alone.
        QCOMPARE(Code(Req("loginKey", {{"keyID", KeyID("NOLOG001")}, {"PIN", kPin}})), 0);
        QCOMPARE(Code(Req("writeFile", {{"keyID", KeyID("NOLOG001")}, {"fileName", "s"}, {"fileContent", B64(kSecretContent)}})), 0);
        QFile log(m_service->Dir() + "/service.log");
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        // These two checks come first because an empty or misplaced log would hold no secrets
        // either. They show that requests and the names of their fields are logged, and only then
        // does the search for values mean something.
        QVERIFY(text.contains("fun=loginKey"));
        QVERIFY(text.contains("fileContent("));
        // The file content is searched for both as plain text and in the Base64 form in which it
        // was sent. The other values come from timestampToken, symmetric and decryptAndEnvelopes,
        // which is why this test stands at the end.
        for (const QByteArray& secret : {QByteArray(kPin), QByteArray(kSecretContent), B64(kSecretContent).toLatin1(),
                                         QByteArray("tsa-secret-77"), QByteArray("0123456789abcdeffedcba9876543210"),
                                         QByteArray("envelope plaintext")})
            QVERIFY2(!text.contains(secret), secret.constData());
    }
};

// Supplies main and runs the slots found through the class's meta-object. The class with Q_OBJECT
// is defined in this source file and not in a header, so the generated .moc file has to be
// included after it.
QTEST_MAIN(ServiceRequestsTest)
#include "ServiceRequestsTest.moc"
