#include "XmlValues.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

#include "MarkupCounter.h"

namespace XmlValues {
namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A plain decimal ("-12.5", "190", ".353"): an optional '-', digits and at
// most one point, few enough digits that they and the power of ten are exact
// in T, so that one division rounds as the general conversion does (most
// numbers of a page are such). False for anything else.
template <typename T>
bool PlainDecimal(const char* begin, const char* end, T* value)
{
    static constexpr int kMaxDigits = sizeof(T) == sizeof(float) ? 7 : 15;
    static constexpr T kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = begin < end && *begin == '-';
    long long digits = 0;
    int count = 0, decimals = 0;
    bool point = false;
    for (const char* p = begin + negative; p < end; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (++count > kMaxDigits)
                return false;
            digits = digits * 10 + (*p - '0');
            decimals += point;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (count == 0)
        return false;
    const T magnitude = static_cast<T>(digits) / kPowers[decimals];
    *value = negative ? -magnitude : magnitude;
    return true;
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
    if constexpr (std::is_floating_point<T>::value)
        if (PlainDecimal(begin, end, value))
            return true;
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

// A file read for the parser, whose bytes are counted (MarkupCounter) as
// they pass and charged through admit; a read past what admit allows fails.
struct ChargedFile {
    int fd = -1;
    off64_t position = 0;
    off64_t counted = 0;  // bytes from the start counted so far
    qint64 charged = 0;   // cost admitted so far
    MarkupCounter counter;
    const std::function<bool(qint64)>* admit = nullptr;
};

// Pieces counted and charged at once: a file past the budget is refused
// after at most this much more of it was read.
const size_t kChargePiece = 1 << 16;

ssize_t ReadCharged(void* cookie, char* buffer, size_t n)
{
    ChargedFile* file = static_cast<ChargedFile*>(cookie);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = read(file->fd, buffer + done, std::min(n - done, kChargePiece));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        const off64_t end = file->position + got;
        // The parser may read the start again after looking for the end.
        if (end > file->counted) {
            const off64_t from = std::max(file->counted, file->position);
            file->counter.Add(buffer + done + (from - file->position), static_cast<size_t>(end - from));
            file->counted = end;
            const qint64 cost = file->counter.Cost();
            if (cost > file->charged) {
                if (!(*file->admit)(cost - file->charged))
                    return -1;
                file->charged = cost;
            }
        }
        file->position = end;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

int SeekCharged(void* cookie, off64_t* offset, int whence)
{
    ChargedFile* file = static_cast<ChargedFile*>(cookie);
    const off64_t at = lseek64(file->fd, *offset, whence);
    if (at < 0)
        return -1;
    file->position = *offset = at;
    return 0;
}

int CloseCharged(void*)
{
    return 0;
}

// Parses the open file (regular, at most kMaxXmlBytes) into doc, counting
// and charging its markup in the parser's own read of it.
bool LoadCharged(int fd, qint64 size, XMLDocument& doc, const std::function<bool(qint64)>& admit)
{
    // The size alone may already say no, before anything is read.
    if (!admit(size / 64))
        return false;
    ChargedFile state;
    state.fd = fd;
    state.admit = &admit;
    const cookie_io_functions_t functions = {ReadCharged, nullptr, SeekCharged, CloseCharged};
    FILE* file = fopencookie(&state, "r", functions);
    if (!file)
        return false;
    // Read in large pieces (a cookie stream copies through its buffer).
    setvbuf(file, nullptr, _IOFBF, 1 << 16);
    const bool ok = doc.LoadFile(file) == tinyxml2::XML_SUCCESS;
    fclose(file);
    return ok;
}

} // namespace

bool Load(const QString& path, XMLDocument& doc, const std::function<bool(qint64)>& admit)
{
    if (path.isEmpty())
        return false;
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxXmlBytes;
    if (ok && admit) {
        ok = LoadCharged(fd, st.st_size, doc, admit);
        close(fd);
    } else if (ok) {
        FILE* file = fdopen(fd, "rb");
        ok = file && doc.LoadFile(file) == tinyxml2::XML_SUCCESS;
        if (file)
            fclose(file);
        else
            close(fd);
    } else {
        close(fd);
    }
    return ok && doc.RootElement() != nullptr;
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

namespace {

bool IsAscii(const char* text, size_t size)
{
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t eight;
        memcpy(&eight, text + i, 8);
        if (eight & 0x8080808080808080ULL)
            return false;
    }
    for (; i < size; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}

} // namespace

QString StringOf(const char* text)
{
    if (!text)
        return QString();
    // ASCII (path data, numbers, names) straight into a string of its size.
    const size_t size = strlen(text);
    if (size <= static_cast<size_t>(1 << 29) && IsAscii(text, size))
        return QString::fromLatin1(text, static_cast<int>(size));
    // fromUtf8 keeps room for a character per byte: three times the need of
    // Chinese text, which the page model holds for every text code.
    QString string = QString::fromUtf8(text, static_cast<int>(qMin(size, static_cast<size_t>(INT_MAX))));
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
    // As DoubleList(text, 4), without a list made for every object.
    double items[4] = {};
    int count = 0;
    ForEachItem(text, [&items, &count](const char* b, const char* e) {
        if (count == 4)
            return false;
        if (!Whole(b, e, &items[count]))
            items[count] = 0;
        ++count;
        return true;
    });
    if (count < 4)
        return QRectF(0, 0, 0, 0);
    return QRectF(items[0], items[1], items[2], items[3]);
}

} // namespace XmlValues
