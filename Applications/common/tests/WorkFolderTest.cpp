// The private working folder: made 0700 for this user at a name no one can
// guess or take first, never in a folder others may swap; unique names per
// signer; what runs that are gone left is removed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ScopedEnv.h"
#include "UserNamespace.h"
#include "WorkFolder.h"

namespace {

class WorkFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // The tests below change TMPDIR and XDG_RUNTIME_DIR again: m_env
        // gives back the values from before this first change (an unset
        // variable unset again, an empty one empty).
        m_env.Set("TMPDIR", QFile::encodeName(m_tmp.path()).toStdString());
        m_env.Unset("XDG_RUNTIME_DIR");
        // The notes of the runs' folders stay inside the test's folder.
        m_env.Set("XDG_DATA_HOME", QFile::encodeName(m_tmp.filePath("data")).toStdString());
        m_guessable = m_tmp.path() + QString("/tirvo-%1").arg(getuid());
    }
    static unsigned Mode(const QString& path)
    {
        struct stat st;
        if (lstat(QFile::encodeName(path).constData(), &st) != 0)
            return 0;
        return st.st_mode & 07777;
    }
    bool IsRandomFolderIn(const QString& dir, const QString& parent)
    {
        return QRegularExpression(QString("^%1/tirvo-%2-[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(parent)).arg(getuid()))
                   .match(dir)
                   .hasMatch() &&
               Mode(dir) == 0700u;
    }

    QTemporaryDir m_tmp;
    ScopedEnv m_env;
    QString m_guessable;
};

// A random folder, made exclusively and kept for the run; the guessable
// name is never used, whatever another account put there first.
TEST_F(WorkFolderTest, RandomFolderRememberedForTheRun)
{
    const QString dir = WorkFolder::PrivateDir();
    EXPECT_TRUE(IsRandomFolderIn(dir, m_tmp.path())) << dir.toStdString();
    EXPECT_EQ(WorkFolder::PrivateDir(), dir);
    const QString cache = WorkFolder::SubDir("~Cache");
    EXPECT_EQ(cache, dir + "/~Cache/");
    EXPECT_EQ(Mode(dir + "/~Cache"), 0700u);
    EXPECT_FALSE(QFile::exists(m_guessable));
}

// The folder is held open: another folder put under its name, even one that
// looks private, is not taken for it; a new one is made.
TEST_F(WorkFolderTest, ReplacedFolderNoticed)
{
    const QString dir = WorkFolder::PrivateDir();
    ASSERT_TRUE(IsRandomFolderIn(dir, m_tmp.path()));
    ASSERT_EQ(rename(QFile::encodeName(dir).constData(), QFile::encodeName(dir + "-moved").constData()), 0);
    ASSERT_EQ(mkdir(QFile::encodeName(dir).constData(), 0700), 0);
    const QString now = WorkFolder::PrivateDir();
    EXPECT_NE(now, dir);
    EXPECT_TRUE(IsRandomFolderIn(now, m_tmp.path())) << now.toStdString();
    EXPECT_EQ(WorkFolder::SubDir("~Cache"), now + "/~Cache/");
    EXPECT_TRUE(QDir(dir).isEmpty());
}

TEST_F(WorkFolderTest, TakenGuessableNameDoesNotMatter)
{
    ASSERT_TRUE(QDir(m_tmp.path()).mkdir("elsewhere"));
    ASSERT_EQ(symlink(QFile::encodeName(m_tmp.filePath("elsewhere")).constData(),
                      QFile::encodeName(m_guessable).constData()), 0);
    QTemporaryDir other(m_tmp.path() + "/t2-XXXXXX");
    setenv("TMPDIR", QFile::encodeName(other.path()).constData(), 1);
    // Another account's open folder at the guessable name.
    const QString open = other.path() + QString("/tirvo-%1").arg(getuid());
    ASSERT_TRUE(QDir().mkdir(open));
    chmod(QFile::encodeName(open).constData(), 0777);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(QFile::encodeName(open).constData(), 65534, 65534), 0);
    }
    const QString dir = WorkFolder::PrivateDir();
    EXPECT_TRUE(IsRandomFolderIn(dir, other.path())) << dir.toStdString();
    EXPECT_FALSE(WorkFolder::SubDir("~Cache").isEmpty());
    setenv("TMPDIR", QFile::encodeName(m_tmp.path()).constData(), 1);
    EXPECT_TRUE(IsRandomFolderIn(WorkFolder::PrivateDir(), m_tmp.path()));
    EXPECT_TRUE(QDir(m_tmp.filePath("elsewhere")).isEmpty());
}

