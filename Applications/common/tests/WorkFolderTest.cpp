// The private working folder: made 0700 for this user, refused when a link or
// a file stands in its place, unique names per signer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "WorkFolder.h"

namespace {

class WorkFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        const char* old = getenv("TMPDIR");
        m_oldTmp = old ? old : "";
        setenv("TMPDIR", QFile::encodeName(m_tmp.path()).constData(), 1);
        m_expected = m_tmp.path() + QString("/tirvo-%1").arg(getuid());
    }
    void TearDown() override
    {
        if (m_oldTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", m_oldTmp.c_str(), 1);
    }
    static unsigned Mode(const QString& path)
    {
        struct stat st;
        if (lstat(QFile::encodeName(path).constData(), &st) != 0)
            return 0;
        return st.st_mode & 0777;
    }

    QTemporaryDir m_tmp;
    std::string m_oldTmp;
    QString m_expected;
};

TEST_F(WorkFolderTest, MadePrivateAndRepaired)
{
    EXPECT_EQ(WorkFolder::PrivateDir(), m_expected);
    EXPECT_EQ(Mode(m_expected), 0700u);
    chmod(QFile::encodeName(m_expected).constData(), 0755);
    EXPECT_EQ(WorkFolder::PrivateDir(), m_expected);
    EXPECT_EQ(Mode(m_expected), 0700u);

    QString cache = WorkFolder::SubDir("~Cache");
    EXPECT_EQ(cache, m_expected + "/~Cache/");
    EXPECT_EQ(Mode(m_expected + "/~Cache"), 0700u);
}

TEST_F(WorkFolderTest, RefusesWhatIsNotAPrivateFolder)
{
    QDir(m_tmp.path()).mkdir("elsewhere");
    ASSERT_EQ(symlink(QFile::encodeName(m_tmp.filePath("elsewhere")).constData(),
                      QFile::encodeName(m_expected).constData()), 0);
    EXPECT_TRUE(WorkFolder::PrivateDir().isEmpty());
    EXPECT_TRUE(WorkFolder::SubDir("~Cache").isEmpty());
    EXPECT_FALSE(QFile::exists(m_tmp.filePath("elsewhere/~Cache")));

    QFile::remove(m_expected);
    QFile f(m_expected);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(WorkFolder::PrivateDir().isEmpty());
}

TEST_F(WorkFolderTest, SubDirNamesStayInside)
{
    for (const char* bad : {"", ".", "..", "../x", "a/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(WorkFolder::SubDir(bad).isEmpty());
    }
}

TEST_F(WorkFolderTest, UniqueNamesDiffer)
{
    QString dir = WorkFolder::SubDir("~Cache");
    QSet<QString> names;
    for (int i = 0; i < 50; ++i)
        names.insert(WorkFolder::UniqueName(dir, "20240501093000", ".pdf"));
    EXPECT_EQ(names.size(), 50);
    QString one = *names.begin();
    EXPECT_TRUE(one.startsWith(dir + "20240501093000-" + QString::number(getpid()) + "-"));
    EXPECT_TRUE(one.endsWith(".pdf"));
}

} // namespace
