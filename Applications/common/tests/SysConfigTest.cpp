// Settings of the desktop build: default.ini values and defaults, the per-user
// file of each program, reloading. The user's real configuration is never
// touched: XDG_CONFIG_HOME points into a temporary folder before the first
// QSettings is made.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

#include "ScopedEnv.h"
#include "SysConfig.h"
#include "TLog.h"

namespace {

// Owned by TempConfigHome, which makes it before the first test and deletes it after the last.
// WriteIni, ReadUserFile and the tests use it without a null check, so none of them may run
// outside that span.
QTemporaryDir* g_dir = nullptr;

class TempConfigHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_dir = new QTemporaryDir();
        ASSERT_TRUE(g_dir->isValid());
        QDir(g_dir->path()).mkpath("config");
        m_env = std::make_unique<ScopedEnv>();
        m_env->Set("XDG_CONFIG_HOME", QFile::encodeName(g_dir->filePath("config")).toStdString());
        // The organization name becomes the folder and the application name the file that
        // ReadUserFile opens, config/TIRVO/PDFBench.ini.
        QCoreApplication::setOrganizationName("TIRVO");
        QCoreApplication::setApplicationName("PDFBench");
    }
    void TearDown() override
    {
        // The variable gets its earlier value back before the folder it points to is deleted.
        m_env.reset();
        delete g_dir;
        g_dir = nullptr;
    }

private:
    std::unique_ptr<ScopedEnv> m_env;
};

// Registered during static initialization, hence ahead of the test run. GoogleTest takes ownership
// of the environment, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TempConfigHome);

// Truncating lets a test reuse one name, as port.ini is for each case, without old keys surviving.
// The failure check is EXPECT because ASSERT needs a function returning void.
QString WriteIni(const QString& name, const QByteArray& text)
{
    QString path = g_dir->filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    // Flushes the buffered text, so that a Load of the returned path finds it on disk.
    f.close();
    return path;
}

// A file that is absent or cannot be opened gives the same empty result as an empty one; callers
// cannot tell them apart.
QByteArray ReadUserFile(const QString& app)
{
    QFile f(g_dir->filePath("config/TIRVO/" + app + ".ini"));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

TEST(SysConfigDefaults, MissingFileGivesDefaults)
{
    SysConfig* cfg = SysConfig::Instance();
    // Even the folder is absent, yet Load must report success and leave the defaults in force.
    ASSERT_TRUE(cfg->Load(g_dir->filePath("absent/default.ini")));
    EXPECT_EQ(cfg->GetLogLevel(), 0);
    EXPECT_EQ(cfg->GetHttpPort(), 23838u);
    EXPECT_EQ(cfg->GetHttpsPort(), 23939u);
    EXPECT_EQ(cfg->GetPacketSize(), 20480u);
    EXPECT_TRUE(cfg->GetTSAUrlRSA().isEmpty());
    EXPECT_TRUE(cfg->GetTSAUrlSM2().isEmpty());
    EXPECT_TRUE(cfg->GetCertVerifySever().isEmpty());
    EXPECT_EQ(SysConfig::Instance(), cfg);
}

TEST(SysConfigDefaults, ReadsEveryKeyOfDefaultIni)
{
    // The numbers differ from the defaults, 4096 against 20480 for instance, so a key that is not
    // read cannot pass unnoticed.
    QString path = WriteIni("full.ini",
                            "[GlobalSetting]\nLogLevel=2\nPackageSize=4096\n"
                            "[Server]\nHttpPort=24000\nHttpsPort=24001\n"
                            "[TimeStamp]\nRSAUrl=http://127.0.0.1:1/rsa\nSM2Url=http://127.0.0.1:1/sm2\n"
                            "[Service]\nCertVerify=http://127.0.0.1:2/validity\n");
    SysConfig* cfg = SysConfig::Instance();
    cfg->Load(path);
    EXPECT_EQ(cfg->GetLogLevel(), 2);
    EXPECT_EQ(cfg->GetPacketSize(), 4096u);
    EXPECT_EQ(cfg->GetHttpPort(), 24000u);
    EXPECT_EQ(cfg->GetHttpsPort(), 24001u);
    EXPECT_EQ(cfg->GetTSAUrlRSA(), QString("http://127.0.0.1:1/rsa"));
    EXPECT_EQ(cfg->GetTSAUrlSM2(), QString("http://127.0.0.1:1/sm2"));
    EXPECT_EQ(cfg->GetCertVerifySever(), QString("http://127.0.0.1:2/validity"));
}

TEST(SysConfigDefaults, PortOutsideRangeOrNotANumberFallsBack)
{
    // Covers both ends of the valid range, 1 and 65535, and their neighbours 0 and 65536. Trailing
    // letters spoil a number, while surrounding blanks do not.
    struct Case {
        const char* value;
        unsigned int port;
    } cases[] = {
        {"abc", 23838}, {"0", 23838}, {"-5", 23838}, {"65536", 23838}, {"70000", 23838},
        {"12abc", 23838}, {"1", 1}, {"65535", 65535}, {" 8080 ", 8080},
    };
    QString logPath = g_dir->filePath("port.log");
    TCommon::TLogger::SetLogFilePath(QFile::encodeName(logPath).constData());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Each case starts without a log; otherwise the warning of an earlier bad port would count
        // for a later good one.
        QFile::remove(logPath);
        QString path = WriteIni("port.ini", QByteArray("[Server]\nHttpPort=") + c.value + "\n");
        SysConfig::Instance()->Load(path);
        EXPECT_EQ(SysConfig::Instance()->GetHttpPort(), c.port);
        QFile log(logPath);
        // A log that was never written fails to open and counts as no warning, which is what a
        // good port should give.
        bool logged = log.open(QIODevice::ReadOnly) && log.readAll().contains("WARNING>> Server/HttpPort");
        // The default port stands for a fallback here, so 23838 must not be added as a valid value
        // to the table.
        EXPECT_EQ(logged, c.port == 23838) << "a fallback is logged as a warning, a good port is not";
    }
}

