// Access to DriveClientConfig.ini in the program folder. Each user makes a
// short-lived object for a few reads or writes; writes reach the file when
// the object goes (or at Sync).
#pragma once

#include <QString>
#include <QVariant>

class QSettings;

class ConfigCtrl
{
public:
    // An empty path means <program folder>/DriveClientConfig.ini.
    explicit ConfigCtrl(const QString& path = QString());
    virtual ~ConfigCtrl();
    ConfigCtrl(const ConfigCtrl&) = delete;
    ConfigCtrl& operator=(const ConfigCtrl&) = delete;

    // Invalid when the key is absent.
    QVariant Get(const QString& group, const QString& key);
    void Set(const QString& group, const QString& key, const QVariant& value);
    // Writes pending values now; false when the file cannot be written.
    bool Sync();
    QString GetAppPath() const;

private:
    QString m_strPath;
    QSettings* m_pSettings;
};

// "yyyy-MM-dd hh:mm:ss" in local time.
QString time_t2QString(long t);
