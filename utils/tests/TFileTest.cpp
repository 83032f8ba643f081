/*
 * Runs the file helpers against real files in temporary folders and checks both their answers and
 * what is left on disk. The tests for enumeration and age-based deletion set up a small tree with
 * chosen names and times. Those for atomic writing provoke failures with ordinary system means,
 * such as a file size limit, a missing folder or a folder without read permission, and then
 * compare the answer with the file's contents. Process-wide settings are put back before results
 * are checked, and the change of account happens in a child process.
 */
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "TFile.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

void SetMtime(const std::string& path, time_t t)
{
    // Sets access and modification time alike, in whole seconds.
    struct utimbuf times = {t, t};
    utime(path.c_str(), &times);
}

// Collects the paths handed to the callback, relative to the folder. They are sorted because a
// directory lists its entries in no fixed order.
std::vector<std::string> Enum(const std::string& folder, const char* ext, int exclude, int recursive)
{
    std::vector<std::string> seen;
    TCommon::TEnumFile(folder.c_str(), ext, exclude, recursive, [&](const char* p) {
        seen.push_back(fs::path(p).lexically_relative(folder).string());
        // A nonzero answer asks for the next file; 0 would stop the enumeration.
        return 1;
    });
    std::sort(seen.begin(), seen.end());
    return seen;
}

} // namespace

TEST(TFile, CreateDeleteAndModifyTime)
{
    TempDir dir;
    std::string deep = dir / "a/b/c";
    TCommon::TCreateDirectory(deep.c_str());
    EXPECT_TRUE(fs::is_directory(deep));

    std::string file = dir / "f.txt";
    WriteFile(file, "x");
    TCommon::TCreateDirectory(file.c_str());  // something exists: nothing happens
    EXPECT_TRUE(fs::is_regular_file(file));

    // A value no file here has, so the checks show whether the function wrote to it; on failure it
    // must stay -5.
    long t = -5;
    SetMtime(file, 1600000000);
    EXPECT_TRUE(TCommon::TGetFileModifyTime(file.c_str(), &t));
    EXPECT_EQ(t, 1600000000);
    t = -5;
    EXPECT_FALSE(TCommon::TGetFileModifyTime((dir / "missing").c_str(), &t));
    EXPECT_EQ(t, -5);

    EXPECT_TRUE(TCommon::TDeleteFile(file.c_str()));
    EXPECT_FALSE(TCommon::TDeleteFile(file.c_str()));
    EXPECT_FALSE(TCommon::TDeleteFile((dir / "a").c_str()));  // not empty: false, no throw
    EXPECT_TRUE(fs::exists(deep));
}

TEST(TFile, EnumFilters)
{
    TempDir dir;
    fs::create_directories(dir / "sub/deeper");
    for (const char* name : {"one.log", "TWO.LOG", "three.txt", "sub/four.log", "sub/deeper/five.txt"})
        WriteFile(dir / name, "x");
    fs::create_directory_symlink(dir / "sub", dir / "link.log");  // a folder, even with that name

    using V = std::vector<std::string>;
    // The extension is compared with case, so TWO.LOG does not match.
    EXPECT_EQ(Enum(dir.path(), ".log", 0, 0), (V{"one.log"}));
    // With exclude set the filter is reversed: files without the extension are listed, TWO.LOG
    // among them.
    EXPECT_EQ(Enum(dir.path(), ".log", 1, 0), (V{"TWO.LOG", "three.txt"}));
    // The linked folder is not entered, otherwise four.log would appear a second time below
    // link.log.
    EXPECT_EQ(Enum(dir.path(), ".log", 0, 1), (V{"one.log", "sub/four.log"}));
    EXPECT_EQ(Enum(dir.path(), nullptr, 0, 1),
              (V{"TWO.LOG", "one.log", "sub/deeper/five.txt", "sub/four.log", "three.txt"}));

    int calls = 0;
    // The callback answers 0 on its second call, which ends the walk and makes the result false.
    EXPECT_FALSE(TCommon::TEnumFile(dir.path().c_str(), nullptr, 0, 1, [&](const char*) { return ++calls == 2 ? 0 : 1; }));
    EXPECT_EQ(calls, 2);
    calls = 0;
    EXPECT_FALSE(TCommon::TEnumFile((dir / "missing").c_str(), nullptr, 0, 0, [&](const char*) { return ++calls; }));
    EXPECT_EQ(calls, 0);
    // Without a callback the call still succeeds.
    EXPECT_TRUE(TCommon::TEnumFile(dir.path().c_str(), ".log", 0, 0, nullptr));
    // An exception from the callback is turned into false and does not reach the caller.
    EXPECT_FALSE(TCommon::TEnumFile(dir.path().c_str(), nullptr, 0, 0, [](const char*) -> int {
        throw std::runtime_error("callback failed");
    }));
}

