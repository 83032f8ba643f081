#include "PinStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FileUtil.h"
#include "KeyFormat.h"
#include "TLog.h"
#include "tirvo_crypto_errors.h"

namespace tc {

namespace {

const char* const kWho[] = {"user", "so"};

// TC_ERR_KEY_DAMAGED for parameters no key of ours has, TC_ERR_FAILED when
// scrypt cannot run (its 64 MiB not available).
int DeriveKek(const std::string& pin, const Bytes& salt, const PinCost& c, SecureBytes& kek)
{
    if (c.n < 2 || c.n > (1u << 20) || c.r == 0 || c.r > 32 || c.p == 0 || c.p > 16)
        return TC_ERR_KEY_DAMAGED;
    kek.b.assign(32, 0);
    return EVP_PBE_scrypt(pin.data(), pin.size(), salt.data(), salt.size(), c.n, c.r, c.p, 256u << 20, kek.b.data(),
                          kek.b.size())
            == 1
        ? TC_OK
        : TC_ERR_FAILED;
}

uint64_t Num(const KeyValues& kv, const std::string& k, uint64_t def)
{
    auto it = kv.find(k);
    if (it == kv.end() || it->second.empty() || it->second.size() > 9)
        return def;
    for (char c : it->second)
        if (c < '0' || c > '9')
            return def;
    return std::stoull(it->second);
}

PinCost CostOf(const KeyValues& kv, const std::string& who)
{
    PinCost c;
    c.n = Num(kv, who + ".n", c.n);
    c.r = Num(kv, who + ".r", c.r);
    c.p = Num(kv, who + ".p", c.p);
    return c;
}

// An older file's one n, r, p become both wraps' own, so that sealing one
// wrap anew leaves the other's cost as it was.
void SplitCosts(KeyValues& kv)
{
    for (const char* k : {"n", "r", "p"}) {
        auto it = kv.find(k);
        if (it == kv.end())
            continue;
        for (const char* who : kWho)
            kv.emplace(std::string(who) + "." + k, it->second);
        kv.erase(it);
    }
}

const char* const kPinFile = "pin";

bool LoadKv(const FolderLock& lock, KeyValues& kv)
{
    Bytes raw;
    if (!ReadFileBytesAt(lock.Dir(), kPinFile, kMaxSmallFile, raw))
        return false;
    kv = ParseKeyValues(std::string(raw.begin(), raw.end()));
    SplitCosts(kv);
    return kv["kdf"] == "scrypt";
}

bool SaveKv(const FolderLock& lock, const KeyValues& kv)
{
    std::string text = FormatKeyValues(kv);
    return WriteFileAtomicAt(lock.Dir(), kPinFile, (const unsigned char*)text.data(), text.size());
}

// Tries taken by checks that came to no answer: a mark is only written and
// settled under the key's lock, so one seen by the lock's holder belongs to
// a check that let go of it unsettled (its process killed, as a free lock
// tells of a dead writer's temporary, or a write that failed). Nobody
// learned an answer from it. Returns whether one was given back.
bool GiveBackUnsettled(KeyValues& kv)
{
    bool any = false;
    uint64_t maxTries = Num(kv, "maxtries", kDefaultMaxTries);
    for (const char* who : kWho) {
        auto it = kv.find(std::string(who) + ".pending");
        if (it == kv.end())
            continue;
        kv.erase(it);
        const std::string count = std::string(who) + ".tries";
        kv[count] = std::to_string(std::min<uint64_t>(Num(kv, count, 0) + 1, maxTries));
        any = true;
    }
    return any;
}

const char* const kMasterCheck = "master.check";

std::string MasterCheck(const Bytes& master)
{
    static const char kText[] = "tirvo-key/master-check";
    unsigned char mac[32];
    size_t n = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, master.data(), master.size(),
                   (const unsigned char*)kText, sizeof kText - 1, mac, sizeof mac, &n))
        return std::string();
    return ToHex(mac, n);
}

} // namespace

bool PinStore::IsCurrentMaster(const FolderLock& lock, const Bytes& master)
{
    KeyValues kv;
    if (!LoadKv(lock, kv))
        return false;
    auto it = kv.find(kMasterCheck);
    return it == kv.end() || it->second == MasterCheck(master);
}

std::string PinStore::TriesShown(const KeyValues& kv, const std::string& who)
{
    if (kv.find(who + ".tries") == kv.end())
        return "";
    KeyValues copy = kv;
    GiveBackUnsettled(copy);
    return std::to_string(Num(copy, who + ".tries", 0));
}

