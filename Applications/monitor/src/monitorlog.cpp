/*
 * Hands Qt text to the program's logger as UTF-8, through "%s" so percent signs stay literal.
 */
#include "monitorlog.h"

#include "TLog.h"

void WriteLocalLog(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    TCommon::TLogger::WriteLog("/tmp/tirvo_log/TIRVOMonitor.txt", "", 0, TCommon::LVL_ERROR, "%s",
                               utf8.constData());
}

QString HexCode(unsigned int code)
{
    return QString::number(code, 16);
}
