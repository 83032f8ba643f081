#include "util.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>

#include "WorkFolder.h"

namespace {

QString StampNow()
{
    return QString::number(QDateTime::currentMSecsSinceEpoch());
}

} // namespace

void GetTempDir(QString& dir)
{
    dir.clear();
    QString base = WorkFolder::SubDir(QStringLiteral("tirvoOfd"));
    if (base.isEmpty())
        return;
    // The per-process counter makes names unique; mkdir refuses a name that
    // is somehow taken, and we try the next one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = WorkFolder::UniqueName(base, StampNow(), QString());
        if (mkdir(QFile::encodeName(name).constData(), 0700) == 0) {
            dir = name + "/";
            return;
        }
        if (errno != EEXIST)
            return;
    }
}

void MakeTempOfdath(QString& path)
{
    path.clear();
    QString base = WorkFolder::SubDir(QStringLiteral("tirvoOfd"));
    if (!base.isEmpty())
        path = WorkFolder::UniqueName(base, StampNow(), QStringLiteral(".ofd"));
}

time_t StringToTime(const QString& text)
{
    if (text.size() <= 14)
        return 0;
    QDateTime when = QDateTime::fromString(text.left(14), QStringLiteral("yyyyMMddHHmmss"));
    if (!when.isValid())
        return 0;
    when.setTimeSpec(Qt::UTC);
    qint64 seconds = when.toSecsSinceEpoch();
    QChar mark = text.at(14);
    if (mark == 'Z')
        return static_cast<time_t>(seconds);
    if (mark != '+' && mark != '-')
        return 0;
    QString rest = text.mid(14);
    if (rest.size() <= 5)
        return 0;
    int pos = 1;
    int hours = rest.mid(pos, 2).toInt();
    pos += 2;
    if (pos < rest.size() && rest.at(pos) == '\'')
        ++pos;
    int minutes = rest.mid(pos, 2).toInt();
    qint64 offset = hours * 3600LL + minutes * 60LL;
    return static_cast<time_t>(mark == '+' ? seconds - offset : seconds + offset);
}
