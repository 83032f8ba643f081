#include "ReturnCode.h"

#include <cstdlib>
#include <cstring>

#include "TBuffer.h"

namespace certvalidity {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Success needs the answer 1 itself, blanks around it aside: a text that
// merely starts with 1 does not tell that the certificate is valid.
bool IsOne(const char* text)
{
    while (IsSpace(*text))
        ++text;
    if (*text++ != '1')
        return false;
    while (IsSpace(*text))
        ++text;
    return *text == '\0';
}

} // namespace

Outcome GetReturnCode(const std::string& answer, std::string& decodedText)
{
    decodedText.clear();
    TCommon::TBuffer decoded;
    if (!decoded.Base64Decode(answer.c_str()) || decoded.GetLength() == 0)
        return Outcome::Undecodable;

    char text[kMaxAnswerBytes + 1] = {};
    const size_t n = decoded.GetLength() < kMaxAnswerBytes ? decoded.GetLength() : kMaxAnswerBytes;
    std::memcpy(text, decoded.GetData(), n);
    decodedText = text;

    if (IsOne(text))
        return Outcome::Valid;
    switch (std::strtol(text, nullptr, 10)) {
    case -1: return Outcome::RootUnverifiable;
    case -2: return Outcome::Expired;
    case -3: return Outcome::Revoked;
    case -4: return Outcome::NoCrl;
    default: break;
    }
    if (decodedText == "E404")
        return Outcome::Incomplete;
    return Outcome::Failed; // "E403" and every answer the service does not define
}

} // namespace certvalidity
