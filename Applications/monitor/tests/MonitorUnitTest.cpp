// Self-contained parts of the monitor: the authority's JSON bodies and
// replies, the backup coder, version comparison, output names, chunked
// reading, settings and the backup file name.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "certrecords.h"
#include "checkrepair.h"
#include "configctrl.h"
#include "filestream.h"
#include "formenvelop.h"
#include "httpctrl.h"
#include "keybackup.h"
#include "OutputJournal.h"
#include "ScopedEnv.h"
#include "newcertcheck.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returns std::string, so that a failed comparison prints readable text.
std::string Body(int type, const RequestCertDownLoad& req)
{
    QString body;
    HttpCtrl::JsonCertDownRequst(type, req, body);
    return body.toStdString();
}

// One filled request goes through three body types, which shows that each takes its own selection
// of fields: the key serial and status appear in the callback alone, the old encryption serial in
// the order query alone. Fields without a value are sent as empty strings, not left out. The
// comparison is byte for byte, so key order, missing blanks and the final line feed all count.
TEST(AuthorityBodies, AreCompactSortedAndEndInOneLineFeed)
{
    RequestCertDownLoad req;
    req.strKeySN = "K1";
    req.strApplyId = "A77";
    req.strOldSignCertSN = "0AB";
    req.strOldKmcCertSN = "0CD";
    req.strSignP10 = "UDEw";
    req.strKmcP10 = "S01D";
    req.strStatus = "1";
    EXPECT_EQ(Body(HttpCtrl::kOrderQuery, req),
              "{\"action\":\"getapply\",\"applyid\":\"A77\",\"oldkmccertsn\":\"0CD\",\"oldsigncertsn\":\"0AB\"}\n");
    EXPECT_EQ(Body(HttpCtrl::kDownLoad, req),
              "{\"action\":\"downcert\",\"applyid\":\"A77\",\"cspname\":\"\",\"customp10\":\"\",\"doublep10\":\"S01D\","
              "\"multialgorithm\":\"N\",\"oldsigncertsn\":\"0AB\",\"p10\":\"UDEw\"}\n");
    EXPECT_EQ(Body(HttpCtrl::kCallBack, req),
              "{\"action\":\"backwrite\",\"applyid\":\"A77\",\"certdn\":\"\",\"keysn\":\"K1\",\"status\":\"1\"}\n");
    QString version;
    HttpCtrl::JsonVersionCheckRequst("linux", "V4.0.0.1QZ", version);
    EXPECT_EQ(version.toStdString(), "{\"action\":\"updateclient\",\"clienttype\":\"linux\",\"version\":\"V4.0.0.1QZ\"}\n");
}

// The words hold and revoke count in lower case only and give 3 and 2. Otherwise the apply id
// decides: ABC gives 1, while the shorter AB or no id gives 0. Replies with a wrongly typed field,
// a top level that is no object, or broken or empty text return 1.
TEST(AuthorityReplies, OrderStatusTable)
{
    struct Row {
        const char* reply;
        unsigned int rc;
        int status;
    } rows[] = {
        {R"({"status":"hold","applyId":"APPLY-1"})", 0, 3},
        {R"({"status":"revoke","applyId":"APPLY-1"})", 0, 2},
        {R"({"status":"HOLD","applyId":"ABC"})", 0, 1},
        {R"({"status":"HOLD","applyId":"AB"})", 0, 0},
        {R"({"status":"HOLD"})", 0, 0},
        {R"({"applyId":"A12","status":true})", 0, 1},
        {R"({})", 0, 0},
        {R"({"resultCode":5})", 1, 0},
        {R"({"nKeyLength":"256"})", 1, 0},
        {R"({"status":null})", 1, 0},
        {R"("text")", 1, 0},
        {R"([1,2])", 1, 0},
        {R"({"applyId":)", 1, 0},
        {"", 1, 0},
    };
    for (const Row& row : rows) {
        ResponseCertDownLoad resp;
        EXPECT_EQ(HttpCtrl::JsonCertDownResponse(HttpCtrl::kOrderQuery, row.reply, resp), row.rc) << row.reply;
        // For refused replies the table's status is a mere filler and is not compared.
        if (row.rc == 0) {
            EXPECT_EQ(resp.nStatus, row.status) << row.reply;
        }
    }
}