int PinStore::CheckRule(const std::string& pin) const
{
    if (pin.size() < m_manifest.pinMin || pin.size() > m_manifest.pinMax)
        return TC_ERR_PIN_LEN_RANGE;
    if (!m_manifest.pinRuleStrong)
        return TC_OK;
    bool same = true, up = true, down = true;
    for (size_t i = 1; i < pin.size(); ++i) {
        same = same && pin[i] == pin[0];
        up = up && pin[i] == pin[i - 1] + 1;
        down = down && pin[i] == pin[i - 1] - 1;
    }
    return (same || up || down) ? TC_ERR_PIN_RULE : TC_OK;
}

int PinStore::Wrap(const std::string& who, const std::string& pin, const Bytes& master, const PinCost& cost,
                   KeyValues& kv) const
{
    Bytes s(16);
    SecureBytes kek;
    if (!RandomBytes(s.data(), s.size()) || DeriveKek(pin, s, cost, kek) != TC_OK)
        return TC_ERR_FAILED;
    Bytes sealed;
    if (!SealGcm(kek.b, who + ":" + m_manifest.serial, master.data(), master.size(), sealed))
        return TC_ERR_FAILED;
    kv[who + ".salt"] = ToHex(s.data(), s.size());
    kv[who + ".wrap"] = ToHex(sealed.data(), sealed.size());
    kv[who + ".n"] = std::to_string(cost.n);
    kv[who + ".r"] = std::to_string(cost.r);
    kv[who + ".p"] = std::to_string(cost.p);
    return TC_OK;
}

int PinStore::NewState(const std::string& userPin, const std::string& soPin, const Bytes& master,
                       unsigned maxTries, const PinCost& cost, std::string& text) const
{
    KeyValues kv;
    kv["kdf"] = "scrypt";
    kv["maxtries"] = std::to_string(maxTries);
    kv["user.tries"] = kv["maxtries"];
    kv["so.tries"] = kv["maxtries"];
    kv[kMasterCheck] = MasterCheck(master);
    int rc = Wrap("user", userPin, master, cost, kv);
    if (rc == TC_OK)
        rc = Wrap("so", soPin, master, cost, kv);
    text = FormatKeyValues(kv);
    return rc;
}

int PinStore::Create(const std::string& userPin, const std::string& soPin, const Bytes& master,
                     unsigned maxTries, const PinCost& cost)
{
    std::string text;
    int rc = NewState(userPin, soPin, master, maxTries, cost, text);
    if (rc == TC_OK && !m_folder.WriteFile(kPinFile, (const unsigned char*)text.data(), text.size()))
        rc = TC_ERR_IO;
    return rc;
}

int PinStore::Format(const std::string& soPin, const std::string& userPin, const std::string& newName,
                     const PinCost& cost)
{
    FolderLock lock(m_folder);
    if (!lock.Ok())
        return lock.Result();
    SecureBytes master;
    int rc = Test(lock, "so", soPin, master, nullptr);
    master.Wipe();  // nothing of before is kept
    if (rc != TC_OK)
        return rc;
    if (CheckRule(userPin) != TC_OK)
        return TC_ERR_PIN_RULE;
    KeyValues kv;
    if (!LoadKv(lock, kv))
        return lock.Failure(TC_ERR_KEY_DAMAGED);
    uint64_t maxTries = Num(kv, "maxtries", kDefaultMaxTries);
    if (maxTries == 0 || maxTries > 99)
        maxTries = kDefaultMaxTries;
    SecureBytes fresh(32);
    if (!RandomBytes(fresh.b.data(), fresh.b.size()))
        return TC_ERR_FAILED;
    std::string pinText, manifestText;
    if ((rc = NewState(userPin, soPin, fresh.b, (unsigned)maxTries, cost, pinText)) != TC_OK)
        return rc;
    if (!newName.empty()) {
        KeyManifest m = m_manifest;
        m.name = newName;
        manifestText = KeyFolder::ManifestText(m);
    }
    return KeyFormat(lock).Run(pinText, manifestText);
}

