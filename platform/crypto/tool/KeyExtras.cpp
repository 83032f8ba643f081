/*
 * Works on keys that already exist, found by serial below the root. Each public call starts with
 * OpenKey, which locates the folder, settles it and loads the manifest, and returns at once with
 * its code and text if that fails. The two writing calls gather and check their input first and
 * take the folder lock just for the write; the two reading calls take no lock of their own.
 */
#include "KeyExtras.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <unistd.h>

#include "FileUtil.h"
#include "PinStore.h"
#include "SoftKeyMaker.h"
#include "TestCa.h"
#include "tirvo_crypto_errors.h"

namespace tc {

namespace {

// Handed to the test CA for issued certificates; an imported certificate keeps whatever usage it
// came with.
const char* const kEncKeyUsage = "critical,keyEncipherment,dataEncipherment";

// f and m are fit for use only when this returns TC_OK; on other codes error holds the text for
// the user.
int OpenKey(const std::string& root, const std::string& serial, KeyFolder& f, KeyManifest& m, std::string& error)
{
    std::string dir = SoftKeyMaker(root).FindKey(serial);
    if (dir.empty()) {
        error = "no key " + serial;
        return TC_ERR_INVALID_PARAM;
    }
    f = KeyFolder(dir);
    // What a kill left unfinished on the key is settled before it is used.
    if (int rc = f.Settle()) {
        error = "key " + serial + " holds an interrupted change that cannot be settled now";
        return rc;
    }
    // Loaded after Settle, so the manifest read is the one that settling left in place.
    if (f.LoadManifest(m) != TC_OK) {
        error = "damaged key " + serial;
        return TC_ERR_KEY_DAMAGED;
    }
    return TC_OK;
}

} // namespace

int KeyExtras::AddEncCert(const EncCertOptions& o, std::string& error)
{
    KeyFolder f;
    KeyManifest m;
    int rc = OpenKey(m_root, o.serial, f, m, error);
    if (rc != TC_OK)
        return rc;
    std::vector<std::string> containers = f.Containers();
    if (containers.empty()) {
        error = "the key has no container";
        return TC_ERR_NO_CONTAINER;
    }
    X509Ptr cert;
    PkeyPtr key;
    // certPem alone selects the import; a keyPem given without it is not looked at.
    if (!o.certPem.empty()) {
        if (int rc = ReadPemPair(o.certPem, o.keyPem, cert, key, &error))
            return rc;
        if (X509_check_private_key(cert.get(), key.get()) != 1) {
            // Empties OpenSSL's error queue for this thread, so the mismatch is not mistaken for
            // the error of a later call.
            ERR_clear_error();
            error = "certificate and key do not match";
            return TC_ERR_CERT_KEY_MISMATCH;
        }
    } else {
        TestCa ca(m_root);
        // Follows the algorithm in the manifest, so an SM2 key gets an SM2 encryption pair as
        // well.
        key = GenerateKey(m.keyAlg, 2048);
        if (!key || !ca.Load(m.keyAlg)) {
            error = "cannot make the key or the test CA";
            return TC_ERR_FAILED;
        }
        cert = ca.Issue(key.get(), o.commonName.empty() ? m.name + " encryption" : o.commonName, error,
                        kEncKeyUsage);
        if (!cert)
            return TC_ERR_FAILED;
    }
    SecureBytes master, pkcs8;
    unsigned tries = 0;
    // The PIN is tried only after the certificate and key are ready, so a bad import never reaches
    // the login. The master obtained here is what seals the private key below.
    if ((rc = PinStore(f, m).Login(o.pin, master, &tries)) != TC_OK) {
        error = "the PIN does not open the key";
        return rc;
    }
    // ExportCert also reads from the first container, so both must keep choosing the same one.
    const std::string& c = containers.front();
    Bytes sealed, der = CertDer(cert.get());
    if (!PrivateKeyDer(key.get(), pkcs8)
        || !SealGcm(master.b, KeyAad(m.serial, c, USAGE_ENC), pkcs8.b.data(), pkcs8.b.size(), sealed)) {
        error = "cannot seal the encryption key";
        return TC_ERR_FAILED;
    }
    FolderLock lock(f);
    if (!lock.Ok()) {
        error = "cannot take the key's lock";
        return lock.Result();
    }
    const int dir = f.OpenSub(KeyFolder::ContainerName(c));
    // Key and certificate go into one call because they belong together: a new certificate beside
    // an old key would not match. A negative dir skips the write and ends in the error below.
    const bool ok = dir >= 0
        && WriteFilesAtomicAt(dir, {{"enc.key", sealed}, {"enc.cer", der}});
    // Closed before ok is looked at, so success and failure both release the descriptor.
    if (dir >= 0)
        close(dir);
    if (!ok) {
        error = "cannot write the encryption key";
        return lock.Failure(TC_ERR_IO);
    }
    return TC_OK;
}

int KeyExtras::WriteFile(const std::string& serial, const std::string& name, const std::string& from,
                         std::string& error)
{
    KeyFolder f;
    KeyManifest m;
    int rc = OpenKey(m_root, serial, f, m, error);
    if (rc != TC_OK)
        return rc;
    if (!KeyFolder::IsDataFileName(name)) {
        error = "a file name is one path component not starting with '.'";
        return TC_ERR_INVALID_PARAM;
    }
    Bytes data;
    // The source is read before the lock is taken, so a slow or missing file does not hold up
    // other users of the key.
    if (!ReadFileBytes(from, kMaxDataFile, data)) {
        error = "cannot read " + from;
        return TC_ERR_IO;
    }
    // Under the key's lock: never into a format that runs or that a kill
    // left for the next holder to undo.
    FolderLock lock(f);
    if (!lock.Ok()) {
        error = "cannot take the key's lock";
        return lock.Result();
    }
    if (!f.WriteDataFile(name, data.data(), data.size())) {
        error = "cannot write the file";
        return lock.Failure(TC_ERR_IO);
    }
    return TC_OK;
}

int KeyExtras::ListFiles(const std::string& serial, std::vector<std::string>& names, std::string& error)
{
    KeyFolder f;
    KeyManifest m;
    int rc = OpenKey(m_root, serial, f, m, error);
    if (rc != TC_OK)
        return rc;
    // names is replaced only here; after a failure it still holds what the caller passed in.
    names = f.DataFiles();
    return TC_OK;
}

int KeyExtras::ExportCert(const std::string& serial, const std::string& usage, const std::string& out,
                          std::string& error)
{
    KeyFolder f;
    KeyManifest m;
    int rc = OpenKey(m_root, serial, f, m, error);
    if (rc != TC_OK)
        return rc;
    if (usage != "sign" && usage != "enc") {
        error = "--usage is sign or enc";
        return TC_ERR_BAD_VALUE;
    }
    std::vector<std::string> containers = f.Containers();
    Bytes der;
    // The empty check must come first, since front() on an empty list is undefined. A key without
    // containers and one without this certificate give the same result, as with "enc" on a key
    // that NewKey has just made.
    if (containers.empty()
        || !f.ReadFile(KeyFolder::CertName(containers.front(), usage == "sign" ? USAGE_SIGN : USAGE_ENC), kMaxSmallFile,
                       der)) {
        error = "the key has no " + usage + " certificate";
        return TC_ERR_CERT_NOT_FOUND;
    }
    if (!WriteFileAtomic(out, der.data(), der.size())) {
        error = "cannot write " + out;
        return TC_ERR_IO;
    }
    return TC_OK;
}

} // namespace tc
