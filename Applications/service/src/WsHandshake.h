// The opening handshake of a WebSocket connection (RFC 6455, version 13) as
// the service answers it: a GET of HTTP/1.1 or later asking to upgrade to
// "websocket", with a 16-byte key; no extension or subprotocol is taken. The
// Host header is judged apart (httpHandler::IsLoopbackHost).
#pragma once

#include <QByteArray>
#include <QString>

namespace WsHandshake {

struct Request {
    // 101 when it may be accepted; else the status of the refusal: 400 for
    // a request that is no WebSocket handshake, 426 for another version.
    int status = 400;
    QByteArray key;
    // The Origin header; empty when there is none (a program, not a page).
    QString origin;
};

// Reads a request head (its lines, without the empty line that ends it).
Request Parse(const QByteArray& head);
// The answer that accepts a request with this key.
QByteArray Accept(const QByteArray& key);
// The answer of a refusal with status (400, 403, 426), no body, closing.
QByteArray Refusal(int status);

} // namespace WsHandshake
