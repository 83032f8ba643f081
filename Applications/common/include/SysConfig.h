// Settings of the desktop programs and of the signing service: the
// installation-wide default.ini beside the program (read only) and a small
// per-user file of the running program (organisation and application name).
//
// Compiled twice: the desktop programs as is, the service with
// TIRVO_SERVICE_BUILD defined (no last-file-path setting, the settings path
// and the port printed to standard output, the port as unsigned short).
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

class QSettings;

class SysConfig {
public:
    // The one instance, made on the first call and kept until the program ends.
    static SysConfig* Instance();
    // Leaves the instance alone.
    static void Release();

    // Drops the previous reader and opens path as an INI file; a missing file
    // gives the defaults. Always true.
    bool Load(QString path);

    int GetLogLevel();
    unsigned int GetPacketSize();
    // 23838 when the value is absent, not a number or outside 1..65535.
#ifdef TIRVO_SERVICE_BUILD
    unsigned short GetHttpPort();
#else
    unsigned int GetHttpPort();
#endif
    unsigned int GetHttpsPort();
    QString GetTSAUrlRSA();
    QString GetTSAUrlSM2();
    QString GetCertVerifySever();
#ifdef TIRVO_SERVICE_BUILD
    // Web origins whose pages may connect (Server/AllowedOrigins): entries
    // "scheme://host[:port]" separated by commas, port "*" for any port;
    // none when the setting is missing.
    QStringList GetAllowedOrigins();
    // Largest request message in bytes (Server/MaxMessageSize, 64 MiB).
    qint64 GetMaxMessageSize();
    // Requests worked on at once (Server/MaxWorkers, 16); the rest wait.
    int GetMaxWorkers();
#endif

    // Per-user settings of the running program.
    bool GetKeepLogin();
    void SetKeepLogin(bool keep);
#ifndef TIRVO_SERVICE_BUILD
    QString GetLastFilePath();
    void SetLastFilePath(const QString& path);
#endif

    static const unsigned int kDefaultHttpPort = 23838;

private:
    SysConfig();
    ~SysConfig();
    SysConfig(const SysConfig&) = delete;
    SysConfig& operator=(const SysConfig&) = delete;

    QString ReadText(const char* key);
    int ReadInt(const char* key, int fallback);

    QSettings* m_pSettings;
    QMutex m_mutex;
};
