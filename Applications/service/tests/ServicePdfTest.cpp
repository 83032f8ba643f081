// The PDF sealing requests through real WebSocket connections, with a
// stand-in for sealpick that answers from a file (fake_sealpick). What the
// service signs is judged by pdfsig (RSA) and the BouncyCastle checker (SM2).
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <csignal>

#include "KeySealExchange.h"
#include "PdfJudge.h"
#include "ScopedEnv.h"
#include "SealPickRunner.h"
#include "StubProcess.h"
#include "SysConfig.h"
#include "HttpHandler.h"
#include "ServiceHarness.h"
#include "SoftKeyFixture.h"
#include "TestPdf.h"

namespace {

QString B64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// A reply without a numeric code gives -1, and so does the empty object that Request returns after
// a timeout. A lost reply therefore cannot pass for code 0.
int Code(const QJsonObject& reply)
{
    return reply.value("code").toInt(-1);
}

// Gives an empty object when the reply has no data, so chained lookups yield empty values and the
// comparison after them fails.
QJsonObject Data(const QJsonObject& reply)
{
    return reply.value("data").toObject();
}

} // namespace

// Qt Test runs the private slots in the order declared, and they share one service, one client and
// the same plugged keys. A test that changes the settings, the environment or the keys therefore
// has to undo it for the next one. shutdownEndsTheDialog destroys the client and the service, so
// it has to stay the last slot.
class ServicePdfTest : public QObject {
    Q_OBJECT
private:
    // Members are destroyed in reverse order, so the client goes first, then the environment is
    // restored, and the service with its temporary folder goes last.
    std::unique_ptr<ServiceHarness> m_service;
    ScopedEnv m_env;  // the stand-in for sealpick, restored before the service's folder goes
    std::unique_ptr<WsClient> m_client;
    // Working folder inside the service's temporary folder; the shell commands run in it and the
    // documents to be judged are written there.
    QString m_work;
    QString m_pick;   // the stand-in's folder
    // The document pdfsig signed in initTestCase, kept so that rsaRoad can add a second signature
    // to it.
    QByteArray m_pdfsigned;

