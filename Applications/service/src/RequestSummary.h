// What the log keeps of a request: its name, its requestID, and the names of
// the members of its "arguments" with the sizes of their values in bytes as
// sent; secrets (PINs, passwords, symmetric keys) by name only, not even
// their length. Read from the request's JSON text (which has parsed without
// fault), so that a large member is measured where it lies, never copied.
#pragma once

#include <QByteArray>
#include <QString>

namespace RequestSummary {

// "fun=signP1 requestID=r7 arguments=keyID(5),plaintextData(44)"; members in
// the order sent, at most 32 by name ("and 968 more").
QString Of(const QByteArray& text);

// The request's name ("fun") as sent, unescaped, read without copying the
// rest; empty when it is no string; a name of more than 1024 bytes as
// written is cut (no request has such a name).
QString Name(const QByteArray& text);

// A text a page chose, as the log may hold it: at most 128 characters, each
// that is not printable as "?".
QString Printable(const QString& text);

} // namespace RequestSummary
