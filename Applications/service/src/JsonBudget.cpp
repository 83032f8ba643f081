#include "JsonBudget.h"

namespace JsonBudget {

qint64 CountValues(const QByteArray& text, qint64 limit)
{
    // Each "[" or "{" opens a value, each "," outside a string adds one;
    // "[]" and "{}" count one too many, which a bound does not mind.
    qint64 values = 0;
    bool inString = false;
    const char* p = text.constData();
    const char* end = p + text.size();
    for (; p < end && values <= limit; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\')
                ++p;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == ',' || c == '[' || c == '{')
            ++values;
    }
    return values;
}

} // namespace JsonBudget
