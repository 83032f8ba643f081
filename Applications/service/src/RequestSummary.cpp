#include "RequestSummary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include "JsonBudget.h"

namespace {

enum class Kind { String, Container, Other };

// A JSON text read from left to right; every step checks what is left.
struct Cursor {
    const char* p;
    const char* end;

    void SkipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }
    bool Take(char c)
    {
        SkipSpace();
        if (p == end || *p != c)
            return false;
        ++p;
        return true;
    }
    // A string from its opening quote: its content as written.
    bool String(QByteArray* raw)
    {
        if (!Take('"'))
            return false;
        const char* begin = p;
        p = JsonBudget::StringEnd(p, end);
        if (p == end)
            return false;
        *raw = QByteArray::fromRawData(begin, static_cast<int>(p - begin));
        ++p;
        return true;
    }
    // Any value: its text (for a string, its content as written) and kind.
    bool Value(QByteArray* raw, Kind* kind)
    {
        SkipSpace();
        if (p == end)
            return false;
        *kind = *p == '"' ? Kind::String : *p == '{' || *p == '[' ? Kind::Container : Kind::Other;
        if (*p == '"')
            return String(raw);
        const char* begin = p;
        int depth = 0;
        for (; p < end; ++p) {
            const char c = *p;
            if (c == '"')
                p = JsonBudget::StringEnd(p + 1, end);
            else if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']') {
                if (depth == 0)
                    break;
                if (--depth == 0) {
                    ++p;
                    break;
                }
            } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'))
                break;
        }
        // A string left open ends the text: the step past it goes back.
        if (p > end)
            p = end;
        *raw = QByteArray::fromRawData(begin, static_cast<int>(p - begin));
        return p > begin;
    }
};

// Calls each(key as written, value as written, its kind) for the members of
// the object the cursor stands before; false when it is no object.
template <typename Each>
bool Members(Cursor cursor, Each each)
{
    if (!cursor.Take('{'))
        return false;
    if (cursor.Take('}'))
        return true;
    do {
        QByteArray key, value;
        Kind kind = Kind::Other;
        if (!cursor.String(&key) || !cursor.Take(':') || !cursor.Value(&value, &kind))
            return false;
        each(key, value, kind);
    } while (cursor.Take(','));
    return true;
}

// A string as written, unescaped; one longer than mostRaw bytes is cut (and
// then, where the cut splits an escape, taken as it is written).
QString Unescaped(const QByteArray& raw, int mostRaw = 1024)
{
    const QByteArray part = raw.left(mostRaw);
    const QJsonArray parsed = QJsonDocument::fromJson("[\"" + part + "\"]").array();
    return parsed.size() == 1 && parsed.at(0).isString() ? parsed.at(0).toString() : QString::fromUtf8(part);
}

} // namespace

namespace RequestSummary {

QString Printable(const QString& text)
{
    QString out;
    for (QChar c : text.left(128))
        out += c.isPrint() ? c : QChar(QLatin1Char('?'));
    return out;
}

QString Name(const QByteArray& text)
{
    QString fun;
    Members(Cursor{text.constData(), text.constData() + text.size()},
            [&](const QByteArray& rawKey, const QByteArray& value, Kind kind) {
                if (Unescaped(rawKey) == QLatin1String("fun"))
                    fun = kind == Kind::String ? Unescaped(value) : QString();
            });
    return fun;
}

QString Of(const QByteArray& text)
{
    // Not even the length of a secret goes to the log.
    static const QStringList secrets{QStringLiteral("PIN"), QStringLiteral("soPIN"), QStringLiteral("userPIN"),
                                     QStringLiteral("timestampPassword"), QStringLiteral("symmKey")};
    // A request may have any number of members: the log line has a bound.
    const int kMostMembers = 32;
    // Every reply echoes the requestID: one longer than any client uses is
    // not echoed, nor logged.
    const int kMostRequestID = 1024;
    const Cursor whole{text.constData(), text.constData() + text.size()};
    QString fun, requestID;
    QStringList members;
    int omitted = 0;
    const auto argument = [&](const QByteArray& rawKey, const QByteArray& value, Kind kind) {
        const QString key = Unescaped(rawKey);
        if (key == QLatin1String("requestID")) {
            // Six bytes as written ("\u0041") at most for each character.
            requestID = kind == Kind::String && value.size() <= 6 * kMostRequestID
                            ? Unescaped(value, 6 * kMostRequestID)
                            : QString();
            if (requestID.size() > kMostRequestID)
                requestID.clear();
        } else if (members.size() == kMostMembers) {
            ++omitted;
        } else if (secrets.contains(key)) {
            members << Printable(key);
        } else {
            members << QStringLiteral("%1(%2)").arg(Printable(key)).arg(kind == Kind::Other ? 0 : value.size());
        }
    };
    Members(whole, [&](const QByteArray& rawKey, const QByteArray& value, Kind kind) {
        const QString key = Unescaped(rawKey);
        if (key == QLatin1String("fun"))
            fun = kind == Kind::String ? Unescaped(value) : QString();
        else if (key == QLatin1String("arguments") && kind == Kind::Container)
            Members(Cursor{value.constData(), value.constData() + value.size()}, argument);
    });
    if (omitted > 0)
        members << QStringLiteral("and %1 more").arg(omitted);
    return QStringLiteral("fun=%1 requestID=%2 arguments=%3")
        .arg(Printable(fun), Printable(requestID), members.join(QLatin1Char(',')));
}

} // namespace RequestSummary
