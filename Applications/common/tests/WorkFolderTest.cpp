// The private working folder: made 0700 for this user, refused when a link or
// a file stands in its place, unique names per signer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Working copies of a crashed process are removed; those of running
// processes and files of other names stay.
TEST_F(WorkFolderTest, RemovesOnlyLeftoversOfProcessesGone)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);  // reaped: its id is free now

    const QString dir = WorkFolder::SubDir("~Cache");
    ASSERT_FALSE(dir.isEmpty());
    const QString gone = QString::number(child);
    const QString alive = QString::number(getpid());
    struct Case
    {
        QString name;
        bool removed;
    } const cases[] = {
        {"tirvo_temp-" + gone + "-1.pdf", true},
        {"20240501093000-" + gone + "-7.pdf", true},
        {"20240501093000-" + gone + "-8", true},
        {"20240501093000-" + gone + "-9.ofd.new", true},
        {"tirvo_temp-" + alive + "-1.pdf", false},
        {"20240501093000-1-3.pdf", false},  // init runs
        {"report-" + gone + ".pdf", false},
        {"notes.txt", false},
    };
    for (const Case& c : cases) {
        QFile f(dir + c.name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Unpacked documents: folders, with what they hold.
    const QString goneFolder = dir + "20240501093000-" + gone + "-4";
    const QString aliveFolder = dir + "20240501093000-" + alive + "-5";
    for (const QString& folder : {goneFolder, aliveFolder}) {
        ASSERT_TRUE(QDir().mkpath(folder + "/Doc_0/.hidden"));
        QFile f(folder + "/Doc_0/.hidden/x.xml");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A link named like a stale file is not followed nor removed.
    ASSERT_EQ(symlink(QFile::encodeName(dir + "notes.txt").constData(),
                      QFile::encodeName(dir + "x-" + gone + "-2.pdf").constData()), 0);

    EXPECT_EQ(WorkFolder::RemoveStale(dir), 5);
    EXPECT_FALSE(QFileInfo::exists(goneFolder));
    EXPECT_TRUE(QFileInfo::exists(aliveFolder + "/Doc_0/.hidden/x.xml"));
    QDir(aliveFolder).removeRecursively();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(QFile::exists(dir + c.name), !c.removed);
    }
    EXPECT_TRUE(QFileInfo(dir + "x-" + gone + "-2.pdf").isSymLink());
    EXPECT_EQ(WorkFolder::RemoveStale(QString()), 0);
}

} // namespace
