#include "XmlValues.h"

#include <QFile>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sys/stat.h>
#include <cstring>

namespace XmlValues {
namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The whole of [begin, end) as a number (an optional sign, C locale); false
// when anything else is there.
template <typename T>
bool Whole(const char* begin, const char* end, T* value)
{
    while (begin < end && IsSpace(*begin))
        ++begin;
    while (end > begin && IsSpace(end[-1]))
        --end;
    if (begin < end && *begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    if (begin == end)
        return false;
    auto result = std::from_chars(begin, end, *value);
    return result.ec == std::errc() && result.ptr == end;
}

template <typename T>
T Number(const char* text, T absent)
{
    if (!text)
        return absent;
    T value = 0;
    return Whole(text, text + strlen(text), &value) ? value : T(0);
}

// Calls f(begin, end) for each item of text split at runs of white space,
// until f returns false.
template <typename F>
void ForEachItem(const char* text, F f)
{
    if (!text)
        return;
    const char* p = text;
    const char* end = p + strlen(p);
    for (;;) {
        while (p < end && IsSpace(*p))
            ++p;
        const char* start = p;
        while (p < end && !IsSpace(*p))
            ++p;
        if (p == start || !f(start, p))
            return;
    }
}

// convert(begin, end, &value) reads one item; an item it refuses is 0.
template <typename T, typename Convert>
QVector<T> List(const char* text, int maxItems, Convert convert)
{
    QVector<T> out;
    const int limit = qBound(0, maxItems, kMaxListItems);
    ForEachItem(text, [&out, limit, convert](const char* b, const char* e) {
        if (out.size() >= limit)
            return false;
        T value = 0;
        out.append(convert(b, e, &value) ? value : T(0));
        return true;
    });
    return out;
}

template <typename T>
QVector<T> List(const char* text, int maxItems)
{
    return List<T>(text, maxItems, Whole<T>);
}

// A colour component: "#" and hexadecimal digits, else a number.
bool Component(const char* begin, const char* end, double* value)
{
    if (*begin != '#')
        return Whole(begin, end, value);
    unsigned long long hex = 0;
    auto result = std::from_chars(begin + 1, end, hex, 16);
    if (begin + 1 == end || result.ec != std::errc() || result.ptr != end)
        return false;
    *value = static_cast<double>(hex);
    return true;
}

} // namespace

bool Load(const QString& path, XMLDocument& doc)
{
    return Load(path, doc, nullptr);
}

namespace {

// What parsing the rest of the file costs, read in small steps: a node for
// each '<' not opening an end tag and each '='; -1 when it cannot be read.
// The parser compares each attribute's name with those before it on the
// element, so an element of k attributes costs k * k / 64 when that is more.
qint64 MarkupCount(FILE* file)
{
    char buffer[65536];
    qint64 count = 0;
    qint64 attributes = 0;  // of the tag being read
    char previous = 0;
    for (;;) {
        const size_t n = fread(buffer, 1, sizeof(buffer), file);
        for (size_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '<') {
                count += qMax<qint64>(0, attributes * attributes / 64 - attributes);
                attributes = 0;
            }
            attributes += c == '=';
            count += (c == '<' || c == '=') - (c == '/' && previous == '<');
            previous = c;
        }
        if (n < sizeof(buffer))
            return ferror(file) ? -1 : count + qMax<qint64>(0, attributes * attributes / 64 - attributes);
    }
}

} // namespace

bool Load(const QString& path, XMLDocument& doc, const std::function<bool(qint64)>& admit)
{
    if (path.isEmpty())
        return false;
    FILE* file = fopen(QFile::encodeName(path).constData(), "rbe");
    if (!file)
        return false;
    struct stat st;
    bool ok = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxXmlBytes;
    if (ok && admit) {
        // The size alone may already say no, before anything is read.
        const qint64 bytesCost = st.st_size / 64;
        const qint64 markup = admit(bytesCost) ? MarkupCount(file) : -1;
        ok = markup >= 0 && fseek(file, 0, SEEK_SET) == 0 && admit(markup);
    }
    ok = ok && doc.LoadFile(file) == tinyxml2::XML_SUCCESS && doc.RootElement() != nullptr;
    fclose(file);
    return ok;
}

namespace {

// Name of the first element of the text, after the declaration, processing
// instructions and comments; empty when something else comes first.
QByteArray RootName(const QByteArray& text)
{
    int at = 0;
    for (;;) {
        at = text.indexOf('<', at);
        if (at < 0 || at + 1 >= text.size())
            return QByteArray();
        if (text.at(at + 1) == '?') {
            at = text.indexOf("?>", at);
        } else if (text.mid(at + 1, 3) == "!--") {
            at = text.indexOf("-->", at);
        } else if (text.at(at + 1) == '!') {
            return QByteArray();  // a document type: let the parser judge
        } else {
            int end = at + 1;
            while (end < text.size() && !IsSpace(text.at(end)) && text.at(end) != '>' && text.at(end) != '/')
                ++end;
            return text.mid(at + 1, end - at - 1);
        }
        if (at < 0)
            return QByteArray();
    }
}

} // namespace

