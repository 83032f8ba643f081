/*
 * Creates and manages soft keys as folders named by serial, where the parent folder alone decides
 * whether a key is plugged (the root) or unplugged (UnpluggedDir). NewKey makes the folder that
 * the other calls later find through FindKey, and Plug renames it between the two parents. AddSeal
 * stores an existing seal file, or builds one signed by the test CA, under the key's lock. List
 * reports keys from both parents with warnings on ownership and modes, and the PIN calls share
 * OpenPins and PinError around PinStore.
 */
#include "SoftKeyMaker.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "BuildFolder.h"
#include "FileUtil.h"
#include "PinStore.h"
#include "SealInfo.h"
#include "TestCa.h"
#include "tirvo_crypto_errors.h"

namespace tc {

namespace {

// The one container a new key gets. The name goes into the folder, the file names and the
// associated data of the sealed private key, so all of them must use the same value.
const char* const kContainer = "c0";

// A PKCS#12 file wins when PEM files are named too. Whether certificate and key match is left to
// NewKey, which checks both kinds of import in one place.
int LoadImported(const NewKeyOptions& o, X509Ptr& cert, PkeyPtr& key, std::string& error)
{
    Bytes raw;
    if (!o.p12.empty()) {
        if (!ReadFileBytes(o.p12, kMaxSmallFile, raw)) {
            error = "cannot read the PKCS#12 file " + o.p12 + (IsFile(o.p12) ? "" : " (no such file)");
            return TC_ERR_IO;
        }
        const unsigned char* p = raw.data();
        // d2i_PKCS12 moves the pointer it is given, hence the copy p. A null result skips the
        // parse below, and PKCS12_free accepts null.
        PKCS12* p12 = d2i_PKCS12(nullptr, &p, (long)raw.size());
        EVP_PKEY* k = nullptr;
        X509* c = nullptr;
        bool ok = p12 && PKCS12_parse(p12, o.p12Pass.c_str(), &k, &c, nullptr);
        PKCS12_free(p12);
        // Ownership passes to the smart pointers before the check, so a half result is freed on
        // the error path too.
        key.reset(k);
        cert.reset(c);
        // PKCS12_parse can succeed on a file that lacks a key or a certificate, so ok alone is not
        // enough.
        if (!ok || !key || !cert) {
            error = "cannot open the PKCS#12 file " + o.p12 + " (not PKCS#12, or another password)";
            return TC_ERR_CERT_PARSE;
        }
        return TC_OK;
    }
    return ReadPemPair(o.certPem, o.keyPem, cert, key, &error);
}

std::string NewSerial()
{
    // Six random bytes give 12 hex digits, so a generated serial has 15 characters with its
    // prefix.
    unsigned char r[6];
    RandomBytes(r, sizeof r);
    return "TSK" + ToHex(r, sizeof r, true);
}

} // namespace

std::string SoftKeyMaker::FindKey(const std::string& serial) const
{
    // The serial becomes part of a path, so the name is checked before the disk is touched. An
    // unsafe name and an unknown key both return an empty string.
    if (!IsSafeName(serial))
        return std::string();
    // The root comes first, so a plugged key is found before an unplugged one of the same serial.
    for (const std::string& dir : {m_root, UnpluggedDir()})
        if (IsDir(dir + "/" + serial))
            return dir + "/" + serial;
    return std::string();
}

int SoftKeyMaker::NewKey(const NewKeyOptions& o, std::string& serialOut, std::string& error)
{
    KeyManifest m;
    m.serial = o.serial.empty() ? NewSerial() : o.serial;
    m.name = o.name;
    m.pinRuleStrong = o.strongPinRule;
    if (!IsSafeName(m.serial) || m.serial[0] == '.') {
        error = "bad serial number";
        return TC_ERR_INVALID_PARAM;
    }
    // FindKey looks in both parents, so a serial is refused even when its key is unplugged; Plug
    // relies on the name being free on the other side.
    if (!FindKey(m.serial).empty()) {
        error = "a key with serial " + m.serial + " exists";
        return TC_ERR_INVALID_PARAM;
    }
    // Used only for the rule check, before any folder exists, which is why its KeyFolder has an
    // empty path.
    PinStore check(KeyFolder(""), m);
    if (check.CheckRule(o.pin) != TC_OK || check.CheckRule(o.soPin) != TC_OK) {
        error = "PIN and SO PIN need 6 to 16 characters (and pass the PIN rule)";
        return TC_ERR_PIN_LEN_RANGE;
    }
    X509Ptr cert;
    PkeyPtr key;
    // Either a PKCS#12 file or a PEM certificate means import; with neither, a new key is made and
    // the test CA issues its certificate.
    if (!o.p12.empty() || !o.certPem.empty()) {
        if (int rc = LoadImported(o, cert, key, error))
            return rc;
        if (X509_check_private_key(cert.get(), key.get()) != 1) {
            error = "certificate and key do not match";
            return TC_ERR_CERT_KEY_MISMATCH;
        }
    } else {
        TestCa ca(m_root);
        key = GenerateKey(o.alg, o.rsaBits);
        if (!key || !ca.Load(o.alg)) {
            error = "cannot make the key or the test CA";
            return TC_ERR_FAILED;
        }
        cert = ca.Issue(key.get(), o.commonName.empty() ? o.name : o.commonName, error);
        if (!cert)
            return TC_ERR_FAILED;
    }
    // The type is read from the key itself rather than from o.alg, because an imported key may be
    // of another kind than the option says.
    bool sm2 = IsSm2Key(key.get());
    if (!sm2 && !IsRsaKey(key.get())) {
        error = "only RSA and SM2 keys";
        return TC_ERR_UNKNOWN_ALGORITHM;
    }
    if (sm2 && !o.hash.empty()) {
        error = "--hash is for RSA keys";
        return TC_ERR_BAD_VALUE;
    }
    m.keyAlg = sm2 ? "SM2" : "RSA";
    // For RSA only the text "sha1" selects 1; any other hash, the empty one included, gives 2. SM2
    // gives 4 and has already refused a hash above.
    m.algorithm = sm2 ? 4 : (o.hash == "sha1" ? 1 : 2);

    // Built in a hidden folder, then renamed: the watcher sees one complete
    // key; what a kill leaves goes at the next scan.
    std::string tmp = m_root + "/.tmp-" + m.serial + "-" + std::to_string(getpid());
    KeyFolder f(tmp);
    Bytes master(32);
    SecureBytes pkcs8;
    Bytes sealed;
    // The root must exist before BuildFolder is set up on a path inside it.
    bool ok = MakeDirs0700(m_root);
    BuildFolder build(tmp);
    // The order counts: folders come before the files in them, and the master must be random
    // before Create stores it under both PINs and SealGcm uses it on the private key. The first
    // failure skips all later steps, and ok carries it to the single error exit below.
    ok = ok && build.Ok() && f.MakeSub("containers") && f.MakeSub(KeyFolder::ContainerName(kContainer))
        && f.MakeSub("seals") && f.MakeSub("files") && f.SaveManifest(m) == TC_OK
        && RandomBytes(master.data(), master.size())
        && PinStore(f, m).Create(o.pin, o.soPin, master, o.tries) == TC_OK && PrivateKeyDer(key.get(), pkcs8)
        && SealGcm(master, KeyAad(m.serial, kContainer, USAGE_SIGN), pkcs8.b.data(), pkcs8.b.size(), sealed)
        && f.WriteFile(KeyFolder::KeyName(kContainer, USAGE_SIGN), sealed.data(), sealed.size());
    Bytes certDer = CertDer(cert.get());
    ok = ok && f.WriteFile(KeyFolder::CertName(kContainer, USAGE_SIGN), certDer.data(), certDer.size());
    // Wiped here, after its last use and ahead of both returns, so failure clears it as well.
    OPENSSL_cleanse(master.data(), master.size());
    std::string target = (o.unplugged ? UnpluggedDir() : m_root) + "/" + m.serial;
    // Last step, since the rename is what makes the key visible. A rename onto a folder that is
    // not empty fails, so a key of this serial that appeared since the FindKey check is not
    // replaced.
    ok = ok && (!o.unplugged || MakeDir0700(UnpluggedDir())) && rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) {
        RemoveTree(tmp);
        error = "cannot write the key folder";
        return TC_ERR_IO;
    }
    serialOut = m.serial;
    return TC_OK;
}

