// UTF-8 / UTF-32 / GBK conversions shared inside the library. Invalid input
// (malformed UTF-8, surrogates, code points above U+10FFFF, non-GBK bytes) is
// left out, never replaced. None of these throws.
#pragma once

#include <cstddef>
#include <string>

namespace TCommon {
namespace TextCodec {

std::wstring Utf8ToWide(const char* text, size_t n);
std::string WideToUtf8(const wchar_t* text, size_t n);
std::string Utf8Clean(const char* text, size_t n);
std::string GbkToUtf8(const char* text, size_t n);

} // namespace TextCodec
} // namespace TCommon
