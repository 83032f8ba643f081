/*
 * Gives access to two separate stores: the settings file named in Load, kept open and guarded by a
 * mutex, and a small per-user file opened afresh in each call. Load has to run before the getters
 * of the first store can return anything but their fallbacks; calling it again switches to another
 * file. Most checks on values are made in the getters, after ReadText or ReadInt has released the
 * lock.
 */
#include "SysConfig.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QSettings>
#include <QVariant>

#include <cstdio>
#include <memory>

#include "TLog.h"

namespace {

const char kOrganisation[] = "TIRVO";

// The per-user file of the running program; dropped (and written) at the end
// of each call, so every program keeps its own file.
std::unique_ptr<QSettings> OpenUserSettings()
{
    // The application name selects the file, so it must be set before the first call.
    std::unique_ptr<QSettings> s(new QSettings(QSettings::IniFormat, QSettings::UserScope,
                                               kOrganisation, QCoreApplication::applicationName()));
    // The codec has to be set before the first value is read, or non-ASCII text would be decoded
    // wrongly.
    s->setIniCodec("UTF-8");
    return s;
}

} // namespace

SysConfig::SysConfig() : m_pSettings(nullptr) {}

SysConfig::~SysConfig()
{
    delete m_pSettings;
}

SysConfig* SysConfig::Instance()
{
    // Never destroyed: workers of the service may still read it during exit.
    static SysConfig* instance = new SysConfig();
    return instance;
}

// Does nothing: the instance and its settings stay usable until the process ends.
void SysConfig::Release() {}

bool SysConfig::Load(QString path)
{
#ifdef TIRVO_SERVICE_BUILD
    std::fprintf(stdout, "%s\n", path.toUtf8().constData());
    std::fflush(stdout);
#endif
    // Readers hold the same lock while they use the pointer, so none can be inside the old object
    // when it is deleted.
    QMutexLocker lock(&m_mutex);
    delete m_pSettings;
    m_pSettings = new QSettings(path, QSettings::IniFormat);
    m_pSettings->setIniCodec("UTF-8");
    // A missing file is no failure here: QSettings treats it as empty, and the getters return
    // their fallbacks.
    return true;
}

QString SysConfig::ReadText(const char* key)
{
    QMutexLocker lock(&m_mutex);
    if (!m_pSettings)
        return QString();
    return m_pSettings->value(QLatin1String(key)).toString();
}

// The fallback covers a missing key or no loaded file. A value that is there but is not a number,
// such as "abc", gives 0 instead.
int SysConfig::ReadInt(const char* key, int fallback)
{
    QMutexLocker lock(&m_mutex);
    if (!m_pSettings)
        return fallback;
    return m_pSettings->value(QLatin1String(key), fallback).toInt();
}

int SysConfig::GetLogLevel()
{
    return ReadInt("GlobalSetting/LogLevel", 0);
}

unsigned int SysConfig::GetPacketSize()
{
    return static_cast<unsigned int>(ReadInt("GlobalSetting/PackageSize", 20480));
}

#ifdef TIRVO_SERVICE_BUILD
// The port is read as text so that a bad value can be told from a missing one. " 8080 " gives
// 8080; "70000" or "abc" gives the default with a warning; an empty or missing entry gives the
// default silently.
unsigned short SysConfig::GetHttpPort()
#else
unsigned int SysConfig::GetHttpPort()
#endif
{
    unsigned int port = kDefaultHttpPort;
    QString text = ReadText("Server/HttpPort");
    if (!text.isEmpty()) {
        bool ok = false;
        qlonglong value = text.trimmed().toLongLong(&ok);
        if (ok && value >= 1 && value <= 65535) {
            port = static_cast<unsigned int>(value);
        } else {
            TLOG_WARNING << "Server/HttpPort is not a port number, using " << kDefaultHttpPort;
        }
    }
#ifdef TIRVO_SERVICE_BUILD
    std::fprintf(stdout, "http port=%u\n", port);
    std::fflush(stdout);
    return static_cast<unsigned short>(port);
#else
    return port;
#endif
}

unsigned int SysConfig::GetHttpsPort()
{
    return static_cast<unsigned int>(ReadInt("Server/HttpsPort", 23939));
}

QString SysConfig::GetTSAUrlRSA()
{
    return ReadText("TimeStamp/RSAUrl");
}

QString SysConfig::GetTSAUrlSM2()
{
    return ReadText("TimeStamp/SM2Url");
}

// Empty when no service is set; SealSigning::CheckSignCert then goes by the certificate's own
// dates.
QString SysConfig::GetCertVerifySever()
{
    return ReadText("Service/CertVerify");
}

#ifdef TIRVO_SERVICE_BUILD
QStringList SysConfig::GetAllowedOrigins()
{
    QStringList origins;
    {
        QMutexLocker lock(&m_mutex);
        // QSettings reads an unquoted comma list as a list already.
        QVariant value = m_pSettings ? m_pSettings->value(QStringLiteral("Server/AllowedOrigins")) : QVariant();
        // A quoted entry "a,b" arrives as one string and an unquoted one as two. Joining and
        // splitting again brings both to the same list.
        if (value.isValid())
            origins = value.toStringList().join(QLatin1Char(',')).split(QLatin1Char(','));
    }
    QStringList cleaned;
    for (const QString& origin : origins) {
        if (!origin.trimmed().isEmpty())
            cleaned << origin.trimmed();
    }
    return cleaned;
}

qint64 SysConfig::GetMaxMessageSize()
{
    bool ok = false;
    qlonglong value = ReadText("Server/MaxMessageSize").trimmed().toLongLong(&ok);
    // The default is 67108864 bytes, used also for zero, negative or unreadable values.
    return ok && value > 0 ? value : 64LL * 1024 * 1024;
}

int SysConfig::GetMaxWorkers()
{
    // A value that is not a number arrives as 0 and so also ends as 16.
    int value = ReadInt("Server/MaxWorkers", 16);
    return value > 0 ? value : 16;
}
#endif

bool SysConfig::GetKeepLogin()
{
    return OpenUserSettings()->value(QStringLiteral("UserSetting/KeepLogin"), false).toBool();
}

void SysConfig::SetKeepLogin(bool keep)
{
    OpenUserSettings()->setValue(QStringLiteral("UserSetting/KeepLogin"), keep);
}

#ifndef TIRVO_SERVICE_BUILD
QString SysConfig::GetLastFilePath()
{
    return OpenUserSettings()->value(QStringLiteral("UserSetting/LastFilePath")).toString();
}

void SysConfig::SetLastFilePath(const QString& path)
{
    OpenUserSettings()->setValue(QStringLiteral("UserSetting/LastFilePath"), path);
}
#endif