// file is first a bare name and becomes the full path of the stored seal only near the end.
int SoftKeyMaker::AddSeal(const SealOptions& o, std::string& file, std::string& error)
{
    std::string dir = FindKey(o.serial);
    if (dir.empty()) {
        error = "no key " + o.serial;
        return TC_ERR_INVALID_PARAM;
    }
    KeyFolder f(dir);
    Bytes der;
    if (!o.eslFile.empty()) {
        std::unique_ptr<SealInfo> seal;
        // The parsed object serves only as a check; the bytes stored are those read from the file,
        // unchanged.
        if (!ReadFileBytes(o.eslFile, kMaxSealSize, der) || SealInfo::Parse(der.data(), der.size(), seal) != TC_OK) {
            error = o.eslFile + " is no seal file";
            return TC_ERR_SEAL_PARSE;
        }
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is kept;
        // /tmp/a.esl gives a.esl.
        std::string base = o.eslFile.substr(o.eslFile.rfind('/') + 1);
        file = IsSafeName(base) && base[0] != '.' ? base : "seal.esl";
    } else {
        SealParams params;
        params.name = o.name;
        params.type = o.type;
        params.widthMm = o.widthMm;
        params.heightMm = o.heightMm;
        // The extension is only the default: p.png gives png, and an explicit pictureType
        // overrides it.
        std::string ext = o.picture.substr(o.picture.rfind('.') + 1);
        params.pictureType = o.pictureType.empty() ? ext : o.pictureType;
        // Half the limit of a whole seal, which leaves room for the certificates and the signature
        // around the picture.
        if (!ReadFileBytes(o.picture, kMaxSealSize / 2, params.picture) || params.picture.empty()) {
            error = "cannot read the picture " + o.picture;
            return TC_ERR_IO;
        }
        Bytes cert;
        // Collects the signing certificate of every container that has one; the others are passed
        // over without an error.
        for (const std::string& c : f.Containers())
            if (f.ReadFile(KeyFolder::CertName(c, USAGE_SIGN), kMaxSmallFile, cert))
                params.userCerts.push_back(cert);
        unsigned char r[8];
        RandomBytes(r, sizeof r);
        params.esId = o.esId.empty() ? ToHex(r, sizeof r, true) : o.esId;
        params.created = time(nullptr);
        // Valid from one day (86400 seconds) before creation, so a clock that runs slightly behind
        // still accepts the new seal, until 730 days after it.
        params.validStart = params.created - 86400;
        params.validEnd = params.created + 730 * 86400;
        TestCa ca(m_root);
        // The seal is signed with the SM2 test CA even when the key itself is RSA.
        if (!ca.Load("SM2")) {
            error = "cannot load the test CA";
            return TC_ERR_FAILED;
        }
        int rc = BuildSealV4(params, ca.Cert(), ca.Key(), der);
        if (rc != TC_OK) {
            error = "cannot sign the seal";
            return rc;
        }
        // An esId of AB12 gives AB12.esl; one that is unsafe as a file name gives seal.esl.
        file = (IsSafeName(params.esId) && params.esId[0] != '.' ? params.esId : "seal") + std::string(".esl");
    }
    // Under the key's lock: never into a format that runs or that a kill
    // left for the next holder to undo.
    FolderLock lock(f);
    if (!lock.Ok()) {
        error = "cannot take the key's lock";
        return lock.Result();
    }
    bool ok = f.MakeSub("seals") && f.WriteFile(KeyFolder::SealName(file), der.data(), der.size());
    // Changed after the write, because SealName needs the bare name; the error text and the caller
    // get the path.
    file = f.SealsDir() + "/" + file;
    if (!ok) {
        error = "cannot write " + file;
        return lock.Failure(TC_ERR_IO);
    }
    return TC_OK;
}