// Takes one try under this check's mark before testing; the write that
// answers settles it. Without an answer (the state cannot be read or
// written, the key pulled out meanwhile) the try comes back, at once or
// through the mark at the next check.
int PinStore::Test(const FolderLock& lock, const std::string& who, const std::string& pin, SecureBytes& master,
                   unsigned* retries)
{
    KeyValues kv;
    if (!LoadKv(lock, kv))
        return lock.Failure(TC_ERR_KEY_DAMAGED);
    const bool gaveBack = GiveBackUnsettled(kv);
    const std::string count = who + ".tries", mark = who + ".pending";
    uint64_t maxTries = Num(kv, "maxtries", kDefaultMaxTries);
    uint64_t tries = Num(kv, count, 0);
    if (retries)
        *retries = (unsigned)tries;
    int rc = tries == 0 ? TC_ERR_PIN_LOCKED
        : pin.size() < m_manifest.pinMin || pin.size() > m_manifest.pinMax ? TC_ERR_PIN_LEN_RANGE
                                                                           : TC_OK;
    if (rc != TC_OK) {
        if (gaveBack)
            SaveKv(lock, kv);
        return rc;
    }
    kv[count] = std::to_string(tries - 1);
    kv[mark] = std::to_string(getpid());
    if (!SaveKv(lock, kv))
        return lock.Failure(TC_ERR_IO);
    kv.erase(mark);
    Bytes salt, wrap;
    SecureBytes kek;
    rc = FromHex(kv[who + ".salt"], salt) && FromHex(kv[who + ".wrap"], wrap) ? TC_OK : TC_ERR_KEY_DAMAGED;
    if (rc == TC_OK)
        rc = DeriveKek(pin, salt, CostOf(kv, who), kek);
    if (rc == TC_OK && !OpenGcm(kek.b, who + ":" + m_manifest.serial, wrap.data(), wrap.size(), master)) {
        if (!SaveKv(lock, kv))  // the mark stays: no answer, the try comes back
            return lock.Failure(TC_ERR_IO);
        if (retries)
            *retries = (unsigned)(tries - 1);
        return tries - 1 == 0 ? TC_ERR_PIN_LOCKED : TC_ERR_PIN_INCORRECT;
    }
    if (rc == TC_OK && !lock.AtItsPath())
        rc = TC_ERR_KEY_REMOVED;
    if (rc != TC_OK) {
        master.Wipe();
        kv[count] = std::to_string(tries);
        SaveKv(lock, kv);
        return rc;
    }
    kv[count] = std::to_string(maxTries);
    if (kv.find(kMasterCheck) == kv.end())
        kv[kMasterCheck] = MasterCheck(master.b);
    if (!SaveKv(lock, kv)) {
        master.Wipe();
        return lock.Failure(TC_ERR_IO);
    }
    if (retries)
        *retries = (unsigned)maxTries;
    return TC_OK;
}

int PinStore::Login(const std::string& pin, SecureBytes& master, unsigned* retries)
{
    FolderLock lock(m_folder);
    if (!lock.Ok())
        return lock.Result();
    m_folder.RemoveDeadTemporaries();
    int rc = Test(lock, "user", pin, master, retries);
    if (rc == TC_OK && m_manifest.pinRuleStrong && CheckRule(pin) != TC_OK) {
        master.Wipe();
        return TC_ERR_PIN_RULE;  // right PIN, but it must be changed first
    }
    return rc;
}

int PinStore::ChangeUser(const std::string& oldPin, const std::string& newPin, unsigned* retries)
{
    return ReplaceUserPin("user", oldPin, newPin, retries);
}

int PinStore::UnlockWithSo(const std::string& soPin, const std::string& newUserPin)
{
    return ReplaceUserPin("so", soPin, newUserPin, nullptr);
}

int PinStore::ReplaceUserPin(const std::string& who, const std::string& pin, const std::string& newUserPin,
                             unsigned* retries)
{
    FolderLock lock(m_folder);
    if (!lock.Ok())
        return lock.Result();
    SecureBytes master;
    int rc = Test(lock, who, pin, master, retries);
    if (rc != TC_OK)
        return rc;
    // A new PIN the key refuses, also for its length, is a rule breach:
    // callers tell that case by 0x4021000 alone.
    if (CheckRule(newUserPin) != TC_OK)
        return TC_ERR_PIN_RULE;
    KeyValues kv;
    if (!LoadKv(lock, kv))
        return lock.Failure(TC_ERR_KEY_DAMAGED);
    // Sealed anew at today's cost: the new user PIN, and the SO PIN when it
    // is the one given; the other wrap keeps its own cost.
    if ((rc = Wrap("user", newUserPin, master.b, PinCost(), kv)) != TC_OK
        || (who == "so" && (rc = Wrap("so", pin, master.b, PinCost(), kv)) != TC_OK))
        return rc;
    if (who == "so")  // the SO PIN unlocks: the user PIN gets its full tries again
        kv["user.tries"] = std::to_string(Num(kv, "maxtries", kDefaultMaxTries));
    if (!lock.AtItsPath())  // pulled out during the new PIN's sealing: the old PIN stays
        return TC_ERR_KEY_REMOVED;
    const std::string text = FormatKeyValues(kv);
    switch (WriteFileAtomicAtResult(lock.Dir(), kPinFile, (const unsigned char*)text.data(), text.size())) {
    case WriteResult::Done: return TC_OK;
    case WriteResult::Unsynced:
        // The new PIN holds from now on: the change is no failure, though a
        // power loss before the disk catches up may bring the old one back.
        TLOG_WRITE(TCommon::LVL_WARNING, "PIN changed, but the key folder's sync failed: %s", strerror(errno));
        return TC_OK;
    case WriteResult::Failed: break;
    }
    return lock.Failure(TC_ERR_IO);
}

} // namespace tc
