// Formatting a key all or nothing: every space-taking step refused (a full
// disk), the key pulled out at every step, and the process killed at every
// step; afterwards the key holds its old PIN, certificates, seals and files
// unchanged, or the whole new state, and the answer says which. Other
// programs that use the key after a killed format find it settled.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "FileUtil.h"
#include "KeyExtras.h"
#include "KeyFolder.h"
#include "KeyObject.h"
#include "PinStore.h"
#include "SoftKeyMaker.h"
#include "TestKeys.h"
#include "tirvo_crypto_errors.h"

using namespace tc;

namespace {

constexpr const char* kSerial = "FORMATME";
constexpr const char* kOldPin = "12345678";
constexpr const char* kSoPin = "86427531";
constexpr const char* kNewPin = "99998888";
const PinCost kCheap = {1024, 8, 1};

void Snapshot(const std::string& dir, const std::string& rel, std::map<std::string, Bytes>& out)
{
    for (const std::string& n : ListDir(dir, true)) {
        std::string path = dir + "/" + n, name = rel.empty() ? n : rel + "/" + n;
        if (name == ".lock")
            continue;
        if (IsDir(path)) {
            out[name + "/"] = {};
            Snapshot(path, name, out);
        } else {
            out[name] = testkeys::ReadAll(path);
        }
    }
}

std::map<std::string, Bytes> Snapshot(const std::string& dir)
{
    std::map<std::string, Bytes> out;
    Snapshot(dir, "", out);
    return out;
}

// The hook's plan: at step `at` (counted from 1) refuse it, pull the key
// out (rename its folder) or kill the process.
enum class Act { Count, Refuse, Pull, Kill };
struct Plan {
    Act act = Act::Count;
    int at = 0, seen = 0;
    std::string key, pulled;
} g_plan;

bool Hook(const char* step)
{
    if (++g_plan.seen != g_plan.at)
        return true;
    switch (g_plan.act) {
    case Act::Refuse: return strcmp(step, "remove") == 0;  // a removal takes no space
    case Act::Pull:
        EXPECT_EQ(0, rename(g_plan.key.c_str(), g_plan.pulled.c_str()));
        return true;
    case Act::Kill: raise(SIGKILL); return true;
    case Act::Count: return true;
    }
    return true;
}

class KeyFormatSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        tpl = dir.Path() + "/template";
        testkeys::MakeKey(tpl, "SM2", kSerial);
        testkeys::AddSeal(tpl, kSerial, "seal", 40, 40);
        KeyFolder t(tpl + "/" + kSerial);
        KeyManifest m;
        ASSERT_EQ(TC_OK, t.LoadManifest(m));
        {  // the same master key under a cheap PIN cost, so that the many rounds stay fast
            SecureBytes master;
            unsigned retries = 0;
            ASSERT_EQ(TC_OK, PinStore(t, m).Login(kOldPin, master, &retries));
            ASSERT_EQ(TC_OK, PinStore(t, m).Create(kOldPin, kSoPin, master.b, kDefaultMaxTries, kCheap));
        }
        Bytes data = testkeys::RandomData(300, 1);
        ASSERT_TRUE(t.WriteDataFile("notes", data.data(), data.size()));
        old = Snapshot(t.Path());
        size_t certs = 0, seals = 0;
        for (const auto& e : old) {
            certs += e.first.size() > 4 && e.first.compare(e.first.size() - 4, 4, ".cer") == 0;
            seals += e.first.compare(0, 6, "seals/") == 0 && e.first.size() > 6;
        }
        ASSERT_TRUE(certs > 0 && seals > 0 && old.count("files/notes"));
        g_plan.key = dir.Path() + "/keys/" + kSerial;
        g_plan.pulled = dir.Path() + "/pulled";
    }
    void TearDown() override { SetStepHook(nullptr); }
    // A fresh copy of the key in keys/.
    void CopyIn()
    {
        ASSERT_EQ(0, testkeys::Run("rm -rf " + testkeys::Quote(dir.Path() + "/keys") + " "
                                   + testkeys::Quote(g_plan.pulled) + " && mkdir -p "
                                   + testkeys::Quote(dir.Path() + "/keys") + " && cp -a "
                                   + testkeys::Quote(tpl + "/" + kSerial) + " " + testkeys::Quote(dir.Path() + "/keys/")));
    }
    int Format(Act act, int at)
    {
        g_plan = {act, at, 0, g_plan.key, g_plan.pulled};
        SetStepHook(Hook);
        KeyFolder f(g_plan.key);
        KeyManifest m;
        EXPECT_EQ(TC_OK, f.LoadManifest(m));
        int rc = PinStore(f, m).Format(kSoPin, kNewPin, "Fresh", kCheap);
        SetStepHook(nullptr);
        return rc;
    }
    // Where the key is now (pulled or not).
    std::string Where() const { return IsDir(g_plan.pulled) ? g_plan.pulled : g_plan.key; }
    // The old state (byte for byte; the PIN file may differ by a try taken
    // and not settled, so the old PIN must open it) or the whole new one
    // that opens with the new PIN; returns whether it is the new one.
    bool OldOrNew()
    {
        std::map<std::string, Bytes> now = Snapshot(Where()), was = old;
        KeyFolder f(Where());
        KeyManifest m;
        EXPECT_EQ(TC_OK, f.LoadManifest(m));
        SecureBytes master;
        unsigned retries = 0;
        const bool pinChanged = now["pin"] != was["pin"];
        now.erase("pin");
        was.erase("pin");
        if (now == was) {
            if (pinChanged) {
                EXPECT_EQ(TC_OK, PinStore(f, m).Login(kOldPin, master, &retries)) << "the old PIN is gone";
            }
            return false;
        }
        EXPECT_TRUE(now.count("containers/") && now.count("seals/") && now.count("files/"));
        for (const auto& e : now)
            EXPECT_TRUE(e.first == "manifest" || e.first == "pin" || e.first == "containers/" || e.first == "seals/"
                        || e.first == "files/")
                << "neither the old state nor the new: " << e.first;
        EXPECT_EQ("Fresh", m.name);
        EXPECT_EQ(TC_OK, PinStore(f, m).Login(kNewPin, master, &retries));
        return true;
    }

    testkeys::TempDir dir;
    std::string tpl;
    std::map<std::string, Bytes> old;
};

} // namespace

