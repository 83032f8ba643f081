#include "JsonBudget.h"

namespace JsonBudget {

const char* StringEnd(const char* p, const char* end)
{
    while (p < end && *p != '"')
        p += *p == '\\' ? 2 : 1;
    return p < end ? p : end;
}

qint64 CountValues(const QByteArray& text, qint64 limit)
{
    // Each "[" or "{" opens a value, each "," outside a string adds one;
    // "[]" and "{}" count one too many, which a bound does not mind.
    qint64 values = 0;
    const char* p = text.constData();
    const char* end = p + text.size();
    for (; p < end && values <= limit; ++p) {
        const char c = *p;
        if (c == '"')
            p = StringEnd(p + 1, end);
        else if (c == ',' || c == '[' || c == '{')
            ++values;
    }
    return values;
}

} // namespace JsonBudget
