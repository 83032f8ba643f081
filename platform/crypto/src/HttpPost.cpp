/*
 * Posts one body over an HttpChannel and collects the answer, under one deadline fixed at the
 * start. The url is split first, then the channel opens, head and body go out in that order, and
 * the reply is read until it is complete or the peer closes. The reply header is parsed once, when
 * its blank line has arrived, and decides how much body to expect. Credentials pass through
 * short-lived strings that are wiped after use, and the caller's reply is written only on success.
 */
#include "HttpPost.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/http.h>

#include <strings.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "FileUtil.h"
#include "HttpChannel.h"
#include "tirvo_crypto_errors.h"

namespace tc {

// clear() alone would leave the characters in the buffer, and a plain memset could be optimised
// away. Only the present buffer is reached, not those the string outgrew earlier, so secrets are
// built in strings reserved to full size.
void WipeString(std::string& s)
{
    if (!s.empty())
        OPENSSL_cleanse(&s[0], s.size());
    s.clear();
}

HttpCredentials::~HttpCredentials()
{
    WipeString(user);
    WipeString(password);
}

namespace {

constexpr size_t kMaxHeader = 64u << 10;

// Status and body length of a complete header block (without the blank line).
bool ParseHeader(const std::string& head, int& status, long long& contentLength)
{
    // -1 stands for no announced length; ReadReply then takes the end of the connection as the end
    // of the body.
    contentLength = -1;
    if (head.compare(0, 5, "HTTP/") != 0)
        return false;
    size_t sp = head.find(' ');
    // For "HTTP/1.0 200 OK" sp is 8, so the digits sit at 9 to 11 and the head needs at least 12
    // characters.
    if (sp == std::string::npos || sp + 4 > head.size())
        return false;
    status = 0;
    for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (head[i] < '0' || head[i] > '9')
            return false;
        status = status * 10 + (head[i] - '0');
    }
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        size_t start = pos + 2, end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        pos = end;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0 && strncasecmp(value.c_str(), "identity", 8) != 0)
            return false;  // HTTP/1.0 peers send plain bodies
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            char* endp = nullptr;
            errno = 0;
            long long v = strtoll(value.c_str(), &endp, 10);
            if (errno || endp == value.c_str() || v < 0)
                return false;
            contentLength = v;
        }
    }
    return true;
}

// Reads the answer until the peer closes or the announced body is complete.
int ReadReply(HttpChannel& channel, Bytes& reply)
{
    std::string raw;
    size_t bodyStart = std::string::npos;
    int status = 0;
    long long length = -1;
    char buf[16384];
    for (;;) {
        // Tested before each Receive, so a body that came along with the header, or a length of 0,
        // ends the loop without waiting on a peer that keeps the connection open.
        if (bodyStart != std::string::npos && length >= 0 && raw.size() - bodyStart >= (size_t)length)
            break;
        long r = channel.Receive(buf, sizeof buf);
        if (r == 0)
            break;
        if (r < 0)
            return TC_ERR_NETWORK;
        raw.append(buf, (size_t)r);
        if (bodyStart == std::string::npos) {
            size_t end = raw.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (raw.size() > kMaxHeader)
                    return TC_ERR_NETWORK;
                continue;
            }
            if (!ParseHeader(raw.substr(0, end), status, length))
                return TC_ERR_NETWORK;
            bodyStart = end + 4;
            // An oversized announcement is refused before the rest of its body is read; the check
            // below catches peers that announce nothing or send more.
            if (length > (long long)kMaxHttpReply)
                return TC_ERR_TOO_LARGE;
        }
        if (raw.size() - bodyStart > kMaxHttpReply)
            return TC_ERR_TOO_LARGE;
    }
    if (bodyStart == std::string::npos || status < 200 || status > 299)
        return TC_ERR_NETWORK;
    size_t n = raw.size() - bodyStart;
    if (length >= 0) {
        if (n < (size_t)length)
            return TC_ERR_NETWORK;  // closed early
        // Bytes past the announced length are dropped: a length of 10 with 12 received keeps 10.
        n = (size_t)length;
    }
    reply.assign(raw.begin() + (long)bodyStart, raw.begin() + (long)(bodyStart + n));
    return TC_OK;
}

// The request head; the Authorization line is built in place so that the
// credentials exist only here and in `cred`, both wiped by the caller.
std::string RequestHead(const char* host, const char* port, const char* path, const std::string& contentType,
                        size_t bodyLen, const HttpCredentials* credentials)
{
    // A host with a colon is an IPv6 literal and needs brackets to set it apart from the port: ::1
    // and 80 give [::1]:80.
    std::string hostText = strchr(host, ':') ? "[" + std::string(host) + "]" : std::string(host);
    std::string head = std::string("POST ") + (path && *path ? path : "/") + " HTTP/1.0\r\nHost: " + hostText + ":"
        + port + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(bodyLen)
        + "\r\nConnection: close\r\n";
    if (credentials && !credentials->Empty()) {
        std::string cred;
        cred.reserve(credentials->user.size() + credentials->password.size() + 1);
        cred.append(credentials->user).append(":").append(credentials->password);
        std::string b64 = Base64((const unsigned char*)cred.data(), cred.size());
        WipeString(cred);
        std::string full;
        // Reserved before the secret goes in, so that no append reallocates and leaves a copy in
        // freed memory; 40 covers the 25 characters of fixed text.
        full.reserve(head.size() + b64.size() + 40);
        full.append(head).append("Authorization: Basic ").append(b64).append("\r\n\r\n");
        WipeString(b64);
        return full;
    }
    return head + "\r\n";
}

} // namespace

int HttpPost(const std::string& url, const std::string& contentType, const Bytes& body,
             const HttpCredentials* credentials, Bytes& reply, int timeoutSeconds)
{
    HttpChannel channel(HttpChannel::Clock::now() + std::chrono::seconds(timeoutSeconds));
    char *host = nullptr, *port = nullptr, *path = nullptr;
    int ssl = 0;
    if (!OSSL_HTTP_parse_url(url.c_str(), &ssl, nullptr, &host, &port, nullptr, &path, nullptr, nullptr)) {
        ERR_clear_error();
        return TC_ERR_INVALID_PARAM;
    }
    int rc = TC_ERR_NETWORK;
    if (channel.Open(host, port, ssl != 0)) {
        std::string head = RequestHead(host, port, path, contentType, body.size(), credentials);
        bool sent = channel.Send(head.data(), head.size()) && channel.Send((const char*)body.data(), body.size());
        // Runs whether or not sending worked, and before the reply is awaited, so the encoded
        // credentials do not stay in memory during that wait.
        WipeString(head);
        rc = sent ? ReadReply(channel, reply) : TC_ERR_NETWORK;
    }
    OPENSSL_free(host);
    OPENSSL_free(port);
    OPENSSL_free(path);
    return rc;
}

} // namespace tc
