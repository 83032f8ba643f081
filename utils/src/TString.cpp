/*
 * Keeps text as UTF-8 in m_pUtf8 and converts at the edges, so wide and GBK input passes through
 * TextCodec before it is stored. Lengths, indexes, Find, Left, Mid and Right count bytes, while
 * the constructors' count is in code points. m_pWide is a second copy that GetUnicode rebuilds at
 * each call on non-empty text, so edits need not keep it current. Assignments from strings build
 * the new bytes first and only then call Empty and swap, which lets the source lie inside the
 * object being assigned.
 */
#include "TString.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "TextCodec.h"

namespace TCommon {

namespace {

// Keeps the first count code points when 0 < count < their number.
std::wstring Cut(std::wstring wide, int count)
{
    if (count > 0 && size_t(count) < wide.size())
        wide.resize(size_t(count));
    return wide;
}

std::string FromWide(const wchar_t* text, size_t n)
{
    return TextCodec::WideToUtf8(text, n);
}

std::string CodePoint(wchar_t c)
{
    return FromWide(&c, 1);
}

} // namespace

TString::TString() : m_pUtf8(new std::string), m_pWide(nullptr) {}

TString::TString(char c) : m_pUtf8(new std::string(1, c)), m_pWide(nullptr) {}

TString::TString(wchar_t c) : m_pUtf8(new std::string(CodePoint(c))), m_pWide(nullptr) {}

TString::TString(const TString& other) : m_pUtf8(new std::string(*other.m_pUtf8)), m_pWide(nullptr) {}

// The trip through wide text lets count work in code points and drops malformed UTF-8. With count
// 1, "中文" keeps one code point, which is 3 bytes; a count of zero or less keeps everything. Null
// gives an empty string.
TString::TString(const char* text, int count) : m_pUtf8(new std::string), m_pWide(nullptr)
{
    if (!text)
        return;
    std::wstring wide = Cut(TextCodec::Utf8ToWide(text, strlen(text)), count);
    *m_pUtf8 = FromWide(wide.data(), wide.size());
}

TString::TString(const wchar_t* text, int count) : m_pUtf8(new std::string), m_pWide(nullptr)
{
    if (!text)
        return;
    size_t n = wcslen(text);
    if (count > 0 && size_t(count) < n)
        n = size_t(count);
    *m_pUtf8 = FromWide(text, n);
}

TString::~TString()
{
    delete m_pUtf8;
    delete m_pWide;
}

TString TString::FromUTF8(const char* text)
{
    return TString(text, -1);
}

TString TString::FromAnsi(const char* gbkText)
{
    if (!gbkText)
        return TString();
    std::string utf8 = TextCodec::GbkToUtf8(gbkText, strlen(gbkText));
    return TString(utf8.c_str(), -1);
}

TString TString::FromUnicode(const wchar_t* text)
{
    return TString(text, -1);
}

size_t TString::GetLength() const
{
    return m_pUtf8->size();
}

bool TString::IsEmpty() const
{
    return m_pUtf8->empty();
}

TString::operator const char*() const
{
    return m_pUtf8->c_str();
}

// Empty text gives nullptr here, whereas operator const char* gives "". Callers of this one must
// test the pointer first.
const char* TString::GetUTF8() const
{
    return m_pUtf8->empty() ? nullptr : m_pUtf8->c_str();
}

const char* TString::GetAnsi()
{
    if (m_pUtf8->empty())
        return nullptr;
    ResetCache();
    return m_pUtf8->c_str();
}

const wchar_t* TString::GetUnicode()
{
    if (m_pUtf8->empty())
        return nullptr;
    std::wstring wide = TextCodec::Utf8ToWide(m_pUtf8->data(), m_pUtf8->size());
    // The swap hands the previous wide text to the local, which dies on return, so a pointer from
    // an earlier GetUnicode must not be used after this call.
    if (m_pWide)
        m_pWide->swap(wide);
    else
        m_pWide = new std::wstring(std::move(wide));
    return m_pWide->c_str();
}

// Yields one byte, not one character, and 0 for an index that is negative or at or past the end.
char TString::operator[](int i) const
{
    if (i < 0 || size_t(i) >= m_pUtf8->size())
        return 0;
    return (*m_pUtf8)[size_t(i)];
}

TString& TString::operator=(const TString& other)
{
    if (this != &other) {
        // Copying before Empty means that a failed allocation here leaves the old text in place.
        std::string copy(*other.m_pUtf8);
        Empty();
        m_pUtf8->swap(copy);
    }
    return *this;
}

TString& TString::operator=(const char* text)
{
    // text may point into our own string.
    std::string copy(text ? text : "");
    // The bytes are stored as they stand, without the constructor's pass through wide text.
    Empty();
    m_pUtf8->swap(copy);
    return *this;
}

TString& TString::operator=(char c)
{
    Empty();
    m_pUtf8->assign(1, c);
    return *this;
}

TString& TString::operator=(wchar_t c)
{
    Empty();
    *m_pUtf8 = CodePoint(c);
    return *this;
}

TString& TString::operator=(const wchar_t* text)
{
    std::string utf8 = text ? FromWide(text, wcslen(text)) : std::string();
    Empty();
    m_pUtf8->swap(utf8);
    return *this;
}

TString& TString::operator+=(const TString& other)
{
    // The temporary gives append a source that does not move when the string grows into itself.
    if (&other == this)
        m_pUtf8->append(std::string(*m_pUtf8));
    else
        m_pUtf8->append(*other.m_pUtf8);
    return *this;
}

TString& TString::operator+=(const char* text)
{
    // text may be part of this string, so it is copied before append can reallocate the buffer.
    if (text && *text)
        m_pUtf8->append(std::string(text));
    return *this;
}

TString& TString::operator+=(char c)
{
    m_pUtf8->push_back(c);
    return *this;
}

TString& TString::operator+=(wchar_t c)
{
    m_pUtf8->append(CodePoint(c));
    return *this;
}

TString& TString::operator+=(const wchar_t* text)
{
    if (text && *text)
        m_pUtf8->append(FromWide(text, wcslen(text)));
    return *this;
}

TString TString::operator+(const TString& other) const
{
    TString sum(*this);
    return sum += other;
}

TString TString::operator+(const char* text) const
{
    TString sum(*this);
    return sum += text;
}

TString TString::operator+(char c) const
{
    TString sum(*this);
    return sum += c;
}

TString TString::operator+(wchar_t c) const
{
    TString sum(*this);
    return sum += c;
}

TString TString::operator+(const wchar_t* text) const
{
    TString sum(*this);
    return sum += text;
}

// Returns 0 and keeps the old text for null or empty input, otherwise replaces the text and
// returns 1.
int TString::GBKPut(const char* gbkText)
{
    if (!gbkText || !*gbkText)
        return 0;
    *m_pUtf8 = TextCodec::GbkToUtf8(gbkText, strlen(gbkText));
    return 1;
}

int TString::Format(const char* format, ...)
{
    if (!format)
        return 0;
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up args, so the writing call needs its own copy.
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n >= 0) {
        // n leaves out the terminator: "%d" with 42 measures 2 and needs 3 bytes. Writing to a
        // separate block also lets an argument point at this string's current text. A negative n
        // skips this and leaves the text unchanged.
        std::vector<char> block(size_t(n) + 1);
        vsnprintf(block.data(), block.size(), format, again);
        m_pUtf8->assign(block.data());
    }
    va_end(again);
    return n;
}

