#include "keybackup.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "httpctrl.h"
#include "keyctrl.h"
#include "monitorlog.h"

namespace {

const qint64 kMaxBackup = 256 * 1024 * 1024;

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
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
            name += QChar(c);
        else
            name += QString("%") + hex[c >> 4] + hex[c & 15];
    }
    return dir + "/" + name + ".dat";
}

bool Read(const QString& path, KeyInfoSave& save)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() <= 0 || file.size() > kMaxBackup)
        return false;
    QByteArray bytes = file.readAll();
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
    const bool ok = !path.isEmpty() && KeyCtrl::WriteFileToLocal(path, bytes) == 0;
    WipeBytes(bytes);
    json.fill(QChar(0));
    return ok;
}

int Restore(const std::string& keySN)
{
    const QString path = FilePath(keySN);
    if (path.isEmpty() || !QFile::exists(path))
        return 0;
    KeyInfoSave save;
    if (!Read(path, save) || save.strKeySN != keySN) {
        WriteLocalLog("Restore backup does not read...");
        return 1;
    }
    KeyCtrl* keys = KeyCtrl::GetInstance();
    unsigned int certs = 0;
    if (PutBack(keySN, save.vecSaveFiles) != 0 || keys->CertificateCount(keySN, certs) != 0) {
        WriteLocalLog("Restore some files were not written back...");
        return 1;
    }
    if (!save.vecSaveFiles.empty())
        WriteLocalLog("Restore files written back to the key...");
    if (certs > 0)
        return QFile::remove(path) ? 0 : 1;
    if (save.vecSaveFiles.empty())
        return 0;
    save.vecSaveFiles.clear();
    return Write(path, save) ? 0 : 1;
}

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
        if (names.count(f.strFileName) != 0)
            continue;
        QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(f.strFileData));
        if (keys->WriteFileToKey(keySN, QString::fromUtf8(f.strFileName.c_str()), bytes) != 0)
            ++failures;
        WipeBytes(bytes);
    }
    return failures == 0 ? 0 : 1;
}

int RestoreAll()
{
    KeyCtrl* keys = KeyCtrl::GetInstance();
    int restored = 0;
    for (const KeyData& key : std::vector<KeyData>(keys->m_vecKeyData)) {
        if (key.strKeySN == keys->m_strRenewingSN || !QFile::exists(FilePath(key.strKeySN)))
            continue;
        if (Restore(key.strKeySN) == 0)
            ++restored;
    }
    return restored;
}

} // namespace KeyBackup
