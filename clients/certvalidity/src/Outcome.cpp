/*
 * Maps an Outcome to what the caller sees: OutcomeCode gives the return number, OutcomeMessage the
 * UTF-8 text. Service outcomes carry the decoded answer in brackets, and a failed request carries
 * the runtime's number instead. Texts with an answer go through Format, which cuts them to
 * kMaxMessageBytes and repairs a split last character.
 */
#include "Outcome.h"

#include <cstdio>

namespace certvalidity {

namespace {

// Drops a UTF-8 sequence that the byte limit cut in half.
void TrimPartialCharacter(std::string& text)
{
    // Steps back over continuation bytes to the last lead byte and compares the bytes present with
    // the length that lead byte announces. Example: 验证失败( takes 13 bytes, leaving 242 for the
    // detail; 80 three-byte characters fill 240, the 2 bytes left over are dropped and 253 remain.
    size_t end = text.size();
    size_t lead = end;
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return;
    const unsigned char first = static_cast<unsigned char>(text[lead - 1]);
    size_t need = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3 : (first >> 3) == 0x1E ? 4 : 1;
    if (end - (lead - 1) < need)
        text.resize(lead - 1);
}

std::string Format(const char* format, const std::string& detail)
{
    char buffer[kMaxMessageBytes + 1];
    const int n = std::snprintf(buffer, sizeof buffer, format, detail.c_str());
    if (n < 0)
        return std::string();
    std::string text(buffer);
    // snprintf returns the length the whole text would have had, so a value above the limit means
    // it was cut.
    if (static_cast<size_t>(n) > kMaxMessageBytes)
        TrimPartialCharacter(text);
    return text;
}

std::string FormatNumber(const char* format, int number)
{
    char buffer[kMaxMessageBytes + 1];
    std::snprintf(buffer, sizeof buffer, format, number);
    return buffer;
}

} // namespace

int OutcomeCode(Outcome outcome, int runtimeError)
{
    switch (outcome) {
    case Outcome::Valid: return 0;
    case Outcome::RootUnverifiable: return 10;
    case Outcome::Expired: return 11;
    case Outcome::Revoked: return 12;
    case Outcome::NoCrl: return 14;
    case Outcome::Incomplete: return 2;
    case Outcome::Failed: return 13;
    case Outcome::Undecodable: return 8;
    case Outcome::RequestFailed: return runtimeError;
    case Outcome::Exception: return -5;
    }
    // Reached only by a value outside the enumerators; it reports the same code as Exception.
    return -5;
}

std::string OutcomeMessage(Outcome outcome, const std::string& detail, int runtimeError)
{
    switch (outcome) {
    case Outcome::Valid: return std::string();
    case Outcome::RootUnverifiable: return Format("根证书无法验证(%s)", detail);
    case Outcome::Expired: return Format("证书已过期(%s)", detail);
    case Outcome::Revoked: return Format("证书已被吊销(%s)", detail);
    case Outcome::NoCrl: return Format("系统未配置CRL(%s)", detail);
    case Outcome::Incomplete: return Format("接收到证书不完整(%s)", detail);
    case Outcome::Failed: return Format("验证失败(%s)", detail);
    case Outcome::Undecodable: return "返回值Base64解码失败";
    case Outcome::RequestFailed: return FormatNumber("请求证书验证接口失败(%d)", runtimeError);
    case Outcome::Exception: return "发送请求过程发生异常！";
    }
    return std::string();
}

} // namespace certvalidity
