// RFC 3161 time stamps over HTTP POST.
#pragma once

#include <string>

#include "Der.h"
#include "HttpPost.h"
#include "Ossl.h"

namespace tc {

// Asks the authority for a token over data (digest md); checks the reply
// answers this request. token is the DER TimeStampToken (ContentInfo).
int RequestTimestamp(const unsigned char* data, size_t n, const EVP_MD* md, const std::string& url,
                     const HttpCredentials* credentials, Bytes& token);

} // namespace tc
