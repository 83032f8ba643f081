#include "TextCodec.h"

#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>

namespace TCommon {
namespace TextCodec {

namespace conv = boost::locale::conv;

std::wstring Utf8ToWide(const char* text, size_t n)
{
    if (!text || n == 0)
        return std::wstring();
    try {
        return conv::utf_to_utf<wchar_t>(text, text + n, conv::skip);
    } catch (...) {
        return std::wstring();
    }
}

std::string WideToUtf8(const wchar_t* text, size_t n)
{
    if (!text || n == 0)
        return std::string();
    try {
        return conv::utf_to_utf<char>(text, text + n, conv::skip);
    } catch (...) {
        return std::string();
    }
}

std::string Utf8Clean(const char* text, size_t n)
{
    std::wstring wide = Utf8ToWide(text, n);
    return WideToUtf8(wide.data(), wide.size());
}

std::string GbkToUtf8(const char* text, size_t n)
{
    if (!text || n == 0)
        return std::string();
    try {
        return conv::to_utf<char>(text, text + n, "GBK", conv::skip);
    } catch (...) {
        return std::string();
    }
}

} // namespace TextCodec
} // namespace TCommon