TEST(TFile, DeleteFilesBefore)
{
    TempDir dir;
    time_t now = time(nullptr);
    const time_t day = 86400;
    // Noon UTC keeps whole-day offsets on the intended calendar dates.
    time_t noon = now - now % day + day / 2;
    struct Entry {
        const char* name;
        time_t mtime;
    } entries[] = {
        {"old.log", noon - 8 * day}, {"week.log", noon - 7 * day}, {"today.log", now},
        {"old.txt", noon - 30 * day}, {"yesterday.log", noon - day},
    };
    for (const Entry& e : entries) {
        WriteFile(dir / e.name, "x");
        // Has to follow the write, which sets the modification time to the present.
        SetMtime(dir / e.name, e.mtime);
    }
    // Only the file from eight days ago goes; one exactly seven calendar days old is kept.
    EXPECT_EQ(TCommon::TDeleteFilesBefore(dir.path().c_str(), ".log", 7), 1);
    EXPECT_FALSE(fs::exists(dir / "old.log"));
    EXPECT_TRUE(fs::exists(dir / "week.log"));
    // A limit of 0 days removes everything before today, here week.log and yesterday.log.
    EXPECT_EQ(TCommon::TDeleteFilesBefore(dir.path().c_str(), ".log", 0), 2);
    EXPECT_TRUE(fs::exists(dir / "today.log"));
    EXPECT_TRUE(fs::exists(dir / "old.txt"));
    // A negative limit reaches past today, so today.log goes as well.
    EXPECT_EQ(TCommon::TDeleteFilesBefore(dir.path().c_str(), ".log", -1), 1);
    EXPECT_EQ(TCommon::TDeleteFilesBefore((dir / "missing").c_str(), ".log", 0), 0);
}