    QString W(const QString& name) { return m_work + "/" + name; }
    QJsonObject Req(const QString& fun, QJsonObject args = QJsonObject())
    {
        return m_client->Request(fun, args, 120000);
    }
    // Runs command with bash in m_work and waits up to 120 s. True needs a normal exit with code
    // 0, so a chain joined with && fails at its first failing step. On failure the command and its
    // output are logged, standard output first and standard error after it.
    bool Sh(const QString& command, QString* output = nullptr)
    {
        QProcess p;
        p.setWorkingDirectory(m_work);
        p.start("bash", {"-c", command});
        bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        if (output)
            *output = out;
        if (!ok)
            qWarning() << command << out;
        return ok;
    }
    // A failed QVERIFY marks the running test as failed but returns from this helper only; the
    // caller goes on.
    static void Write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A file that cannot be opened reads as empty. The tests that wait for the pid file use this
    // to treat "not there yet" and "still empty" alike.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The stand-in answers with answer (nothing when empty); every file of
    // the previous exchange is removed.
    void Answer(const QJsonObject& answer, bool watch = false)
    {
        QDir(m_pick).removeRecursively();
        QDir().mkpath(m_pick);
        if (!answer.isEmpty())
            Write(m_pick + "/answer.json", QJsonDocument(answer).toJson());
        if (watch)
            Write(m_pick + "/watch", "1");
    }
    // Gives an empty string when initDocSign fails; the loadPdf that follows then fails its check.
    QString NewSigner()
    {
        QJsonObject reply = Req("initDocSign");
        return Data(reply).value("signID").toString();
    }
    QJsonObject Load(const QString& signID, const QByteArray& pdf)
    {
        return Req("loadPdf", {{"signID", signID}, {"fileContent", B64(pdf)}});
    }
    static QJsonObject Pick(const QString& key, bool seal = true)
    {
        QJsonObject answer{{"code", 0}, {"key", key}, {"pin", "123456"}, {"keepLogin", false}, {"signType", 1}};
        if (seal)
            answer.insert("seal", "?");
        return answer;
    }

private slots:
    // The service comes first because the other folders lie inside its own. When a check fails
    // here, Qt Test runs none of the test functions.
    void initTestCase()
    {
        m_service.reset(new ServiceHarness());
        QVERIFY(m_service->IsRunning());
        m_work = m_service->Dir() + "/work";
        m_pick = m_service->Dir() + "/pick";
        QDir().mkpath(m_work);
        m_env.Set("TIRVO_SEALPICK", QFile::encodeName(qEnvironmentVariable("FAKE_SEALPICK")).toStdString());
        m_env.Set("TIRVO_FAKE_SEALPICK_DIR", QFile::encodeName(m_pick).toStdString());
        QVERIFY(m_service->MakeKey("rsa", "RSA00001"));
        QVERIFY(m_service->MakeKey("sm2", "SM200001"));
        const QString picture = SoftKeyFixture::MakeSealPicture(m_work, "seal.png", Qt::red, 200);
        // The seals measure 40 by 40 mm, from which rsaRoad expects 40 / 25.4 * 96 = 151.2, so 151
        // pixels.
        QVERIFY(SoftKeyFixture::AddSeal(m_service->KeyRoot(), "RSA00001", picture, "Company seal", 40, 40));
        QVERIFY(SoftKeyFixture::AddSeal(m_service->KeyRoot(), "SM200001", picture, "SM2 seal", 40, 40));
        // This client gives no origin. Signers belong to the origin that made them, so another
        // client has to connect the same way to use them.
        m_client.reset(new WsClient(m_service->Port()));
        QVERIFY(m_client->IsConnected());

        // A document signed by pdfsig (through NSS) beforehand.
        QVERIFY(TestPdf::Write(W("plain.pdf"), TestPdf::MakeA4(3)));
        // pdfsig takes its signing key from an NSS database, so the key and certificate made by
        // openssl are packed as PKCS#12 and imported there first. The field name "Earlier" is what
        // rsaRoad later looks for in loadPdf's answer.
        QVERIFY(Sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 30 -subj /CN=Earlier"
                   " 2>/dev/null && mkdir nss && certutil -N -d sql:nss --empty-password"
                   " && openssl pkcs12 -export -inkey k.pem -in c.pem -name signer -passout pass:pw -out id.p12"
                   " && pk12util -i id.p12 -d sql:nss -W pw"
                   " && pdfsig -add-signature -nssdir sql:nss -nick signer -new-signature-field-name Earlier"
                   " plain.pdf signed.pdf"));
        m_pdfsigned = Read(W("signed.pdf"));
        QVERIFY(!m_pdfsigned.isEmpty());
    }

    // initDocSign, loadPdf, signBegin, signCommit, loadPdf again, signEnd,
    // uninitDocSign with an RSA key and the key's seal; pdfsig judges.
    void rsaRoad()
    {
        const QString signID = NewSigner();
        QCOMPARE(signID.size(), 13);
        QJsonObject loaded = Load(signID, m_pdfsigned);
        QCOMPARE(Code(loaded), 0);
        QJsonArray infos = Data(loaded).value("signInfos").toArray();
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos[0].toObject().value("valid").toBool(), true);
        QCOMPARE(infos[0].toObject().value("signFieldName").toString(), QString("Earlier"));

        Answer(Pick("RSA00001"), true);
        QJsonObject begun = Req("signBegin", {{"signID", signID}, {"sealType", 1}});
        QCOMPARE(Code(begun), 0);
        const QJsonObject job = Data(begun);
        // The job's ID begins with its signer's ID and a colon.
        QVERIFY(job.value("jobID").toString().startsWith(signID + ":"));
        QVERIFY(!job.value("cert").toString().isEmpty());
        QCOMPARE(job.value("sealInfo").toObject().value("name").toString(), QString("Company seal"));
        // 40 mm at 96 dots per inch: 151 pixels.
        QCOMPARE(job.value("image").toObject().value("width").toInt(), 151);
        QImage png = QImage::fromData(QByteArray::fromBase64(job.value("image").toObject().value("data").toString().toLatin1()), "PNG");
        QCOMPARE(png.size(), QSize(151, 151));
        // The corner has to be fully transparent: the picture goes to the page with its alpha
        // channel, not on an opaque ground.
        QCOMPARE(qAlpha(png.pixel(0, 0)), 0);

        // What the program was asked.
        const QJsonObject asked = QJsonDocument::fromJson(Read(m_pick + "/request.json")).object();
        // uiType is 2 here, where the key's seals are offered, and 1 in textSeal, where only a key
        // is chosen. paramState is 2 because signBegin fixes no page options; doSignDoc sends 1.
        QCOMPARE(asked.value("uiType").toInt(), 2);
        QCOMPARE(asked.value("paramState").toInt(), 2);
        QCOMPARE(asked.value("pageCount").toInt(), 3);
        QCOMPARE(asked.value("keys").toArray().size(), 2);
        // Both keys made in initTestCase are offered, each with its one seal. "Holder " is the
        // start of the common name that MakeKey gives the certificate.
        for (const QJsonValue& key : asked.value("keys").toArray()) {
            QCOMPARE(key.toObject().value("seals").toArray().size(), 1);
            QVERIFY(key.toObject().value("certCN").toString().startsWith("Holder "));
        }
        // The segment while the dialog was open: mode 600, listed by ipcs.
        const QStringList seen = QString::fromUtf8(Read(m_pick + "/segment.txt")).split('\n');
        // The first line of segment.txt is "key 0x..." and the second "file ...", followed by the
        // output of ipcs. Dropping 4 characters from the first leaves the key as ipcs prints it,
        // 0x and eight hex digits; dropping 5 from the second leaves the path.
        QVERIFY(seen.size() > 1);
        const QString key = seen[0].mid(4);
        bool listed = false;
        QString shmid;
        for (const QString& line : seen.mid(1)) {
            // ipcs -m prints key, shmid, owner, permissions and size in its first five columns.
            // The shmid is kept because the check after the exchange needs it together with the
            // key.
            const QStringList cols = line.simplified().split(' ');
            if (cols.size() >= 4 && cols[0] == key) {
                listed = true;
                shmid = cols[1];
                QCOMPARE(cols[3], QString("600"));
                QCOMPARE(cols[4], QString("102400"));
            }
        }
        QVERIFY2(listed, qPrintable(seen.join('\n')));
        // Its key file: in the user's private folder, under a random name,
        // gone with the segment once the exchange is over.
        const QString keyFile = seen[1].mid(5);
        QCOMPARE(QFileInfo(keyFile).path() + "/", SealPickRunner::KeyFolder());
        QVERIFY2(QRegularExpression("^[0-9a-f]{16,32}-[0-9]+-[0-9]+$").match(QFileInfo(keyFile).fileName()).hasMatch(),
                 qPrintable(keyFile));
        QVERIFY(!QFile::exists(keyFile));
        QProcess ipcs;
        ipcs.start("ipcs", {"-m"});
        QVERIFY(ipcs.waitForFinished(10000));
        // Marked for removal, the segment loses its key. The key alone may
        // come back with another test's segment: key files of tests running
        // at the same time can get the freed inode the key derives from.
        for (const QString& line : QString::fromLatin1(ipcs.readAllStandardOutput()).split('\n')) {
            const QStringList cols = line.simplified().split(' ');
            QVERIFY2(!(cols.size() >= 2 && cols[0] == key && cols[1] == shmid), qPrintable(line));
        }
        // Afterwards the segment held only zeros.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_pick + "/after.txt"), 15000);
        // The watcher looks 200 times at 50 ms, about 10 s, before it writes "not zero". The wait
        // of 15 s outlasts that, so a segment that was not cleared shows up as a wrong text and
        // not as a missing file.
        QCOMPARE(Read(m_pick + "/after.txt"), QByteArray("zero"));

        // Pages count from 0, so the seal goes on the second of the three pages. The fraction in x
        // is deliberate: the position is compared again after the reload.
        QJsonObject committed = Req("signCommit", {{"jobID", job.value("jobID")},
                                                   {"pos", QJsonObject{{"x", 100.5}, {"y", 200}, {"pageNO", 1}}}});
        QCOMPARE(Code(committed), 0);
        const QByteArray out = QByteArray::fromBase64(Data(committed).value("fileContent").toString().toLatin1());
        Write(W("rsa-out.pdf"), out);
        QString all;
        QVector<PdfJudge::Signature> theirs = PdfJudge::Pdfsig(W("rsa-out.pdf"), &all);
        // Both signatures have to hold. The service must add its own without touching the bytes
        // that the earlier signature covers, or pdfsig would reject the first one.
        QCOMPARE(theirs.size(), 2);
        QVERIFY2(theirs[0].valid && theirs[1].valid, qPrintable(all));

        // With update and no fileContent, loadPdf reports on the document the signer already
        // holds, here the one just signed.
        QJsonObject again = Req("loadPdf", {{"signID", signID}, {"update", true}});
        QCOMPARE(Code(again), 0);
        infos = Data(again).value("signInfos").toArray();
        QCOMPARE(infos.size(), 2);
        // The signature made beforehand stays at index 0; the service's own comes after it.
        const QJsonObject ours = infos[1].toObject();
        QCOMPARE(ours.value("valid").toBool(), true);
        const QJsonObject where = ours.value("pos").toArray().at(0).toObject();
        QCOMPARE(where.value("pageNO").toInt(), 1);
        // 100.5 was sent and 101 comes back. QJsonValue's toInt gives 0 for a number with a
        // fraction, so this also shows that the service reports a whole number.
        QCOMPARE(where.value("x").toInt(), 101);

        // A second signature needs a new job: the picture was used.
        QJsonObject twice = Req("signCommit", {{"jobID", job.value("jobID")},
                                               {"pos", QJsonObject{{"x", 10}, {"y", 10}, {"pageNO", 0}}}});
        QVERIFY(Code(twice) != 0);

        QCOMPARE(Code(Req("signEnd", {{"jobID", job.value("jobID")}})), 0);
        QCOMPARE(Code(Req("uninitDocSign", {{"signID", signID}})), 0);
        // Once the signer is released its ID is unknown. 614 is also the answer for an unknown job
        // and for a signer of another origin.
        QCOMPARE(Code(Req("loadPdf", {{"signID", signID}, {"update", true}})), 614);
    }

    // doSignDoc with an SM2 key: a cross-page seal over three pages is cut
    // into three slices, and BouncyCastle verifies the signature.
    void sm2CrossPage()
    {
        const QString signID = NewSigner();
        QCOMPARE(Code(Load(signID, TestPdf::MakeA4(3))), 0);
        Answer(Pick("SM200001"));
        // doSignDoc makes the choice and signs in a single request, so the sign type and the pages
        // are known before the program is started. The split of 3 reaches it as "cross".
        QJsonObject done = Req("doSignDoc", {{"signID", signID}, {"signType", 4}, {"sealType", 1},
                                             {"pos", QJsonObject{{"x", 500}, {"y", 300}, {"pageStart", 0},
                                                                 {"pageEnd", 2}, {"split", 3}}}});
        QCOMPARE(Code(done), 0);
        // The page options went to the program fixed (paramState 1).
        const QJsonObject asked = QJsonDocument::fromJson(Read(m_pick + "/request.json")).object();
        QCOMPARE(asked.value("paramState").toInt(), 1);
        QCOMPARE(asked.value("signType").toInt(), 4);
        QCOMPARE(asked.value("cross").toInt(), 3);
        Write(W("sm2-cross.pdf"), QByteArray::fromBase64(Data(done).value("fileContent").toString().toLatin1()));
        QString verdict;
        QVERIFY2(PdfJudge::BcCheckPdf(W("sm2-cross.pdf"), &verdict), qPrintable(verdict));

        QJsonObject again = Req("loadPdf", {{"signID", signID}, {"update", true}});
        const QJsonArray infos = Data(again).value("signInfos").toArray();
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos[0].toObject().value("valid").toBool(), true);
        // A cross-page seal is one signature with one place per slice, listed in page order: pages
        // 0, 1 and 2.
        const QJsonArray slices = infos[0].toObject().value("pos").toArray();
        QCOMPARE(slices.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(slices[i].toObject().value("pageNO").toInt(), i);
        Req("uninitDocSign", {{"signID", signID}});
    }

    // doSignDoc over every sign type with every seal source, RSA and SM2:
    // one signature whose places are the pages sealed, its verdict in
    // loadPdf, and pdfsig's or BouncyCastle's judgement of the document.
    void signTypesAndSealSources_data()
    {
        // code is the reply expected from doSignDoc and places the number of positions the one
        // signature must list; 0 places means that the document stays unsigned.
        QTest::addColumn<int>("signType");
        QTest::addColumn<int>("sealType");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("places");
        // Every source with RSA; SM2 (judged by BouncyCastle) with the key's seal.
        for (const char* key : {"RSA00001", "SM200001"}) {
            for (int sealType : {1, 2, 5}) {
                // RSA gives 3 sources times 4 sign types, 12 rows, and SM2 one source times 4, 4
                // rows. With the three refusals below that makes 19.
                if (QByteArray(key).startsWith("SM2") && sealType != 1)
                    continue;
                const QString tag = QString("%1 source %2").arg(key).arg(sealType);
                // The last number is the places expected on a three-page document. Type 1 seals
                // one page, type 2 the pages 0 to 2, so 3, type 3 the two positions listed, and
                // type 4 cuts one seal into 3 slices.
                QTest::newRow(qPrintable(tag + " single")) << 1 << sealType << key << 0 << 1;
                QTest::newRow(qPrintable(tag + " range")) << 2 << sealType << key << 0 << 3;
                QTest::newRow(qPrintable(tag + " listed")) << 3 << sealType << key << 0 << 2;
                QTest::newRow(qPrintable(tag + " cross")) << 4 << sealType << key << 0 << 3;
            }
        }
        // Sources without a picture: the PDF library refuses the empty
        // picture (KXPDF_ERR_PICTURE), nothing is signed.
        for (int sealType : {3, 4})
            QTest::newRow(qPrintable(QString("no picture %1").arg(sealType))) << 1 << sealType << "RSA00001" << 501 << 0;
        QTest::newRow("unknown sign type") << 5 << 1 << "RSA00001" << 0x4000012 << 0;
    }
    void signTypesAndSealSources()
    {
        QFETCH(int, signType);
        QFETCH(int, sealType);
        QFETCH(QString, key);
        QFETCH(int, code);
        QFETCH(int, places);
        const QString signID = NewSigner();
        QCOMPARE(Code(Load(signID, TestPdf::MakeA4(3))), 0);
        // Only source 1 takes a seal from the key; for the other sources the answer names just key
        // and PIN.
        Answer(Pick(key, sealType == 1));
        QJsonObject args{{"signID", signID}, {"signType", signType}, {"sealType", sealType}};
        // Sources 3 and 4 get no image, which is what the rows expecting 501 are about.
        if (sealType == 2 || sealType == 5)
            args.insert("image", QString::fromLatin1(Read(m_work + "/seal.png.png").toBase64()));
        // Type 3 takes an array of positions, each with its own page. The others take one object:
        // a page for type 1, a page range for the rest, with split 3 for the cross-page seal.
        if (signType == 3)
            args.insert("pos", QJsonArray{QJsonObject{{"x", 50}, {"y", 60}, {"pageNO", 0}},
                                          QJsonObject{{"x", 150}, {"y", 160}, {"pageNO", 2}}});
        else if (signType == 1)
            args.insert("pos", QJsonObject{{"x", 100}, {"y", 100}, {"pageNO", 1}});
        else
            args.insert("pos", QJsonObject{{"x", 100}, {"y", 100}, {"pageStart", 0}, {"pageEnd", 2}, {"split", 3}});
        const QJsonObject done = Req("doSignDoc", args);
        QCOMPARE(Code(done), code);
        // Asked for the refused rows too: a refusal must leave the signer's document without a
        // signature.
        const QJsonArray infos = Data(Req("loadPdf", {{"signID", signID}, {"update", true}})).value("signInfos").toArray();
        QCOMPARE(infos.size(), places > 0 ? 1 : 0);
        for (const QJsonValue& info : infos) {
            QVERIFY(info.toObject().value("valid").toBool());
            QCOMPARE(info.toObject().value("pos").toArray().size(), places);
        }
        if (code == 0) {
            // Key, sign type and source go into the name, for instance types-RSA00001-4-2.pdf, so
            // the rows do not overwrite each other's output.
            const QString out = W(QString("types-%1-%2-%3.pdf").arg(key).arg(signType).arg(sealType));
            Write(out, QByteArray::fromBase64(Data(done).value("fileContent").toString().toLatin1()));
            QString verdict;
            if (key.startsWith("SM2")) {
                QVERIFY2(PdfJudge::BcCheckPdf(out, &verdict), qPrintable(verdict));
            } else {
                const QVector<PdfJudge::Signature> theirs = PdfJudge::Pdfsig(out, &verdict);
                // Checked before the loop, which would pass without testing anything if pdfsig
                // found no signature.
                QVERIFY2(!theirs.isEmpty(), qPrintable(verdict));
                for (const PdfJudge::Signature& one : theirs)
                    QVERIFY2(one.valid, qPrintable(verdict));
            }
        }
        Req("uninitDocSign", {{"signID", signID}});
        // doSignDoc leaves the key logged in: pulled and plugged back, the
        // next case starts without a session.
        QVERIFY(m_service->SoftKey({"unplug", key}));
        QVERIFY(m_service->SoftKey({"plug", key}));
    }

    // The checks of signBegin before any signing: the key's certificate
    // (expired, refused by the Service/CertVerify server), no key plugged,
    // and a page-picture source that finds no picture after the choice (5).
    void signBeginChecks_data()
    {
        // check chooses what is prepared before signBegin and undone after it; the last row needs
        // no preparation. msg is the expected beginning of the reply's text, so a row may stop
        // where the details start.
        QTest::addColumn<QString>("check");
        QTest::addColumn<int>("sealType");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("msg");
        QTest::newRow("expired certificate") << "expired" << 1 << 0x4080003
                                             << QString::fromUtf8("证书有效性验证不通过: 证书已过期");
        QTest::newRow("validity server refuses") << "certVerify" << 1 << 0x4080003
                                                 << QString::fromUtf8("证书有效性验证不通过：");
        QTest::newRow("no key plugged") << "noKey" << 1 << 0x4000018
                                        << QString::fromUtf8("当前电脑未插入可识别的密钥介质！");
        QTest::newRow("source 5 without picture") << "" << 5 << 0x4102005 << QString::fromUtf8("签章图像未设置！");
    }
    void signBeginChecks()
    {
        QFETCH(QString, check);
        QFETCH(int, sealType);
        QFETCH(int, code);
        QFETCH(QString, msg);
        const QString ini = m_service->Dir() + "/default.ini";
        QString serial = "RSA00001";
        if (check == "expired") {
            // A certificate whose validity ended in 2021, imported into a new key.
            serial = "EXP00001";
            // openssl ca accepts explicit start and end dates, while req -x509 with -days counts
            // from now and so suits no certificate that has already expired. It needs the small
            // configuration, index and serial file made here. Removing the folder first lets the
            // commands start afresh.
            QVERIFY(Sh("rm -rf exp && mkdir exp && cd exp && touch index.txt && echo 01 > serial"
                       " && printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\nnew_certs_dir=.\\nserial=serial\\n"
                       "default_md=sha256\\npolicy=p\\n[p]\\ncommonName=supplied\\n' > ca.cnf"
                       " && openssl req -new -newkey rsa:2048 -nodes -keyout k.pem -out r.csr -subj '/CN=Holder Expired'"
                       " 2>/dev/null && openssl ca -batch -config ca.cnf -selfsign -keyfile k.pem -in r.csr -out c.pem"
                       " -startdate 20200101000000Z -enddate 20210101000000Z 2>/dev/null"));
            // The PIN matches the one in Pick, so the certificate's validity is left as the reason
            // for the refusal.
            QVERIFY(m_service->SoftKey({"new", "--alg", "rsa", "--pin", "123456", "--so-pin", "12345678", "--serial",
                                        serial, "--cert", W("exp/c.pem"), "--key", W("exp/k.pem")}));
            QVERIFY(SoftKeyFixture::AddSeal(m_service->KeyRoot(), serial, m_work + "/seal.png.png", "Old seal", 40, 40));
        } else if (check == "certVerify") {
            // sync writes the file before Load reads it again; without it the service could load
            // the old settings.
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue("Service/CertVerify", "http://127.0.0.1:1/");
            settings.sync();
            SysConfig::Instance()->Load(ini);
        } else if (check == "noKey") {
            // Both keys made in initTestCase have to go, since one left plugged would still be
            // offered.
            QVERIFY(m_service->SoftKey({"unplug", "RSA00001"}));
            QVERIFY(m_service->SoftKey({"unplug", "SM200001"}));
        }
        const QString signID = NewSigner();
        QCOMPARE(Code(Load(signID, TestPdf::MakeA4(1))), 0);
        Answer(Pick(serial, sealType == 1));
        // The reply is kept and the preparation undone before anything is compared. A failed
        // QCOMPARE returns from the function at once and would leave the later tests with changed
        // settings or without their keys.
        const QJsonObject reply = Req("signBegin", {{"signID", signID}, {"sealType", sealType}});
        if (check == "expired") {
            QVERIFY(m_service->SoftKey({"delete", "--serial", serial}));
        } else if (check == "certVerify") {
            QSettings settings(ini, QSettings::IniFormat);
            settings.remove("Service/CertVerify");
            settings.sync();
            SysConfig::Instance()->Load(ini);
        } else if (check == "noKey") {
            QVERIFY(m_service->SoftKey({"plug", "RSA00001"}));
            QVERIFY(m_service->SoftKey({"plug", "SM200001"}));
        }
        QCOMPARE(Code(reply), code);
        QVERIFY2(reply.value("msg").toString().startsWith(msg), qPrintable(reply.value("msg").toString()));
        // A refusal carries no data, so the page gets no job that it could commit.
        QVERIFY(!reply.contains("data"));
        Req("uninitDocSign", {{"signID", signID}});
        // A login made for the choice ends with the key pulled and plugged back.
        QVERIFY(m_service->SoftKey({"unplug", "RSA00001"}));
        QVERIFY(m_service->SoftKey({"plug", "RSA00001"}));
    }

    // With [TimeStamp] RSAUrl set the signature carries a time stamp of
    // that authority, and loadPdf lists it in the signature's "timestamp".
    void timeStampInLoadPdf()
    {
        // A time stamping certificate has to carry the extended key usage timeStamping, marked
        // critical, as its purpose; a plain self-signed certificate would not do for the stub.
        QVERIFY(Sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.pem -subj /CN=Test-TSA -days 5"
                   " -addext extendedKeyUsage=critical,timeStamping 2>/dev/null"));
        // The stub runs while this object exists, so it has to outlive the doSignDoc request. Its
        // port is above 0 once it is up.
        StubProcess stub("tsa_stub.py", {"--cert", W("tsa.pem").toStdString(), "--key", W("tsa.key").toStdString()});
        QVERIFY(stub.port() > 0);
        const QString ini = m_service->Dir() + "/default.ini";
        // Changes the setting in the service's own file and has it loaded again, so the running
        // service uses the new value without a restart.
        auto useTsa = [&ini](const QString& url) {
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue("TimeStamp/RSAUrl", url);
            settings.sync();
            SysConfig::Instance()->Load(ini);
        };
        useTsa(QString::fromStdString(stub.url("/tsa")));
        const QString signID = NewSigner();
        QCOMPARE(Code(Load(signID, TestPdf::MakeA4(1))), 0);
        Answer(Pick("RSA00001"));
        const QJsonObject done = Req("doSignDoc", {{"signID", signID}, {"signType", 1}, {"sealType", 1},
                                                   {"pos", QJsonObject{{"x", 100}, {"y", 100}, {"pageNO", 0}}}});
        // The stub's address leaves the settings right after the request, before the first
        // comparison can end the test, so that later signatures do not ask an authority that is
        // gone.
        useTsa(QString());
        QCOMPARE(Code(done), 0);
        const QJsonArray infos = Data(Req("loadPdf", {{"signID", signID}, {"update", true}})).value("signInfos").toArray();
        QCOMPARE(infos.size(), 1);
        const QJsonObject stamp = infos[0].toObject().value("timestamp").toObject();
        QVERIFY2(!stamp.isEmpty(), qPrintable(QString::fromUtf8(QJsonDocument(infos[0].toObject()).toJson())));
        QCOMPARE(stamp.value("valid").toBool(), true);
        // yyyymmddhhmmss of local time, stamped just now.
        const QString time = stamp.value("time").toString();
        QVERIFY2(QRegularExpression("^[0-9]{14}$").match(time).hasMatch(), qPrintable(time));
        // Comparing only year and month lets the test pass when midnight falls between the stamp
        // and this check within a month.
        QVERIFY2(time.startsWith(QDate::currentDate().toString("yyyyMM")), qPrintable(time));
        QVERIFY(!stamp.value("cert").toString().isEmpty());
        Req("uninitDocSign", {{"signID", signID}});
        QVERIFY(m_service->SoftKey({"unplug", "RSA00001"}));
        QVERIFY(m_service->SoftKey({"plug", "RSA00001"}));
    }

    // Cancel, a program that never answers, a missing program, a wrong PIN.
    void failedChoices()
    {
        const QString signID = NewSigner();
        QCOMPARE(Code(Load(signID, TestPdf::MakeA4(1))), 0);

        // Code 1 is the user's cancel. It gets a reply of its own, 67108880 (0x4000010), apart
        // from the 0x4000022 of the failures below.
        Answer(QJsonObject{{"code", 1}});
        QJsonObject reply = Req("signBegin", {{"signID", signID}, {"sealType", 1}});
        QCOMPARE(Code(reply), 67108880);
        QCOMPARE(reply.value("msg").toString(), QString::fromUtf8("用户取消签章"));

        Answer(QJsonObject());
        QCOMPARE(Code(Req("signBegin", {{"signID", signID}, {"sealType", 1}})), 0x4000022);

        QJsonObject wrongPin = Pick("RSA00001");
        // The wrong PIN comes out as the same code as a program that gives no answer.
        wrongPin.insert("pin", "000000");
        Answer(wrongPin);
        reply = Req("signBegin", {{"signID", signID}, {"sealType", 1}});
        QCOMPARE(Code(reply), 0x4000022);
        QCOMPARE(reply.value("msg").toString(), QString::fromUtf8("选择证书和印章失败"));

        // Changing the variable works while the service runs, because it is in this process and
        // the next request already fails to find the program. The path is put back afterwards for
        // the tests that follow.
        m_env.Set("TIRVO_SEALPICK", QFile::encodeName(m_work + "/no-such-program").toStdString());
        QCOMPARE(Code(Req("signBegin", {{"signID", signID}, {"sealType", 1}})), 0x4000022);
        m_env.Set("TIRVO_SEALPICK", QFile::encodeName(qEnvironmentVariable("FAKE_SEALPICK")).toStdString());
        Req("uninitDocSign", {{"signID", signID}});
    }

    // The codes of the requests' own checks.
    void requestErrors()
    {
        // Of the values tried, only the number 2 is refused; 1.5, 2.5 and the text "2" are let
        // through.
        QCOMPARE(Code(Req("initDocSign", {{"clientVer", 2}})), 609);
        QCOMPARE(Code(Req("initDocSign", {{"clientVer", 1.5}})), 0);
        QCOMPARE(Code(Req("initDocSign", {{"clientVer", 2.5}})), 0);
        QCOMPARE(Code(Req("initDocSign", {{"clientVer", "2"}})), 0);
        const QString signID = NewSigner();
        // 607 is for a request with neither content nor update, while content that is no PDF gets
        // the load error below.
        QCOMPARE(Code(Req("loadPdf", {{"signID", signID}})), 607);
        QJsonObject bad = Req("loadPdf", {{"signID", signID}, {"fileContent", "%%%"}});
        QCOMPARE(Code(bad), 0x4100001);
        QCOMPARE(bad.value("msg").toString(), QString::fromUtf8("Pdf文件加载失败！"));
        // A second load on the same signer is accepted as well, and a fresh document lists no
        // signatures.
        QCOMPARE(Code(Load(signID, TestPdf::MakeA4(1))), 0);
        QCOMPARE(Data(Load(signID, TestPdf::MakeA4(1))).value("signInfos").toArray().size(), 0);
        // A signer's ID alone is not a job's ID, and neither is a job of a signer that does not
        // exist: both give 614.
        QCOMPARE(Code(Req("signCommit", {{"jobID", signID}})), 614);
        QCOMPARE(Code(Req("signEnd", {{"jobID", "nosuch:1"}})), 614);
        QCOMPARE(Code(Req("doSignDoc", {{"signID", signID}, {"signType", 5}, {"sealType", 1}})), 0x4000012);
        // A picture source without a picture.
        QJsonObject noPicture = Req("doSignDoc", {{"signID", signID}, {"signType", 1}, {"sealType", 2},
                                                  {"image", QJsonValue()}, {"text", "Seal"},
                                                  {"pos", QJsonObject{{"x", 1}, {"y", 1}, {"pageNO", 0}}}});
        // The image is present but null, and the text is not drawn in its place: the reply is the
        // one for a missing picture.
        QCOMPARE(Code(noPicture), 0x4102005);
        QCOMPARE(noPicture.value("msg").toString(), QString::fromUtf8("签章图像未设置！"));
        // Another origin does not see the signer.
        WsClient other(m_service->Port(), ListedPage(1));
        QVERIFY(other.IsConnected());
        QCOMPARE(Code(other.Request("resetDocSign", {{"signID", signID}})), 614);
        // The signer's own page can still reset it, so the refusal above came from the origin and
        // left the signer usable.
        QCOMPARE(Code(Req("resetDocSign", {{"signID", signID}})), 0);
        Req("uninitDocSign", {{"signID", signID}});
    }

    // With the key kept logged in, "selectCertOnly" reuses the last choice
    // without the program; a new signer has no sign type yet.
    void reuseWithoutDialog()
    {
        const QString signID = NewSigner();
        QCOMPARE(Code(Load(signID, TestPdf::MakeA4(2))), 0);
        QJsonObject keep = Pick("RSA00001");
        // The key stays logged in after this choice, which is what lets the next signBegin do
        // without a PIN.
        keep.insert("keepLogin", true);
        Answer(keep);
        QJsonObject first = Req("signBegin", {{"signID", signID}, {"sealType", 1}});
        QCOMPARE(Code(first), 0);
        QCOMPARE(Code(Req("signCommit", {{"jobID", Data(first).value("jobID")},
                                         {"pos", QJsonObject{{"x", 50}, {"y", 50}, {"pageNO", 0}}}})), 0);
        QCOMPARE(Code(Req("signEnd", {{"jobID", Data(first).value("jobID")}})), 0);

        Answer(QJsonObject());
        QJsonObject second = Req("signBegin", {{"signID", signID}, {"sealType", 1}, {"selectCertOnly", true}});
        QCOMPARE(Code(second), 0);
        QVERIFY(!QFile::exists(m_pick + "/request.json"));
        QCOMPARE(Data(second).value("sealInfo").toObject().value("name").toString(), QString("Company seal"));
        // The reused choice covers the sign type too, so this commit succeeds without any new
        // answer.
        QCOMPARE(Code(Req("signCommit", {{"jobID", Data(second).value("jobID")},
                                         {"pos", QJsonObject{{"x", 50}, {"y", 50}, {"pageNO", 1}}}})), 0);
        // Without "selectCertOnly" the program always runs (here it does not answer).
        QCOMPARE(Code(Req("signBegin", {{"signID", signID}, {"sealType", 1}})), 0x4000022);
        QVERIFY(QFile::exists(m_pick + "/request.json"));
        Req("uninitDocSign", {{"signID", signID}});

        const QString fresh = NewSigner();
        QCOMPARE(Code(Load(fresh, TestPdf::MakeA4(1))), 0);
        Answer(Pick("RSA00001"));
        QJsonObject job = Req("signBegin", {{"signID", fresh}, {"sealType", 1}, {"selectCertOnly", true}});
        QCOMPARE(Code(job), 0);
        // The job begins, but the commit ends with the code for an unknown sign type. This signer
        // has no earlier choice whose type could be reused, unlike the one above.
        QCOMPARE(Code(Req("signCommit", {{"jobID", Data(job).value("jobID")},
                                         {"pos", QJsonObject{{"x", 50}, {"y", 50}, {"pageNO", 0}}}})), 0x4000012);
        Req("signEnd", {{"jobID", Data(job).value("jobID")}});
        Req("uninitDocSign", {{"signID", fresh}});
    }

    // A key shown logged in gets sealpick's placeholder, not a PIN; when its
    // login ends before the answer (pulled and plugged back), the choice
    // fails without a login: no PIN try is spent on the placeholder.
    void loginEndedDuringTheDialog()
    {
        const QString signID = NewSigner();
        QCOMPARE(Code(Load(signID, TestPdf::MakeA4(1))), 0);
        // The first choice logs the key in and keeps it so; the second dialog then has a logged-in
        // key to show.
        QJsonObject keep = Pick("RSA00001");
        keep.insert("keepLogin", true);
        Answer(keep);
        QJsonObject first = Req("signBegin", {{"signID", signID}, {"sealType", 1}});
        QCOMPARE(Code(first), 0);
        Req("signEnd", {{"jobID", Data(first).value("jobID")}});
        QString before;
        // Listed after the login and again after the failed choice. The two texts are compared
        // whole, so whatever the listing says of the keys has to be unchanged, with the pulled key
        // plugged in again.
        QVERIFY(m_service->SoftKey({"list"}, &before));

        QJsonObject placeholder = keep;
        placeholder.insert("pin", QString::fromLatin1("\x01keep-login\x01\x01\x01"));
        Answer(placeholder);
        Write(m_pick + "/replug", "1");
        QCOMPARE(Code(Req("signBegin", {{"signID", signID}, {"sealType", 1}})), 0x4000022);
        const QJsonArray listed = QJsonDocument::fromJson(Read(m_pick + "/request.json")).object().value("keys").toArray();
        bool shownLoggedIn = false;
        for (const QJsonValue& key : listed)
            if (key.toObject().value("keySN") == "RSA00001")
                shownLoggedIn = key.toObject().value("isLogin").toBool();
        // Makes sure the dialog was really offered a logged-in key. Otherwise the failure above
        // could have another cause and the test would prove nothing.
        QVERIFY(shownLoggedIn);
        QString after;
        QVERIFY(m_service->SoftKey({"list"}, &after));
        QCOMPARE(after, before);
        Req("uninitDocSign", {{"signID", signID}});
    }

    // A key pulled after the choice is never used: 0x4000022.
    void pulledKey()
    {
        const QString signID = NewSigner();
        QCOMPARE(Code(Load(signID, TestPdf::MakeA4(1))), 0);
        Answer(Pick("RSA00001"));
        QJsonObject begun = Req("signBegin", {{"signID", signID}, {"sealType", 1}});
        QCOMPARE(Code(begun), 0);
        QVERIFY(m_service->SoftKey({"unplug", "RSA00001"}));
        QJsonObject reply = Req("signCommit", {{"jobID", Data(begun).value("jobID")},
                                               {"pos", QJsonObject{{"x", 100}, {"y", 100}, {"pageNO", 0}}}});
        // Plugged back before the reply is compared, so that a failure here does not leave the
        // next tests without the key.
        QVERIFY(m_service->SoftKey({"plug", "RSA00001"}));
        QCOMPARE(Code(reply), 0x4000022);
        QCOMPARE(reply.value("msg").toString(), QString::fromUtf8("选择证书和印章失败"));
        Req("uninitDocSign", {{"signID", signID}});
    }

    // A text seal drawn by the service in the colour the page gave ("#"
    // removed), key and PIN chosen without seals.
    void textSeal()
    {
        const QString signID = NewSigner();
        QCOMPARE(Code(Load(signID, TestPdf::MakeA4(1))), 0);
        Answer(Pick("RSA00001", false));
        QJsonObject done = Req("doSignDoc", {{"signID", signID}, {"signType", 1}, {"sealType", 2},
                                             {"text", "WWWW"}, {"fontName", "DejaVu Sans"}, {"fontSize", "28"},
                                             {"fontColor", "#0000ff"},
                                             {"pos", QJsonObject{{"x", 100}, {"y", 100}, {"pageNO", 0},
                                                                 {"width", 200}, {"height", 80}}}});
        QCOMPARE(Code(done), 0);
        const QJsonObject asked = QJsonDocument::fromJson(Read(m_pick + "/request.json")).object();
        // With uiType 1 the program is given keys without a "seals" list, so the answer must not
        // contain a "?", for which there would be nothing to pick.
        QCOMPARE(asked.value("uiType").toInt(), 1);
        QVERIFY(!asked.value("keys").toArray().at(0).toObject().contains("seals"));
        Write(W("text.pdf"), QByteArray::fromBase64(Data(done).value("fileContent").toString().toLatin1()));
        const QImage page = PdfJudge::RenderPage(W("text.pdf"), 1, m_work);
        QVERIFY(!page.isNull());
        // Blue text inside the seal's place, none outside it.
        int inside = 0, outside = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const QColor c = page.pixelColor(x, y);
                // A pixel counts only when it is strongly blue: (60,60,255) does, while a pale
                // edge pixel such as (128,128,255) does not, inside or outside. The rectangle
                // covers x 100 to 259 and y 100 to 169.
                if (c.blue() > 150 && c.red() < 100 && c.green() < 100)
                    ++(QRect(100, 100, 160, 70).contains(x, y) ? inside : outside);
            }
        QVERIFY2(inside > 100 && outside == 0, qPrintable(QString("inside %1 outside %2").arg(inside).arg(outside)));
        Req("uninitDocSign", {{"signID", signID}});
    }

    // 16 pages ask for the dialog while nobody answers it: one dialog opens,
    // the other 15 are answered as busy at once, and another page's request
    // is answered meanwhile; the pool is never held by waiting dialogs.
    void oneDialogAtATime()
    {
        QStringList signers;
        for (int i = 0; i < 16; ++i) {
            // A signer for each request, so that none waits for another's signer and the dialog is
            // the one thing they compete for.
            signers << NewSigner();
            QCOMPARE(Code(Load(signers.last(), TestPdf::MakeA4(1))), 0);
        }
        Answer(QJsonObject());
        Write(m_pick + "/hang", "1");
        // Connects without an origin, like m_client, and may therefore use the signers made
        // through it.
        WsClient pages(m_service->Port());
        for (int i = 0; i < 16; ++i)
            pages.Send(QJsonDocument(QJsonObject{{"fun", "signBegin"},
                                                 {"arguments", QJsonObject{{"requestID", QString("d%1").arg(i)},
                                                                           {"signID", signers[i]},
                                                                           {"sealType", 1}}}})
                           .toJson(QJsonDocument::Compact));
        QVERIFY(pages.WaitFor(15, 60000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_pick + "/pid") && !Read(m_pick + "/pid").isEmpty(), 20000);
        const QString pid = QString::fromLatin1(Read(m_pick + "/pid"));
        for (const QString& text : pages.Received()) {
            const QJsonObject reply = ParseObject(text);
            QCOMPARE(Code(reply), 618);
            QCOMPARE(reply.value("msg").toString(), QString::fromUtf8("签章对话框已打开，请稍后再试"));
        }
        WsClient other(m_service->Port(), ListedPage(1));
        QCOMPARE(Code(other.Request("createApply")), 0);
        // All the while the one dialog stayed open.
        QVERIFY(QFile::exists("/proc/" + pid));
        // The sixteenth request is still waiting for the dialog and has had no reply.
        QCOMPARE(pages.Received().size(), 15);
        ::kill(pid.toInt(), SIGKILL);
        QVERIFY(pages.WaitFor(16, 30000));
        QCOMPARE(Code(ParseObject(pages.Received().last())), 0x4000022);
        for (const QString& signID : signers)
            Req("uninitDocSign", {{"signID", signID}});
    }

    // A page with its dialog open and 15 more requests for the same signer
    // (each waits for the signer) holds no more than its share of the pool:
    // another page is answered at once.
    // Five seals of about 19 KB on one key do not fit the exchange as they
    // are: the dialog gets smaller copies, and the seal signed with is the
    // key's own.
    void sealPicturesFitTheExchange()
    {
        QVERIFY(m_service->MakeKey("rsa", "BIG00001"));
        QImage noise(80, 80, QImage::Format_ARGB32);
        // Random pixels hardly compress: 80 * 80 pixels with three random bytes each are 19200
        // bytes. Five of them in Base64 take about 128000 characters, more than the 102400 bytes
        // of the segment seen in rsaRoad. The fixed start value gives the same picture on each
        // run.
        quint32 state = 12345;
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x) {
                state = state * 1664525u + 1013904223u;
                noise.setPixel(x, y, state | 0xFF000000u);
            }
        const QString picture = W("noise.png");
        QVERIFY(noise.save(picture, "PNG"));
        const qint64 original = QFileInfo(picture).size();
        // Guards the premise of the test: if the PNG came out small, five seals would fit as they
        // are and no copy would be needed.
        QVERIFY2(original > 18000, qPrintable(QString::number(original)));
        for (int i = 0; i < 5; ++i)
            QVERIFY(SoftKeyFixture::AddSeal(m_service->KeyRoot(), "BIG00001", picture, QString("Big %1").arg(i), 40, 40));
        const QString signID = NewSigner();
        QCOMPARE(Code(Load(signID, TestPdf::MakeA4(1))), 0);
        Answer(Pick("BIG00001"));
        const QJsonObject begun = Req("signBegin", {{"signID", signID}, {"sealType", 1}});
        QCOMPARE(Code(begun), 0);
        QVERIFY(Data(begun).value("sealInfo").toObject().value("name").toString().startsWith("Big "));
        const QJsonObject asked = QJsonDocument::fromJson(Read(m_pick + "/request.json")).object();
        int shown = 0;
        for (const QJsonValue& key : asked.value("keys").toArray()) {
            // The other plugged keys are listed as well; only the seals of the new key are
            // counted.
            if (key.toObject().value("keySN").toString() != "BIG00001")
                continue;
            for (const QJsonValue& seal : key.toObject().value("seals").toArray()) {
                const QByteArray bytes = QByteArray::fromBase64(seal.toObject().value("sealImage").toString().toLatin1());
                QImage image;
                QVERIFY(image.loadFromData(bytes));
                // Each copy has to decode as a picture and be smaller than the file it was made
                // from.
                QVERIFY(bytes.size() < original);
                ++shown;
            }
        }
        QCOMPARE(shown, 5);
        Req("signEnd", {{"signID", signID}});
        Req("uninitDocSign", {{"signID", signID}});
        // Unplugged so that the keys offered in the later tests are again the two made in
        // initTestCase.
        QVERIFY(m_service->SoftKey({"unplug", "BIG00001"}));
    }

    // The hanging signBegin keeps hold of its signer, so the 15 resetDocSign requests for that
    // signer wait as well and none of the 16 is answered before the dialog ends.
    void waitingPageLeavesThePool()
    {
        const QString signID = NewSigner();
        QCOMPARE(Code(Load(signID, TestPdf::MakeA4(1))), 0);
        Answer(QJsonObject());
        Write(m_pick + "/hang", "1");
        const int before = m_client->Received().size();
        // Sends without waiting for a reply; Req would block here until its timeout.
        auto send = [this, &signID](const QString& fun, const QString& id) {
            m_client->Send(QJsonDocument(QJsonObject{{"fun", fun},
                                                     {"arguments", QJsonObject{{"requestID", id}, {"signID", signID},
                                                                               {"sealType", 1}}}})
                               .toJson(QJsonDocument::Compact));
        };
        send("signBegin", "dialog");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_pick + "/pid") && !Read(m_pick + "/pid").isEmpty(), 20000);
        const QString pid = QString::fromLatin1(Read(m_pick + "/pid"));
        for (int i = 0; i < 15; ++i)
            send("resetDocSign", QString("w%1").arg(i));
        // Waits until at least one reset occupies a worker beside the dialog's. Without that the
        // quick reply below would say nothing about a loaded pool.
        QTRY_VERIFY_WITH_TIMEOUT(m_service->Handler()->ActiveWorkers() > 1, 10000);
        // Connects with a listed origin, so the service sees a page other than the one that is
        // waiting.
        WsClient other(m_service->Port(), ListedPage(0));
        // Answered while the workers wait for the dialog (60 s): a bound far
        // below that, which a loaded machine still meets.
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(Code(other.Request("createApply", {}, 20000)), 0);
        QVERIFY(timer.elapsed() < 20000);
        QVERIFY(QFile::exists("/proc/" + pid));
        QCOMPARE(m_client->Received().size(), before);
        ::kill(pid.toInt(), SIGKILL);
        // One reply for the dialog and 15 for the resets that could go on once the signer was
        // free.
        QVERIFY(m_client->WaitFor(before + 16, 30000));
        // These replies were not taken out by Call, so they are dropped here before the client is
        // used again.
        m_client->Received().clear();
        Req("uninitDocSign", {{"signID", signID}});
    }

    // Shutdown while the dialog is open ends the program, and the worker
    // waiting for it is done.
    void shutdownEndsTheDialog()
    {
        const QString signID = NewSigner();
        QCOMPARE(Code(Load(signID, TestPdf::MakeA4(1))), 0);
        Answer(QJsonObject());
        Write(m_pick + "/hang", "1");
        // Sent without waiting, because the service is shut down before a reply is expected.
        m_client->Send(QJsonDocument(QJsonObject{{"fun", "signBegin"},
                                                 {"arguments", QJsonObject{{"requestID", "h1"},
                                                                           {"signID", signID}, {"sealType", 1}}}})
                           .toJson(QJsonDocument::Compact));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_pick + "/pid") && !Read(m_pick + "/pid").isEmpty(), 20000);
        const QString pid = QString::fromLatin1(Read(m_pick + "/pid"));
        // Shows that the program is alive before the shutdown, so that its absence afterwards
        // means something.
        QVERIFY(QFile::exists("/proc/" + pid));
        m_client.reset();
        m_service.reset();
        QVERIFY(!QFile::exists("/proc/" + pid));
    }
};

QTEST_MAIN(ServicePdfTest)
#include "ServicePdfTest.moc"