// Others could swap the folder in a temporary directory they may write
// into without the sticky bit: such a directory is refused.
TEST_F(WorkFolderTest, SharedTemporaryDirectoryNeedsTheStickyBit)
{
    const QString shared = m_tmp.filePath("shared");
    ASSERT_TRUE(QDir().mkdir(shared));
    setenv("TMPDIR", QFile::encodeName(shared).constData(), 1);
    for (mode_t mode : {0777, 0775}) {
        chmod(QFile::encodeName(shared).constData(), mode);
        EXPECT_TRUE(WorkFolder::PrivateDir().isEmpty()) << std::oct << mode;
        EXPECT_TRUE(WorkFolder::SubDir("~Cache").isEmpty());
    }
    EXPECT_TRUE(QDir(shared).isEmpty());
    chmod(QFile::encodeName(shared).constData(), 01777);
    EXPECT_TRUE(IsRandomFolderIn(WorkFolder::PrivateDir(), shared));
}

// The owner of a temporary directory may rename what it holds, sticky bit
// or not: one of another account is refused. As root the directory is given
// to nobody; otherwise the test runs in a user namespace where this account
// is root and a directory of the real root (the sticky /tmp) belongs to an
// account it does not know.
TEST_F(WorkFolderTest, ForeignTemporaryDirectoryRefused)
{
    if (geteuid() == 0) {
        const QString foreign = m_tmp.filePath("foreign");
        ASSERT_TRUE(QDir().mkdir(foreign));
        ASSERT_EQ(chmod(QFile::encodeName(foreign).constData(), 01777), 0);
        ASSERT_EQ(chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        setenv("TMPDIR", QFile::encodeName(foreign).constData(), 1);
        EXPECT_TRUE(WorkFolder::PrivateDir().isEmpty());
        EXPECT_TRUE(QDir(foreign).isEmpty());
        // One's own directory inside another account's: that account may
        // rename it.
        const QString inside = foreign + "/mine";
        ASSERT_TRUE(QDir().mkdir(inside));
        ASSERT_EQ(chmod(QFile::encodeName(foreign).constData(), 0755), 0);
        setenv("TMPDIR", QFile::encodeName(inside).constData(), 1);
        EXPECT_TRUE(WorkFolder::PrivateDir().isEmpty());
        EXPECT_TRUE(QDir(inside).isEmpty());
        // Root's own sticky directory is used.
        ASSERT_EQ(chown(QFile::encodeName(foreign).constData(), 0, 0), 0);
        ASSERT_EQ(chmod(QFile::encodeName(foreign).constData(), 01777), 0);
        setenv("TMPDIR", QFile::encodeName(foreign).constData(), 1);
        EXPECT_TRUE(IsRandomFolderIn(WorkFolder::PrivateDir(), foreign));
        return;
    }
    struct stat tmp;
    ASSERT_EQ(stat("/tmp", &tmp), 0);
    if (tmp.st_uid != 0 || !(tmp.st_mode & S_ISVTX)) {
        std::cout << "NOTE: /tmp is not root's sticky folder and this test does not run as root: "
                     "no foreign temporary directory could be tried\n";
        return;
    }
    const QString own = m_tmp.filePath("own-tmp");
    ASSERT_TRUE(QDir().mkdir(own));
    const int status = InUserNamespace(false, [&]() {
        struct stat seen;
        // Inside, the real root's /tmp belongs to an unknown account.
        if (getuid() != 0 || stat("/tmp", &seen) != 0 || seen.st_uid == 0)
            return kNoUserNamespace;
        setenv("TMPDIR", "/tmp", 1);
        if (!WorkFolder::PrivateDir().isEmpty())
            return 1;
        // This account's own folder inside it: the owner of /tmp may rename it.
        setenv("TMPDIR", QFile::encodeName(own).constData(), 1);
        return WorkFolder::PrivateDir().isEmpty() ? 0 : 1;
    });
    if (status == kNoUserNamespace) {
        std::cout << "NOTE: no user namespace could be made and this test does not run as root: "
                     "no foreign temporary directory could be tried\n";
        return;
    }
    EXPECT_EQ(status, 0) << "a temporary directory of another account was used";
}

TEST_F(WorkFolderTest, RuntimeDirectoryWhenPrivate)
{
    const QString run = m_tmp.filePath("run");
    ASSERT_TRUE(QDir().mkdir(run));
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(run).constData(), 1);
    chmod(QFile::encodeName(run).constData(), 0700);
    EXPECT_EQ(WorkFolder::PrivateDir(), run + "/tirvo");
    EXPECT_EQ(Mode(run + "/tirvo"), 0700u);
    EXPECT_EQ(WorkFolder::StateDir("sealpick"), run + "/tirvo/sealpick");
    // Open to others: not private, not used.
    chmod(QFile::encodeName(run).constData(), 0755);
    EXPECT_TRUE(IsRandomFolderIn(WorkFolder::PrivateDir(), m_tmp.path()));
    EXPECT_EQ(WorkFolder::StateDir("sealpick"), m_tmp.filePath("data") + "/tirvo/sealpick");
}