// A file size limit makes the kernel refuse writes past it, as a full disk
// does (EFBIG instead of ENOSPC), without privileges.
// Only a regular file of the user's own gives its mode to the file that
// replaces it: another account's 0666 file would leave the user's new file
// open to everyone. As root a file is given to nobody; otherwise a file of
// root stands for another account.
TEST(TFile, ReplacedModeOnlyOfOwnFiles)
{
    TempDir dir;
    const std::string own = dir / "own.dat";
    ASSERT_TRUE(TCommon::TWriteFileAtomic(own.c_str(), "x", 1, 0600));
    // chmod ignores the umask, so the file has exactly this mode.
    ASSERT_EQ(chmod(own.c_str(), 0664), 0);
    EXPECT_EQ(TCommon::TReplacedMode(own.c_str()), 0664);
    const std::string link = dir / "link.dat";
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
    EXPECT_EQ(TCommon::TReplacedMode(link.c_str()), -1);
    EXPECT_EQ(TCommon::TReplacedMode((dir / "none.dat").c_str()), -1);
    std::string foreign = "/etc/passwd";
    if (geteuid() == 0) {
        foreign = dir / "foreign.dat";
        ASSERT_TRUE(TCommon::TWriteFileAtomic(foreign.c_str(), "x", 1, 0600));
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(foreign.c_str(), 0666), 0);
        // Replaces the foreign 0666 file; the new one must get the 0600 passed here.
        ASSERT_TRUE(TCommon::TWriteFileAtomic(foreign.c_str(), "y", 1, 0600));
        struct stat st;
        ASSERT_EQ(stat(foreign.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The replacement belongs to root again, so it is given away once more for the check at
        // the end.
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    }
    struct stat st;
    ASSERT_EQ(stat(foreign.c_str(), &st), 0);
    // Confirms the precondition: with a file of the user's own, the last check would prove
    // nothing.
    ASSERT_NE(st.st_uid, geteuid());
    EXPECT_EQ(TCommon::TReplacedMode(foreign.c_str()), -1);
}

TEST(TFile, WriteFileAtomicReplacesWholeOrLeavesTheOldFile)
{
    TempDir dir;
    const std::string file = dir / "record.dat";
    ASSERT_TRUE(TCommon::TWriteFileAtomic(file.c_str(), "first", 5, 0600));
    EXPECT_EQ(ReadFile(file), "first");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    chmod(file.c_str(), 0640);
    // Passes no mode, so the 0640 set just before has to be carried over.
    ASSERT_TRUE(TCommon::TWriteFileAtomic(file.c_str(), "second, longer", 14));
    EXPECT_EQ(ReadFile(file), "second, longer");
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions stay

    const std::string big(64 * 1024, 'x');
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of this signal ends the process; when it is ignored, the write fails with
    // an error instead.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so an unprivileged process can raise it again. 4096 bytes
    // are far fewer than the 65536 to be written.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = TCommon::TWriteFileAtomic(file.c_str(), big.data(), big.size());
    // The limit covers every file the process writes, so it is lifted before any check can print.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(file), "second, longer");
    EXPECT_EQ(Enum(dir.path(), nullptr, 0, 0), std::vector<std::string>{"record.dat"});  // no temporary left

    EXPECT_FALSE(TCommon::TWriteFileAtomic((dir / "missing/record.dat").c_str(), "x", 1));
}

// A folder that can be written but not opened (no read right) lets the file
// be replaced while the folder sync after it fails: the answer must then say
// "replaced", as the file is. Run as an account without the right to bypass
// folder permissions (root drops to nobody in a child).
TEST(TFile, WriteFileAtomicAnswersWhatTheFileHolds)
{
    // Stays empty for an ordinary user, who can work in the TempDir; root needs a folder that the
    // other account can own.
    std::string base;
    if (geteuid() == 0) {
        char pattern[] = "/dev/shm/tfile-test-XXXXXX";
        if (!mkdtemp(pattern))
            GTEST_SKIP() << "no /dev/shm to hand a folder to another account";
        base = pattern;
        ASSERT_EQ(chown(base.c_str(), 65534, 65534), 0);
    }
    TempDir own;
    if (base.empty())
        base = own.path();
    const std::string folder = base + "/write-only";
    const std::string file = folder + "/record.dat";
    // Dropping root cannot be undone, so it is done in a child and the parent keeps its rights for
    // the cleanup.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. The
        // child leaves through _exit, so it neither runs the parent's destructors nor goes on with
        // the test program.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        if (mkdir(folder.c_str(), 0700) != 0)
            _exit(3);
        const bool first = TCommon::TWriteFileAtomic(file.c_str(), "old", 3, 0600);
        // 0300 allows creating and renaming entries but not opening the folder for reading, which
        // the sync needs.
        if (!first || chmod(folder.c_str(), 0300) != 0)
            _exit(4);
        const bool second = TCommon::TWriteFileAtomic(file.c_str(), "new", 3, 0600);
        chmod(folder.c_str(), 0700);
        const std::string held = ReadFile(file);
        unlink(file.c_str());
        rmdir(folder.c_str());
        // 0 requires both a positive answer and the new bytes in the file; the codes 2 to 4 stand
        // for a setup step that failed.
        _exit(second && held == "new" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The folder from mkdtemp has no owner object, so it is removed here, ahead of the checks that
    // might end the test.
    if (base != own.path())
        rmdir(base.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "answered failed while the file holds the new bytes (1), or setup failed";
}
