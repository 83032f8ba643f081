// A look at a request's JSON text before it is parsed: parsing makes an
// object for every value, many times the text's size for a long array of
// small ones, on the event loop that every connection waits on.
#pragma once

#include <QByteArray>

namespace JsonBudget {

// Most values one request may hold: far above any request's arrays (a
// position per page of a large document), far below what stalls the loop.
constexpr qint64 kMostValues = 200000;

// The values (array elements and object members, nested ones included) of
// a JSON text, counted without parsing it; counting stops past limit.
qint64 CountValues(const QByteArray& text, qint64 limit = kMostValues);

// Where a JSON string whose content starts at p ends: at its closing quote,
// or at end when it has none (escapes are stepped over).
const char* StringEnd(const char* p, const char* end);

} // namespace JsonBudget
