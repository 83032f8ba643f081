#include "TextCodec.h"

#include <boost/locale/encoding_utf.hpp>

#include <cerrno>
#include <iconv.h>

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

// The C library's converter: the UTF conversions above are header-only, and
// a charset library (with its many dependencies) would be loaded by every
// process of the suite at start for this one call.
std::string GbkToUtf8(const char* text, size_t n)
{
    if (!text || n == 0)
        return std::string();
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string();
    std::string out;
    try {
        char* in = const_cast<char*>(text);
        size_t left = n;
        char chunk[1024];
        while (left > 0) {
            char* put = chunk;
            size_t room = sizeof(chunk);
            const size_t rc = iconv(cd, &in, &left, &put, &room);
            out.append(chunk, static_cast<size_t>(put - chunk));
            if (rc != static_cast<size_t>(-1) || errno == E2BIG)
                continue;
            if (errno != EILSEQ && errno != EINVAL)
                break;
            // A byte that does not start a GBK character is left out.
            ++in;
            --left;
        }
    } catch (...) {
        out.clear();
    }
    iconv_close(cd);
    return out;
}

} // namespace TextCodec
} // namespace TCommon