TEST(SysConfigDefaults, NonNumericLogLevelReadsZero)
{
    SysConfig::Instance()->Load(WriteIni("level.ini", "[GlobalSetting]\nLogLevel=high\n"));
    EXPECT_EQ(SysConfig::Instance()->GetLogLevel(), 0);
}

TEST(SysConfigReload, SecondLoadReplacesTheReader)
{
    SysConfig* cfg = SysConfig::Instance();
    cfg->Load(WriteIni("a.ini", "[TimeStamp]\nRSAUrl=http://127.0.0.1:3/a\n"));
    EXPECT_EQ(cfg->GetTSAUrlRSA(), QString("http://127.0.0.1:3/a"));
    // This file leaves RSAUrl out on purpose: if the second Load merged with the first, the
    // address from a.ini would still show.
    cfg->Load(WriteIni("b.ini", "[TimeStamp]\nSM2Url=http://127.0.0.1:3/b\n"));
    EXPECT_TRUE(cfg->GetTSAUrlRSA().isEmpty());
    EXPECT_EQ(cfg->GetTSAUrlSM2(), QString("http://127.0.0.1:3/b"));
}

TEST(SysConfigUser, KeepLoginBelongsToTheRunningProgram)
{
    SysConfig* cfg = SysConfig::Instance();
    QCoreApplication::setApplicationName("PDFBench");
    // Expects a user file without this setting, so no earlier test may turn KeepLogin on for
    // PDFBench.
    EXPECT_FALSE(cfg->GetKeepLogin());
    cfg->SetKeepLogin(true);
    EXPECT_TRUE(cfg->GetKeepLogin());
    // Written to the program's own file at once, so a restart sees it.
    EXPECT_TRUE(ReadUserFile("PDFBench").contains("KeepLogin=true"));

    // The same instance must follow the application name at each call, not the one in force when
    // it was created.
    QCoreApplication::setApplicationName("OFDBench");
    EXPECT_FALSE(cfg->GetKeepLogin());
    // Asking for the value must not write anything into the other program's file.
    EXPECT_TRUE(ReadUserFile("OFDBench").isEmpty());

    QCoreApplication::setApplicationName("PDFBench");
    cfg->SetKeepLogin(false);
    EXPECT_FALSE(cfg->GetKeepLogin());
    EXPECT_TRUE(ReadUserFile("PDFBench").contains("KeepLogin=false"));
}

TEST(SysConfigUser, LastFilePathKeepsNonAsciiFolders)
{
    SysConfig* cfg = SysConfig::Instance();
    QCoreApplication::setApplicationName("PDFBench");
    EXPECT_TRUE(cfg->GetLastFilePath().isEmpty());
    QString folder = QString::fromUtf8("/srv/共享/文档/合同");
    cfg->SetLastFilePath(folder);
    EXPECT_EQ(cfg->GetLastFilePath(), folder);
    QCoreApplication::setApplicationName("OFDBench");
    EXPECT_TRUE(cfg->GetLastFilePath().isEmpty());
    // The application name is global to the process, so it is set back for whatever test runs
    // next.
    QCoreApplication::setApplicationName("PDFBench");
}

} // namespace
