/*
 * Keeps a record on disk for each key, with the key's files and a call-back still owed to the
 * authority, and works it off when the key is present. FilePath derives the record's name from the
 * serial, and Read and Write pass it through HttpCtrl's JSON coder. Restore writes back the files
 * the key lacks, sends the call-back and then removes or shortens the record. Whatever did not
 * succeed stays recorded for a later run.
 */
#include "keybackup.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "configctrl.h"
#include "httpctrl.h"
#include "keyctrl.h"
#include "monitorlog.h"
#include "newcertcheck.h"

namespace {

const qint64 kMaxBackup = 256 * 1024 * 1024;

// Creates the folder or takes over an existing one, then checks what is really there. lstat does
// not follow a symbolic link, so a link in the folder's place is refused, as is a folder of
// another user. Other permissions are corrected: 0755 becomes 0700.
bool PrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    return (st.st_mode & 0777) == 0700 || chmod(native.constData(), 0700) == 0;
}

} // namespace

namespace KeyBackup {

namespace {
// Declared ahead because Restore calls it above its definition.
int RestoreOnce(const std::string& keySN);
} // namespace

// Only the last folder is made private; mkpath creates those above it with default permissions. An
// empty result means that there is no usable folder.
QString PrivateDataFolder(const QString& name)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty() || !QDir().mkpath(base + "/tirvo"))
        return QString();
    const QString dir = base + "/tirvo/" + name;
    return PrivateFolder(dir) ? dir : QString();
}

QString Folder()
{
    return PrivateDataFolder("monitor-backup");
}

QString FilePath(const std::string& keySN)
{
    const QString dir = Folder();
    if (dir.isEmpty())
        return QString();
    static const char* hex = "0123456789ABCDEF";
    QString name;
    for (unsigned char c : keySN) {
        // Letters, digits, underscore and hyphen stay; other bytes become a percent sign and two
        // hex digits. A slash, 0x2F, gives %2F, so a serial cannot lead out of the folder. The
        // percent sign is itself escaped, which keeps different serials from sharing a name.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
            name += QChar(c);
        else
            name += QString("%") + hex[c >> 4] + hex[c & 15];
    }
    return dir + "/" + name + ".dat";
}

bool Read(const QString& path, KeyInfoSave& save)
{
    if (path.isEmpty())
        return false;
    // Only a regular file, opened without waiting: a FIFO in its place
    // must not stop the monitor.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0)
        return false;
    // Checks the opened descriptor rather than the path, so the file examined is the file read. An
    // empty file is refused too.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxBackup) {
        close(fd);
        return false;
    }
    QFile file;
    // With AutoCloseHandle the QFile owns the descriptor once open succeeds; after a failure it
    // must still be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        return false;
    }
    QByteArray bytes = file.readAll();
    // The text ends at the first zero byte; anything behind it is ignored.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return HttpCtrl::JsonToFileSave(QString::fromUtf8(bytes), save) == 0;
}

bool Write(const QString& path, const KeyInfoSave& save)
{
    QString json;
    HttpCtrl::FileSaveToJson(save, json);
    QByteArray bytes = json.toUtf8();
    // The result is kept until the plain copies below are overwritten, so they are cleared after a
    // failed write as well.
    const bool ok = !path.isEmpty() && KeyCtrl::WriteFileToLocal(path, bytes) == 0;
    WipeBytes(bytes);
    json.fill(QChar(0));
    return ok;
}

namespace {

// Sends the recorded call-back; true when the authority took it (the
// record is then cleared).
bool SendCallback(KeyInfoSave& save)
{
    // A negative answer means that the key could not be read. Nothing is sent then, since "-3"
    // would report a certificate as absent without knowing it.
    const int holds = HoldsCertificate(save.strKeySN, save.strCallbackSignCertSN);
    if (holds < 0)
        return false;
    RequestCertDownLoad req;
    req.strKeySN = save.strKeySN;
    req.strApplyId = save.strCallbackApplyId;
    req.strStatus = holds > 0 ? "1" : "-3";
    ResponseCertDownLoad resp;
    QString url;
    {
        ConfigCtrl config;
        url = config.Get("ServerConfig", "CertDownCallBack").toString();
    }
    HttpCtrl http;
    if (http.CertDownCallBack(url, req, resp) != 0) {
        WriteLocalLog("Restore the call-back was not delivered, kept for later...");
        return false;
    }
    // Clears only the record in memory. The caller has to write it, or the same call-back is sent
    // again at the next restore.
    save.strCallbackApplyId.clear();
    save.strCallbackSignCertSN.clear();
    return true;
}

} // namespace

// Adds to an existing backup and does not create one: without a readable record for this very
// serial the result is false. A call-back noted earlier is replaced.
bool NoteCallback(const std::string& keySN, const std::string& applyId, const std::string& signCertSN)
{
    const QString path = FilePath(keySN);
    KeyInfoSave save;
    if (!Read(path, save) || save.strKeySN != keySN)
        return false;
    save.strCallbackApplyId = applyId;
    save.strCallbackSignCertSN = signCertSN;
    return Write(path, save);
}

