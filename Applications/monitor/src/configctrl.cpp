/*
 * Wraps one INI-format QSettings object, turning a group and key into a "/group/key" path, and
 * formats epoch seconds as text.
 */
#include "configctrl.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>

ConfigCtrl::ConfigCtrl(const QString& path)
    : m_strPath(path.isEmpty() ? QCoreApplication::applicationDirPath() + "/DriveClientConfig.ini" : path)
    , m_pSettings(new QSettings(m_strPath, QSettings::IniFormat))
{
    // Qt 5 decodes and encodes INI text with this codec, so it is set before the first value is
    // read or written.
    m_pSettings->setIniCodec("UTF-8");
}

ConfigCtrl::~ConfigCtrl()
{
    delete m_pSettings;
}

QVariant ConfigCtrl::Get(const QString& group, const QString& key)
{
    return m_pSettings->value(QString("/%1/%2").arg(group).arg(key));
}

void ConfigCtrl::Set(const QString& group, const QString& key, const QVariant& value)
{
    m_pSettings->setValue(QString("/%1/%2").arg(group).arg(key), value);
}

bool ConfigCtrl::Sync()
{
    m_pSettings->sync();
    // status() keeps the first error QSettings met, so an earlier failure also gives false here.
    return m_pSettings->status() == QSettings::NoError;
}

QString ConfigCtrl::GetAppPath() const
{
    return QCoreApplication::applicationDirPath();
}

QString time_t2QString(long t)
{
    return QDateTime::fromSecsSinceEpoch(t).toString("yyyy-MM-dd hh:mm:ss");
}
