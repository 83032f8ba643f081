// Runs a copy of the probe program under a unique name, so that its daily file
// in the real log folder belongs to this run alone.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

const int kThreads = 8;
const int kLines = 5000;

std::string DateText(time_t t)
{
    struct tm local;
    localtime_r(&t, &local);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

unsigned Mode(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool UsableFolder(const std::string& dir)
{
    struct stat st;
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

class LogProbe : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(m_tmp / "run");
        fs::permissions(m_tmp / "run", fs::perms::owner_all);
        m_stamp = std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
        m_hadDefaultFolder = fs::exists(kDefaultFolder);
    }

    void TearDown() override
    {
        for (const std::string& name : m_names)
            for (const std::string& folder : {std::string(kDefaultFolder), m_tmp / "run/tirvo_log"})
                for (time_t t : {m_start, time(nullptr)}) {
                    std::error_code ec;
                    fs::remove(folder + "/" + name + "_" + DateText(t) + ".log", ec);
                }
        // The real log folder goes again when this test made it and nothing else logged there.
        if (!m_hadDefaultFolder)
            rmdir(kDefaultFolder);
    }

    // Copies the probe under a new name, runs it; returns the log path it
    // printed. The probe logs to the real log folder unless logDir is given
    // as TIRVO_LOG_DIR.
    std::string Run(const std::string& tag, std::string& name, int lines = kLines, const char* mode = "",
                    const std::string& logDir = std::string())
    {
        name = "TIRVOLogProbe-" + tag + "-" + m_stamp;
        m_names.push_back(name);
        std::string copy = m_tmp / name;
        fs::copy_file(TIRVO_LOG_PROBE, copy);
        fs::permissions(copy, fs::perms::owner_all);
        const std::string logEnv = logDir.empty() ? std::string("-u TIRVO_LOG_DIR") : "TIRVO_LOG_DIR='" + logDir + "'";
        std::string command = "env " + logEnv + " XDG_RUNTIME_DIR='" + (m_tmp / "run") + "' '" + copy + "' " +
                              std::to_string(kThreads) + " " + std::to_string(lines) + " " + mode;
        FILE* out = popen(command.c_str(), "r");
        if (!out)
            return std::string();
        char line[4096] = "";
        if (!fgets(line, sizeof line, out))
            line[0] = 0;
        int status = pclose(out);
        EXPECT_EQ(status, 0);
        std::string path = line;
        if (!path.empty() && path.back() == '\n')
            path.pop_back();
        return path;
    }

    std::string ExpectedFolder()
    {
        return UsableFolder(kDefaultFolder) ? kDefaultFolder : m_tmp / "run/tirvo_log";
    }

    static constexpr const char* kDefaultFolder = "/tmp/tirvo_log";
    TempDir m_tmp;
    bool m_hadDefaultFolder = false;
    std::string m_stamp;
    std::vector<std::string> m_names;
    time_t m_start = time(nullptr);
};

} // namespace

TEST_F(LogProbe, EightThreadsWriteWholeLinesToTheDailyFile)
{
    std::string name;
    std::string path = Run("lines", name);
    std::string folder = ExpectedFolder();
    ASSERT_TRUE(std::regex_match(path, std::regex(folder + "/" + name + R"(_\d{4}-\d\d-\d\d\.log)"))) << path;

    // Lines of a run across midnight are split over two files.
    std::string text;
    for (time_t t : {m_start, time(nullptr)}) {
        std::string file = folder + "/" + name + "_" + DateText(t) + ".log";
        if (text.find(file) != std::string::npos || !fs::exists(file))
            continue;
        struct stat st;
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
        text += ReadFile(file);
        if (DateText(m_start) == DateText(time(nullptr)))
            break;
    }
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');

    const std::regex lineRe(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?\] LogProbe\.cpp\(\d+\): )"
                            R"(\[ Run \] > INFO>> thread (\d) line (\d+))");
    std::set<std::pair<int, int>> seen;
    size_t count = 0, start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++count;
        std::smatch m;
        if (!std::regex_match(line, m, lineRe)) {
            ADD_FAILURE() << "not a whole line: " << line;
            continue;
        }
        EXPECT_NE(m[1].str(), ".000000") << line;
        seen.insert({std::stoi(m[2].str()), std::stoi(m[3].str())});
    }
    EXPECT_EQ(count, size_t(kThreads * kLines));
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

TEST_F(LogProbe, PlantedSymlinkIsNotFollowed)
{
    // Make sure the folder exists as the writer would make it, then plant links.
    std::string first;
    Run("folder", first, 1);
    std::string folder = ExpectedFolder();
    std::string name = "TIRVOLogProbe-link-" + m_stamp;
    std::string target = m_tmp / "target.txt";
    WriteFile(target, "untouched\n");
    std::vector<std::string> links;
    for (time_t t : {time(nullptr), time(nullptr) + 86400}) {
        links.push_back(folder + "/" + name + "_" + DateText(t) + ".log");
        fs::create_symlink(target, links.back());
    }

    std::string again;
    std::string path = Run("link", again, 50);
    ASSERT_EQ(again, name);
    EXPECT_EQ(path, links.front());
    EXPECT_EQ(ReadFile(target), "untouched\n");
    for (const std::string& link : links) {
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        std::error_code ec;
        fs::remove(link, ec);
    }
}

TEST_F(LogProbe, ThreadsMayLogWhileTheProgramEnds)
{
    // The writer outlives static destruction: no crash, no sanitizer report,
    // and the lines written stay whole.
    std::string name;
    std::string path = Run("exit", name, 200, "exit");
    ASSERT_FALSE(path.empty());
    std::string text = ReadFile(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
}

// TIRVO_LOG_DIR takes the default folder's place when it is an absolute
// path (the tests keep their programs' logs apart that way); a relative
// one is not taken.
TEST_F(LogProbe, LogFolderFromTheEnvironment)
{
    const std::string own = m_tmp / "own-logs";
    const struct {
        std::string given, folder;
    } cases[] = {{own, own}, {"relative-logs", ""}};
    for (const auto& c : cases) {
        std::string name;
        const std::string path = Run(c.folder.empty() ? "env-relative" : "env-absolute", name, 10, "", c.given);
        const std::string folder = c.folder.empty() ? ExpectedFolder() : c.folder;
        EXPECT_EQ(path.rfind(folder + "/" + name + "_", 0), 0u) << c.given << ": " << path;
        EXPECT_EQ(Mode(folder), 0700u) << folder;
    }
    EXPECT_FALSE(fs::exists("relative-logs"));
}
