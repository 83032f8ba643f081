#pragma once
// Every result the client can report, its code and its message. This is the
// one place where results become texts.

#include <string>

namespace certvalidity {

enum class Outcome {
    Valid,            // the service answered 1
    RootUnverifiable, // -1
    Expired,          // -2
    Revoked,          // -3
    NoCrl,            // -4
    Incomplete,       // E404
    Failed,           // E403, any answer the service does not define, bad arguments
    Undecodable,      // no answer, or one that is not Base64
    RequestFailed,    // the SOAP runtime reported an error
    Exception,        // something threw inside
};

// Messages are cut to this many bytes (at a character boundary).
constexpr size_t kMaxMessageBytes = 255;

// runtimeError is the SOAP runtime's error number, used by RequestFailed only.
int OutcomeCode(Outcome outcome, int runtimeError = 0);
// detail is the service's decoded answer (or the reason of a refusal).
std::string OutcomeMessage(Outcome outcome, const std::string& detail = std::string(), int runtimeError = 0);

} // namespace certvalidity