// Values of another JSON type are converted where that is possible: 2048.9 is cut to 2048, false
// becomes the text "false" and true the number 1.
TEST(AuthorityReplies, NumbersAndTextsFollowTheTypeRules)
{
    ResponseCertDownLoad resp;
    ASSERT_EQ(HttpCtrl::JsonCertDownResponse(HttpCtrl::kOrderQuery,
                                             R"({"nKeyLength":2048.9,"certDN":"CN=张三","sopin":false,"regularpwd":"^\\d{6}$"})",
                                             resp), 0u);
    EXPECT_EQ(resp.nKeyLength, 2048);
    EXPECT_EQ(resp.strCertDN, "CN=张三");
    EXPECT_EQ(resp.strSoPin, "false");
    EXPECT_EQ(resp.strRegularPwd, "^\\d{6}$");
    EXPECT_EQ(HttpCtrl::JsonCertDownResponse(HttpCtrl::kOrderQuery, R"({"nKeyLength":true})", resp), 0u);
    EXPECT_EQ(resp.nKeyLength, 1);
    // 4294967296 is 2 to the power 32 and fits no 32-bit int, so the reply is refused;
    // -2147483648, the smallest such int, is still accepted.
    EXPECT_EQ(HttpCtrl::JsonCertDownResponse(HttpCtrl::kOrderQuery, R"({"nKeyLength":4294967296})", resp), 1u);
    EXPECT_EQ(HttpCtrl::JsonCertDownResponse(HttpCtrl::kOrderQuery, R"({"nKeyLength":-2147483648})", resp), 0u);

    ResponseVersionCheck v;
    // The flag is read by truthiness: a list with an element counts as true, while 0, an empty
    // text, an empty object or a missing field counts as false.
    ASSERT_EQ(HttpCtrl::JsonVersionCheckResponse(R"({"errcode":0,"version":"4.1.0.0","exeFileUrl":"https://h/x","must_update":[1]})", v), 0u);
    EXPECT_EQ(v.strVersion, "4.1.0.0");
    EXPECT_TRUE(v.bMustUpdate);
    for (const char* flag : {R"({"must_update":0})", R"({"must_update":""})", R"({"must_update":{}})", R"({})"}) {
        ResponseVersionCheck f;
        EXPECT_EQ(HttpCtrl::JsonVersionCheckResponse(flag, f), 0u) << flag;
        EXPECT_FALSE(f.bMustUpdate) << flag;
    }
}

TEST(AuthorityReplies, LoggedRepliesCarryNoSecrets)
{
    const QString reply = R"({"sopin":"S0-PIN-1","oldsopin":"OLD-PIN","sessionKey":"SESSIONKEY","privateKey":"PRIVKEY","applyId":"A1"})";
    // The apply id has to survive, so that a log line can still be matched to its order. Text that
    // is not JSON has no fields to pick out, yet its content must stay out of the log too.
    const QString logged = HttpCtrl::LoggableReply(reply);
    for (const char* secret : {"S0-PIN-1", "OLD-PIN", "SESSIONKEY", "PRIVKEY"})
        EXPECT_FALSE(logged.contains(secret)) << logged.toStdString();
    EXPECT_TRUE(logged.contains("A1"));
    EXPECT_FALSE(HttpCtrl::LoggableReply("not json PRIVKEY").contains("PRIVKEY"));
}

TEST(AuthorityAddresses, OnlyHttpsWithAHostIsAccepted)
{
    EXPECT_TRUE(HttpCtrl::IsSecureUrl("https://ca.example/x"));
    // Each address breaks one condition: wrong scheme, no host, no scheme at all, or, in the last,
    // a missing colon.
    for (const char* bad : {"http://ca.example/x", "https:///x", "ftp://ca.example", "", "ca.example/x", "HTTPS//x"})
        EXPECT_FALSE(HttpCtrl::IsSecureUrl(bad)) << bad;
    // Refused before anything is sent, whatever listens there.
    HttpCtrl http;
    RequestCertDownLoad req;
    req.strOldSignCertSN = "AB";
    ResponseCertDownLoad resp;
    EXPECT_EQ(http.CertOrderQuery("http://127.0.0.1:9/", req, resp), 1u);
    // A refused request must leave the caller's text as it was, hence the value set beforehand.
    QString notice = "kept";
    EXPECT_EQ(http.GetNotice("http://127.0.0.1:9/", notice), 1u);
    EXPECT_EQ(notice, "kept");
}

// An empty file list is written as null and must read back as an empty list, not as an error. With
// one file the list becomes an array of objects, and names outside ASCII stay readable as they
// are.
TEST(KeyBackupCoder, RoundTripsAndRejectsWrongTypes)
{
    KeyInfoSave save;
    save.strKeySN = "K1";
    save.strSignCertSN = "0A";
    QString json;
    HttpCtrl::FileSaveToJson(save, json);
    EXPECT_EQ(json.toStdString(), "{\"EncCertSN\":\"\",\"KeySN\":\"K1\",\"SaveFiles\":null,\"SignCertSN\":\"0A\"}\n");
    KeyInfoSave back;
    ASSERT_EQ(HttpCtrl::JsonToFileSave(json, back), 0u);
    EXPECT_TRUE(back.vecSaveFiles.empty());

    KeyFileData f;
    f.strFileName = "规则";
    f.strFileData = "AAEC";
    save.vecSaveFiles.push_back(f);
    HttpCtrl::FileSaveToJson(save, json);
    EXPECT_TRUE(json.contains("\"SaveFiles\":[{\"FileData\":\"AAEC\",\"FileName\":\"规则\"}]"));
    KeyInfoSave again;
    ASSERT_EQ(HttpCtrl::JsonToFileSave(json, again), 0u);
    ASSERT_EQ(again.vecSaveFiles.size(), 1u);
    EXPECT_EQ(again.vecSaveFiles[0].strFileName, "规则");
    // The JSON holds just the name and data of a file, so the length is not restored and reads 0.
    EXPECT_EQ(again.vecSaveFiles[0].nFileLen, 0);
    // Wrong types are refused at three depths: the top level, a field of it, and a field of a file
    // entry.
    for (const char* bad : {"", "[]", R"({"KeySN":1})", R"({"SaveFiles":[1]})", R"({"SaveFiles":[{"FileData":2}]})"}) {
        KeyInfoSave s;
        EXPECT_EQ(HttpCtrl::JsonToFileSave(bad, s), 1u) << bad;
    }
}

TEST(Records, SecretsAreWipedOnClear)
{
    ResponseCertDownLoad resp;
    resp.strPrivateKey = std::string(64, 'k');
    resp.nKeyLength = 256;
    // Clear has to reset texts and numbers alike, so one of each is filled first.
    resp.Clear();
    EXPECT_TRUE(resp.strPrivateKey.empty());
    EXPECT_EQ(resp.nKeyLength, 0);
}

TEST(Versions, CompareByNumericComponents)
{
    struct Row {
        const char* a;
        const char* b;
        int result;
    } rows[] = {
        {"V4.0.0.1QZ", "4.0.0.2", -1}, {"V4.0.0.1QZ", "4.0.0.1", 0},  {"4.1.0.0", "4.0.10.0", 1},
        {"4.0.10.0", "4.1.0.0", -1},   {"", "0.0.1", -1},             {"", "0", 0},
        {"4.0", "4.0.0.0", 0},         {"V10.0", "V9.9.9", 1},        {"4.00012", "4.12", 0},
        {"99999999999999999999.1", "99999999999999999998.9", 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CompareVersions(row.a, row.b), row.result) << row.a << " vs " << row.b;
}

// Output names keep the whole input name and add the suffix; the folder is joined as given, even
// when that doubles the slash. Plain names lose .enc and get _Plain before the last remaining
// extension, so x.tar.gz.enc becomes x.tar_Plain.gz. Dots in folder names must not be taken for an
// extension, which the last row checks.
TEST(FileNames, OutputNamesFollowTheInputName)
{
    EXPECT_EQ(FormEnvelop::OutputPath("/tmp/out", "/home/u/a.b.c", ".txt"), "/tmp/out/a.b.c.txt");
    EXPECT_EQ(FormEnvelop::OutputPath("/tmp/out", "report.pdf", ".enc"), "/tmp/out/report.pdf.enc");
    EXPECT_EQ(FormEnvelop::OutputPath("/tmp/out/", "report.pdf", ".env"), "/tmp/out//report.pdf.env");
    EXPECT_EQ(FormEnvelop::PlainPath("/tmp/out", "/x/report.pdf.enc"), "/tmp/out/report_Plain.pdf");
    EXPECT_EQ(FormEnvelop::PlainPath("/tmp/out", "notes.enc"), "/tmp/out/notes_Plain");
    EXPECT_EQ(FormEnvelop::PlainPath("/tmp/out", "x.tar.gz.enc"), "/tmp/out/x.tar_Plain.gz");
    EXPECT_EQ(FormEnvelop::PlainPath("/tmp/o.d", "/a.b/noext"), "/tmp/o.d/noext_Plain");
}

// 0x1400000 is 20 times 1048576 bytes. A file of exactly that size comes in one chunk, one byte
// more adds a second chunk of length 1, and an empty file causes no call at all.
TEST(FileStreamTest, ChunksOfTwentyMebibytes)
{
    QTemporaryDir dir;
    struct Row {
        qint64 size;
        std::vector<unsigned int> chunks;
    } rows[] = {{0, {}}, {1, {1}}, {0x1400000, {0x1400000}}, {0x1400001, {0x1400000, 1}}};
    for (const Row& row : rows) {
        const QString path = dir.filePath("f.bin");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.resize(row.size);
        f.close();
        std::vector<unsigned int> seen;
        FileStream stream(path);
        ASSERT_TRUE(stream.IsOpen());
        EXPECT_EQ(stream.Run([&](const unsigned char*, unsigned int n) {
            seen.push_back(n);
            return 0;
        }), 0);
        EXPECT_EQ(seen, row.chunks) << row.size;
    }
    // Reads the file left by the last row. A non-zero value from the callback becomes the result
    // of Run.
    FileStream stop(dir.filePath("f.bin"));
    EXPECT_EQ(stop.Run([](const unsigned char*, unsigned int) { return 77; }), 77);
    FileStream missing(dir.filePath("none"));
    EXPECT_FALSE(missing.IsOpen());
    // The second argument is what Run returns for a file that could not be opened.
    EXPECT_EQ(missing.Run([](const unsigned char*, unsigned int) { return 0; }, -1), -1);
}

TEST(Settings, Utf8ValuesMissingKeysAndDates)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("DriveClientConfig.ini");
    {
        // The block ends the first object's life, so the later one has to read the value from the
        // file.
        ConfigCtrl config(path);
        config.Set("BnsnConfig", "BnsnName1", QStringLiteral("电子税务局"));
        EXPECT_TRUE(config.Sync());
    }
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // Looks at the raw bytes, since a reader and writer that agree on an escaped form would pass
    // the check through ConfigCtrl alone.
    EXPECT_TRUE(raw.readAll().contains(QStringLiteral("电子税务局").toUtf8()));
    ConfigCtrl config(path);
    EXPECT_EQ(config.Get("BnsnConfig", "BnsnName1").toString(), QStringLiteral("电子税务局"));
    // A missing key gives an invalid value, which Qt converts to 0, so callers can tell missing
    // from zero only through isValid().
    EXPECT_FALSE(config.Get("BnsnConfig", "BnsnUrl1").isValid());
    EXPECT_EQ(config.Get("BnsnConfig", "BnsnCount").toInt(), 0);
    // The expected text is computed, not written out, because the local time of second 0 depends
    // on the time zone.
    EXPECT_EQ(time_t2QString(0), QDateTime::fromSecsSinceEpoch(0).toString("yyyy-MM-dd hh:mm:ss"));
    EXPECT_EQ(time_t2QString(0).size(), 19);
}

TEST(FileChecks, MissingFilesInListOrder)
{
    QTemporaryDir dir;
    // Opening the temporary object creates an empty file, which is enough for a check of
    // existence.
    QFile(dir.filePath("b.so")).open(QIODevice::WriteOnly);
    CheckRepair check;
    std::vector<FileCheckInfo> out;
    // Two of the four names are missing and are reported in list order; the empty name is skipped.
    // The result is 1 when something is missing and 0 when nothing is.
    EXPECT_EQ(check.FilesListExist(dir.path() + "/", {"a.so", "b.so", "", "c.so"}, out), 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].strCheckFile, "a.so");
    EXPECT_EQ(out[1].strCheckFile, "c.so");
    EXPECT_EQ(out[0].strCheckState, "文件已丢失");
    // With a folder that does not exist the result is 1 even though the list names no file.
    EXPECT_EQ(check.FilesListExist(dir.path() + "/missing/", {""}, out), 1);
    EXPECT_EQ(check.FilesListExist(dir.path() + "/", {"b.so", ""}, out), 0);
}

TEST(KeyBackupFile, NameKeepsOnlySafeCharacters)
{
    QTemporaryDir dir;
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", QFile::encodeName(dir.path()).toStdString());
    // Dots, slashes and blanks become percent codes, and the euro sign becomes three, one for each
    // UTF-8 byte. No separator is left in the name, so a serial beginning with ../ cannot lead out
    // of the backup folder.
    const QString path = KeyBackup::FilePath("../A b/€");
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(dir.path() + "/tirvo/monitor-backup/"));
    EXPECT_TRUE(path.endsWith("/%2E%2E%2FA%20b%2F%E2%82%AC.dat")) << path.toStdString();
    // The mask also covers the group and other bits, so the comparison proves them unset. On Unix,
    // Qt reports the rights of the file's owner under Owner and, for the running user, under User
    // as well.
    EXPECT_EQ(QFile::permissions(KeyBackup::Folder()) & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                  QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

TEST(OutputJournal, TemporariesOfRunsThatAreGoneAreRemovedAtStart)
{
    QTemporaryDir dir;
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data").toStdString());
    // The blank and brackets are deliberate test matter: in a wildcard pattern [1] would match the
    // character 1 and miss this file.
    const QString out = dir.path() + "/report [1].pdf_Plain.pdf";
    auto make = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("plain") == 5;
    };
    // A run noting the output, leaving the library's temporary, killed.
    const pid_t child = fork();
    if (child == 0) {
        // The child notes its output in the journal and leaves a temporary beside it. Since _exit
        // skips the destructor, both the note and the file outlive it.
        OutputJournal journal("monitor-outputs", {out});
        make(out + ".tmp-Ab3xYz");
        _exit(0); // no destructor: as if killed
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // The wait also reaps the child, so no zombie still holds its process id when the leftovers
    // are looked for.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(QFile::exists(out + ".tmp-Ab3xYz"));
    // Near misses that must survive: the output itself, suffixes of four and seven characters
    // instead of six, and a temporary of an output that was not noted.
    const QStringList others = {out, out + ".tmp-keep", out + ".tmp-Ab3xYz7", dir.path() + "/other.tmp-Ab3xYz"};
    for (const QString& f : others)
        ASSERT_TRUE(make(f));
    // This process's own task in progress is left alone.
    {
        OutputJournal running("monitor-outputs", {dir.path() + "/mine.pdf"});
        ASSERT_TRUE(make(dir.path() + "/mine.pdf.tmp-123456"));
        // The count is 1 because the killed run's temporary goes, while the one of the journal
        // still open here stays.
        EXPECT_EQ(OutputJournal::RemoveLeftovers("monitor-outputs"), 1);
        EXPECT_TRUE(QFile::exists(dir.path() + "/mine.pdf.tmp-123456"));
    }
    EXPECT_FALSE(QFile::exists(out + ".tmp-Ab3xYz"));
    for (const QString& f : others)
        EXPECT_TRUE(QFile::exists(f)) << f.toStdString();
    // A second pass finds nothing, and the empty folder shows that the notes of both the killed
    // run and the finished block are gone.
    EXPECT_EQ(OutputJournal::RemoveLeftovers("monitor-outputs"), 0);
    EXPECT_TRUE(QDir(KeyBackup::PrivateDataFolder("monitor-outputs")).isEmpty());
}

} // namespace

// Leading zeros, letter case and colons make no difference, but a trailing zero does. An empty
// serial equals nothing, not even another empty one, so two missing serials cannot pass for a
// match.
TEST(NewCertificates, SerialsAreComparedAsNumbers)
{
    struct Row {
        const char* a;
        const char* b;
        bool same;
    } rows[] = {
        {"0ABCDE", "ABCDE", true},  {"0abcde", "ABCDE", true}, {"0a:bc:de", "0ABCDE", true},
        {"00", "0", true},          {"ABCDE", "ABCDF", false}, {"ABCDE0", "ABCDE", false},
        {"", "", false},            {"", "0", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(NewCertCheck::SameSerial(r.a, r.b), r.same) << r.a << " " << r.b;
}

TEST(NewCertificates, BundlesThatAreNoCertificatesGiveNone)
{
    // Unreadable input has to give an empty list; the caller gets no separate error.
    EXPECT_TRUE(NewCertCheck::BundleCertificates(QByteArray()).isEmpty());
    EXPECT_TRUE(NewCertCheck::BundleCertificates("this is no certificate bundle").isEmpty());
    // A SignedData whose length runs past the end.
    EXPECT_TRUE(NewCertCheck::BundleCertificates(QByteArray::fromHex("3084ffffffff06092a864886f70d010702")).isEmpty());
    EXPECT_EQ(NewCertCheck::Check("garbage", "01", "CN=a", {QDateTime::currentDateTimeUtc(), {}}), NewCertCheck::NotFound);
}

TEST(NewCertificates, NamesAreReadByAttributeType)
{
    using Parts = QMap<QString, QStringList>;
    struct Row {
        const char* dn;
        Parts parts;
    } rows[] = {
        {"commonName=Holder,organizationName=Org,countryName=CN",
         {{"CN", {"Holder"}}, {"O", {"Org"}}, {"C", {"CN"}}}},
        {"CN=Holder, E=a@b.cn, S=Beijing", {{"CN", {"Holder"}}, {"emailAddress", {"a@b.cn"}}, {"ST", {"Beijing"}}}},
        {"CN=Holder\\, Jr.,O=Org", {{"CN", {"Holder, Jr."}}, {"O", {"Org"}}}},
        {"/C=CN/O=a\\/b/CN=x", {{"C", {"CN"}}, {"O", {"a/b"}}, {"CN", {"x"}}}},
        {"2.5.4.3=x,OU=a,OU=b", {{"CN", {"x"}}, {"OU", {"a", "b"}}}},
        {"Bare Name", {{"CN", {"Bare Name"}}}},
    };
    for (const Row& r : rows) {
        Parts parts;
        EXPECT_TRUE(NewCertCheck::ParseName(r.dn, parts)) << r.dn;
        EXPECT_EQ(parts, r.parts) << r.dn;
    }
    // In order: a backslash with nothing after it, a missing type, a part without an equals sign
    // after a valid one, and a blank type. One bad part makes the whole name unreadable.
    for (const char* unreadable : {"CN=a\\", "=x", "CN=a,novalue", " = "}) {
        Parts parts;
        EXPECT_FALSE(NewCertCheck::ParseName(unreadable, parts)) << unreadable;
    }
}