// The random folder of a run that was killed, with what it holds (cached
// documents), goes at the next start; that of a running one stays.
TEST_F(WorkFolderTest, LeftoverFoldersOfRunsGone)
{
    int made[2];
    ASSERT_EQ(pipe(made), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const QString cache = WorkFolder::SubDir("~Cache");
        QFile copy(cache + "signed.pdf");
        const bool ok = !cache.isEmpty() && copy.open(QIODevice::WriteOnly) && copy.write("%PDF") == 4;
        copy.close();
        const QByteArray dir = QFile::encodeName(WorkFolder::PrivateDir());
        (void)!write(made[1], dir.constData(), static_cast<size_t>(dir.size()));
        _exit(ok ? 0 : 1);
    }
    close(made[1]);
    char buffer[4096];
    const ssize_t got = read(made[0], buffer, sizeof buffer);
    close(made[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(got, 0);
    const QString killed = QFile::decodeName(QByteArray(buffer, static_cast<int>(got)));
    ASSERT_TRUE(QFile::exists(killed + "/~Cache/signed.pdf"));
    const QString mine = WorkFolder::PrivateDir();
    ASSERT_NE(mine, killed);
    EXPECT_EQ(WorkFolder::RemoveLeftoverFolders(), 1);
    EXPECT_FALSE(QFile::exists(killed));
    EXPECT_TRUE(QFile::exists(mine));
    EXPECT_EQ(WorkFolder::RemoveLeftoverFolders(), 0);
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

// A link in the temporary directory's name is followed once, at the start:
// the folder is made and used at the resolved place, so pointing the link
// elsewhere afterwards changes nothing. A link of another account (which it
// may point anywhere at any moment) is refused, also when reached through a
// link of the user's or through a name relative to the current folder; as
// root the link is given to nobody, otherwise that case cannot be made and
// the test says so.
TEST_F(WorkFolderTest, LinkedTemporaryDirectoryFollowedOnceOrRefused)
{
    struct Case {
        const char* name;
        bool foreign;   // the link to the target belongs to nobody
        bool chained;   // a link of the user's leads to that link
        bool relative;  // TMPDIR names it from the current folder
    };
    const QString cwd = QDir::currentPath();
    for (const Case& c : {Case{"own", false, false, false}, Case{"foreign", true, false, false},
                          Case{"own-to-foreign", true, true, false}, Case{"relative-own", false, true, true},
                          Case{"relative-to-foreign", true, true, true}}) {
        SCOPED_TRACE(c.name);
        if (c.foreign && geteuid() != 0) {
            std::cout << "NOTE: this test does not run as root: no link of another account could be made, case "
                      << c.name << " not tried\n";
            continue;
        }
        const QString target = m_tmp.filePath(QString("%1-target").arg(c.name));
        const QString elsewhere = m_tmp.filePath(QString("%1-elsewhere").arg(c.name));
        const QString link = m_tmp.filePath(QString("%1-link").arg(c.name));
        ASSERT_TRUE(QDir().mkdir(target) && QDir().mkdir(elsewhere));
        ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
        if (c.foreign) {
            ASSERT_EQ(lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
        }
        QString given = link;
        if (c.chained) {
            given = m_tmp.filePath(QString("%1-front").arg(c.name));
            ASSERT_EQ(symlink(QFile::encodeName(link).constData(), QFile::encodeName(given).constData()), 0);
        }
        if (c.relative) {
            ASSERT_TRUE(QDir::setCurrent(m_tmp.path()));
            given = QFileInfo(given).fileName();
        }
        setenv("TMPDIR", QFile::encodeName(given).constData(), 1);
        const QString dir = WorkFolder::PrivateDir();
        ASSERT_TRUE(QDir::setCurrent(cwd));
        if (c.foreign) {
            EXPECT_TRUE(dir.isEmpty()) << dir.toStdString();
            EXPECT_TRUE(QDir(target).isEmpty());
            continue;
        }
        const QString resolved = QFileInfo(target).canonicalFilePath();
        EXPECT_TRUE(IsRandomFolderIn(dir, resolved)) << dir.toStdString();
        if (c.chained)
            continue;
        // The link now leads elsewhere: the working folder stays where it was made.
        ASSERT_EQ(unlink(QFile::encodeName(link).constData()), 0);
        ASSERT_EQ(symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(link).constData()), 0);
        EXPECT_EQ(WorkFolder::SubDir("~Cache"), dir + "/~Cache/");
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
    }
}
