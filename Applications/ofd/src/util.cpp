/*
 * Makes unique names for temporary folders and OFD files under the work folder, and turns two
 * timestamp spellings into time_t. Both name makers clear their output first, so an empty string
 * means failure. StringToTime picks the parser by the dash at index 4; either way the clock digits
 * are read first and a written offset is applied after, and text that does not parse gives 0.
 */
#include "util.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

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
        // Only a taken name is worth another try; after other errors dir stays empty.
        if (errno != EEXIST)
            return;
    }
}

// Yields a name only; unlike GetTempDir, nothing is created at it here.
void MakeTempOfdath(QString& path)
{
    path.clear();
    QString base = WorkFolder::SubDir(QStringLiteral("tirvoOfd"));
    if (!base.isEmpty())
        path = WorkFolder::UniqueName(base, StampNow(), QStringLiteral(".ofd"));
}

namespace {

// Skips a fraction of a second (".763") at pos; false when only digits follow.
bool SkipFraction(const QString& text, int* pos)
{
    if (*pos < text.size() && text.at(*pos) == '.') {
        ++*pos;
        while (*pos < text.size() && text.at(*pos).isDigit())
            ++*pos;
    }
    return *pos < text.size();
}

// "yyyy-MM-dd HH:mm:ss" (or with "T"), a fraction, then "Z", an offset
// (+08:00, +0800, +08) or nothing, which is local time.
time_t DashedToTime(const QString& text)
{
    // The caller has checked for 19 characters, so at(10) is in range.
    QString head = text.left(19);
    if (head.at(10) == 'T')
        head[10] = ' ';
    QDateTime when = QDateTime::fromString(head, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!when.isValid())
        return 0;
    int pos = 19;
    if (!SkipFraction(text, &pos))
        return static_cast<time_t>(when.toSecsSinceEpoch());  // local time
    // Keeps the clock digits and relabels them as UTC; the offset is applied below.
    when.setTimeSpec(Qt::UTC);
    const qint64 seconds = when.toSecsSinceEpoch();
    const QString zone = text.mid(pos);
    if (zone == QLatin1String("Z"))
        return static_cast<time_t>(seconds);
    static const QRegularExpression offset(QStringLiteral("^([+-])([0-9]{2}):?([0-9]{2})?$"));
    const QRegularExpressionMatch match = offset.match(zone);
    if (!match.hasMatch())
        return 0;
    const qint64 shift = match.captured(2).toInt() * 3600LL + match.captured(3).toInt() * 60LL;
    // "08:00:00+08:00" has a shift of 28800 and gives 00:00:00 UTC.
    return static_cast<time_t>(match.captured(1) == QLatin1String("+") ? seconds - shift : seconds + shift);
}

} // namespace

time_t StringToTime(const QString& text)
{
    if (text.size() >= 19 && text.at(4) == '-')
        return DashedToTime(text);
    if (text.size() <= 14)
        return 0;
    QDateTime when = QDateTime::fromString(text.left(14), QStringLiteral("yyyyMMddHHmmss"));
    if (!when.isValid())
        return 0;
    when.setTimeSpec(Qt::UTC);
    qint64 seconds = when.toSecsSinceEpoch();
    int at = 14;
    // Unlike the dashed form, digits without a zone mark give 0, not local time.
    if (!SkipFraction(text, &at))
        return 0;
    QChar mark = text.at(at);
    if (mark == 'Z')
        return static_cast<time_t>(seconds);
    if (mark != '+' && mark != '-')
        return 0;
    QString rest = text.mid(at);
    if (rest.size() <= 5)
        return 0;
    // For "+05'30'" hours is 5, the quote at index 3 is skipped, minutes is 30 and offset is
    // 19800.
    int pos = 1;
    int hours = rest.mid(pos, 2).toInt();
    pos += 2;
    if (pos < rest.size() && rest.at(pos) == '\'')
        ++pos;
    int minutes = rest.mid(pos, 2).toInt();
    qint64 offset = hours * 3600LL + minutes * 60LL;
    return static_cast<time_t>(mark == '+' ? seconds - offset : seconds + offset);
}
