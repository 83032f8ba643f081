// The software key store under kill -9: deletes and writes killed at random
// moments in a child process leave the key whole or gone, and nothing behind
// after the next use. The test forks, so it runs no engine (no threads).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>

#include "FileUtil.h"
#include "KeyFolder.h"
#include "PinStore.h"
#include "SoftKeyMaker.h"
#include "TestKeys.h"
#include "tirvo_crypto_errors.h"

using namespace tc;

namespace {

constexpr const char* kSerial = "MANYFILES";

// Every file below dir by relative path, with its bytes; the key's lock
// file left out (a delete makes it).
void Snapshot(const std::string& dir, const std::string& rel, std::map<std::string, Bytes>& out)
{
    for (const std::string& n : ListDir(dir, true)) {
        std::string path = dir + "/" + n, name = rel.empty() ? n : rel + "/" + n;
        if (name == ".lock")
            continue;
        if (IsDir(path))
            Snapshot(path, name, out);
        else
            out[name] = testkeys::ReadAll(path);
    }
}

std::map<std::string, Bytes> Snapshot(const std::string& dir)
{
    std::map<std::string, Bytes> out;
    Snapshot(dir, "", out);
    return out;
}

// Runs f in a child; kills it with SIGKILL after delayUs (it may have ended
// before), or lets it end when delayUs < 0. Returns the child's exit
// status, -1 when killed.
template <typename F>
int RunKilled(F f, long delayUs)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(f());
    if (delayUs >= 0) {
        usleep((useconds_t)delayUs);
        kill(pid, SIGKILL);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<std::string> Temporaries(const std::string& dir)
{
    std::vector<std::string> out;
    for (const std::string& n : ListDir(dir, true))
        if (n.compare(0, 5, ".tmp-") == 0)
            out.push_back(n);
    return out;
}

} // namespace

TEST(KeyStoreKill, KilledDeleteLeavesTheKeyWholeOrGone)
{
    testkeys::TempDir dir;
    std::string tpl = dir.Path() + "/template", root = dir.Path() + "/keys";
    testkeys::MakeKey(tpl, "SM2", kSerial);
    testkeys::AddSeal(tpl, kSerial, "seal", 40, 40);
    KeyFolder t(tpl + "/" + kSerial);
    ASSERT_TRUE(MakeDir0700(t.FilesDir()));
    for (int i = 0; i < 600; ++i)  // many files: a removal in place takes a while
        testkeys::WriteAll(t.DataFilePath("f" + std::to_string(i)), testkeys::RandomData(64, (unsigned)i));
    const std::map<std::string, Bytes> whole = Snapshot(t.Path());
    ASSERT_GT(whole.size(), 600u);

    SoftKeyMaker maker(root);
    auto copyIn = [&] {
        ASSERT_EQ(0, testkeys::Run("mkdir -p " + testkeys::Quote(root) + " && cp -a " + testkeys::Quote(t.Path())
                                   + " " + testkeys::Quote(root + "/")));
    };
    auto deleteKey = [&] {
        std::string error;
        return maker.Delete(kSerial, error) == TC_OK ? 0 : 1;
    };
    // How long one delete runs: the kills below fall before, during and
    // after it.
    copyIn();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, RunKilled(deleteKey, -1));
    long spanUs = (long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                      .count();
    ASSERT_FALSE(IsDir(root + "/" + kSerial));

    std::mt19937 rng(37);
    int wholeAfter = 0, goneAfter = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        copyIn();
        RunKilled(deleteKey, (long)(rng() % (unsigned long)(spanUs * 3 / 2 + 1)));
        // What any scan sees: the key as it was, or no key at all.
        std::vector<std::string> keys = ListDir(root);
        std::string list, warnings;
        maker.List(list, warnings);  // the next scan, which finishes an interrupted delete
        if (keys.empty()) {
            ++goneAfter;
            EXPECT_EQ("", list);
        } else {
            ++wholeAfter;
            ASSERT_EQ(std::vector<std::string>{kSerial}, keys);
            EXPECT_TRUE(whole == Snapshot(root + "/" + kSerial)) << "the key is listed, but not whole";
            EXPECT_EQ(0u, list.find(std::string(kSerial) + "\tplugged\tSM2")) << list;
            ASSERT_EQ(0, deleteKey());
        }
        EXPECT_EQ(std::vector<std::string>{}, ListDir(root, true)) << "leftovers after the scan";
    }
    printf("killed deletes: %d left the key whole, %d took it away (one delete: %ld us)\n", wholeAfter, goneAfter,
           spanUs);
}