int TString::Format(const wchar_t*, ...)
{
    return 0;
}

void TString::MakeUpper()
{
    // toupper accepts only unsigned char values and EOF, so a negative char has to be cast first.
    for (char& c : *m_pUtf8)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

void TString::MakeLower()
{
    for (char& c : *m_pUtf8)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

void TString::Replace(const TString& from, const TString& to)
{
    // from or to may be this very string, so both are copied before s changes.
    const std::string f(*from.m_pUtf8), t(*to.m_pUtf8);
    // An empty pattern matches at every position and the loop below would not end.
    if (f.empty())
        return;
    std::string& s = *m_pUtf8;
    // The search resumes behind the inserted text. Replacing "a" by "aa" in "a" continues at 2 and
    // stops, instead of finding its own output again.
    for (size_t pos = s.find(f); pos != std::string::npos; pos = s.find(f, pos + t.size()))
        s.replace(pos, f.size(), t);
}

void TString::Empty()
{
    m_pUtf8->clear();
    ResetCache();
}

void TString::ResetCache()
{
    if (m_pWide)
        m_pWide->clear();
    else
        m_pWide = new std::wstring;
}

// strcmp orders by unsigned byte, which for valid UTF-8 is also code point order.
int TString::Compare(const TString& other) const
{
    return strcmp(m_pUtf8->c_str(), other.m_pUtf8->c_str());
}

// True means equal, the reverse of Compare, where equality is 0.
bool TString::CompareNoCase(const TString& other) const
{
    const std::string& a = *m_pUtf8;
    const std::string& b = *other.m_pUtf8;
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int TString::Find(const TString& what, int start) const
{
    // start may equal the length; there only an empty pattern is found, at start itself.
    if (start < 0 || size_t(start) > m_pUtf8->size())
        return -1;
    size_t pos = m_pUtf8->find(*what.m_pUtf8, size_t(start));
    return pos == std::string::npos ? -1 : int(pos);
}

int TString::ReverseFind(const TString& what) const
{
    size_t pos = m_pUtf8->rfind(*what.m_pUtf8);
    return pos == std::string::npos ? -1 : int(pos);
}

TString TString::Left(int n) const
{
    // Mid reads a negative count as "to the end", so it must be stopped here.
    if (n <= 0)
        return TString();
    return Mid(0, n);
}

TString TString::Mid(int start, int count) const
{
    size_t len = m_pUtf8->size();
    if (start < 0 || size_t(start) >= len)
        return TString();
    size_t rest = len - size_t(start);
    size_t n = (count < 0 || size_t(count) > rest) ? rest : size_t(count);
    if (n == 0)
        return TString();
    // The cut is by bytes and may split a character; the constructor then drops the broken part.
    // Mid(0, 4) of "中文" takes 4 of its 6 bytes and returns the 3 bytes of "中".
    std::string piece = m_pUtf8->substr(size_t(start), n);
    return TString(piece.c_str(), -1);
}

TString TString::Right(int n) const
{
    if (n <= 0)
        return TString();
    size_t len = m_pUtf8->size();
    // With 5 bytes and n = 2 the piece starts at 3; an n beyond the length takes the whole text.
    size_t k = size_t(n) > len ? len : size_t(n);
    return Mid(int(len - k), -1);
}

} // namespace TCommon
