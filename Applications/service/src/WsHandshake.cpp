/*
 * Judges a request head and builds the HTTP answers as plain bytes, without touching a socket.
 * Parse starts from status 400 and returns early at each failed check, so only a request that
 * passes them all gets 101 and a key; that key is what Accept expects.
 */
#include "WsHandshake.h"

#include <QCryptographicHash>
#include <QList>

namespace {

// Whether a comma-separated header value holds token (any case).
bool HasToken(const QByteArray& value, const QByteArray& token)
{
    // Only the item is lowered, so token must be given in lower case.
    for (const QByteArray& item : value.split(','))
        if (item.trimmed().toLower() == token)
            return true;
    return false;
}

} // namespace

namespace WsHandshake {

Request Parse(const QByteArray& head)
{
    Request request;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    // Later 1.x versions pass, while HTTP/1.0 and HTTP/2 do not.
    if (first.size() != 3 || first[0] != "GET" || !first[2].startsWith("HTTP/1.") || first[2] == "HTTP/1.0")
        return request;
    QByteArray upgrade, connection, version, key;
    int keys = 0, versions = 0, origins = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "upgrade") {
            // Repeated headers are joined as one list: "keep-alive" and "Upgrade" become
            // ",keep-alive,Upgrade", whose empty first item matches no token.
            upgrade += ',' + value;
        } else if (name == "connection") {
            connection += ',' + value;
        } else if (name == "sec-websocket-version") {
            version = value;
            ++versions;
        } else if (name == "sec-websocket-key") {
            key = value;
            ++keys;
        } else if (name == "origin") {
            request.origin = QString::fromUtf8(value);
            ++origins;
        }
    }
    // Repeated keys, versions or origins are refused, since the loop keeps just the last value. A
    // missing version also ends here, as 400 and not 426.
    if (!HasToken(upgrade, "websocket") || !HasToken(connection, "upgrade") || keys != 1 || versions != 1 ||
        origins > 1)
        return request;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(key, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 16)
        return request;
    // Tested last, so 426 goes only to a request that is otherwise a valid handshake.
    if (version != "13") {
        request.status = 426;
        return request;
    }
    // Kept as the Base64 text, because Accept hashes the text and not the 16 decoded bytes.
    request.key = key;
    request.status = 101;
    return request;
}

QByteArray Accept(const QByteArray& key)
{
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
}

QByteArray Refusal(int status)
{
    // A status other than 403 and 426 gets the reason of 400, but keeps its own number.
    const QByteArray reason = status == 403 ? "Forbidden" : status == 426 ? "Upgrade Required" : "Bad Request";
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    if (status == 426)
        answer += "Sec-WebSocket-Version: 13\r\n";
    return answer + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

} // namespace WsHandshake
