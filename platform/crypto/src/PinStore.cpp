#include "PinStore.h"

#include <openssl/crypto.h>
#include <openssl/kdf.h>

#include "FileUtil.h"
#include "tirvo_crypto_errors.h"

namespace tc {

namespace {

// N = 2^16: about 0.18 s per guess on one core (64 MiB), the cost a copied key
// folder puts on offline guessing; the pin file records its own parameters,
// so keys made with other costs still open.
const uint64_t kScryptN = 65536, kScryptR = 8, kScryptP = 1;

// TC_ERR_KEY_DAMAGED for parameters no key of ours has, TC_ERR_FAILED when
// scrypt cannot run (its 64 MiB not available).
int DeriveKek(const std::string& pin, const Bytes& salt, uint64_t n, uint64_t r, uint64_t p, SecureBytes& kek)
{
    if (n < 2 || n > (1u << 20) || r == 0 || r > 32 || p == 0 || p > 16)
        return TC_ERR_KEY_DAMAGED;
    kek.b.assign(32, 0);
    return EVP_PBE_scrypt(pin.data(), pin.size(), salt.data(), salt.size(), n, r, p, 256u << 20, kek.b.data(),
                          kek.b.size())
            == 1
        ? TC_OK
        : TC_ERR_FAILED;
}

uint64_t Num(const KeyValues& kv, const char* k, uint64_t def)
{
    auto it = kv.find(k);
    if (it == kv.end() || it->second.empty() || it->second.size() > 9)
        return def;
    for (char c : it->second)
        if (c < '0' || c > '9')
            return def;
    return std::stoull(it->second);
}

const char* const kPinFile = "pin";

bool LoadKv(const FolderLock& lock, KeyValues& kv)
{
    Bytes raw;
    if (!ReadFileBytesAt(lock.Dir(), kPinFile, kMaxSmallFile, raw))
        return false;
    kv = ParseKeyValues(std::string(raw.begin(), raw.end()));
    return kv["kdf"] == "scrypt";
}

bool SaveKv(const FolderLock& lock, const KeyValues& kv)
{
    std::string text = FormatKeyValues(kv);
    return WriteFileAtomicAt(lock.Dir(), kPinFile, (const unsigned char*)text.data(), text.size());
}

// The code of a failed read or write of the PIN state.
int Failure(const FolderLock& lock, int code)
{
    return lock.AtItsPath() ? code : TC_ERR_KEY_REMOVED;
}

} // namespace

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

int PinStore::Wrap(const std::string& who, const std::string& pin, const Bytes& master,
                   std::string& salt, std::string& wrap) const
{
    Bytes s(16);
    SecureBytes kek;
    if (!RandomBytes(s.data(), s.size()) || DeriveKek(pin, s, kScryptN, kScryptR, kScryptP, kek) != TC_OK)
        return TC_ERR_FAILED;
    Bytes sealed;
    if (!SealGcm(kek.b, who + ":" + m_manifest.serial, master.data(), master.size(), sealed))
        return TC_ERR_FAILED;
    salt = ToHex(s.data(), s.size());
    wrap = ToHex(sealed.data(), sealed.size());
    return TC_OK;
}

int PinStore::Create(const std::string& userPin, const std::string& soPin, const Bytes& master,
                     unsigned maxTries)
{
    KeyValues kv;
    kv["kdf"] = "scrypt";
    kv["n"] = std::to_string(kScryptN);
    kv["r"] = std::to_string(kScryptR);
    kv["p"] = std::to_string(kScryptP);
    kv["maxtries"] = std::to_string(maxTries);
    kv["user.tries"] = kv["maxtries"];
    kv["so.tries"] = kv["maxtries"];
    int rc = Wrap("user", userPin, master, kv["user.salt"], kv["user.wrap"]);
    if (rc == TC_OK)
        rc = Wrap("so", soPin, master, kv["so.salt"], kv["so.wrap"]);
    if (rc == TC_OK && !WriteFileAtomic(m_folder.PinPath(), FormatKeyValues(kv)))
        rc = TC_ERR_IO;
    return rc;
}

// Costs one try before testing, gives it back when the test does not come
// to a verdict on the PIN or the key was pulled out meanwhile, sets the
// full count on success.
int PinStore::Test(const FolderLock& lock, const std::string& who, const std::string& pin, SecureBytes& master,
                   unsigned* retries)
{
    KeyValues kv;
    if (!LoadKv(lock, kv))
        return Failure(lock, TC_ERR_KEY_DAMAGED);
    const std::string count = who + ".tries";
    uint64_t maxTries = Num(kv, "maxtries", kDefaultMaxTries);
    uint64_t tries = Num(kv, count.c_str(), 0);
    if (retries)
        *retries = (unsigned)tries;
    if (tries == 0)
        return TC_ERR_PIN_LOCKED;
    if (pin.size() < m_manifest.pinMin || pin.size() > m_manifest.pinMax)
        return TC_ERR_PIN_LEN_RANGE;
    kv[count] = std::to_string(tries - 1);
    if (!SaveKv(lock, kv))
        return Failure(lock, TC_ERR_IO);
    Bytes salt, wrap;
    SecureBytes kek;
    int rc = FromHex(kv[who + ".salt"], salt) && FromHex(kv[who + ".wrap"], wrap) ? TC_OK : TC_ERR_KEY_DAMAGED;
    if (rc == TC_OK)
        rc = DeriveKek(pin, salt, Num(kv, "n", kScryptN), Num(kv, "r", kScryptR), Num(kv, "p", kScryptP), kek);
    if (rc == TC_OK && !OpenGcm(kek.b, who + ":" + m_manifest.serial, wrap.data(), wrap.size(), master)) {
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
    if (retries)
        *retries = (unsigned)maxTries;
    return SaveKv(lock, kv) ? TC_OK : Failure(lock, TC_ERR_IO);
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
        return Failure(lock, TC_ERR_KEY_DAMAGED);
    if ((rc = Wrap("user", newUserPin, master.b, kv["user.salt"], kv["user.wrap"])) != TC_OK)
        return rc;
    if (who == "so")  // the SO PIN unlocks: the user PIN gets its full tries again
        kv["user.tries"] = std::to_string(Num(kv, "maxtries", kDefaultMaxTries));
    if (!lock.AtItsPath())  // pulled out during the new PIN's sealing: the old PIN stays
        return TC_ERR_KEY_REMOVED;
    return SaveKv(lock, kv) ? TC_OK : Failure(lock, TC_ERR_IO);
}

} // namespace tc
