#pragma once
// The SOAP exchange with the certificate validity service. The only code
// that sees the SOAP runtime.

#include <string>

#include "Outcome.h"

namespace certvalidity {

// Time limits of one exchange, in seconds.
constexpr int kConnectTimeoutSec = 10;
constexpr int kSendTimeoutSec = 15;
constexpr int kRecvTimeoutSec = 15;   // longest silence while the answer is read
constexpr int kTransferTimeoutSec = 30; // whole answer
// Environment setting naming an extra PEM file of trusted CA certificates
// for https service addresses (the system's trust store is always used).
constexpr const char* kCaFileSetting = "TIRVO_CERTVALIDITY_CAFILE";
// Largest answer accepted.
constexpr unsigned long kMaxAnswerMessageBytes = 1024 * 1024;

struct Verdict {
    Outcome outcome = Outcome::Exception;
    int runtimeError = 0;
    std::string detail; // decoded answer text
};

// tirvoWSCertificateValidateString (certificates other than SM2).
Verdict verifySignFromCAValidate(const char* url, const std::string& certBase64);
// tirvoWSCertValidateSM2.
Verdict verifySignFromCAValidateSM2(const char* url, const std::string& certBase64);

} // namespace certvalidity