TEST_F(KeyFormatSteps, AFullDiskOrAPullAtAnyStepLeavesTheOldStateOrTheNewWhole)
{
    CopyIn();
    ASSERT_EQ(TC_OK, Format(Act::Count, 0));
    const int steps = g_plan.seen;
    ASSERT_TRUE(OldOrNew());
    ASSERT_GE(steps, 8);
    int kept = 0, formatted = 0;
    for (Act act : {Act::Refuse, Act::Pull}) {
        for (int at = 1; at <= steps; ++at) {
            SCOPED_TRACE((act == Act::Refuse ? "full disk at step " : "pulled at step ") + std::to_string(at));
            CopyIn();
            int rc = Format(act, at);
            bool isNew = OldOrNew();
            EXPECT_EQ(isNew, rc == TC_OK) << "answer " << std::hex << rc;
            if (!isNew) {
                EXPECT_EQ(act == Act::Refuse ? TC_ERR_IO : TC_ERR_KEY_REMOVED, rc) << std::hex << rc;
            }
            isNew ? ++formatted : ++kept;
        }
    }
    // New only when the key was pulled at the deciding rename or after it,
    // or the clean-up after that rename was refused.
    EXPECT_EQ(kept, 2 * steps - 3);
    printf("%d steps: %d formats kept the old state, %d ended new\n", steps, kept, formatted);
}