TEST(KeyStoreKill, KilledWriteLeavesNoTemporaryAfterTheNextUse)
{
    testkeys::TempDir dir;
    std::string root = dir.Path();
    testkeys::MakeKey(root, "SM2", "WRITER");
    KeyFolder f(root + "/WRITER");
    KeyManifest m;
    ASSERT_EQ(TC_OK, f.LoadManifest(m));
    const Bytes before = testkeys::RandomData(1000, 1), big = testkeys::RandomData(32u << 20, 2);
    ASSERT_TRUE(f.WriteDataFile("data", before.data(), before.size()));

    // A writer that is still running: its temporary must stay.
    std::string live = f.FilesDir() + "/.tmp-live";
    int liveFd = open(live.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(0, flock(liveFd, LOCK_EX));

    struct Use {
        const char* name;
        std::function<void()> run;
    } uses[] = {
        {"login", [&] {
             SecureBytes master;
             unsigned retries = 0;
             EXPECT_EQ(TC_OK, PinStore(f, m).Login("12345678", master, &retries));
         }},
        {"another write", [&] { EXPECT_TRUE(f.WriteDataFile("other", before.data(), before.size())); }},
    };
    for (const Use& use : uses) {
        SCOPED_TRACE(use.name);
        // Kill a writer of a large data file while its temporary exists.
        bool leftOne = false;
        for (int attempt = 0; attempt < 20 && !leftOne; ++attempt) {
            pid_t pid = fork();
            if (pid == 0) {
                for (;;)
                    f.WriteDataFile("data", big.data(), big.size());
            }
            while (Temporaries(f.FilesDir()).size() < 2 && waitpid(pid, nullptr, WNOHANG) == 0)
                usleep(200);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            leftOne = Temporaries(f.FilesDir()).size() == 2;
        }
        ASSERT_TRUE(leftOne) << "no kill hit a write";
        use.run();
        EXPECT_EQ(std::vector<std::string>{".tmp-live"}, Temporaries(f.FilesDir()));
        Bytes now = testkeys::ReadAll(f.DataFilePath("data"));
        EXPECT_TRUE(now == before || now == big) << "the data file is neither the old nor the new one";
    }
    close(liveFd);
}

// A killed tirvo-softkey new leaves its build folder (it may hold a pin
// file); the next scan removes it, but not the folder of a build running.
TEST(KeyStoreKill, KilledNewLeavesNoBuildFolderAfterTheNextScan)
{
    testkeys::TempDir dir;
    const std::string root = dir.Path();
    testkeys::MakeKey(root, "SM2", "FIRST");  // the root and its test CA
    ASSERT_TRUE(MakeDir0700(root + "/.tmp-LIVE-1"));
    int live = open((root + "/.tmp-LIVE-1").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(0, flock(live, LOCK_EX));

    pid_t pid = fork();
    if (pid == 0) {
        testkeys::MakeKey(root, "SM2", "KILLED");
        _exit(0);
    }
    const std::string build = ".tmp-KILLED-" + std::to_string(pid);
    while (!IsFile(root + "/" + build + "/pin") && waitpid(pid, nullptr, WNOHANG) == 0)
        usleep(200);
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st)) << "the build ended before the kill";
    ASSERT_TRUE(IsDir(root + "/" + build));

    std::string list, warnings;
    SoftKeyMaker(root).List(list, warnings);
    EXPECT_FALSE(IsDir(root + "/" + build));
    EXPECT_TRUE(IsDir(root + "/.tmp-LIVE-1"));
    EXPECT_EQ(0u, list.find("FIRST\tplugged")) << list;
    close(live);
}

// Between making its build folder and locking it a builder holds no lock; a
// scan woken by the new folder must not take it then. Once the builder is
// gone, the folder goes at the next scan.
TEST(KeyStoreKill, AScanLeavesTheBuildFolderOfARunningBuilderWithoutItsLock)
{
    testkeys::TempDir dir;
    const std::string root = dir.Path();
    testkeys::MakeKey(root, "SM2", "FIRST");
    pid_t builder = fork();
    if (builder == 0) {
        pause();
        _exit(0);
    }
    const std::string build = root + "/.tmp-SLOW-" + std::to_string(builder);
    ASSERT_TRUE(MakeDir0700(build));
    std::string list, warnings;
    SoftKeyMaker(root).List(list, warnings);
    EXPECT_TRUE(IsDir(build));

    kill(builder, SIGKILL);
    waitpid(builder, nullptr, 0);
    SoftKeyMaker(root).List(list, warnings);
    EXPECT_FALSE(IsDir(build));
}
