// The service's build of the settings prints the settings path and the port,
// and falls back to the default port for values that are no port; page
// origins are only those listed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include "SysConfig.h"

namespace {

QString WriteIni(const QTemporaryDir& dir, const QByteArray& text)
{
    QString path = dir.filePath("default.ini");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    return path;
}

TEST(SysConfigService, PrintsPathAndPort)
{
    struct Case {
        const char* value;
        unsigned short port;
    } cases[] = {{"24100", 24100}, {"70000", 23838}, {"abc", 23838}, {"0", 23838}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QString path = WriteIni(dir, QByteArray("[Server]\nHttpPort=") + c.value + "\n");
        ::testing::internal::CaptureStdout();
        SysConfig::Instance()->Load(path);
        unsigned short port = SysConfig::Instance()->GetHttpPort();
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(port, c.port);
        std::string expected = path.toStdString() + "\nhttp port=" + std::to_string(c.port) + "\n";
        EXPECT_EQ(out, expected);
    }
}

// No page origin is allowed unless the settings list it: a missing or empty
// setting lists none.
TEST(SysConfigService, AllowedOriginsOnlyAsListed)
{
    struct Case {
        const char* line;
        QStringList origins;
    } cases[] = {
        {"", {}},
        {"AllowedOrigins=\"\"\n", {}},
        {"AllowedOrigins=\"http://127.0.0.1:8080, https://app.example.test\"\n",
         {"http://127.0.0.1:8080", "https://app.example.test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ::testing::internal::CaptureStdout();
        SysConfig::Instance()->Load(WriteIni(dir, QByteArray("[Server]\n") + c.line));
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(SysConfig::Instance()->GetAllowedOrigins(), c.origins);
    }
}

} // namespace