TEST_F(KeyFormatSteps, AKillAtAnyStepIsSettledByTheNextLock)
{
    CopyIn();
    ASSERT_EQ(TC_OK, Format(Act::Count, 0));
    const int steps = g_plan.seen;
    int kept = 0, formatted = 0;
    for (int at = 1; at <= steps; ++at) {
        SCOPED_TRACE("killed at step " + std::to_string(at));
        CopyIn();
        pid_t pid = fork();
        if (pid == 0)
            _exit(Format(Act::Kill, at) == TC_OK ? 0 : 1);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFSIGNALED(st));
        { FolderLock next(KeyFolder(g_plan.key)); ASSERT_TRUE(next.Ok()); }
        OldOrNew() ? ++formatted : ++kept;
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(formatted, 0);
}

// After a format killed at each step, other programs write to the key (the
// tool's write-file and add-seal, the library's WriteFile) and list it;
// then the key is next logged in to. Every write answered 0 is on the key
// then, and the listing named the key as it is then.
TEST_F(KeyFormatSteps, WritesAfterAKilledFormatStayOrAreRefused)
{
    CopyIn();
    ASSERT_EQ(TC_OK, Format(Act::Count, 0));
    const int steps = g_plan.seen;
    const std::string root = dir.Path() + "/keys", esl = dir.Path() + "/added.esl", from = dir.Path() + "/contract";
    for (const std::string& n : ListDir(tpl + "/" + kSerial + "/seals"))
        testkeys::WriteAll(esl, testkeys::ReadAll(tpl + "/" + kSerial + "/seals/" + n));
    testkeys::WriteAll(from, "contract text");
    const Bytes written = testkeys::RandomData(500, 9);
    int kept = 0, refused = 0;
    for (int at = 1; at <= steps; ++at) {
        SCOPED_TRACE("killed at step " + std::to_string(at));
        CopyIn();
        pid_t pid = fork();
        if (pid == 0)
            _exit(Format(Act::Kill, at) == TC_OK ? 0 : 1);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFSIGNALED(st));

        std::string list, warnings, error, file;
        SoftKeyMaker(root).List(list, warnings);
        const int toolFile = KeyExtras(root).WriteFile(kSerial, "contract", from, error);
        SealOptions seal;
        seal.serial = kSerial;
        seal.eslFile = esl;
        const int toolSeal = SoftKeyMaker(root).AddSeal(seal, file, error);
        KeyFolder key(g_plan.key);
        KeyManifest m;
        ASSERT_EQ(TC_OK, key.LoadManifest(m));
        const int libFile = KeyObject(key, m).WriteFile("written", written.data(), (unsigned)written.size());

        // The next login, with the PIN the key has now.
        SecureBytes master;
        unsigned retries = 0;
        int login = PinStore(key, m).Login(kOldPin, master, &retries);
        if (login == TC_ERR_PIN_INCORRECT)
            login = PinStore(key, m).Login(kNewPin, master, &retries);
        ASSERT_EQ(TC_OK, login);
        ASSERT_EQ(TC_OK, key.LoadManifest(m));
        EXPECT_EQ(0u, list.find(std::string(kSerial) + "\tplugged\tSM2\t" + m.name + "\t")) << list;
        for (int rc : {toolFile, toolSeal, libFile})
            rc == TC_OK ? ++kept : ++refused;
        if (toolFile == TC_OK) {
            EXPECT_EQ(testkeys::ReadAll(from), testkeys::ReadAll(key.DataFilePath("contract")));
        }
        if (toolSeal == TC_OK) {
            EXPECT_EQ(testkeys::ReadAll(esl), testkeys::ReadAll(key.SealsDir() + "/added.esl"));
        }
        if (libFile == TC_OK) {
            EXPECT_EQ(written, testkeys::ReadAll(key.DataFilePath("written")));
        }
    }
    EXPECT_GT(kept, 0);
    printf("%d steps: %d writes kept, %d refused\n", steps, kept, refused);
}