bool AreaHead(const QString& path, QByteArray* head)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxXmlBytes)
        return false;
    struct stat st;
    if (fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    QByteArray text = file.read(kAreaHeadBytes);
    static const char kEnd[] = "</ofd:Area>";
    const int end = text.indexOf(kEnd);
    const int content = text.indexOf("<ofd:Content");
    if (end < 0 || (content >= 0 && content < end))
        return false;
    const QByteArray root = RootName(text);
    if (root.isEmpty())
        return false;
    text.truncate(end + static_cast<int>(sizeof(kEnd)) - 1);
    *head = text + "</" + root + ">";
    return true;
}

const char* RawText(const XMLElement* elem)
{
    if (!elem || !elem->FirstChild() || !elem->FirstChild()->ToText())
        return nullptr;
    return elem->FirstChild()->Value();
}

const XMLElement* Root(const XMLDocument& doc)
{
    return doc.RootElement();
}

QString Text(const XMLElement* elem)
{
    return StringOf(RawText(elem));
}

QString ChildText(const XMLElement* elem, const char* child)
{
    return elem ? Text(elem->FirstChildElement(child)) : QString();
}

bool Has(const XMLElement* elem, const char* name)
{
    return elem && elem->Attribute(name) != nullptr;
}

QString Attr(const XMLElement* elem, const char* name)
{
    const char* value = elem ? elem->Attribute(name) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

int Int(const XMLElement* elem, const char* name, int absent)
{
    return Number<int>(elem ? elem->Attribute(name) : nullptr, absent);
}

float Float(const XMLElement* elem, const char* name, float absent)
{
    return Number<float>(elem ? elem->Attribute(name) : nullptr, absent);
}

double Double(const XMLElement* elem, const char* name, double absent)
{
    return Number<double>(elem ? elem->Attribute(name) : nullptr, absent);
}

int IntOf(const char* text, int absent)
{
    return Number<int>(text, absent);
}

float FloatOf(const char* text, float absent)
{
    return Number<float>(text, absent);
}

double DoubleOf(const char* text, double absent)
{
    return Number<double>(text, absent);
}

bool FlagOf(const char* text, bool absent)
{
    return text ? strcmp(text, "true") == 0 : absent;
}

QString StringOf(const char* text)
{
    if (!text)
        return QString();
    // fromUtf8 keeps room for a character per byte: three times the need of
    // Chinese text, which the page model holds for every text code.
    QString string = QString::fromUtf8(text);
    if (string.capacity() > string.size())
        string.squeeze();
    return string;
}

int ToInt(const QString& text)
{
    return Number<int>(text.toUtf8().constData(), 0);
}

bool Flag(const XMLElement* elem, const char* name, bool absent)
{
    return Has(elem, name) ? Attr(elem, name) == QLatin1String("true") : absent;
}

bool XmlBool(const XMLElement* elem, const char* name, bool absent)
{
    bool value = absent;
    if (elem)
        elem->QueryBoolAttribute(name, &value);
    return value;
}

QVector<float> FloatList(const char* text, int maxItems)
{
    return List<float>(text, maxItems);
}

QVector<double> DoubleList(const char* text, int maxItems)
{
    return List<double>(text, maxItems);
}

QVector<double> ComponentList(const char* text, int maxItems)
{
    return List<double>(text, maxItems, Component);
}

QVector<double> DeltaList(const char* text, int characters)
{
    // Items are taken one by one: a number, or "g" followed by a count and a
    // value. A group cut short by the end of the text adds nothing.
    enum { NUMBER, COUNT, VALUE } state = NUMBER;
    const int limit = qBound(1, characters, kMaxListItems);
    QVector<double> out{0};
    long long count = 0;
    ForEachItem(text, [&](const char* b, const char* e) {
        if (out.size() >= limit)
            return false;
        switch (state) {
        case NUMBER: {
            if (e - b == 1 && *b == 'g') {
                state = COUNT;
                break;
            }
            double value = 0;
            out.append(Whole(b, e, &value) ? value : 0.0);
            break;
        }
        case COUNT:
            if (!Whole(b, e, &count))
                count = 0;
            state = VALUE;
            break;
        case VALUE: {
            double value = 0;
            if (!Whole(b, e, &value))
                value = 0;
            count = std::min(std::max(count, 0LL), static_cast<long long>(limit - out.size()));
            out.insert(out.size(), static_cast<int>(count), value);
            state = NUMBER;
            break;
        }
        }
        return true;
    });
    return out;
}

QRectF Box(const char* text)
{
    QVector<double> items = DoubleList(text, 4);
    if (items.size() < 4)
        return QRectF(0, 0, 0, 0);
    return QRectF(items[0], items[1], items[2], items[3]);
}

} // namespace XmlValues
