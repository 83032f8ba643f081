/*
 * Logs lines in-process through the static logger and compares the bytes in the resulting file
 * with what went in. Level, path, clock, umask and environment belong to the whole process, so the
 * fixture points the logger at a fresh temporary folder before each test and undoes the settings
 * afterwards. Tests that depend on a moment put it in g_now and install FixedNow as the log clock
 * before they log; the others work with today's date. DayFile rebuilds the expected file name from
 * the program name and a date, so the checks need not trust the path that the logger reports.
 */
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../src/LogClock.h"
#include "TLog.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using TCommon::TLogger;
using Clock = std::chrono::system_clock;

namespace {

// The moment FixedNow reports. It has to be set before a line is logged under the test clock, and
// it holds its value until the next assignment, so several lines can share one timestamp.
Clock::time_point g_now;

Clock::time_point FixedNow()
{
    // The function captures nothing, so the time reaches it through g_now.
    return g_now;
}

// Local time of the given date and time plus microseconds.
Clock::time_point Local(int y, int mo, int d, int h, int mi, int s, long us)
{
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0: 2021-03-03 becomes tm_year 121, tm_mon
    // 2, tm_mday 3.
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // A negative value lets mktime find out whether daylight saving holds on that date. The 0 left
    // by the initialiser would claim standard time and shift summer dates by an hour in zones that
    // have it.
    t.tm_isdst = -1;
    // mktime gives whole seconds, so the fraction is added afterwards; us = 120 is what a line
    // shows as ".000120".
    return Clock::from_time_t(mktime(&t)) + std::chrono::microseconds(us);
}

std::string ProgramName()
{
    char path[PATH_MAX];
    // readlink does not terminate its result, so one byte of the array is held back for the zero
    // set below.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // A failed readlink returns -1; index 0 then makes the path, and with it the name, empty.
    path[n > 0 ? n : 0] = 0;
    return fs::path(path).filename().string();
}

std::string Today()
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char text[16];
    // The date takes ten characters and a terminator, which fit in the 16 bytes.
    strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

unsigned Mode(const std::string& path)
{
    struct stat st;
    // lstat describes a link itself, not its target. The mask keeps the setuid, setgid and sticky
    // bits, so an expected 0700 also says that none of these is set. A path that cannot be
    // examined gives 0, which matches no mode expected here.
    return lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// Every test logs into its own temporary folder, never into the real one.
class Log : public testing::Test {
protected:
    void SetUp() override
    {
        m_oldMask = umask(0);  // modes must not depend on the umask
        TLogger::SetLogLevel(TCommon::LVL_INFO);
        // Set before any test body runs, so that even a test that never chooses a path logs into
        // its own folder.
        TLogger::SetLogFilePath((m_dir.path() + "/").c_str());
    }

    // Runs while m_dir and m_env are still alive, so the logger is reset before the folder is
    // removed.
    void TearDown() override
    {
        TCommon::LogClock::Set(nullptr);
        TLogger::SetLogLevel(TCommon::LVL_INFO);
        // A test may have left the logger on a fixed file or on a subfolder; the fixture's folder
        // is still there at this point.
        TLogger::SetLogFilePath((m_dir.path() + "/").c_str());
        umask(m_oldMask);
    }

    std::string DayFile(const std::string& folder, const std::string& date)
    {
        // For program P on 2021-03-03 this gives "<folder>/P_2021-03-03.log".
        return folder + "/" + ProgramName() + "_" + date + ".log";
    }
    std::string DayFile() { return DayFile(m_dir.path(), Today()); }

    // A runtime folder of the test's own, whose "tirvo_log" is the fallback.
    std::string UseRunFolder()
    {
        const std::string run = m_dir / "run";
        fs::create_directory(run);
        // Has to precede the first line that is expected to fall back. The fallback is then
        // "tirvo_log" below this folder instead of one in the real user's runtime folder.
        m_env.Set("XDG_RUNTIME_DIR", run);
        return run;
    }

    // Members are destroyed in reverse order of declaration, so this one has to stay above m_env.
    TempDir m_dir;
    ScopedEnv m_env;  // restored before the folder goes
    mode_t m_oldMask = 0;
};

} // namespace

TEST_F(Log, LineFormat)
{
    g_now = Local(2021, 3, 3, 9, 5, 7, 120);
    TCommon::LogClock::Set(FixedNow);
    // A return of 1 means the line was written.
    EXPECT_EQ(TLogger::WriteLog("Worker", "Start", 42, TCommon::LVL_INFO, "%s", "ready"), 1);
    // With zero microseconds the fraction disappears altogether: "09:05:08", not
    // "09:05:08.000000".
    g_now = Local(2021, 3, 3, 9, 5, 8, 0);
    EXPECT_EQ(TLogger::WriteLog("Worker", "Start", 42, TCommon::LVL_ERROR, "code %d", 7), 1);
    // Null names come out as empty text and the line number is printed as given, hence "(-1): [
    // ]" with two spaces between the brackets.
    TLogger().Warning(nullptr, nullptr, -1)->operator<<("no names");

    std::string file = DayFile(m_dir.path(), "2021-03-03");
    EXPECT_EQ(ReadFile(file),
              "[2021-03-03 09:05:07.000120] Worker(42): [ Start ] > INFO>> ready\n"
              "[2021-03-03 09:05:08] Worker(42): [ Start ] > ERROR>> code 7\n"
              "[2021-03-03 09:05:08] (-1): [  ] > WARNING>> no names\n");
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_STREQ(TLogger::GetLogFilePath(), file.c_str());
}

TEST_F(Log, ThresholdsTable)
{
    // A level is written when its number is at least the threshold. The rows show DEBUG as 0, INFO
    // as 1 and ERROR as 3, so 4 lets nothing through.
    struct Case {
        int threshold;
        const char* expect;  // level names written, in order
    } cases[] = {
        {1, "INFO WARNING ERROR "}, {0, "DEBUG INFO WARNING ERROR "}, {3, "ERROR "}, {4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        // A new folder for each row, so the text read below holds only the lines of that row.
        TempDir dir;
        TLogger::SetLogFilePath(dir.path().c_str());
        TLogger::SetLogLevel(static_cast<TCommon::TLOGLVL>(c.threshold));
        EXPECT_EQ(TLogger::GetLogLevel(), c.threshold);
        TLOG_DEBUG << "x";
        TLOG_INFO << "x";
        TLOG_WARNING << "x";
        TLOG_ERROR << "x";
        std::string text = ReadFile(DayFile(dir.path(), Today())), names;
        // The marker " ] > " is five characters long, so the level name starts at at + 5 and ends
        // at the next ">>". With the marker at 40 and ">>" at 49, the length is 49 - 40 - 5 = 4,
        // which is "INFO".
        for (size_t at = text.find(" ] > "); at != std::string::npos; at = text.find(" ] > ", at + 1))
            names += text.substr(at + 5, text.find(">>", at) - at - 5) + " ";
        EXPECT_EQ(names, c.expect);
    }
    // Not into the last case's folder, which is gone: the writer would make it again.
    TLogger::SetLogFilePath((m_dir.path() + "/").c_str());
    TLogger::SetLogLevel(TCommon::LVL_WARNING);
    // A line below the threshold answers 0, one that is written answers 1.
    EXPECT_EQ(TLOG_WRITE(TCommon::LVL_INFO, "%s", "dropped"), 0);
    EXPECT_EQ(TLOG_WRITE(TCommon::LVL_WARNING, "%s", "kept"), 1);
}

TEST_F(Log, StreamInsertions)
{
    // One value of each kind in a single line, so a wrong overload shows up in the joined text:
    // bools as 1 and 0, both char types as characters, floating values with six significant
    // digits.
    TLOG_INFO << true << false << 'c' << static_cast<unsigned char>('u') << static_cast<short>(-3) << 42u << -7L
              << 1.5f << 0.1 << 123456789.0 << L"\x4e2d" << 18446744073709551615ull;
    // A null string ends the output of its line: neither "b" nor 5 appears, and the text stays
    // "a". The wide variant below follows the same rule.
    TLOG_INFO << "a" << static_cast<const char*>(nullptr) << "b" << 5;
    TLOG_INFO << L"w" << static_cast<const wchar_t*>(nullptr) << "b";
    TCommon::TLogStream(L"wide.cpp", L"F\x4e2d", 9, TCommon::LVL_INFO) << "x";

    std::string text = ReadFile(DayFile());
    // The literal is split after \xad because a hex escape takes every hex digit that follows it
    // and would swallow the number.
    EXPECT_NE(text.find("INFO>> 10cu-342-71.50.11.23457e+08\xe4\xb8\xad" "18446744073709551615\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("INFO>> a\n"), std::string::npos);
    EXPECT_NE(text.find("INFO>> w\n"), std::string::npos);
    EXPECT_NE(text.find("wide.cpp(9): [ F\xe4\xb8\xad ] > INFO>> x\n"), std::string::npos);
}

TEST_F(Log, NewDayStartsANewFile)
{
    TCommon::LogClock::Set(FixedNow);
    // Half a second before midnight; the next line falls exactly on 00:00:00 and must already
    // belong to the new day.
    g_now = Local(2021, 3, 3, 23, 59, 59, 500000);
    TLOG_INFO << "late";
    g_now = Local(2021, 3, 4, 0, 0, 0, 0);
    TLOG_INFO << "early";
    g_now = Local(2021, 3, 3, 12, 0, 0, 0);  // clock set back: stays on the later day
    TLOG_INFO << "back";

    std::string first = ReadFile(DayFile(m_dir.path(), "2021-03-03"));
    std::string second = ReadFile(DayFile(m_dir.path(), "2021-03-04"));
    EXPECT_NE(first.find("[2021-03-03 23:59:59.500000] "), std::string::npos);
    EXPECT_EQ(first.find("early"), std::string::npos);
    // Position 0 means that the new file begins with this line, with nothing carried over or put
    // in front.
    EXPECT_EQ(second.find("[2021-03-04 00:00:00] "), 0u) << second;
    EXPECT_NE(second.find("INFO>> back\n"), std::string::npos);
}

TEST_F(Log, FolderAndFixedFilePaths)
{
    // None of these three levels exists yet; the logger has to create them all.
    std::string folder = m_dir / "a/b/logs";
    TLogger::SetLogFilePath(folder.c_str());  // no final "/": still a folder
    TLOG_INFO << "one";
    // The umask is 0, so 0700 is the mode the logger itself asked for, on the parent as well as on
    // the last folder.
    EXPECT_EQ(Mode(m_dir / "a"), 0700u);
    EXPECT_EQ(Mode(folder), 0700u);
    TLogger::SetLogFilePath((folder + "/").c_str());
    TLOG_INFO << "two";
    // Both lines are in one file, so the spellings with and without the final "/" name the same
    // folder.
    EXPECT_EQ(ReadFile(DayFile(folder, Today())).find("one\n") != std::string::npos &&
                  ReadFile(DayFile(folder, Today())).find("two\n") != std::string::npos,
              true);

    std::string fixed = m_dir / "fixed/app.log";
    TLogger::SetLogFilePath(fixed.c_str());
    TCommon::LogClock::Set(FixedNow);
    // Two lines on different dates must share the fixed file, since its name carries no date.
    g_now = Local(2020, 1, 1, 10, 0, 0, 0);
    TLOG_INFO << "f1";
    g_now = Local(2020, 1, 2, 10, 0, 0, 0);
    TLOG_INFO << "f2";
    std::string text = ReadFile(fixed);
    EXPECT_NE(text.find("f1\n"), std::string::npos);
    EXPECT_NE(text.find("f2\n"), std::string::npos);
    EXPECT_EQ(Mode(fixed), 0600u);
    EXPECT_STREQ(TLogger::GetLogFilePath(), fixed.c_str());

    TLogger::SetLogFilePath(folder.c_str());  // back to daily files
    TLOG_INFO << "daily again";
    // The test clock still stands on 2020-01-02, so the daily file has that date and not today's.
    EXPECT_NE(ReadFile(DayFile(folder, "2020-01-02")).find("daily again\n"), std::string::npos);
    EXPECT_EQ(ReadFile(fixed).find("daily again"), std::string::npos);
}

TEST_F(Log, PlantedSymlinkFileIsNotFollowed)
{
    std::string target = m_dir / "victim.txt";
    WriteFile(target, "precious\n");
    // The link sits on the exact path the logger will choose, before this test logs its first
    // line.
    fs::create_symlink(target, DayFile());
    TLOG_ERROR << "must not land in the victim";
    EXPECT_EQ(ReadFile(target), "precious\n");
    // The link also has to survive: it is neither followed nor replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(DayFile()));

    std::string fixedTarget = m_dir / "victim2.txt";
    WriteFile(fixedTarget, "precious\n");
    fs::create_symlink(fixedTarget, m_dir / "fixed.log");
    TLogger::SetLogFilePath((m_dir / "fixed.log").c_str());
    TLOG_ERROR << "nor in this one";
    EXPECT_EQ(ReadFile(fixedTarget), "precious\n");
}

TEST_F(Log, RefusedFolderFallsBackToTheUserFolder)
{
    const std::string run = UseRunFolder();
    fs::create_directory(m_dir / "real");
    fs::create_directory_symlink(m_dir / "real", m_dir / "link");

    TLogger::SetLogFilePath((m_dir / "link/").c_str());
    TLOG_INFO << "through a link";
    // Empty means that not even a file without content was created through the link.
    EXPECT_TRUE(fs::is_empty(m_dir / "real"));
    // Only the folder changes in a fallback; the daily file name stays the same.
    std::string fallback = DayFile(run + "/tirvo_log", Today());
    EXPECT_NE(ReadFile(fallback).find("through a link\n"), std::string::npos);
    EXPECT_EQ(Mode(run + "/tirvo_log"), 0700u);
    EXPECT_EQ(Mode(fallback), 0600u);
    // The reported path is the one in use, not the one that was asked for.
    EXPECT_STREQ(TLogger::GetLogFilePath(), fallback.c_str());

    // A second final "/" must not make the link count as a folder.
    TLogger::SetLogFilePath((m_dir / "link//").c_str());
    TLOG_INFO << "again through the link";
    EXPECT_TRUE(fs::is_empty(m_dir / "real"));
    EXPECT_NE(ReadFile(fallback).find("again through the link\n"), std::string::npos);
}

TEST_F(Log, ForeignFolderFallsBackToTheUserFolder)
{
    // Only a privileged process can give a folder to another account.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder owned by someone else";
    const std::string run = UseRunFolder();
    std::string foreign = m_dir / "foreign";
    fs::create_directory(foreign);
    fs::permissions(foreign, fs::perms::all);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);

    TLogger::SetLogFilePath(foreign.c_str());
    TLOG_INFO << "not in a foreign folder";
    EXPECT_TRUE(fs::is_empty(foreign));
    EXPECT_NE(ReadFile(DayFile(run + "/tirvo_log", Today())).find("not in a foreign folder\n"), std::string::npos);
}

TEST_F(Log, ControlCharactersCannotForgeLines)
{
    g_now = Local(2021, 3, 3, 9, 5, 7, 0);
    TCommon::LogClock::Set(FixedNow);
    // Holds a line break followed by a complete imitation of a log line, then a carriage return,
    // an escape sequence, a tab and a DEL byte.
    TLOG_INFO << "name=a\n[2021-03-03 09:05:07] X(1): [ Y ] > ERROR>> forged\r\x1b[2K\tend\x7f";
    TLogger::WriteLog("Worker", "Start", 42, TCommon::LVL_INFO, "%s", "two\r\nlines");
    const std::string text = ReadFile(DayFile(m_dir.path(), "2021-03-03"));
    // Two calls must leave two line ends; a third would mean that a message had started a line of
    // its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // Control bytes become visible text, newline as \n and ESC as \x1b, while the tab passes
    // unchanged.
    EXPECT_NE(text.find("name=a\\n[2021-03-03 09:05:07] X(1): [ Y ] > ERROR>> forged\\r\\x1b[2K\tend\\x7f\n"),
              std::string::npos)
        << text;
    // Text from the printf-style call gets the same treatment as streamed text.
    EXPECT_NE(text.find(">> two\\r\\nlines\n"), std::string::npos) << text;
}

// A program's gate decides line by line; its note is written first, also in
// place of a line it drops.
TEST_F(Log, GateDropsLinesAndWritesItsNote)
{
    g_now = Local(2021, 3, 3, 9, 5, 7, 0);
    TCommon::LogClock::Set(FixedNow);
    std::vector<size_t> seen;
    // The gate refers to the local vector, so it has to be removed before this test returns. Its
    // answer decides about the line, and the second call both refuses the line and leaves a note.
    TLogger::SetLogGate([&seen](size_t bytes, std::string* note) {
        seen.push_back(bytes);
        if (seen.size() == 2)
            *note = "dropped one line\nof two";
        return seen.size() != 2;
    });
    TLOG_INFO << "first";
    TLOG_INFO << "second";
    TLOG_INFO << "third";
    TLogger::SetLogGate(nullptr);
    TLOG_INFO << "fourth";
    const std::string text = ReadFile(DayFile(m_dir.path(), "2021-03-03"));
    // Three calls for three lines: the note is not offered to the gate, and "fourth" comes after
    // the gate is gone.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_NE(text.find(">> first\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("second"), std::string::npos) << text;
    // The note becomes a warning line of its own, with its line break escaped like that of any
    // message.
    EXPECT_NE(text.find("TLog(0): [ bound ] > WARNING>> dropped one line\\nof two\n"), std::string::npos) << text;
    EXPECT_NE(text.find(">> third\n"), std::string::npos) << text;
    EXPECT_NE(text.find(">> fourth\n"), std::string::npos) << text;
    // The four lines are first, the note, third and fourth.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    // The length given is the line's as written.
    EXPECT_EQ(seen[0], text.substr(0, text.find('\n') + 1).size());
}

// The fixed-file mode checks its folder as the daily mode does: a symlinked,
// foreign or group/world-writable folder is not used (the file goes to the
// per-user fallback folder under its own name), and the folder is not changed.
TEST_F(Log, FixedFileFolderIsCheckedLikeTheDailyFolder)
{
    const std::string run = UseRunFolder();
    fs::create_directory(m_dir / "real");
    fs::permissions(m_dir / "real", fs::perms::owner_all);  // refused only for the link
    fs::create_directory_symlink(m_dir / "real", m_dir / "link");
    fs::create_directory(m_dir / "open");
    fs::permissions(m_dir / "open", fs::perms::all);  // 0777
    fs::create_directory(m_dir / "group");
    fs::permissions(m_dir / "group", fs::perms::owner_all | fs::perms::group_all);  // 0770

    // The first three rows name a fixed file and the last two a daily folder, so both modes meet
    // the same kinds of refusal.
    struct Case {
        std::string path;
        std::string untouched;  // folder that must stay empty
        unsigned mode;          // its mode afterwards
    } cases[] = {
        {m_dir / "link/app.log", m_dir / "real", 0700},
        {m_dir / "open/app.log", m_dir / "open", 0777},
        {m_dir / "group/app.log", m_dir / "group", 0770},
        {m_dir / "open/", m_dir / "open", 0777},
        {m_dir / "group", m_dir / "group", 0770},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TLogger::SetLogFilePath(c.path.c_str());
        TLOG_INFO << "checked " << c.path.c_str();
        EXPECT_TRUE(fs::is_empty(c.untouched));
        // A refused folder keeps its permissions; the logger must not tighten them to make it
        // usable.
        EXPECT_EQ(Mode(c.untouched), c.mode);
        // Building a string from a null pointer is undefined, so a missing path is turned into an
        // empty one that fails the next check readably.
        const std::string now = TLogger::GetLogFilePath() ? TLogger::GetLogFilePath() : "";
        // A search backwards from 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(now.rfind(run + "/tirvo_log/", 0), 0u) << now;
        // The three fixed-file rows end up in the same fallback file, so each looks for its own
        // path in the text.
        EXPECT_NE(ReadFile(now).find("checked " + c.path + "\n"), std::string::npos);
        // Only the fixed-file rows have an extension. The daily rows get a dated name, for which
        // the folder check above is enough.
        if (fs::path(c.path).has_extension()) {
            EXPECT_EQ(now, run + "/tirvo_log/app.log");
        }
    }
}

TEST_F(Log, ForeignFixedFolderAndForeignFileAreNotUsed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make folders and files owned by someone else";
    const std::string run = UseRunFolder();
    std::string foreign = m_dir / "foreign";
    fs::create_directory(foreign);
    // With mode 0700 the owner is the only reason left to refuse this folder.
    fs::permissions(foreign, fs::perms::owner_all);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    TLogger::SetLogFilePath((foreign + "/app.log").c_str());
    TLOG_INFO << "not in a foreign folder";
    EXPECT_TRUE(fs::is_empty(foreign));
    EXPECT_NE(ReadFile(run + "/tirvo_log/app.log").find("not in a foreign folder\n"), std::string::npos);

    // A day file planted by someone else in our folder is not written.
    TLogger::SetLogFilePath((m_dir.path() + "/").c_str());
    WriteFile(DayFile(), "theirs\n");
    ASSERT_EQ(chown(DayFile().c_str(), 65534, 65534), 0);
    // Root can write to the file whatever its mode, so permission bits cannot be what keeps the
    // line out.
    TLOG_ERROR << "must not land in their file";
    EXPECT_EQ(ReadFile(DayFile()), "theirs\n");
}
