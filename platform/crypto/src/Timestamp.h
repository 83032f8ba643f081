// RFC 3161 time stamps over HTTP POST, and the small HTTP client for it.
#pragma once

#include <string>

#include "Der.h"
#include "Ossl.h"

namespace tc {

constexpr size_t kMaxHttpReply = 4u << 20;   // replies larger than this are refused
constexpr int kHttpTimeoutSeconds = 30;

// POSTs body to url (http:// or https://); on 2xx the reply body.
int HttpPost(const std::string& url, const std::string& contentType, const Bytes& body,
             const std::string& user, const std::string& password, Bytes& reply);

// Asks the authority for a token over data (digest md); checks the reply
// answers this request. token is the DER TimeStampToken (ContentInfo).
int RequestTimestamp(const unsigned char* data, size_t n, const EVP_MD* md, const std::string& url,
                     const std::string& user, const std::string& password, Bytes& token);

} // namespace tc
