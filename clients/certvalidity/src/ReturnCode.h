#pragma once

#include <string>

#include "Outcome.h"

namespace certvalidity {

// At most this many bytes of the decoded answer are examined.
constexpr size_t kMaxAnswerBytes = 1023;

// The service's Base64 status text to a verdict. Only "1" is valid; an
// answer the service does not define fails closed. The decoded text (cut to
// kMaxAnswerBytes, up to a zero byte) is returned in decodedText.
Outcome GetReturnCode(const std::string& answer, std::string& decodedText);

} // namespace certvalidity
