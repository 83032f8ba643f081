// A small HTTP/1.0 POST client for time stamps and OCSP, over TLS for https
// addresses (HttpChannel). Every wait (name look-up, connect, handshake,
// send, receive) counts against one deadline for the whole exchange, so a
// peer that accepts and stays silent, or answers a byte at a time, ends the
// call within its limit.
#pragma once

#include <string>

#include "Der.h"

namespace tc {

constexpr size_t kMaxHttpReply = 4u << 20;   // replies larger than this are refused
constexpr int kHttpTimeoutSeconds = 30;

// Basic credentials; both texts are wiped when the object goes.
struct HttpCredentials {
    std::string user, password;
    HttpCredentials() = default;
    HttpCredentials(const char* u, const char* p) : user(u ? u : ""), password(p ? p : "") {}
    HttpCredentials(const HttpCredentials&) = delete;
    HttpCredentials& operator=(const HttpCredentials&) = delete;
    ~HttpCredentials();
    bool Empty() const { return user.empty() && password.empty(); }
};

// Clears a text that held a secret.
void WipeString(std::string& s);

// POSTs body to an http:// or https:// url; on a 2xx answer the reply body.
// Codes: TC_ERR_INVALID_PARAM (url), TC_ERR_NETWORK (look-up, connection,
// TLS handshake or an unverified peer, status, time limit), TC_ERR_TOO_LARGE.
int HttpPost(const std::string& url, const std::string& contentType, const Bytes& body,
             const HttpCredentials* credentials, Bytes& reply, int timeoutSeconds = kHttpTimeoutSeconds);

} // namespace tc