namespace {

// Deepest level below a key that is looked at (the key's own layout has
// three).
constexpr int kMaxWarnDepth = 16;

// What keeps the key's owner out of the entries of the open folder dir
// (shown as path), or lets others in; folders are walked without following
// a link.
void EntryWarnings(int dir, const std::string& path, uid_t owner, int depth, std::string& out)
{
    char line[PATH_MAX + 200];
    for (const std::string& n : ListDirAt(dir, true)) {
        struct stat st;
        // An entry that vanished after the listing is skipped. Links are looked at themselves, not
        // their targets.
        if (fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string entry = path + "/" + n;
        if (st.st_uid != owner) {
            snprintf(line, sizeof line, "warning: %s belongs to user %u, not to the key's owner %u\n", entry.c_str(),
                     (unsigned)st.st_uid, (unsigned)owner);
            out += line;
        }
        // Links are left out because their own mode bits say nothing about access. The mask 077
        // covers group and others: 0640 leaves 040 and warns, 0600 leaves 0.
        if ((S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && (st.st_mode & 077)) {
            snprintf(line, sizeof line, "warning: %s is open to other users (mode %04o)\n", entry.c_str(),
                     (unsigned)(st.st_mode & 07777));
            out += line;
        }
        // The key's direct entries are depth 1, so entries are still checked at level 16 but
        // folders found there are not opened.
        if (!S_ISDIR(st.st_mode) || depth >= kMaxWarnDepth)
            continue;
        const int sub = OpenDirAt(dir, n);
        if (sub >= 0) {
            EntryWarnings(sub, entry, owner, depth + 1, out);
            close(sub);
        }
    }
}

// What keeps the key's owner out of it, or lets others in: the key folder
// and everything below it.
void OwnerWarnings(const KeyFolder& f, std::string& out)
{
    struct stat dir;
    if (lstat(f.Path().c_str(), &dir) != 0)
        return;
    if (dir.st_mode & 077) {
        char line[PATH_MAX + 100];
        snprintf(line, sizeof line, "warning: %s is open to other users (mode %04o, should be 0700)\n",
                 f.Path().c_str(), (unsigned)(dir.st_mode & 07777));
        out += line;
    }
    // The empty name opens the key folder itself, giving the walk a descriptor to start from.
    const int fd = f.OpenSub("");
    if (fd < 0)
        return;
    // Entries are compared with the owner of the key folder, not with the user running the tool,
    // so root can list another user's key without false warnings.
    EntryWarnings(fd, f.Path(), dir.st_uid, 1, out);
    close(fd);
}

} // namespace

int SoftKeyMaker::List(std::string& text, std::string& warnings)
{
    // Clears the remains of interrupted work first, so they do not turn up in the listing.
    RemoveRootLeftovers(m_root);
    for (const std::string& dir : {m_root, UnpluggedDir()}) {
        for (const std::string& n : ListDir(dir)) {
            KeyFolder f(dir + "/" + n);
            KeyManifest m;
            // Shown as it will be used: a format or installation a kill
            // interrupted is settled first.
            const int settled = f.Settle();
            // A key that was removed meanwhile gets no warning; it is no longer there to be
            // listed.
            if (settled != TC_OK && settled != TC_ERR_KEY_REMOVED)
                warnings += "warning: " + f.Path() + " holds an interrupted change that cannot be settled now ("
                    + TIRVO_CRYPTO::ErrorText(settled) + "); listed as it stands\n";
            // A folder whose manifest does not load is left out of the list, and the listing goes
            // on with the next one.
            if (f.LoadManifest(m) != TC_OK)
                continue;
            Bytes pin;
            // Read directly and without a login, since only the try counters are shown.
            f.ReadFile("pin", kMaxSmallFile, pin);
            KeyValues kv = ParseKeyValues(std::string(pin.begin(), pin.end()));
            OwnerWarnings(f, warnings);
            size_t seals = 0;
            for (const std::string& s : f.List("seals"))
                seals += s.size() > 4 && s.compare(s.size() - 4, 4, ".esl") == 0;
            char line[512];
            snprintf(line, sizeof line, "%s\t%s\t%s\t%s\tcontainers=%zu\tseals=%zu\ttries=%s\tso-tries=%s\n",
                     m.serial.c_str(), dir == m_root ? "plugged" : "unplugged", m.keyAlg.c_str(), m.name.c_str(),
                     f.Containers().size(), seals, PinStore::TriesShown(kv, "user").c_str(),
                     PinStore::TriesShown(kv, "so").c_str());
            text += line;
        }
    }
    return TC_OK;
}

// in = true moves from the unplugged folder to the root, false the other way. Only the place
// changes; the key's contents are not touched.
int SoftKeyMaker::Plug(const std::string& serial, bool in, std::string& error)
{
    std::string from = (in ? UnpluggedDir() : m_root) + "/" + serial;
    std::string to = (in ? m_root : UnpluggedDir()) + "/" + serial;
    // A key already in the wanted state is not in from, so it is reported as missing there rather
    // than moved.
    if (!IsSafeName(serial) || serial[0] == '.' || !IsDir(from)) {
        error = std::string("no ") + (in ? "unplugged" : "plugged") + " key " + serial;
        return TC_ERR_INVALID_PARAM;
    }
    // The folder is made if needed in both directions. One rename moves the key whole, so a scan
    // does not meet a half-copied one.
    if (!MakeDir0700(UnpluggedDir()) || rename(from.c_str(), to.c_str()) != 0) {
        error = "cannot move the key folder";
        return TC_ERR_IO;
    }
    return TC_OK;
}

int SoftKeyMaker::Delete(const std::string& serial, std::string& error)
{
    RemoveRootLeftovers(m_root);
    // FindKey covers both parents, so an unplugged key can be deleted too.
    std::string dir = FindKey(serial);
    if (dir.empty()) {
        error = "no key " + serial;
        return TC_ERR_INVALID_PARAM;
    }
    int rc = KeyFolder(dir).Delete(m_root);
    if (rc == TC_ERR_KEY_BUSY)
        error = "key " + serial + " is in use by another program; it stays as it was";
    else if (rc != TC_OK)
        error = "cannot remove " + dir;
    return rc;
}

namespace {

// The PIN store of a key (plugged or not).
int OpenPins(const std::string& dir, const std::string& serial, KeyFolder& folder, KeyManifest& m, std::string& error)
{
    folder = KeyFolder(dir);
    // An empty dir is how FindKey reports an unknown serial; it must stop here, before a manifest
    // is read from an empty path.
    if (dir.empty()) {
        error = "no key " + serial;
        return TC_ERR_INVALID_PARAM;
    }
    if (folder.LoadManifest(m) != TC_OK) {
        error = "damaged key " + serial;
        return TC_ERR_KEY_DAMAGED;
    }
    return TC_OK;
}

// retries matters only for TC_ERR_PIN_INCORRECT; the other texts do not use it.
std::string PinError(int rc, unsigned retries)
{
    switch (rc) {
    case TC_ERR_PIN_INCORRECT: return "wrong PIN, " + std::to_string(retries) + " tries left";
    case TC_ERR_PIN_LOCKED: return "the PIN is locked";
    case TC_ERR_PIN_LEN_RANGE: return "the PIN has the wrong length";
    case TC_ERR_PIN_RULE: return "the new PIN breaks the key's PIN rule (length or strength)";
    case TC_ERR_KEY_BUSY: return "the key is in use by another program; try again";
    case TC_ERR_KEY_REMOVED: return "the key was pulled out; its PIN stays as it was";
    default: return "cannot change the PIN";
    }
}

} // namespace

int SoftKeyMaker::ChangePin(const std::string& serial, const std::string& oldPin, const std::string& newPin,
                            unsigned& retries, std::string& error)
{
    KeyFolder f;
    KeyManifest m;
    int rc = OpenPins(FindKey(serial), serial, f, m, error);
    // PinStore runs only if the key opened, so the text OpenPins wrote for a missing or damaged
    // key is not overwritten. ChangeUser fills retries, which the message and the caller both use.
    if (rc == TC_OK && (rc = PinStore(f, m).ChangeUser(oldPin, newPin, &retries)) != TC_OK)
        error = PinError(rc, retries);
    return rc;
}

int SoftKeyMaker::UnlockPin(const std::string& serial, const std::string& soPin, const std::string& newPin,
                            std::string& error)
{
    KeyFolder f;
    KeyManifest m;
    int rc = OpenPins(FindKey(serial), serial, f, m, error);
    // Same path as ChangePin, with the SO PIN in place of the old user PIN. The prefix marks only
    // failures of the unlock itself, not those of OpenPins.
    if (rc == TC_OK && (rc = PinStore(f, m).UnlockWithSo(soPin, newPin)) != TC_OK)
        error = "SO PIN: " + PinError(rc, 0);
    return rc;
}

} // namespace tc