// Has three results, so do not test it as a boolean: 1 for held, 0 for not held, -1 when the key's
// serials could not be read.
int HoldsCertificate(const std::string& keySN, const std::string& certSN)
{
    std::vector<std::string> serials;
    if (KeyCtrl::GetInstance()->CertificateSerials(keySN, serials) != 0)
        return -1;
    for (const std::string& s : serials)
        if (NewCertCheck::SameSerial(s, certSN))
            return 1;
    return 0;
}

int Restore(const std::string& keySN)
{
    // The call-back waits for the network: an insertion meanwhile must not
    // restore the same key again.
    static std::set<std::string> running;
    // The nested call returns 0 at once and leaves the work to the outer one. The set has no lock,
    // so calls have to come from one thread.
    if (running.count(keySN) != 0)
        return 0;
    running.insert(keySN);
    const int rc = RestoreOnce(keySN);
    running.erase(keySN);
    return rc;
}

namespace {

int RestoreOnce(const std::string& keySN)
{
    const QString path = FilePath(keySN);
    if (path.isEmpty() || !QFile::exists(path))
        return 0;
    KeyInfoSave save;
    // The serial inside the record must match as well, so a backup copied to another key's file
    // name is not written to that key.
    if (!Read(path, save) || save.strKeySN != keySN) {
        WriteLocalLog("Restore backup does not read...");
        return 1;
    }
    KeyCtrl* keys = KeyCtrl::GetInstance();
    unsigned int certs = 0;
    // The outcome is only noted here, because the call-back below is sent even if files failed.
    const bool filesBack = PutBack(keySN, save.vecSaveFiles) == 0;
    // Also serves as the test that the key is still present. If not, the record stays untouched
    // for the next insertion.
    if (keys->CertificateCount(keySN, certs) != 0) {
        WriteLocalLog("Restore the key is gone...");
        return 1;
    }
    // The call-back goes whatever became of the files.
    const bool delivered = !save.strCallbackApplyId.empty() && SendCallback(save);
    if (!filesBack) {
        WriteLocalLog("Restore some files were not written back...");
        // Saves the cleared call-back so that it is not sent twice; the files stay in the record
        // for another attempt.
        if (delivered)
            Write(path, save);
        return 1;
    }
    if (!save.vecSaveFiles.empty())
        WriteLocalLog("Restore files written back to the key...");
    // The record is dropped only when the key holds a certificate and no call-back is owed. With
    // two certificates but an undelivered call-back it is kept, and the code below shortens it to
    // that call-back.
    if (certs > 0 && save.strCallbackApplyId.empty())
        return QFile::remove(path) ? 0 : 1;
    // Nothing has changed since the record was read, so it need not be written again.
    if (save.vecSaveFiles.empty() && !delivered)
        return 0;
    save.vecSaveFiles.clear();
    return Write(path, save) ? 0 : 1;
}

} // namespace

int PutBack(const std::string& keySN, const std::vector<KeyFileData>& files)
{
    if (files.empty())
        return 0;
    KeyCtrl* keys = KeyCtrl::GetInstance();
    std::vector<KeyFileData> present;
    if (keys->ReadKeyFiles(keySN, present) != 0)
        return 1;
    std::set<std::string> names;
    for (const KeyFileData& f : present)
        names.insert(f.strFileName);
    unsigned int failures = 0;
    for (const KeyFileData& f : files) {
        // Compares names, not contents: a file already on the key is left as it is. A repeated run
        // thus writes only what is still missing.
        if (names.count(f.strFileName) != 0)
            continue;
        QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(f.strFileData));
        // A failed write does not stop the loop. If one of three files fails, the other two are
        // still written and the result is 1.
        if (keys->WriteFileToKey(keySN, QString::fromUtf8(f.strFileName.c_str()), bytes) != 0)
            ++failures;
        WipeBytes(bytes);
    }
    return failures == 0 ? 0 : 1;
}

int RemoveLeftovers()
{
    const QString dir = Folder();
    if (dir.isEmpty())
        return 0;
    int removed = 0;
    // The pattern requires .tmp- after .dat, so finished backups do not match.
    for (const QString& name : QDir(dir).entryList({"*.dat.tmp-*"}, QDir::Files | QDir::Hidden | QDir::System))
        removed += QFile::remove(dir + "/" + name) ? 1 : 0;
    if (removed > 0)
        WriteLocalLog("RemoveLeftovers unfinished backup copies removed...");
    return removed;
}

int RestoreAll()
{
    KeyCtrl* keys = KeyCtrl::GetInstance();
    int restored = 0;
    // Walks a copy, since a restore can wait for the network and the key list may change
    // meanwhile. The key being renewed is passed over.
    for (const KeyData& key : std::vector<KeyData>(keys->m_vecKeyData)) {
        if (key.strKeySN == keys->m_strRenewingSN || !QFile::exists(FilePath(key.strKeySN)))
            continue;
        if (Restore(key.strKeySN) == 0)
            ++restored;
    }
    return restored;
}

} // namespace KeyBackup
